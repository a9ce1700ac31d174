#include "browser/browser_environment.h"

#include "browser/spell_check.h"
#include "core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QWebEngineProfile>

namespace lumivane {
namespace {

QWebEngineProfile *&environment()
{
    static QWebEngineProfile *profile = nullptr;
    return profile;
}

} // namespace

void prepareEngineRendering()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QWebEngineProfile *browserEnvironment()
{
    return environment();
}

QWebEngineProfile *createBrowserEnvironment(const QString &userDataFolder, const QString &downloadFolder)
{
    if (!QDir().mkpath(userDataFolder))
        throw Error(QStringLiteral("cannot create the browser data folder %1").arg(userDataFolder));
    const QFileInfo info(userDataFolder);
    if (!info.isDir() || !info.isWritable())
        throw Error(QStringLiteral("the browser data folder %1 is not writable").arg(userDataFolder));

    useInstalledDictionaries();
    // A named profile is persistent; its parent keeps it alive until the process ends.
    auto *profile = new QWebEngineProfile(QStringLiteral("Lumivane"), QCoreApplication::instance());
    profile->setPersistentStoragePath(userDataFolder);
    profile->setCachePath(userDataFolder + QStringLiteral("/cache"));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setDownloadPath(downloadFolder);
    environment() = profile;
    return profile;
}

} // namespace lumivane
