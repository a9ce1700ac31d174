#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace lumivane {

// Where the window's contents go: the remembered contents with the desktop's
// `frame` (title bar and borders) around them, moved and shrunk until that
// frame lies wholly on one screen's available area (the one it overlaps most,
// else the primary), or, at first start, `preferred` contents in a frame no
// larger than the primary screen's available area and centred on it.
// `available` holds every screen's available area; the first is the primary.
QRect placeWindow(const std::optional<QRect> &remembered, const QList<QRect> &available, QSize preferred,
                  const QMargins &frame = {});

// The window's size, position and maximised state, kept per application in
// an INI file of the user data folder.
class WindowState {
public:
    explicit WindowState(QString file);

    // Puts `window` where it was (or where a first start puts it) on the screens there are now.
    void restore(QWidget *window, QSize preferred) const;
    void save(const QWidget *window) const;
    // Once the desktop has framed the shown window: moves and shrinks it so
    // that its title bar and borders are on a screen too. False when it was already.
    static bool keepOnScreen(QWidget *window);

private:
    QString m_file;
};

} // namespace lumivane
