// lumivane-refservice: a small HTTP server standing in for the web service in
// tests and the demo. Secrets come only from the --secrets file, never from
// the command line, and are never printed.

#include "core/error.h"
#include "refservice/service.h"

#include <QDir>
#include <QFile>
#include <QStringConverter>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace lumivane;
using namespace lumivane::refservice;

namespace {

constexpr const char *kUsage =
    "usage: lumivane-refservice --secrets FILE [--port N] [--service-host HOST] [--site DIR] [--window-seconds S]\n"
    "    [--key-path PATH] [--key-status N] [--key-delay-ms N] [--key-body-file FILE]\n"
    "    [--key-charset NAME] [--key-redirect URL] [--key-reset-after BYTES] [--key-trickle-ms N]\n"
    "    [--tls-cert PEM --tls-key PEM]\n"
    "Serves on 127.0.0.1; the first line on stdout is \"listening on http://127.0.0.1:PORT\" (https with TLS).\n"
    "GET /__journal lists the requests received so far.\n";

struct UsageError {
    QString message;
};

struct Options {
    QString secretsFile;
    int port = 0;
    QString keyBodyFile;
    ServiceConfig config;
};

qint64 wholeNumber(const QString &option, const QString &text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        throw UsageError{QStringLiteral("%1 needs a whole number from %2 to %3").arg(option).arg(min).arg(max)};
    return value;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

Options parse(const QStringList &args)
{
    Options o;
    ServiceConfig &c = o.config;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &option = args[i];
        if (option == u"--help" || option == u"-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= args.size())
            throw UsageError{option.startsWith(u"--") ? option + QStringLiteral(" needs a value")
                                                      : QStringLiteral("unexpected argument ") + option};
        const QString value = args[++i];
        if (option == u"--secrets") {
            o.secretsFile = value;
        } else if (option == u"--port") {
            o.port = int(wholeNumber(option, value, 0, 65535));
        } else if (option == u"--service-host") {
            c.serviceHost = value.trimmed().toLower();
            if (c.serviceHost.endsWith(u'.'))
                c.serviceHost.chop(1);
            if (c.serviceHost.isEmpty() || c.serviceHost.contains(u':') || c.serviceHost.contains(u'/'))
                throw UsageError{QStringLiteral("--service-host needs a host name without port")};
        } else if (option == u"--site") {
            c.siteDir = value;
        } else if (option == u"--window-seconds") {
            c.windowSeconds = wholeNumber(option, value, 0, 10LL * 365 * 24 * 3600);
        } else if (option == u"--key-path") {
            c.keyPath = value;
            if (!value.startsWith(u'/') || value.contains(u'?') || value == u"/__journal")
                throw UsageError{QStringLiteral("--key-path needs a path starting with \"/\", other than /__journal")};
        } else if (option == u"--key-status") {
            c.keyStatus = int(wholeNumber(option, value, 200, 599));
        } else if (option == u"--key-delay-ms") {
            c.keyDelayMs = int(wholeNumber(option, value, 0, 600'000));
        } else if (option == u"--key-body-file") {
            o.keyBodyFile = value;
        } else if (option == u"--key-charset") {
            c.keyCharset = value;
            if (!QStringConverter::encodingForName(value.toLatin1().constData()) || hasLineBreak(value))
                throw UsageError{QStringLiteral("--key-charset: unsupported charset %1").arg(value)};
        } else if (option == u"--key-trickle-ms") {
            c.keyTrickleMs = int(wholeNumber(option, value, 1, 60'000));
        } else if (option == u"--key-reset-after") {
            c.keyResetAfter = wholeNumber(option, value, 0, 1 << 20);
        } else if (option == u"--tls-cert") {
            c.tlsCertificate = value;
        } else if (option == u"--tls-key") {
            c.tlsKey = value;
        } else if (option == u"--key-redirect") {
            c.keyRedirect = value;
            if (value.isEmpty() || hasLineBreak(value))
                throw UsageError{QStringLiteral("--key-redirect needs a URL")};
        } else {
            throw UsageError{QStringLiteral("unknown option ") + option};
        }
    }
    if (o.secretsFile.isEmpty())
        throw UsageError{QStringLiteral("--secrets FILE is required")};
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
        o.config.keyBody = file.readAll();
    }
    for (const QString &pem : {o.config.tlsCertificate, o.config.tlsKey}) {
        if (!pem.isEmpty() && !QFile(pem).open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("%1: cannot read").arg(pem));
    }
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
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    Options options;
    try {
        options = parse(args);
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the server

    const bool tls = !options.config.tlsCertificate.isEmpty();
    Service service(std::move(options.config));
    const int port = service.bind(options.port);
    if (port < 0) {
        printError(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(options.port));
        return 1;
    }
    std::printf("listening on %s://127.0.0.1:%d\n", tls ? "https" : "http", port);
    std::fflush(stdout);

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
    const bool ran = service.run();
    finished = true;
    kill(getpid(), SIGTERM); // wakes the stopper when the server ended by itself
    stopper.join();
    return ran ? 0 : 1;
}
