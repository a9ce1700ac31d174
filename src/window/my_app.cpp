#include "window/my_app.h"

#include "browser/page_caption.h"
#include "window/secure_web_view.h"

#include <QCloseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace lumivane {

MyApp::MyApp(const WindowContext &context, const QString &startAddress, const QString &title, QWidget *parent)
    : QWidget(parent), m_windowState(context.preferencesFile), m_title(title)
{
    setWindowTitle(title);
    m_windowState.restore(this, QSize(1024, 768));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack);

    auto *home = new SecureWebView(context, startAddress);
    m_stack->addWidget(home);
    connect(home, &SecureWebView::restartRequested, this, &MyApp::restartRequested);
    // Task bars show the page's own title first (unread counts live there).
    connect(home, &SecureWebView::pageTitleChanged, this, [this](const QString &pageTitle) {
        setWindowTitle(windowCaption(pageTitle, m_title));
    });
    connect(home, &SecureWebView::leaveRequested, this, [this, home] {
        m_stack->removeWidget(home);
        home->deleteLater();
        if (m_stack->count() == 0) {
            m_leaving = true;
            close();
        }
    });
}

MyApp::~MyApp()
{
    m_windowState.save(this);
}

void MyApp::closeEvent(QCloseEvent *event)
{
    auto *home = qobject_cast<SecureWebView *>(m_stack->currentWidget());
    if (m_leaving || !home || !home->webViewController()) {
        m_windowState.save(this);
        QWidget::closeEvent(event);
        return;
    }
    // The page may hold an unsaved draft: it is asked, and the screen leaves when it agrees.
    event->ignore();
    home->requestClose();
}

} // namespace lumivane
