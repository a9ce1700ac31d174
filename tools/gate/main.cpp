// lumivane-gate: checks Lumivane's page tokens for a reverse proxy's auth
// request and hands out the server key part. Secrets come only from the files
// its configuration names, never from the command line or the environment.

#include "core/error.h"
#include "gate/gate_server.h"

#include <QCommandLineParser>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>
#include <variant>

using namespace lumivane;
using namespace lumivane::gate;

namespace {

constexpr const char *kUsage =
    "usage: lumivane-gate --config FILE\n"
    "Checks Lumivane page tokens at /verify for a proxy's auth request, serves the key part and /metrics.\n"
    "SIGHUP reloads the configuration and the secret files; SIGTERM stops.\n";

// Carries notices as well as errors, such as a finished reload, which leaves stdout to the help
// text and the listening line.
void printError(const QByteArray &message)
{
    std::fprintf(stderr, "lumivane-gate: %s\n", message.constData());
    std::fflush(stderr);
}

struct Loaded {
    GateConfig config;
    GateSecrets secrets;
};

// The configuration is read first because it names the secret files. Both results are complete
// before anything is returned, so an Error from either step leaves the caller's state as it was:
// main exits on it at startup and keeps serving on it during a reload.
Loaded load(const QString &path)
{
    GateConfig config = loadGateConfig(path);
    GateSecrets secrets = loadGateSecrets(config);
    return {std::move(config), std::move(secrets)};
}

// The configuration file's name, or an exit status when there is nothing to run.
std::variant<QString, int> parseArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("The gate's JSON configuration."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this text."));
    parser.addOption(config);
    parser.addOption(help);
    // parse() only reports failure, where process() would print its own message and exit, so the
    // wording and the exit status stay in this function. An unknown option makes it return false,
    // so "--help --bogus" ends with status 2 and not with the help text.
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QByteArray problem;
    // Tested before the missing --config case because an unknown option also makes parse() fail
    // and would otherwise be reported as a missing file name.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().constFirst();
        // The parser gives names without dashes, so they are put back: "x" is shown as "-x" and
        // "token" as "--token". The cut at 100 bytes keeps a long argument from flooding the log.
        problem = "unknown argument " + (QStringLiteral("-").repeated(name.size() == 1 ? 1 : 2) + name).toLocal8Bit().left(100)
            + "; secrets are read from files only";
    } else if (parsed && !parser.positionalArguments().isEmpty()) {
        problem = "unknown argument " + parser.positionalArguments().constFirst().toLocal8Bit().left(100)
            + "; secrets are read from files only";
    } else if (!parsed || !parser.isSet(config) || parser.value(config).isEmpty()) {
        problem = "--config FILE is required";
    } else if (parser.values(config).size() > 1) {
        problem = "--config given more than once";
    }
    if (!problem.isEmpty()) {
        printError(problem);
        std::fputs(kUsage, stderr);
        // Status 2 means bad arguments or a configuration that did not load; a failure to listen
        // gives 1.
        return 2;
    }
    return parser.value(config);
}

} // namespace

int main(int argc, char **argv)
{
    const std::variant<QString, int> parsed = parseArguments(argc, argv);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    const QString configPath = std::get<QString>(parsed);

    Loaded loaded;
    try {
        loaded = load(configPath);
    } catch (const Error &e) {
        printError(e.message().toUtf8());
        return 2;
    }

    // Blocked before the library starts its threads, so they inherit the
    // mask and only the wait below takes these signals.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    // A signal that arrives while the server is still starting stays pending until the first
    // sigwait, where its default action would have ended the process.
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the gate

    // Copied out now because the configuration is moved into the server below, and the messages
    // after that still need these values.
    const QString host = loaded.config.listenHost;
    const int configuredPort = loaded.config.listenPort;
    const int maxConnections = loaded.config.http.maxConnections;
    GateServer server(std::move(loaded.config), std::move(loaded.secrets));
    const int port = server.start();
    if (port < 0) {
        printError(QStringLiteral("cannot listen on %1 port %2 (in use, or not an address of this machine)")
                       .arg(host)
                       .arg(configuredPort)
                       .toUtf8());
        return 1;
    }
    // A lower limit is reported but does not stop the gate, which goes on with fewer connections.
    if (server.connectionLimit() < maxConnections) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        printError(QStringLiteral("maxConnections %1 needs more open files than the limit of %2 allows; serving at most %3 "
                                  "connections at once (raise LimitNOFILE= in the unit, or ulimit -n)")
                       .arg(maxConnections)
                       .arg(qulonglong(files.rlim_cur))
                       .arg(server.connectionLimit())
                       .toUtf8());
    }
    // An IPv6 address needs brackets so its colons are not taken for the port separator: "::1" is
    // shown as "[::1]".
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    std::printf("listening on http://%s:%d\n", qPrintable(shown), port);
    // stdout is buffered in full when it is a pipe or a file, and the loop below may run for
    // months, so the line would stay unseen without this.
    std::fflush(stdout);

    // The library serves from its own threads; this one only takes signals.
    for (;;) {
        int signal = 0;
        // SIGINT, SIGTERM and a failed wait all leave the loop and lead to the stop below.
        if (sigwait(&handled, &signal) != 0 || signal != SIGHUP)
            break;
        try {
            // Both files' contents are loaded in full before the server is touched, so an Error
            // here leaves it on its old state. A SIGHUP sent meanwhile stays pending and causes
            // one more pass; several sent in that time merge into one.
            Loaded next = load(configPath);
            server.reload(std::move(next.config), std::move(next.secrets));
            printError("reloaded " + configPath.toUtf8() + " and its secret files");
        } catch (const Error &e) {
            server.countFailedReload();
            printError("reload failed, still serving with the previous secrets: " + e.message().toUtf8());
        }
    }
    server.stop();
    return 0;
}
