#pragma once

#include "screen/navigation_policy.h"

#include <QPointer>
#include <QWebEnginePage>

class QWebEngineLoadingInfo;

namespace lumivane {

class UrlLauncher;

// The browser control's page: offers every navigation to the policy, writes
// the control's reports to the console and runs the page scripts after each
// load. New windows never open: their address goes through the same policy.
class SecurePage : public QWebEnginePage {
    Q_OBJECT
public:
    SecurePage(QWebEngineProfile *profile, ServiceDomains domains, UrlLauncher *launcher, QObject *parent = nullptr);

    // Runs the policy as if the user had directed the main frame to `url`.
    bool handleNavigation(const QUrl &url, NavigationType type, bool isMainFrame);

signals:
    // The page's renderer process died (crashed, was killed, ...).
    void pageProcessEnded();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onLoadFinished();
    void onRenderProcessTerminated(RenderProcessTerminationStatus status, int exitCode);
    void perform(const NavigationOutcome &outcome);

    ServiceDomains m_domains;
    UrlLauncher *m_launcher;
};

} // namespace lumivane
