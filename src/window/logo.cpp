/*
 * Reads a logo file and scales it for the screen's pixel density; failure comes back as a null
 * image or pixmap.
 */
#include "window/logo.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>

namespace lumivane {

QImage readImageFile(const QString &path)
{
    QImageReader named(path, QFileInfo(path).suffix().toLower().toLatin1());
    named.setAutoDetectImageFormat(false);
    const QImage image = named.read();
    if (!image.isNull())
        return image;
    // A logo named .png that is a JPEG still shows.
    return QImageReader(path).read();
}

QPixmap scaledLogo(const QString &path, int box)
{
    const QImage image = readImageFile(path);
    if (image.isNull())
        return {};
    // With box 64 and ratio 2, a 200 by 100 image becomes 128 by 64 pixels, shown as 64 by 32.
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap scaled = QPixmap::fromImage(image.scaled(QSize(box, box) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace lumivane
