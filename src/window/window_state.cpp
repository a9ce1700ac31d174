/*
 * Places a window so that its frame, title bar included, fits within one screen's available area.
 * restore reads the stored rectangle and places it with an assumed frame; keepOnScreen repeats the
 * placement on the visible window with its measured frame; save writes the rectangle back. Both
 * placements go through placeWindow, which works on plain rectangles.
 */
#include "window/window_state.h"

#include "core/private_files.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

namespace lumivane {
namespace {

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

QRect fitInto(QRect frame, const QRect &area)
{
    frame.setSize(frame.size().boundedTo(area.size()));
    // right() is left + width - 1, hence the + 1: a frame 800 wide at 1500, in an area from 0 to
    // 1919, moves to 1120. Shrinking it first keeps clamp's lower bound from passing its upper
    // one.
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height() + 1));
    return frame;
}

// Before the desktop has framed a window its frame is unknown: room is left
// for a title bar of the usual height, and the shown window is checked again.
const QMargins kUsualFrame(0, 38, 0, 0);

QList<QRect> availableAreas()
{
    // The primary screen goes first, because placeWindow falls back to the first area.
    QList<QRect> available;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        available << primary->availableGeometry();
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            available << screen->availableGeometry();
    }
    return available;
}

} // namespace

QRect placeWindow(const std::optional<QRect> &remembered, const QList<QRect> &available, QSize preferred,
                  const QMargins &frame)
{
    if (available.isEmpty())
        return QRect(QPoint(0, 0), remembered ? remembered->size() : preferred);
    if (remembered && remembered->isValid()) {
        // The frame is fitted, not the contents: with a margin of 38 above and an area starting at
        // 0, contents at top 0 give a frame at -38, which moves to 0 and puts the contents at 38.
        const QRect framed = remembered->marginsAdded(frame);
        // Stays the first area when the frame overlaps none, as after a screen was unplugged;
        // equal overlaps keep the earlier area.
        const QRect *best = &available.first();
        qint64 bestOverlap = 0;
        for (const QRect &area : available) {
            if (const qint64 o = overlap(framed, area); o > bestOverlap) {
                bestOverlap = o;
                best = &area;
            }
        }
        return fitInto(framed, *best).marginsRemoved(frame);
    }
    const QRect &primary = available.first();
    QRect framed(QPoint(0, 0), QRect(QPoint(0, 0), preferred).marginsAdded(frame).size().boundedTo(primary.size()));
    framed.moveCenter(primary.center());
    return fitInto(framed, primary).marginsRemoved(frame);
}

WindowState::WindowState(QString file) : m_file(std::move(file)) {}

void WindowState::restore(QWidget *window, QSize preferred) const
{
    std::optional<QRect> remembered;
    bool maximized = false;
    if (!m_file.isEmpty()) {
        const QSettings settings(m_file, QSettings::IniFormat);
        const QRect rect = settings.value(QStringLiteral("window/geometry")).toRect();
        if (rect.isValid())
            remembered = rect;
        maximized = settings.value(QStringLiteral("window/maximized"), false).toBool();
    }
    window->setGeometry(placeWindow(remembered, availableAreas(), preferred, kUsualFrame));
    // Follows setGeometry, so that the window has a normal rectangle to return to.
    if (maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

bool WindowState::keepOnScreen(QWidget *window)
{
    if (!window->isVisible() || window->isMaximized() || window->isFullScreen() || window->isMinimized())
        return false;
    const QRect contents = window->geometry();
    const QRect framed = window->frameGeometry();
    const QMargins frame(contents.left() - framed.left(), contents.top() - framed.top(),
                         framed.right() - contents.right(), framed.bottom() - contents.bottom());
    const QRect placed = placeWindow(contents, availableAreas(), contents.size(), frame);
    if (placed == contents)
        return false;
    window->setGeometry(placed);
    return true;
}

void WindowState::save(const QWidget *window) const
{
    if (m_file.isEmpty())
        return;
    const bool framed = window->isMaximized() || window->isFullScreen();
    // A maximized or full screen window stores the rectangle it would return to, not the one
    // filling the screen.
    const QRect rect = framed ? window->normalGeometry() : window->geometry();
    // QSettings keeps the mode of the file it replaces.
    makePrivateFile(m_file);
    QSettings settings(m_file, QSettings::IniFormat);
    // Without a valid rectangle, the one stored earlier stays.
    if (rect.isValid())
        settings.setValue(QStringLiteral("window/geometry"), rect);
    settings.setValue(QStringLiteral("window/maximized"), window->isMaximized());
    settings.sync();
}

} // namespace lumivane
