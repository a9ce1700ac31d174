#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

namespace lumivane {

// The image in the file, read by the reader its name's suffix names, and
// only when that fails by Qt's guessing: the guess loads every image plugin
// installed (on Debian 13 the PDF one too, with Qt's PDF library), which
// stays in memory for the whole run. Null when no reader can read it.
QImage readImageFile(const QString &path);

// The logo file scaled to fit a square of `box` device-independent pixels;
// null when the file is missing or not an image. Read past Qt's pixmap cache,
// which would otherwise keep the full-size image for the whole run.
QPixmap scaledLogo(const QString &path, int box);

} // namespace lumivane
