#include "core/private_files.h"

#include "core/scoped_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {

bool makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // mkdir's mode is only narrowed by the umask, never widened.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
            return false;
    }
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Another user's folder, or one anybody could have written to, is left as
    // it is: tightening would hide what may have been planted there, and the
    // single-instance check refuses it with a clear line.
    if (info.st_uid == ::geteuid() && !(info.st_mode & S_IWOTH) && (info.st_mode & 07777) != 0700)
        ::chmod(native.constData(), 0700);
    return true;
}

bool makePrivateFile(const QString &path)
{
    const ScopedFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (fd.get() < 0)
        return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return (info.st_mode & 07777) == 0600 || ::fchmod(fd.get(), 0600) == 0;
}

} // namespace lumivane
