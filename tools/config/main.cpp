// lumivane-config: makes and inspects the application's encrypted
// configuration asset. This file turns the command line into a call of one
// of the commands in config_tool.h.

#include "apt_repo.h"
#include "config_tool.h"
#ifdef LUMIVANE_CONFIG_PACKAGE
#include "brand_package.h"
#endif

#include "core/error.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

using namespace lumivane;
using namespace lumivane::configtool;

namespace {

// Printed to standard output when --help is given. The options are described by hand here, since
// addOptions registers them with empty descriptions, so a change in addOptions or parse needs the
// same change in this text.
const char kUsage[] = R"(Usage:
  lumivane-config seal  [--passphrase-file FILE] [IN] [-o OUT]
  lumivane-config open  [--passphrase-file FILE] [IN]
  lumivane-config check [--passphrase-file FILE] [--deployment SETTINGS] [IN]
  lumivane-config package FOLDER [-o OUTDIR]
  lumivane-config repo --key KEY --url URL [--key-passphrase-file FILE]
                  [--name NAME] [--group GROUP] -o REPO DEB...
  lumivane-config --help

Makes and inspects the encrypted configuration asset, builds the Debian
package of a branded application, and the signed apt repository that brings
it to the desktops.

  seal   encrypt the KEY=VALUE text (UTF-8) in IN into a container
  open   print the decrypted text of the container in IN
  check  list the keys of the container in IN with their types (never the
         values) and report a key given twice and a missing or mistyped
         WEB_URL, LOGOUT_ENDPOINT (absolute http or https addresses) or A_P_K
         (integer); with --deployment, also report what the application
         would refuse or ignore in the deployment settings file SETTINGS
         (deployment.json), such as a field it does not know
  package
         build <id>_<version>_all.deb in OUTDIR (default: the current folder)
         from the deployer's FOLDER, which holds brand.json, config.txt,
         passphrase.txt, authorization.txt, icon.png and logo.png (see
         docs/deploying.md). The pass phrase comes from passphrase.txt; the
         package is written with mode 0600 and its path printed.
  repo   build a signed apt repository in the folder REPO from the packages
         DEB (lumivane and branded packages, one version of each) with
         apt-ftparchive and gpg, signed with the secret key KEY from gpg's
         key ring; it holds the public key NAME.gpg and NAME.sources, the
         apt source for the desktops, pointing to URL (see docs/deploying.md).
         REPO is made, or replaced whole when it holds a repository made
         before. Branded packages in it are private (mode 0600), or readable
         by GROUP (0640) when given, e.g. the web server's. Refused: no such
         key, an expired, revoked or non-signing key, a package given in two
         versions, a package neither lumivane nor made by package.

IN is read from standard input when absent or "-". seal refuses a key given
twice and writes the container to OUT, replacing it only when everything
succeeded (mode 0600), or to standard output.

Options:
  --passphrase-file FILE  read the pass phrase from FILE, or from standard
                          input when FILE is "-"; one trailing line break is
                          ignored; a FILE its group or others may open is
                          warned about. Without this option the pass phrase
                          is asked for on the terminal.
  -o, --output OUT        (seal) write the container to OUT;
                          (package) write the package into the folder OUT;
                          (repo) the repository folder
  --key KEY               (repo) the signing key's fingerprint or user id
  --key-passphrase-file FILE
                          (repo) the signing key's pass phrase, given to gpg
                          on a pipe; without it the key needs none, or
                          gpg-agent must hold it
  --url URL               (repo) the address the desktops fetch REPO from
  --name NAME             (repo) the name of NAME.gpg and NAME.sources
                          (default: the first branded package's name)
  --group GROUP           (repo) the group that may read branded packages
  --deployment SETTINGS   (check) also check this deployment.json
  -h, --help              show this help

Exit status: 0 success, 1 failure, 2 usage error.
)";

// run splits these in two groups: Package and Repo are called before any pass phrase is read, the
// other three after it.
enum class Command { Seal, Open, Check, Package, Repo };

// Filled by parse and read by run. Which fields count depends on the command: Repo uses only
// `repo`, while Package keeps its FOLDER in `input` and its OUTDIR in `output`. parse sets both
// for Package, so run may dereference them without a test.
struct Options {
    // The initial value is a placeholder; parse overwrites it before run looks at it.
    Command command = Command::Open;
    // nullopt: ask on the terminal; "-": read from standard input.
    std::optional<QString> passphraseFile;
    std::optional<QString> input; // nullopt: standard input
    std::optional<QString> output; // nullopt: standard output
    std::optional<QString> deployment; // check: the deployment settings to check too
    RepoRequest repo;
};

// Usage messages never quote an argument: a pass phrase typed by mistake on
// the command line must not be echoed back.
struct UsageError {
    // The bare sentence; run adds the pointer to --help when it reports it.
    QString message;
};

// The match is exact, including case. nullopt lets parse report an unknown word without quoting
// it.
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
    if (name == QLatin1String("repo"))
        return Command::Repo;
    return std::nullopt;
}

// addOptions, unknownOptionPosition and parse all look options up by these names, so they are
// spelled once. kRepoOptions copies some of them when the program starts and must stay below them:
// globals of one file are initialized in the order they are written.
const QString kPassphraseFile = QStringLiteral("passphrase-file");
const QString kOutput = QStringLiteral("output");
const QString kDeployment = QStringLiteral("deployment");
const QString kHelp = QStringLiteral("help");
const QString kKey = QStringLiteral("key");
const QString kKeyPassphraseFile = QStringLiteral("key-passphrase-file");
const QString kUrl = QStringLiteral("url");
const QString kName = QStringLiteral("name");
const QString kGroup = QStringLiteral("group");
// The repo command's options, each taking a value.
const QStringList kRepoOptions{kKey, kKeyPassphraseFile, kUrl, kName, kGroup};

// A value name such as FILE is what makes Qt expect a value after an option; an option without one
// is a plain flag. An option added here must also be known to unknownOptionPosition, or its walk
// loses step with the parser.
void addOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(kPassphraseFile, QString(), QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption({QStringLiteral("o"), kOutput}, QString(), QStringLiteral("OUT")));
    parser.addOption(QCommandLineOption(kDeployment, QString(), QStringLiteral("SETTINGS")));
    // The parser only records this flag; run looks for it and prints kUsage.
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), kHelp}));
    // VALUE is never shown to the user; it only marks these options as taking a value.
    for (const QString &name : kRepoOptions)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("VALUE")));
}

// 1-based position of the first argument that is not one of our options,
// found the way QCommandLineParser reads them (compacted short options,
// "--name=value"). The parser can name it, but a name must never be echoed.
qsizetype unknownOptionPosition(const QStringList &args)
{
    // Example: for seal --passphrase-file pw --foo, index 0 is no option, index 1 is known and
    // skips its value at index 2, and --foo at index 3 gives position 4. The program name is not
    // in `args`, so the command itself is argument 1.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Everything after "--" is positional, even when it starts with a dash.
        if (arg == QLatin1String("--"))
            break;
        // A lone "-" stands for standard input and is an ordinary argument, hence the length test.
        if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-')))
            continue;
        if (arg.startsWith(QLatin1String("--"))) {
            // Only the part before the first "=" is the name: "--url=a=b" gives "url".
            const QString name = arg.mid(2).section(QLatin1Char('='), 0, 0);
            if (name == kPassphraseFile || name == kOutput || name == kDeployment || kRepoOptions.contains(name)) {
                // Without "=" the value is the next argument. It is skipped because it may start
                // with a dash itself and would then be taken for an unknown option.
                if (!arg.contains(QLatin1Char('=')))
                    ++i; // its value
                continue;
            }
            if (name == kHelp)
                continue;
            return i + 1;
        }
        // Short options can share one dash. "-ho" is h followed by o, "-oOUT" is o with the value
        // OUT, and "-hx" stops at the unknown x.
        for (qsizetype c = 1; c < arg.size(); ++c) {
            if (arg[c] == QLatin1Char('h'))
                continue;
            if (arg[c] != QLatin1Char('o'))
                return i + 1;
            if (c + 1 == arg.size())
                ++i; // "-o VALUE"; otherwise the rest of the argument is the value
            // After o nothing in this argument is an option any more.
            break;
        }
    }
    // 0 means this walk found nothing the parser could have objected to; parse then leaves the
    // position out of its message.
    return 0;
}

// The value of an option that names a file: given at most once, not empty.
std::optional<QString> fileOption(const QCommandLineParser &parser, const QString &name, const QString &shown)
{
    // The list holds one entry for each time the option was given, under either of its names, so
    // "-o a --output b" counts as two. `shown` is the spelling used in messages.
    const QStringList values = parser.values(name);
    if (values.isEmpty())
        return std::nullopt;
    if (values.size() > 1)
        throw UsageError{QStringLiteral("%1 given more than once").arg(shown)};
    // An empty value comes from "--output=" or from an empty quoted argument.
    if (values.first().isEmpty())
        throw UsageError{QStringLiteral("%1 needs a file name").arg(shown)};
    return values.first();
}

// `parser` has read `args`; turns what it found into options, with our own
// checks and messages.
Options parse(const QCommandLineParser &parser, bool parsed, const QStringList &args)
{
    // This check has to precede the one on `parsed`, which is false for an unknown option as well
    // as for a missing value. Once unknown options are ruled out, the code below can rely on the
    // second cause.
    if (!parser.unknownOptionNames().isEmpty()) {
        const qsizetype position = unknownOptionPosition(args);
        throw UsageError{position > 0 ? QStringLiteral("unknown option (argument %1)").arg(position)
                                      : QStringLiteral("unknown option")};
    }
    if (!parsed) {
        // Left: an option that takes a value came last, without one.
        const QString last = args.value(args.size() - 1);
        // Quoting `last` is acceptable here because it is one of our own option names, not free
        // text. A short form, alone or compacted as in "-ho", is shown as "-o".
        const QString shown = last.startsWith(QLatin1String("--")) ? last : QStringLiteral("-o");
        throw UsageError{QStringLiteral("%1 needs a file name").arg(shown)};
    }
    // The first positional argument is the command, the rest are its operands. Options may stand
    // before, between or after them.
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        throw UsageError{QStringLiteral("no command given")};
    const auto command = commandNamed(positional.first());
    if (!command)
        throw UsageError{QStringLiteral("unknown command (expected seal, open, check, package or repo)")};

    Options options;
    options.command = *command;
    // run calls package without ever asking for a pass phrase, so the option would have no effect
    // there.
    if (parser.isSet(kPassphraseFile) && options.command == Command::Package)
        throw UsageError{QStringLiteral("package reads the pass phrase from FOLDER/passphrase.txt")};
    if (parser.isSet(kOutput) && options.command != Command::Seal && options.command != Command::Package
        && options.command != Command::Repo)
        throw UsageError{QStringLiteral("only seal, package and repo write files (-o/--output)")};
    // The name in this message comes from kRepoOptions, not from what the user typed, so it may be
    // quoted.
    for (const QString &name : kRepoOptions) {
        if (parser.isSet(name) && options.command != Command::Repo)
            throw UsageError{QStringLiteral("only repo takes --%1").arg(name)};
    }
    // Repo is finished inside this block and returns early: it takes any number of packages, and
    // the checks below on a single IN and on who reads standard input do not apply to it.
    if (options.command == Command::Repo) {
        if (parser.isSet(kPassphraseFile))
            throw UsageError{QStringLiteral("repo reads the signing key's pass phrase with --key-passphrase-file")};
        RepoRequest &repo = options.repo;
        // fileOption would say "needs a file name", which does not fit a key or an address, so an
        // empty value is caught first. With --key as the example: "--key=" gives "--key needs a
        // value", two uses give "given more than once", and leaving it out gives "repo needs
        // --key".
        const auto required = [&](const QString &name, const QString &shown) {
            if (parser.isSet(name) && parser.value(name).isEmpty())
                throw UsageError{QStringLiteral("%1 needs a value").arg(shown)};
            const auto value = fileOption(parser, name, shown);
            if (!value)
                throw UsageError{QStringLiteral("repo needs %1").arg(shown)};
            return *value;
        };
        // Only the first problem is reported, in this order: key, address, folder, then the
        // optional settings and the packages.
        repo.key = required(kKey, QStringLiteral("--key"));
        repo.url = required(kUrl, QStringLiteral("--url"));
        // For repo the value of -o goes here, and options.output stays unset.
        repo.outputFolder = required(kOutput, QStringLiteral("-o/--output"));
        repo.keyPassphraseFile = fileOption(parser, kKeyPassphraseFile, QStringLiteral("--key-passphrase-file"));
        repo.name = fileOption(parser, kName, QStringLiteral("--name"));
        repo.group = fileOption(parser, kGroup, QStringLiteral("--group"));
        // mid(1) leaves out the command word; with nothing after it the list is empty and refused
        // below.
        repo.packages = positional.mid(1);
        if (repo.packages.isEmpty())
            throw UsageError{QStringLiteral("repo needs at least one package (DEB)")};
        return options;
    }
    if (parser.isSet(kDeployment) && options.command != Command::Check)
        throw UsageError{QStringLiteral("only check reads deployment settings (--deployment)")};
    options.passphraseFile = fileOption(parser, kPassphraseFile, QStringLiteral("--passphrase-file"));
    options.deployment = fileOption(parser, kDeployment, QStringLiteral("--deployment"));
    options.output = fileOption(parser, kOutput, QStringLiteral("-o/--output"));
    // The command and one operand make two, so "seal a b" with three is refused.
    if (positional.size() > 2)
        throw UsageError{options.command == Command::Package
                             ? QStringLiteral("too many arguments (package takes one FOLDER)")
                             : QStringLiteral("too many arguments (only one IN)")};
    const std::optional<QString> input = positional.size() > 1 ? std::optional(positional[1]) : std::nullopt;

    if (options.command == Command::Package) {
        // "-" means standard input for the other commands, but a folder cannot be read from there.
        if (!input || *input == QLatin1String("-"))
            throw UsageError{QStringLiteral("package needs the deployer's FOLDER")};
        options.input = input;
        // Absent and "-" both become the current folder, so `output` always has a value when run
        // passes it to package.
        if (!options.output || *options.output == QLatin1String("-"))
            options.output = QStringLiteral(".");
        return options;
    }
    // "-" and an absent IN both end as nullopt, so the test on standard input below and the
    // commands see one form only.
    if (input && *input != QLatin1String("-"))
        options.input = input;
    // An absent output compares unequal to "-" and stays nullopt.
    if (options.output == QLatin1String("-"))
        options.output.reset();

    // The prompt counts too, since it reads the same descriptor as "-". So "open" alone at a
    // terminal is refused, while "open FILE" may prompt and "open --passphrase-file pw" may read
    // IN from a pipe.
    const bool passphraseFromInput = !options.passphraseFile || *options.passphraseFile == QLatin1String("-");
    // Tested on the process's own standard input, which is also the `in` that main hands to run.
    // Checking here makes it a usage error, before any prompt is written.
    if (!options.passphraseFile && !::isatty(STDIN_FILENO))
        throw UsageError{QStringLiteral("no --passphrase-file given and standard input is not a terminal")};
    if (passphraseFromInput && !options.input)
        throw UsageError{QStringLiteral("the pass phrase and IN cannot both come from standard input")};
    return options;
}

// Goes from the arguments to an exit code: help first, then usage errors, then the commands that
// need no pass phrase from here, and last the three that do.
int run(const QStringList &args, const Streams &io)
{
    QCommandLineParser parser;
    addOptions(parser);
    // parse only reports the outcome, where process would print its own message, possibly quoting
    // an argument, and exit. It skips the first entry as the program name, so one is put in front.
    const bool parsed = parser.parse(QStringList{QStringLiteral("lumivane-config")} + args);
    // Help wins over any mistake beside it, as it is asked for to fix one.
    if (parser.isSet(kHelp)) {
        // The flush forces the text out now, so a full disk or a closed pipe shows in the exit
        // code.
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? Success : Failure;
    }
    Options options;
    try {
        options = parse(parser, parsed, args);
    } catch (const UsageError &error) {
        reportLine(io, error.message + QStringLiteral(" (see lumivane-config --help)"));
        return UsageFailure;
    }

    if (options.command == Command::Repo)
        return repo(options.repo, io);
    if (options.command == Command::Package) {
#ifdef LUMIVANE_CONFIG_PACKAGE
        // Compiled only where brand_package.h is included; parse has made sure that both values
        // are set.
        return package(*options.input, *options.output, io);
#else
        // parse knows the command in every build, so the user learns the reason and gets exit code
        // 1 rather than "unknown command".
        reportLine(io, QStringLiteral("this lumivane-config was built without packaging (LUMIVANE_WITH_ENGINE=OFF)"));
        return Failure;
#endif
    }

    // Declared outside the try block because the commands below still need it.
    Secret passphrase;
    try {
        // A pass phrase that cannot be read is exit code 1, not 2: the command line itself was
        // fine.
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
        return check(passphrase, options.input, options.deployment, io);
    // Both have returned above. They are listed instead of a default label so that the compiler
    // can warn when a new command is not handled here.
    case Command::Package:
    case Command::Repo:
        break;
    }
    return Failure;
}

} // namespace

int main(int argc, char **argv)
{
    // A reader that went away shows up as a write error with a message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // No QCoreApplication is created, so the arguments are converted from the locale's encoding
    // here, without the program name.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        // Streams{} stands for descriptors 0, 1 and 2.
        return run(args, Streams{});
    } catch (const std::exception &error) {
        // Last resort for standard exceptions that run did not turn into an exit code, such as a
        // failed allocation; without it the process would abort.
        reportLine(Streams{}, QStringLiteral("internal error: %1").arg(QString::fromLocal8Bit(error.what())));
        return Failure;
    }
}
