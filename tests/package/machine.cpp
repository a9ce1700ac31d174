/*
 * Runs system commands, asks dpkg how far a package is installed, writes files with tight
 * permissions and undoes a test's changes to the machine. The external tools all go through
 * runCommand(), whose result carries enough to describe a failure. MachineRestorer collects paths,
 * groups and a package flag before the changes happen; restore() then works through them in a
 * fixed order: paths, package, groups. It empties these records as it goes, so a second run from
 * the destructor finds nothing left to do.
 */
#include "machine.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

std::string CommandResult::describe() const
{
    QString text = commandLine + QStringLiteral(": ");
    text += finished ? QStringLiteral("exit status %1").arg(exitCode) : QStringLiteral("did not run to its end");
    if (!output.isEmpty())
        text += QStringLiteral("\n") + output;
    return text.toStdString();
}

CommandResult runCommand(const QString &program, const QStringList &arguments, const QStringList &extraEnvironment,
                         int deadlineMs)
{
    CommandResult result;
    result.commandLine = (QStringList{program} + arguments).join(QLatin1Char(' '));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &assignment : extraEnvironment) {
        // Splits at the first '=', so a value may hold more of them; each entry must contain one.
        // "DEBIAN_FRONTEND=noninteractive" has it at index 15, giving left(15) and mid(16). An
        // inherited variable of the same name is replaced.
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        environment.insert(assignment.left(eq), assignment.mid(eq + 1));
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(60000)) {
        result.output = process.errorString();
        return result;
    }
    // A tool that asks a question now reads end of file instead of waiting for an answer.
    process.closeWriteChannel();
    // QProcess keeps all output until read; the tools here print little.
    bool timedOut = false;
    // waitForFinished() also returns false when the process has already ended, so only one that is
    // still running counts as timed out.
    if (!process.waitForFinished(deadlineMs) && process.state() != QProcess::NotRunning) {
        timedOut = true;
        process.kill();
        process.waitForFinished(10000);
    }
    result.output = QString::fromUtf8(process.readAll());
    // A crash leaves this false as well, so succeeded() cannot be true for a killed process,
    // whatever its exit code.
    result.finished = !timedOut && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    return result;
}

PackageState packageState(const QString &package)
{
    // The abbreviated status is desired state, current state, error flag:
    // "ii " is installed, a current state of 'n' is not installed.
    const CommandResult query = runCommand(QStringLiteral("dpkg-query"),
                                           {QStringLiteral("--show"), QStringLiteral("--showformat=${db:Status-Abbrev}"), package});
    if (!query.succeeded())
        return PackageState::Absent; // dpkg does not know the package at all
    const QString status = query.output.trimmed();
    if (status.size() >= 2 && status[1] == QLatin1Char('n'))
        return PackageState::Absent;
    if (status.startsWith(QLatin1String("ii")))
        return PackageState::Installed;
    // For example "rc" (removed, config files left) or "iU" (unpacked, not configured).
    return PackageState::Partial;
}

QString writePrivateFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    // The mode is given at creation, so there is no moment with wider access; the umask can only
    // take bits away.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            return QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
        }
        written += n;
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0)
        return QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

int fileMode(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

MachineRestorer::~MachineRestorer()
{
    const QStringList problems = restore();
    if (!problems.isEmpty())
        ADD_FAILURE() << "the machine could not be restored:\n" << problems.join(QLatin1Char('\n')).toStdString();
}

QStringList MachineRestorer::restore()
{
    QStringList problems;
    // Newest first: files before the folders that hold them, and the
    // deployment's files before the package, so purging leaves no folder behind.
    while (!m_paths.isEmpty()) {
        const QString path = m_paths.takeLast();
        const QFileInfo info(path);
        // exists() follows links, so a dangling link needs the second check to be removed and not
        // skipped.
        if (!info.exists() && !info.isSymLink())
            continue;
        // rmdir() takes only empty folders, so unexpected content is reported rather than deleted.
        // A link to a folder is removed as a link.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir().rmdir(path) : QFile::remove(path);
        if (!removed)
            problems << QStringLiteral("cannot remove %1").arg(path);
    }
    if (m_packageTouched && packageState(m_package) != PackageState::Absent) {
        const CommandResult purge = runCommand(QStringLiteral("apt-get"), {QStringLiteral("purge"), QStringLiteral("-y"), m_package},
                                               {QStringLiteral("DEBIAN_FRONTEND=noninteractive")});
        if (!purge.succeeded() || packageState(m_package) != PackageState::Absent) {
            // apt-get refuses while a dependency is broken; dpkg alone does not.
            const CommandResult dpkg = runCommand(QStringLiteral("dpkg"), {QStringLiteral("--purge"), m_package});
            if (packageState(m_package) != PackageState::Absent)
                problems << QString::fromStdString(purge.describe()) << QString::fromStdString(dpkg.describe());
        }
    }
    m_packageTouched = false;
    while (!m_groups.isEmpty()) {
        const QString group = m_groups.takeLast();
        // The group may never have been created, or may have gone with the purge.
        if (!groupExists(group))
            continue;
        const CommandResult del = runCommand(QStringLiteral("groupdel"), {group});
        if (!del.succeeded())
            problems << QString::fromStdString(del.describe());
    }
    return problems;
}

bool groupExists(const QString &group)
{
    return ::getgrnam(group.toUtf8().constData()) != nullptr;
}

