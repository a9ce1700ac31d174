#include "window/window_actions.h"

#include "browser/key_bindings.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

namespace lumivane {

WindowActions::WindowActions(QWidget *owner, Handlers h) : QObject(owner), m_owner(owner)
{
    m_pageActions << add(standardKeysAnd(QKeySequence::Find), h.find);
    // Ctrl+= and Ctrl+Shift+= are where "+" sits on most keyboards. The
    // desktop offers Ctrl+Shift+= as both Ctrl+Shift+= and Ctrl++ at once,
    // and two sequences matching one key press are ambiguous, so nothing
    // would happen: Ctrl++ alone stands for it.
    m_pageActions << add(standardKeysAnd(QKeySequence::ZoomIn, {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
                                                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus)}),
                         h.zoomIn);
    m_pageActions << add(standardKeysAnd(QKeySequence::ZoomOut, {QKeySequence(Qt::CTRL | Qt::Key_Minus)}), h.zoomOut);
    m_pageActions << add({QKeySequence(Qt::CTRL | Qt::Key_0)}, h.zoomReset);
    m_pageActions << add(standardKeysAnd(QKeySequence::Print), h.print);
    m_pageActions << add(standardKeysAnd(QKeySequence::Back, {QKeySequence(Qt::Key_Back)}), h.back);
    m_pageActions << add(standardKeysAnd(QKeySequence::Forward, {QKeySequence(Qt::Key_Forward)}), h.forward);
    m_pageActions << add(standardKeysAnd(QKeySequence::Refresh, {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R),
                                                      QKeySequence(Qt::Key_Refresh)}),
                         h.reload);
    // No desktop standard; Ctrl+Shift+P means nothing to pages or their editing.
    m_pageActions << add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)}, h.sitePermissions);
    add(standardKeysAnd(QKeySequence::FullScreen, {QKeySequence(Qt::Key_F11)}), h.toggleFullScreen);
    add(standardKeysAnd(QKeySequence::Close, {QKeySequence(Qt::CTRL | Qt::Key_W)}), h.close);
    add(standardKeysAnd(QKeySequence::Quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}), h.quit);
    m_leaveFullScreen = add({QKeySequence(Qt::Key_Escape)}, h.leaveFullScreen);
    m_leaveFullScreen->setEnabled(false);
}

QAction *WindowActions::add(const QList<QKeySequence> &sequences, std::function<void()> handler)
{
    auto *action = new QAction(m_owner);
    action->setShortcuts(sequences);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] {
        if (handler)
            handler();
    });
    m_owner->addAction(action);
    return action;
}

void WindowActions::setPageShown(bool shown)
{
    for (QAction *action : std::as_const(m_pageActions))
        action->setEnabled(shown);
}

void WindowActions::setFullScreen(bool on)
{
    m_leaveFullScreen->setEnabled(on);
}

} // namespace lumivane
