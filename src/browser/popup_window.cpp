/*
 * Wraps an engine page in a window that takes its title from the page and closes at its request.
 * The constructor wires the page's signals, then places the window; later geometry requests go
 * through the same placement.
 */
#include "browser/popup_window.h"

#include "browser/editing_menu.h"
#include "browser/page_caption.h"

#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace lumivane {

PopupWindow::PopupWindow(QWebEnginePage *page, const QString &appName, QWidget *parent, const QRect &requestedGeometry)
    : QWidget(parent, Qt::Window), m_view(new QWebEngineView(this)), m_page(page)
{
    // The view owns the page from here, so closing the window, which deletes it, deletes the page
    // too.
    m_page->setParent(m_view);
    setAttribute(Qt::WA_DeleteOnClose);
    EditingMenu::attach(m_view);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    if (parent)
        setWindowIcon(parent->windowIcon());
    setWindowTitle(appName);
    connect(m_page, &QWebEnginePage::titleChanged, this, [this, appName] {
        setWindowTitle(windowCaption(pageOwnTitle(m_page->title(), m_page->url()), appName));
    });
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    connect(m_page, &QWebEnginePage::geometryChangeRequested, this, &PopupWindow::placeOnScreen);
    placeOnScreen(requestedGeometry);
}

void PopupWindow::placeOnScreen(const QRect &requested)
{
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    QSize size = requested.size().isValid() && !requested.isEmpty() ? requested.size() : QSize(520, 640);
    // The minimum is applied last and wins: 3000x100 on a 1920x1080 area becomes 1920x150.
    size = size.boundedTo(available.size()).expandedTo(QSize(200, 150));
    // A top-left of exactly (0, 0) counts as no position, even where the rectangle would fit.
    QRect frame(requested.topLeft(), size);
    // Pages give their own position; without one, or off the screen, the pop-up sits over its opener.
    if (requested.topLeft().isNull() || !available.contains(frame)) {
        const QPoint centre = parentWidget() ? parentWidget()->geometry().center() : available.center();
        frame.moveCenter(centre);
        // QRect's right() is left + width - 1, hence the + 1: with 1920 pixels from 0, a 520 wide
        // pop-up starts at 1400 at most.
        frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() - size.width() + 1));
        frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() - size.height() + 1));
    }
    setGeometry(frame);
}

} // namespace lumivane
