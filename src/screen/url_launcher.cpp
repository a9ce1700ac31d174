#include "screen/url_launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace lumivane {
namespace {

bool hasSchemeHandler(const QString &scheme)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return false;
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(2000))
        return false;
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool DesktopUrlLauncher::canLaunch(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || scheme == QLatin1String("about") || scheme == QLatin1String("javascript")
        || scheme == QLatin1String("data") || scheme == QLatin1String("file"))
        return false;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
    return hasSchemeHandler(scheme);
}

void DesktopUrlLauncher::launch(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

} // namespace lumivane
