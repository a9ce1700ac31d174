#pragma once

#include "screen/navigation_policy.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <memory>

class QWebEngineView;

namespace lumivane {

class SecurePage;
class UrlLauncher;

// The screen's state: the handle of the current browser control, unset until
// a control has been created, replaced by each rebuild.
struct SecureWebViewState {
    QPointer<SecurePage> webViewController;
    QPointer<QWebEngineView> view;
    QPointer<QWidget> content;
};

// The one screen: the service's signed start page over the logo. Back
// requests walk the page history; with none left the screen leaves.
class SecureWebView : public QWidget {
    Q_OBJECT
public:
    SecureWebView(ServiceDomains domains, UrlLauncher *launcher, QWidget *parent = nullptr);
    ~SecureWebView() override;

    // Drops the current control and builds a new one on a newly signed start address.
    void rebuild();
    void canPop();

    SecurePage *webViewController() const;
    QWebEngineView *view() const;

signals:
    // No history is left: the screen leaves its stack.
    void leaveRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildContent();
    void onPageProcessEnded();
    void onFullScreenRequested(bool on);
    QWidget *buildErrorDisplay(const QString &message);

    ServiceDomains m_domains;
    UrlLauncher *m_launcher;
    std::unique_ptr<SecureWebViewState> m_state;
    QElapsedTimer m_sinceRecovery;
    bool m_recoveryPending = false;
    bool m_wasMaximized = false;
};

} // namespace lumivane
