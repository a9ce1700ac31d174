/*
 * Switches the held widget's window between full screen and its former state.
 */
#include "window/full_screen.h"

namespace lumivane {

void FullScreen::set(bool on)
{
    if (!m_inside)
        return;
    QWidget *window = m_inside->window();
    if (on) {
        // A repeated set(true) must not overwrite the remembered state.
        if (!window->isFullScreen())
            m_wasMaximized = window->isMaximized();
        window->showFullScreen();
    } else if (m_wasMaximized) {
        window->showMaximized();
    } else {
        window->showNormal();
    }
}

} // namespace lumivane
