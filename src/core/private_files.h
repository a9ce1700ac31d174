#pragma once

#include <QString>

namespace lumivane {

// The user's own data: readable by nobody else whatever the umask, and
// tightened when an older run left it more open.

// Creates the folder (and missing parents) as 0700, and narrows an existing
// one of this user to 0700 unless anybody may write to it (that one is left
// for the caller's checks to refuse). False when it does not exist afterwards.
bool makePrivateFolder(const QString &path);

// Creates the file empty with mode 0600 when it is missing, else sets an
// existing regular file to 0600; its contents are untouched. Writers that
// replace the file (QSettings) keep the mode of the file they replace.
bool makePrivateFile(const QString &path);

} // namespace lumivane
