// lumivane-config: makes and inspects the application's encrypted
// configuration asset. This file turns the command line into a call of one
// of the commands in config_tool.h.

#include "config_tool.h"
#ifdef LUMIVANE_CONFIG_PACKAGE
#include "brand_package.h"
#endif

#include "core/error.h"

#include <QStringList>

#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

using namespace lumivane;
using namespace lumivane::configtool;

namespace {

const char kUsage[] = R"(Usage:
  lumivane-config seal  [--passphrase-file FILE] [IN] [-o OUT]
  lumivane-config open  [--passphrase-file FILE] [IN]
  lumivane-config check [--passphrase-file FILE] [IN]
  lumivane-config package FOLDER [-o OUTDIR]
  lumivane-config --help

Makes and inspects the encrypted configuration asset, and builds the Debian
package of a branded application.

  seal   encrypt the KEY=VALUE text (UTF-8) in IN into a container
  open   print the decrypted text of the container in IN
  check  list the keys of the container in IN with their types (never the
         values) and report a missing or mistyped WEB_URL, LOGOUT_ENDPOINT
         (text) or A_P_K (integer)
  package
         build <id>_<version>_all.deb in OUTDIR (default: the current folder)
         from the deployer's FOLDER, which holds brand.json, config.txt,
         passphrase.txt, authorization.txt, icon.png and logo.png (see
         docs/deploying.md). The pass phrase comes from passphrase.txt; the
         package is written with mode 0600 and its path printed.

IN is read from standard input when absent or "-". seal writes the container
to OUT, replacing it only when everything succeeded (mode 0600), or to
standard output.

Options:
  --passphrase-file FILE  read the pass phrase from FILE, or from standard
                          input when FILE is "-"; one trailing line break is
                          ignored. Without this option the pass phrase is
                          asked for on the terminal.
  -o, --output OUT        (seal) write the container to OUT;
                          (package) write the package into the folder OUT
  -h, --help              show this help

Exit status: 0 success, 1 failure, 2 usage error.
)";

enum class Command { Seal, Open, Check, Package };

struct Options {
    Command command = Command::Open;
    std::optional<QString> passphraseFile;
    std::optional<QString> input; // nullopt: standard input
    std::optional<QString> output; // nullopt: standard output
};

// Usage messages never quote an argument: a pass phrase typed by mistake on
// the command line must not be echoed back.
struct UsageError {
    QString message;
};

std::optional<Command> commandNamed(const QString &name)
{
    if (name == QLatin1String("seal"))
        return Command::Seal;
    if (name == QLatin1String("open"))
        return Command::Open;
    if (name == QLatin1String("check"))
        return Command::Check;
    if (name == QLatin1String("package"))
        return Command::Package;
    return std::nullopt;
}

bool wantsHelp(const QStringList &args)
{
    for (const QString &arg : args) {
        if (arg == QLatin1String("--"))
            return false;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return true;
    }
    return false;
}

Options parse(const QStringList &args)
{
    if (args.isEmpty())
        throw UsageError{QStringLiteral("no command given")};
    const auto command = commandNamed(args.first());
    if (!command)
        throw UsageError{QStringLiteral("unknown command (expected seal, open, check or package)")};

    Options options;
    options.command = *command;
    bool optionsEnded = false;
    std::optional<QString> input;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Takes the value of "--name VALUE" or "--name=VALUE" into `slot`.
        const auto takeValue = [&](const QString &name, std::optional<QString> &slot) {
            QString value;
            if (arg == name) {
                if (i + 1 >= args.size())
                    throw UsageError{QStringLiteral("%1 needs a file name").arg(name)};
                value = args[++i];
            } else {
                value = arg.mid(name.size() + 1);
            }
            if (value.isEmpty())
                throw UsageError{QStringLiteral("%1 needs a file name").arg(name)};
            if (slot)
                throw UsageError{QStringLiteral("%1 given more than once").arg(name)};
            slot = value;
        };
        const auto isOption = [&](const QString &name) {
            return arg == name || arg.startsWith(name + QLatin1Char('='));
        };

        if (optionsEnded || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            if (input)
                throw UsageError{QStringLiteral("too many arguments (argument %1 is extra)").arg(i + 1)};
            input = arg;
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (isOption(QStringLiteral("--passphrase-file"))) {
            if (options.command == Command::Package)
                throw UsageError{QStringLiteral("package reads the pass phrase from FOLDER/passphrase.txt")};
            takeValue(QStringLiteral("--passphrase-file"), options.passphraseFile);
        } else if (arg == QLatin1String("-o") || isOption(QStringLiteral("--output"))) {
            if (options.command != Command::Seal && options.command != Command::Package)
                throw UsageError{QStringLiteral("only seal and package write files (-o/--output)")};
            takeValue(arg == QLatin1String("-o") ? arg : QStringLiteral("--output"), options.output);
        } else {
            throw UsageError{QStringLiteral("unknown option (argument %1)").arg(i + 1)};
        }
    }
    if (options.command == Command::Package) {
        if (!input || *input == QLatin1String("-"))
            throw UsageError{QStringLiteral("package needs the deployer's FOLDER")};
        options.input = input;
        if (!options.output || *options.output == QLatin1String("-"))
            options.output = QStringLiteral(".");
        return options;
    }
    if (input && *input != QLatin1String("-"))
        options.input = input;
    if (options.output == QLatin1String("-"))
        options.output.reset();

    const bool passphraseFromInput = !options.passphraseFile || *options.passphraseFile == QLatin1String("-");
    if (!options.passphraseFile && !::isatty(STDIN_FILENO))
        throw UsageError{QStringLiteral("no --passphrase-file given and standard input is not a terminal")};
    if (passphraseFromInput && !options.input)
        throw UsageError{QStringLiteral("the pass phrase and IN cannot both come from standard input")};
    return options;
}

int run(const QStringList &args, const Streams &io)
{
    if (wantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? Success : Failure;
    }
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError &error) {
        reportLine(io, error.message + QStringLiteral(" (see lumivane-config --help)"));
        return UsageFailure;
    }

    if (options.command == Command::Package) {
#ifdef LUMIVANE_CONFIG_PACKAGE
        return package(*options.input, *options.output, io);
#else
        reportLine(io, QStringLiteral("this lumivane-config was built without packaging (LUMIVANE_WITH_ENGINE=OFF)"));
        return Failure;
#endif
    }

    Secret passphrase;
    try {
        passphrase = readPassphrase(options.passphraseFile, io);
    } catch (const Error &error) {
        reportLine(io, error.message());
        return Failure;
    }
    switch (options.command) {
    case Command::Seal:
        return seal(passphrase, options.input, options.output, io);
    case Command::Open:
        return open(passphrase, options.input, io);
    case Command::Check:
        return check(passphrase, options.input, io);
    case Command::Package:
        break;
    }
    return Failure;
}

} // namespace

int main(int argc, char **argv)
{
    // A reader that went away shows up as a write error with a message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        return run(args, Streams{});
    } catch (const std::exception &error) {
        reportLine(Streams{}, QStringLiteral("internal error: %1").arg(QString::fromLocal8Bit(error.what())));
        return Failure;
    }
}
