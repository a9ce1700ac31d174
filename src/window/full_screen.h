#pragma once

#include <QPointer>
#include <QWidget>

namespace lumivane {

// Takes the window that holds `inside` to full screen and back to what it
// was before (maximised or not).
class FullScreen {
public:
    explicit FullScreen(QWidget *inside) : m_inside(inside) {}

    void set(bool on);
    bool isOn() const { return m_inside && m_inside->window()->isFullScreen(); }

private:
    QPointer<QWidget> m_inside;
    bool m_wasMaximized = false;
};

} // namespace lumivane
