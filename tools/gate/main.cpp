// lumivane-gate: checks Lumivane's page tokens for a reverse proxy's auth
// request and hands out the server key part. Secrets come only from the files
// its configuration names, never from the command line or the environment.

#include "core/error.h"
#include "gate/gate_server.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace lumivane;
using namespace lumivane::gate;

namespace {

constexpr const char *kUsage =
    "usage: lumivane-gate --config FILE\n"
    "Checks Lumivane page tokens at /verify for a proxy's auth request, serves the key part and /metrics.\n"
    "SIGHUP reloads the configuration and the secret files; SIGTERM stops.\n";

void printError(const QByteArray &message)
{
    std::fprintf(stderr, "lumivane-gate: %s\n", message.constData());
    std::fflush(stderr);
}

struct Loaded {
    GateConfig config;
    GateSecrets secrets;
};

Loaded load(const QString &path)
{
    GateConfig config = loadGateConfig(path);
    GateSecrets secrets = loadGateSecrets(config);
    return {std::move(config), std::move(secrets)};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--config") != 0) {
        printError(argc >= 2 && std::strcmp(argv[1], "--config") != 0
                       ? "unknown argument " + QByteArray(argv[1]).left(100) + "; secrets are read from files only"
                       : QByteArray("--config FILE is required"));
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString configPath = QString::fromLocal8Bit(argv[2]);

    Loaded loaded;
    try {
        loaded = load(configPath);
    } catch (const Error &e) {
        printError(e.message().toUtf8());
        return 2;
    }

    // Blocked before any worker thread starts, so only the signal thread
    // below sees them: stopping and reloading happen in an orderly way.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the gate

    const QString host = loaded.config.listenHost;
    const int configuredPort = loaded.config.listenPort;
    GateServer server(std::move(loaded.config), std::move(loaded.secrets));
    const int port = server.bind();
    if (port < 0) {
        printError(QStringLiteral("cannot listen on %1 port %2 (in use, or not an address of this machine)")
                       .arg(host)
                       .arg(configuredPort)
                       .toUtf8());
        return 1;
    }
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    std::printf("listening on http://%s:%d\n", qPrintable(shown), port);
    std::fflush(stdout);

    std::atomic<bool> finished{false};
    std::thread signalThread([&] {
        for (;;) {
            int signal = 0;
            sigwait(&handled, &signal);
            if (finished)
                return;
            if (signal == SIGHUP) {
                try {
                    Loaded next = load(configPath);
                    server.reload(std::move(next.config), std::move(next.secrets));
                    printError("reloaded " + configPath.toUtf8() + " and its secret files");
                } catch (const Error &e) {
                    server.countFailedReload();
                    printError("reload failed, still serving with the previous secrets: " + e.message().toUtf8());
                }
                continue;
            }
            // stop() does nothing before the server runs, and a signal may
            // come right after the first line.
            while (!finished && !server.isRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!finished)
                server.stop();
            return;
        }
    });
    const bool ran = server.run();
    finished = true;
    kill(getpid(), SIGTERM); // wakes the signal thread when the server ended by itself
    signalThread.join();
    return ran ? 0 : 1;
}
