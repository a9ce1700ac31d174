#pragma once

#include "browser/page_context.h"
#include "browser/page_dialogs.h"
#include "policy/launch_rules.h"
#include "policy/navigation_policy.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <optional>
#include <utility>
#include <QWebEnginePage>

class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;

namespace lumivane {

class SigningInterceptor;

// A page of the window (the main one or a pop-up): offers every navigation to
// the policy, signs service requests in flight, writes the engine's reports to
// the console, runs the page scripts after each load and opens pop-ups.
class SecurePage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit SecurePage(const PageContext &context, QObject *parent = nullptr);
    ~SecurePage() override;

    const PageContext &context() const { return m_context; }
    // Whether a download of `url` may be saved now: from the service itself, or
    // on the user's behalf, one per click, for the part of the page clicked.
    bool mayDownload(const QUrl &url);
    // The same for a download whose page is not known: gone, or the engine
    // cannot say. Decided by the live page that asked for `url`, if any.
    static bool mayDownloadForSomePage(const QUrl &url);
    // Counts leave-page questions the user answered "Stay", and whether one is on screen now.
    int leaveRefusals() const { return m_dialogs.leaveRefusals(); }
    bool isAsking() const { return m_dialogs.isAsking(); }
    // To be called right after this page adopted the engine's new page
    // (QWebEngineNewWindowRequest::openIn), which drops the request interceptor.
    void adopted();

signals:
    // The page's renderer process died (crashed, was killed, ...).
    void pageProcessEnded();
    // The page's first navigation went to the desktop: a pop-up has nothing left to show.
    void launchedElsewhere();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &message, const QString &defaultValue,
                          QString *result) override;

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onLoadFinished(bool ok);
    void onRenderProcessTerminated(RenderProcessTerminationStatus status, int exitCode);
    void onNewWindowRequested(QWebEngineNewWindowRequest &request);
    void openPopup(QWebEngineNewWindowRequest &request);
    void openInThisWindow(QWebEngineNewWindowRequest &request);
    // The first address of a window this page opened without features.
    void showOpenedWindow(const QUrl &url, const QUrl &initiator);
    bool isAppStarted(const QUrl &url);
    // Whether this page asked for `url` lately (a page or frame request), with
    // the newest initiator it named; empty when none was named.
    std::optional<QUrl> askedFor(const QUrl &url) const;
    void userActed(std::optional<QPoint> pointInView);
    bool runPolicy(const NavigationRequest &request);
    bool mayLaunch(const QUrl &url);
    // Whether a page of `initiator`'s origin may send this window elsewhere now.
    bool mayMoveWindow(const QUrl &initiator) const;
    void perform(const NavigationOutcome &outcome);
    QWidget *dialogParent() const;

    PageContext m_context;
    SigningInterceptor *m_interceptor;
    UserActivation m_activation;
    PageDialogs m_dialogs;
    QUrl m_mainFrameRequestUrl;
    QList<QUrl> m_refusedWindowMoves;
    // Main-frame addresses the application itself asked for, until their request leaves.
    QList<QUrl> m_appStarted;
    // Addresses loaded for a page, which must not pass for the application's own.
    QList<QUrl> m_loadsForPages;
    bool m_appChain = false;
    // Addresses the interceptor sent requests on to, and servers' redirects under way.
    QList<QUrl> m_signedRedirects;
    QList<QUrl> m_serverRedirects;
    // Recent page and frame requests with their initiators, newest last.
    QList<std::pair<QUrl, QUrl>> m_frameRequests;
    QList<QPointer<QWebEnginePage>> m_openedWindows;
    QByteArray m_mainFrameRequestMethod = QByteArrayLiteral("GET");
};

// Whether the page that started `download` may save it now; a download from
// another kind of page is not ours to refuse.
bool pageMayDownload(const QWebEngineDownloadRequest &download);

} // namespace lumivane
