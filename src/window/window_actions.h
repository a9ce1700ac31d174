#pragma once

#include <QObject>
#include <functional>

class QAction;
class QWidget;

namespace lumivane {

// The window's keys, as in every desktop browser: actions with the desktop's
// standard sequences, live wherever the focus is inside `owner` (in the page
// too, where the engine keeps only editing keys for itself).
class WindowActions : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> find, zoomIn, zoomOut, zoomReset, print;
        std::function<void()> back, forward, reload;
        std::function<void()> toggleFullScreen, leaveFullScreen, close, quit;
        std::function<void()> sitePermissions;
    };

    WindowActions(QWidget *owner, Handlers handlers);

    // Find, zoom, print and history need a page; full screen and quit do not.
    void setPageShown(bool shown);
    // Escape leaves full screen; otherwise it stays the page's.
    void setFullScreen(bool on);

private:
    QAction *add(const QList<QKeySequence> &keys, std::function<void()> handler);

    QWidget *m_owner;
    QList<QAction *> m_pageActions;
    QAction *m_leaveFullScreen;
};

} // namespace lumivane
