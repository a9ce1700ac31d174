#include "config/install_paths.h"

#include "config/app_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/auxv.h>

namespace lumivane {
namespace {

QString startedPath()
{
    // The path given to execve, as the kernel keeps it; a relative one is
    // relative to the working directory the program started in.
    const auto *execFn = reinterpret_cast<const char *>(::getauxval(AT_EXECFN));
    if (!execFn || !*execFn)
        return QCoreApplication::applicationFilePath();
    return QDir::current().absoluteFilePath(QFile::decodeName(execFn));
}

} // namespace

QString dataDirectoryForExecutableDir(const QString &executableDir)
{
    return QDir::cleanPath(executableDir + QStringLiteral("/../share/lumivane"));
}

Installation installationFor(const QString &started, const QString &executable)
{
    const QFileInfo link(started);
    const QFileInfo real(executable);
    // Started under another name that is an application id: a branded launcher.
    if (link.fileName() != real.fileName() && !appIdProblem(link.fileName()))
        return {QDir::cleanPath(link.absolutePath() + QStringLiteral("/../share/") + link.fileName()), link.fileName()};
    return {dataDirectoryForExecutableDir(real.absolutePath()), QString()};
}

Installation locateInstallation()
{
    return installationFor(startedPath(), QCoreApplication::applicationFilePath());
}

QString installationDataDirectory()
{
    return locateInstallation().dataDirectory;
}

} // namespace lumivane
