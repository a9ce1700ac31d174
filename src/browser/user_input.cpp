#include "browser/user_input.h"

#include <QCoreApplication>
#include <QEvent>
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

UserInputWatcher::UserInputWatcher(QWebEnginePage *page, std::function<void()> onInput)
    : QObject(page), m_page(page), m_onInput(std::move(onInput))
{
    // The view's input arrives at its render widget, a child the engine makes
    // and replaces as it likes: only the application sees all of it.
    QCoreApplication::instance()->installEventFilter(this);
}

bool UserInputWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (isUserInput(event)) {
        const QWebEngineView *view = QWebEngineView::forPage(m_page);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (view && widget && (widget == view || view->isAncestorOf(widget)))
            m_onInput();
    }
    return false;
}

} // namespace lumivane
