#pragma once

#include <QByteArray>
#include <QString>

namespace lumivane {

// What stands between a path and its contents. Callers word the message.
enum class FileProblem { None, Missing, NotRegularFile, TooLarge, Unreadable };

struct FileContents {
    QByteArray bytes; // read into one buffer that never grew, so a wipe reaches every copy
    FileProblem problem = FileProblem::None;
    QString reason; // the system's words, for Unreadable
};

// Reads a regular file (a symbolic link to one counts) of at most `cap`
// bytes. A device, FIFO or folder is refused before a byte is read, and
// opening never blocks, so /dev/zero cannot fill memory nor a FIFO hang.
FileContents readRegularFile(const QString &path, qint64 cap);

} // namespace lumivane
