#pragma once

#include "core/secret.h"

#include <QString>

#include <optional>

// The commands of lumivane-config. Each takes the pass phrase, the paths the
// user named (nullopt: standard input / standard output) and the streams to
// use, reports failures on `err` as "lumivane-config: ..." lines and returns
// the exit code.
namespace lumivane {
class ConfigMap;
}

namespace lumivane::configtool {

enum ExitCode : int { Success = 0, Failure = 1, UsageFailure = 2 };

struct Streams {
    int in = 0;
    int out = 1;
    int err = 2;
};

// Writes one "lumivane-config: <message>" line to `err`.
void reportLine(const Streams &io, const QString &message);

// From a file, from `in` when `file` is "-", or from a prompt on the terminal
// `in` when `file` is nullopt. Drops one trailing "\n" or "\r\n"; an empty
// pass phrase is an error (lumivane::Error).
Secret readPassphrase(const std::optional<QString> &file, const Streams &io);

int seal(const Secret &passphrase, const std::optional<QString> &input, const std::optional<QString> &output,
         const Streams &io);
int open(const Secret &passphrase, const std::optional<QString> &input, const Streams &io);
// `deployment`: a deployment.json to check as the application reads it, or nullopt.
int check(const Secret &passphrase, const std::optional<QString> &input, const std::optional<QString> &deployment,
          const Streams &io);

} // namespace lumivane::configtool
