/*
 * Watches the whole application's events and reports a mouse press, key press or touch start when
 * it lands on the page's view or a widget inside it. Presses and touches carry a point in the
 * view's coordinates, keys carry none.
 */
#include "browser/user_input.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

namespace lumivane {
namespace {

bool isUserInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        return true;
    default:
        return false;
    }
}

} // namespace

UserInputWatcher::UserInputWatcher(QWebEnginePage *page, OnInput onInput)
    : QObject(page), m_page(page), m_onInput(std::move(onInput))
{
    // The view's input arrives at its render widget, a child the engine makes
    // and replaces as it likes: only the application sees all of it.
    QCoreApplication::instance()->installEventFilter(this);
}

bool UserInputWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (isUserInput(event)) {
        // Looked up for every input, since the view showing the page can change or be absent.
        const QWebEngineView *view = QWebEngineView::forPage(m_page);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (view && widget && (widget == view || view->isAncestorOf(widget))) {
            std::optional<QPoint> point;
            if (event->type() == QEvent::MouseButtonPress)
                point = static_cast<QMouseEvent *>(event)->position().toPoint();
            else if (event->type() == QEvent::TouchBegin && !static_cast<QTouchEvent *>(event)->points().isEmpty())
                point = static_cast<QTouchEvent *>(event)->points().first().position().toPoint();
            // The position is relative to the widget hit: (10, 5) in a child placed at (0, 40)
            // becomes (10, 45).
            if (point && widget != view)
                point = widget->mapTo(view, *point);
            m_onInput(point);
        }
    }
    // The filter only observes; returning true would keep the input from its receiver.
    return false;
}

} // namespace lumivane
