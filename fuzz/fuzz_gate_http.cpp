// lumivane-gate's request reader as deployed: arbitrary bytes on one
// connection to the whole gate (libmicrohttpd, the gate's head rules, the
// address header, the decision, the key-part check).
//
// Input: what a client sends on the connection, then it closes its side.
#include "gate/gate_server.h"
#include "core/crypto.h"
#include "fuzz_support.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace lumivane;

namespace {

constexpr std::string_view kAuthorization = "fuzz-authorization-value";

gate::GateServer &server()
{
    static gate::GateServer *instance = [] {
        std::signal(SIGPIPE, SIG_IGN);
        gate::GateConfig config;
        config.listenPort = 0;
        config.http.threads = 1;
        config.http.requestTimeoutSeconds = 2;
        config.clientAddressHeader = "X-Real-IP";
        config.policy.unsignedPages = {{"/login", "login", {}}};
        gate::GateSecrets secrets;
        secrets.authorizationDigest = crypto::sha256(QByteArrayView(kAuthorization.data(), qsizetype(kAuthorization.size())));
        secrets.serverKeyPart = Secret(std::string_view("fuzz-server-key-part"));
        secrets.sessionKey = Secret(fuzz::kSessionKey);
        auto *s = new gate::GateServer(config, secrets);
        FUZZ_CHECK(s->start() > 0);
        return s;
    }();
    return *instance;
}

void sendAll(int fd, const std::uint8_t *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return;
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        if (n > 0)
            done += std::size_t(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    gate::GateServer &gate = server();
    int pair[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    FUZZ_CHECK(gate.serveSocket(pair[1]));
    // Writing and reading at once: the gate may answer while the input still arrives.
    QByteArray answers;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            pollfd p{pair[0], POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                return;
            const ssize_t n = ::recv(pair[0], buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            answers.append(buffer, n);
        }
    });
    sendAll(pair[0], data, size);
    ::shutdown(pair[0], SHUT_WR);
    reader.join();
    ::close(pair[0]);

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // Every answer starts with a status line the client can read.
    qsizetype at = 0;
    while (at < answers.size()) {
        FUZZ_CHECK(answers.mid(at, 9) == "HTTP/1.1 " || answers.size() - at < 9);
        const QByteArray code = answers.mid(at + 9, 3);
        FUZZ_CHECK(code.size() < 3 || (code[0] >= '1' && code[0] <= '5' && code.toInt() >= 100));
        // Nothing is let through without a reason in the input: no token can
        // be forged, so a 204 needs the listed page and a 200 the metrics or
        // the key part's exact Authorization.
        if (code == "204")
            FUZZ_CHECK(input.contains("/login") && input.contains("login"));
        if (code == "200")
            FUZZ_CHECK(input.contains("/metrics") || input.contains(QByteArray(kAuthorization.data(), qsizetype(kAuthorization.size()))));
        const qsizetype end = answers.indexOf("\r\n\r\n", at);
        if (end < 0)
            break;
        qsizetype length = 0;
        for (const QByteArray &line : answers.mid(at, end - at).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // A HEAD answer names a length without a body; the next answer then starts at once.
        if (answers.mid(end + 4, 9) == "HTTP/1.1 ")
            length = 0;
        at = end + 4 + length;
    }
    return 0;
}
