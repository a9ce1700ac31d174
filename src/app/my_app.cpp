#include "app/my_app.h"

#include "screen/secure_web_view.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace lumivane {

MyApp::MyApp(const ServiceDomains &domains, UrlLauncher *launcher, const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(title);
    resize(1024, 768);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack);

    auto *home = new SecureWebView(domains, launcher);
    m_stack->addWidget(home);
    connect(home, &SecureWebView::leaveRequested, this, [this, home] {
        m_stack->removeWidget(home);
        home->deleteLater();
        if (m_stack->count() == 0)
            close();
    });
}

} // namespace lumivane
