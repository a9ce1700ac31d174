#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace lumivane {

// Where the window opens: the remembered frame moved and shrunk until it lies
// wholly on one screen's available area (the one it overlaps most, else the
// primary), or, at first start, `preferred` no larger than the primary
// screen's available area and centred on it. `available` holds every
// screen's available area; the first is the primary.
QRect placeWindow(const std::optional<QRect> &remembered, const QList<QRect> &available, QSize preferred);

// The window's size, position and maximised state, kept per application in
// an INI file of the user data folder.
class WindowState {
public:
    explicit WindowState(QString file);

    // Puts `window` where it was (or where a first start puts it) on the screens there are now.
    void restore(QWidget *window, QSize preferred) const;
    void save(const QWidget *window) const;

private:
    QString m_file;
};

} // namespace lumivane
