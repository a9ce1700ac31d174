#include "config/install_paths.h"

#include "config/app_identity.h"
#include "core/regular_file.h"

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
        return {QDir::cleanPath(link.absolutePath() + QStringLiteral("/../share/") + link.fileName()), link.fileName(),
                started};
    return {dataDirectoryForExecutableDir(real.absolutePath()), QString(), started};
}

Installation locateInstallation()
{
    return installationFor(startedPath(), QCoreApplication::applicationFilePath());
}

QString desktopEntryName(const Installation &installation)
{
    if (installation.launcherName.isEmpty())
        return {};
    const QString path = QDir::cleanPath(installation.dataDirectory + QStringLiteral("/../applications/")
                                         + installation.launcherName + QStringLiteral(".desktop"));
    const FileContents file = readRegularFile(path, 64 * 1024);
    if (file.problem != FileProblem::None)
        return {};
    bool inMainGroup = false;
    for (const QByteArray &rawLine : file.bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inMainGroup && line.contains(QLatin1Char('='))
                   && line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("Name")) {
            // The escapes of the desktop entry format for a string value.
            QString name;
            const QString value = line.section(QLatin1Char('='), 1).trimmed();
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
                    const QChar next = value[++i];
                    name += next == QLatin1Char('s') ? QStringLiteral(" ")
                          : next == QLatin1Char('n') || next == QLatin1Char('t') || next == QLatin1Char('r') ? QStringLiteral(" ")
                                                                                                           : QString(next);
                } else {
                    name += value[i];
                }
            }
            return name.trimmed();
        }
    }
    return {};
}

QString installationDataDirectory()
{
    return locateInstallation().dataDirectory;
}

} // namespace lumivane
