#include "core/regular_file.h"

#include "core/scoped_fd.h"
#include "core/wipe.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}


} // namespace

FileContents readRegularFile(const QString &path, qint64 cap)
{
    FileContents result;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const ScopedFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        result.problem = error == ENOENT ? FileProblem::Missing : FileProblem::Unreadable;
        if (result.problem == FileProblem::Unreadable)
            result.reason = systemReason(error);
        return result;
    }
    // The type of what was opened, not of what the path named a moment ago.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.problem = FileProblem::Unreadable;
        result.reason = systemReason(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.problem = FileProblem::NotRegularFile;
        return result;
    }
    if (info.st_size > cap) {
        result.problem = FileProblem::TooLarge;
        return result;
    }
    // Room for what fstat saw and one byte more: a file that grew since is
    // read on up to one byte past the cap, which tells it from one that fits.
    QByteArray buffer(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
        if (total == buffer.size()) {
            if (total > cap)
                break;
            // Moved by hand: a reallocation would leave the old block unwiped.
            QByteArray larger(qMin(qsizetype(cap) + 1, 2 * buffer.size()), Qt::Uninitialized);
            std::memcpy(larger.data(), buffer.constData(), size_t(total));
            wipe(buffer);
            buffer = std::move(larger);
        }
        const ssize_t got = ::read(fd.get(), buffer.data() + total, size_t(buffer.size() - total));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.problem = FileProblem::Unreadable;
            result.reason = systemReason(errno);
            wipe(buffer);
            return result;
        }
        total += got;
    }
    if (total > cap) {
        result.problem = FileProblem::TooLarge;
        wipe(buffer);
        return result;
    }
    buffer.truncate(total); // shrinking keeps the block: nothing is copied
    result.bytes = std::move(buffer);
    return result;
}

} // namespace lumivane
