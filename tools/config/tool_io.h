#pragma once

#include "core/secret.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>

// Byte-level input and output for lumivane-config. Everything read lands in
// wiped memory because it may be a pass phrase or configuration plaintext.
// Failures are raised as lumivane::Error with a one-line message that names
// the file, never its content.
namespace lumivane::configtool {

// Far above any real configuration, and keeps sizes within what the crypto
// wrapper's int lengths can take.
constexpr std::size_t kMaxInputSize = std::size_t(64) << 20;

// Reads to end of file; `name` is how errors refer to the source.
Secret readAll(int fd, const QString &name);
Secret readFile(const QString &path);
// Drops one final "\n" or "\r\n", as editors leave at the end of a one-line file.
void dropTrailingNewline(Secret &text);

void writeAll(int fd, QByteArrayView bytes, const QString &name);

// Writes a temporary file next to `path` and renames it over `path`, so a
// failure leaves an existing file as it was. The result has mode 0600.
void replaceFile(const QString &path, QByteArrayView bytes);

// Shows `prompt` on `err` and reads one line from the terminal `in` with echo
// off; the line break is not part of the result.
Secret readHiddenLine(int in, int err, const QString &prompt);

// The path of an outside program the tool runs; raises "<program> is missing
// (apt-get install <package>)" when it is not on the PATH.
QString requireTool(const char *program);

} // namespace lumivane::configtool
