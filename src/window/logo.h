#pragma once

#include <QPixmap>
#include <QString>

namespace lumivane {

// The logo file scaled to fit a square of `box` device-independent pixels;
// null when the file is missing or not an image. Read past Qt's pixmap cache,
// which would otherwise keep the full-size image for the whole run.
QPixmap scaledLogo(const QString &path, int box);

} // namespace lumivane
