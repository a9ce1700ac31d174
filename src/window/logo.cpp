#include "window/logo.h"

#include <QGuiApplication>
#include <QImageReader>

namespace lumivane {

QPixmap scaledLogo(const QString &path, int box)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap scaled = QPixmap::fromImage(image.scaled(QSize(box, box) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace lumivane
