// lumivane-refservice: a small HTTP server standing in for the web service in
// tests and the demo. Secrets come only from the --secrets file, never from
// the command line, and are never printed.

#include "core/error.h"
#include "refservice/service.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QStringConverter>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace lumivane;
using namespace lumivane::refservice;

namespace {

// Goes to stdout with exit status 0 when help is asked for, and to stderr with status 2 after a
// usage error.
constexpr const char *kUsage =
    "usage: lumivane-refservice --secrets FILE [--port N] [--service-host HOST] [--site DIR] [--window-seconds S]\n"
    "    [--key-path PATH] [--key-status N] [--key-delay-ms N] [--key-body-file FILE]\n"
    "    [--key-charset NAME] [--key-redirect URL] [--key-reset-after BYTES] [--key-trickle-ms N]\n"
    "    [--tls-cert PEM --tls-key PEM]\n"
    "Serves on 127.0.0.1; the first line on stdout is \"listening on http://127.0.0.1:PORT\" (https with TLS).\n"
    "GET /__journal lists the requests received so far.\n";

// Thrown by parse() and the option callbacks inside it. main() answers it with the message, the
// usage text and exit status 2, so a failure that has nothing to do with how the command was typed
// belongs in Error instead.
struct UsageError {
    QString message;
};

// What parse() hands to main(). secretsFile and keyBodyFile are only paths until loadFiles() puts
// what they contain into config; port 0 asks the system for a free port.
struct Options {
    QString secretsFile;
    int port = 0;
    QString keyBodyFile;
    ServiceConfig config;
};

// Both bounds are inclusive. toLongLong() fails on trailing characters and on overflow, so "80x"
// and "65536" for a port both end in the same message. Callers that cast the result to int rely on
// passing a max that fits one.
qint64 wholeNumber(const QString &option, const QString &text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        throw UsageError{QStringLiteral("%1 needs a whole number from %2 to %3").arg(option).arg(min).arg(max)};
    return value;
}

// For values that end up in a response header, where a line break would end the header early.
bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// Registering a name here only makes the parser accept it. It also needs a given() call in
// parse(), or its value is silently ignored.
const QStringList kValueOptions = {
    QStringLiteral("secrets"),        QStringLiteral("port"),          QStringLiteral("service-host"),
    QStringLiteral("site"),           QStringLiteral("window-seconds"), QStringLiteral("key-path"),
    QStringLiteral("key-status"),     QStringLiteral("key-delay-ms"),  QStringLiteral("key-body-file"),
    QStringLiteral("key-charset"),    QStringLiteral("key-trickle-ms"), QStringLiteral("key-reset-after"),
    QStringLiteral("tls-cert"),       QStringLiteral("tls-key"),       QStringLiteral("key-redirect"),
};

// nullopt: the help was asked for. `arguments` starts with the program name.
std::optional<Options> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    for (const QString &name : kValueOptions)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("VALUE")));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    // parse() reports failure through its result, whereas process() would print its own message
    // and exit, bypassing the exit statuses main() promises.
    const bool parsed = parser.parse(arguments);
    // Tested before any error, so "--help" wins even next to an unknown option.
    if (parser.isSet(QStringLiteral("help")))
        return std::nullopt;
    if (!parser.unknownOptionNames().isEmpty()) {
        // The parser reports names without their dashes; they are put back by length, so "x" is
        // shown as "-x" and "prot" as "--prot".
        const QString name = parser.unknownOptionNames().first();
        throw UsageError{QStringLiteral("unknown option %1%2").arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name)};
    }
    // What else the parser refuses: an option at the end without its value.
    if (!parsed)
        throw UsageError{arguments.last() + QStringLiteral(" needs a value")};
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("unexpected argument ") + parser.positionalArguments().first()};

    // Each option's last value, as our own checks want it.
    const auto given = [&](const char *name, auto &&take) {
        const QString option = QLatin1String(name);
        // An absent option never reaches its callback, which leaves the default from Options or
        // ServiceConfig in place.
        if (parser.isSet(option))
            take(QStringLiteral("--") + option, parser.value(option));
    };
    Options o;
    ServiceConfig &c = o.config;
    given("secrets", [&](const QString &, const QString &value) { o.secretsFile = value; });
    given("port", [&](const QString &option, const QString &value) {
        o.port = int(wholeNumber(option, value, 0, 65535));
    });
    given("service-host", [&](const QString &, const QString &value) {
        // Brought to the form hostName() gives the Host header, because isServiceHost() compares
        // exactly: "Example.org." becomes "example.org".
        c.serviceHost = value.trimmed().toLower();
        if (c.serviceHost.endsWith(u'.'))
            c.serviceHost.chop(1);
        // hostName() drops the port of a request, so a value such as "a.test:80" would match no
        // request at all.
        if (c.serviceHost.isEmpty() || c.serviceHost.contains(u':') || c.serviceHost.contains(u'/'))
            throw UsageError{QStringLiteral("--service-host needs a host name without port")};
    });
    given("site", [&](const QString &, const QString &value) { c.siteDir = value; });
    given("window-seconds", [&](const QString &option, const QString &value) {
        // The limit is ten years, 315,360,000 seconds; page() multiplies it by 1000, which still
        // fits easily in 64 bits.
        c.windowSeconds = wholeNumber(option, value, 0, 10LL * 365 * 24 * 3600);
    });
    given("key-path", [&](const QString &, const QString &value) {
        c.keyPath = value;
        // Compared with the request path, which has no query, so a "?" could never match. handle()
        // tests the journal path first and would hide a key endpoint placed there.
        if (!value.startsWith(u'/') || value.contains(u'?') || value == u"/__journal")
            throw UsageError{QStringLiteral("--key-path needs a path starting with \"/\", other than /__journal")};
    });
    given("key-status", [&](const QString &option, const QString &value) {
        // Giving the option matters, not just its value: even "--key-status 200" makes keyPart()
        // answer a plain text line instead of the key part, unless a body file is given too.
        c.keyStatus = int(wholeNumber(option, value, 200, 599));
    });
    given("key-delay-ms", [&](const QString &option, const QString &value) {
        c.keyDelayMs = int(wholeNumber(option, value, 0, 600'000));
    });
    given("key-body-file", [&](const QString &, const QString &value) { o.keyBodyFile = value; });
    given("key-charset", [&](const QString &, const QString &value) {
        c.keyCharset = value;
        // keyPartBody() uses the same lookup to decide on a byte order mark, so a name unknown
        // here must not get through.
        if (!QStringConverter::encodingForName(value.toLatin1().constData()) || hasLineBreak(value))
            throw UsageError{QStringLiteral("--key-charset: unsupported charset %1").arg(value)};
    });
    given("key-trickle-ms", [&](const QString &option, const QString &value) {
        // Starts at 1 because keyPart() trickles only for values above zero.
        c.keyTrickleMs = int(wholeNumber(option, value, 1, 60'000));
    });
    given("key-reset-after", [&](const QString &option, const QString &value) {
        // Zero is a real setting: the full length is announced and no byte of the body follows.
        c.keyResetAfter = wholeNumber(option, value, 0, 1 << 20);
    });
    given("tls-cert", [&](const QString &, const QString &value) { c.tlsCertificate = value; });
    given("tls-key", [&](const QString &, const QString &value) { c.tlsKey = value; });
    given("key-redirect", [&](const QString &, const QString &value) {
        c.keyRedirect = value;
        // keyPart() reads an empty URL as "no redirect", so an empty value would be ignored
        // without a word.
        if (value.isEmpty() || hasLineBreak(value))
            throw UsageError{QStringLiteral("--key-redirect needs a URL")};
    });

    if (o.secretsFile.isEmpty())
        throw UsageError{QStringLiteral("--secrets FILE is required")};
    // True when exactly one is given. The server chooses TLS by the certificate alone, so a lone
    // key would be ignored and a lone certificate would leave TLS without its key.
    if (c.tlsCertificate.isEmpty() != c.tlsKey.isEmpty())
        throw UsageError{QStringLiteral("--tls-cert and --tls-key go together")};
    return o;
}

// Everything that reads files; failures here exit 1, unlike usage errors.
void loadFiles(Options &o)
{
    o.config.secrets = loadSecrets(o.secretsFile);
    if (!o.keyBodyFile.isEmpty()) {
        QFile file(o.keyBodyFile);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("%1: cannot read: %2").arg(o.keyBodyFile, file.errorString()));
        // Sets the body even when the file is empty, and keyPart() then answers with an empty body
        // rather than the key part.
        o.config.keyBody = file.readAll();
    }
    for (const QString &pem : {o.config.tlsCertificate, o.config.tlsKey}) {
        // Opened only to see whether it can be read; the content is left to the TLS server.
        if (!pem.isEmpty() && !QFile(pem).open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("%1: cannot read").arg(pem));
    }
    // A missing directory has an empty canonical path, which page() would take for running without
    // --site.
    if (!o.config.siteDir.isEmpty() && !QDir(o.config.siteDir).exists())
        throw Error(QStringLiteral("%1: not a directory").arg(o.config.siteDir));
}

void printError(const QString &message)
{
    std::fprintf(stderr, "lumivane-refservice: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    Options options;
    try {
        std::optional<Options> parsed = parse(args);
        if (!parsed) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        options = std::move(*parsed);
    } catch (const UsageError &e) {
        printError(e.message);
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        loadFiles(options);
    } catch (const Error &e) {
        printError(e.message());
        return 1;
    }

    // Blocked before any server thread starts, so only the stopper thread
    // below sees them and the server can shut down in an orderly way.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, and sigwait() needs the signals it
    // waits for to be blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the server

    // Read now, because the next line moves the configuration away.
    const bool tls = !options.config.tlsCertificate.isEmpty();
    Service service(std::move(options.config));
    // With port 0 the number is known only after binding, so the address can't be announced
    // earlier.
    const int port = service.bind(options.port);
    if (port < 0) {
        printError(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(options.port));
        return 1;
    }
    std::printf("listening on %s://127.0.0.1:%d\n", tls ? "https" : "http", port);
    // Output to a pipe is buffered, and a test waiting for this first line would otherwise hang.
    std::fflush(stdout);

    // Tells the stopper that run() has already returned, so there is nothing left to stop.
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // stop() does nothing before the server runs, and a test may signal
        // right after reading the first line.
        while (!finished && !service.isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!finished)
            service.stop();
    });
    // Blocks this thread until the server ends, which is why stopping needs a thread of its own.
    const bool ran = service.run();
    finished = true;
    // Comes after finished is set, so the woken stopper leaves its loop at once. If it had already
    // taken a signal, this one stays blocked and pending until the process exits.
    kill(getpid(), SIGTERM); // wakes the stopper when the server ended by itself
    stopper.join();
    return ran ? 0 : 1;
}
