#include "app/identity.h"

#include "window/my_app.h"
#include "config/deployment_settings.h"
#include "config/install_paths.h"
#include "core/error.h"
#include "window/logo.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

namespace lumivane {
namespace {

// Task bars and switchers draw window icons at 128 pixels at most; a larger
// image would be kept at full size for the whole run.
constexpr int kIconSize = 128;

QIcon windowIcon(const QString &path)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0)
        return QIcon(path);
    const QImage image = readImageFile(path);
    if (image.isNull())
        return QIcon(path);
    const bool fits = image.width() <= kIconSize && image.height() <= kIconSize;
    return QIcon(QPixmap::fromImage(fits ? image : image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

} // namespace

void adoptIdentity(const DeploymentSettings &settings, const Installation &installation, const QString &settingsPath)
{
    if (!installation.launcherName.isEmpty() && settings.appId != installation.launcherName)
        throw Error(QStringLiteral("%1: the field \"appId\" must be %2, the name this application was started as")
                        .arg(settingsPath, installation.launcherName));
    if (!settings.appId.isEmpty()) {
        // The per-user data location and the X11 window class follow the application name.
        QCoreApplication::setApplicationName(settings.appId);
        QGuiApplication::setDesktopFileName(settings.appId);
    }
    if (!settings.icon.isEmpty()) {
        const QString icon = installation.dataDirectory + QStringLiteral("/assets/images/") + settings.icon;
        if (!QFileInfo(icon).isFile())
            throw Error(QStringLiteral("the icon file is missing: %1").arg(icon));
        QApplication::setWindowIcon(windowIcon(icon));
    } else {
        // The installed application's icon is the logo; the window shows the same one.
        const QString logo = installation.dataDirectory + QStringLiteral("/assets/images/logo_t.png");
        if (QFileInfo(logo).isFile())
            QApplication::setWindowIcon(windowIcon(logo));
    }
}

QString displayName(const DeploymentSettings &settings, const Installation &installation)
{
    if (!settings.appName.isEmpty())
        return settings.appName;
    // Before its settings are read (or when this user may not read them), a
    // brand is known by its menu entry's name, else by its launcher's.
    if (const QString name = desktopEntryName(installation); !name.isEmpty())
        return name;
    if (!installation.launcherName.isEmpty())
        return installation.launcherName;
    return QString::fromLatin1(MyApp::kTitle);
}

} // namespace lumivane
