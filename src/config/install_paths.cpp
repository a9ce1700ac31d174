#include "config/install_paths.h"

#include <QCoreApplication>
#include <QDir>

namespace lumivane {

QString dataDirectoryForExecutableDir(const QString &executableDir)
{
    return QDir::cleanPath(executableDir + QStringLiteral("/../share/lumivane"));
}

QString installationDataDirectory()
{
    return dataDirectoryForExecutableDir(QCoreApplication::applicationDirPath());
}

} // namespace lumivane
