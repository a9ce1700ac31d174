#pragma once

#include "browser/page_context.h"
#include "browser/page_dialogs.h"
#include "policy/launch_rules.h"
#include "policy/navigation_policy.h"
#include "policy/page_provenance.h"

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

class CertificateTrust;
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
    // one per click of the part of the page whose request became the download.
    bool mayDownload(const QUrl &url);
    // The same for a download whose page the engine cannot name: decided by
    // the live page that asked for `url`; refused when none did.
    static bool mayDownloadForSomePage(const QUrl &url);
    // Back, Forward and Reload asked for here are the user's (the window's keys
    // and buttons); a page's own script walking the history is not.
    void triggerAction(WebAction action, bool checked = false) override;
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
    // A window the page asked for was refused for want of the user's click.
    void windowBlocked(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &message, const QString &defaultValue,
                          QString *result) override;

private:
    // Who asked for a launch, when that is known before the request leaves.
    enum class LaunchAsker { Unknown, EngineVouched };

    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onLoadFinished(bool ok);
    void onRenderProcessTerminated(RenderProcessTerminationStatus status, int exitCode);
    void onNewWindowRequested(QWebEngineNewWindowRequest &request);
    void openPopup(QWebEngineNewWindowRequest &request);
    void openInThisWindow(QWebEngineNewWindowRequest &request);
    void openSecondWindow(QWebEngineNewWindowRequest &request);
    // The first address of a window this page opened without features.
    void showOpenedWindow(const QUrl &url, const QUrl &initiator);
    void userActed(std::optional<QPoint> pointInView);
    bool runPolicy(const NavigationRequest &request, LaunchAsker asker = LaunchAsker::Unknown);
    bool mayLaunch(const QUrl &url, LaunchAsker asker, bool *deferred);
    void perform(const NavigationOutcome &outcome);
    QWidget *dialogParent() const;
    QObject *windowsOwner();

    PageContext m_context;
    PageProvenance m_record;
    SigningInterceptor *m_interceptor;
    CertificateTrust *m_trust;
    PageDialogs m_dialogs;
    QUrl m_mainFrameRequestUrl;
    // Requests the interceptor sent on to an address of their own, to be cancelled there.
    QList<QUrl> m_drops;
    QList<QPointer<QWebEnginePage>> m_openedWindows;
    // The main window's page: the second windows opened from it, or from its
    // pop-ups and second windows, are its and close with it.
    QPointer<QObject> m_windowsOwner;
    QByteArray m_mainFrameRequestMethod = QByteArrayLiteral("GET");
    // The server's redirect the policy is deciding on, which a signed load replaces.
    QUrl m_redirectToSign;
};

// Whether the page that started `download` may save it now; a download from
// another kind of page is not ours to refuse.
bool pageMayDownload(const QWebEngineDownloadRequest &download);

} // namespace lumivane
