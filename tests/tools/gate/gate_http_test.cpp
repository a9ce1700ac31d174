// lumivane-gate's HTTP side as a client sees it on the wire: raw request
// bytes in, status lines and the connection's state out; the request
// deadline; and memory under a client that sends and never reads.

#include "gate_process.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <QFile>

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Under AddressSanitizer freed memory is held back in quarantine, so resident
// memory grows with every request served; only the reading stops there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A plain socket, so every byte is the test's own.
class RawClient {
public:
    // receiveBuffer: a small one makes the server's answers back up sooner.
    explicit RawClient(int port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    bool send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    void closeSending() { ::shutdown(m_fd, SHUT_WR); }

    // Reads until `responses` answers are complete or the server closes;
    // false on a reset. `closed` tells which.
    bool readAnswers(int responses, QByteArray &out, bool &closed, int timeoutMs = 10000)
    {
        closed = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (countComplete(out) < responses || responses < 0) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0)
                return true;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0) {
                closed = true;
                return true;
            }
            if (n < 0)
                return errno != ECONNRESET;
            out.append(buffer, n);
        }
        return true;
    }

    // Answers are complete when their head has arrived and as many body bytes
    // as Content-Length says.
    static int countComplete(const QByteArray &bytes)
    {
        int count = 0;
        qsizetype at = 0;
        for (;;) {
            const qsizetype end = bytes.indexOf("\r\n\r\n", at);
            if (end < 0)
                return count;
            qsizetype length = 0;
            for (const QByteArray &line : bytes.mid(at, end - at).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (bytes.size() < end + 4 + length)
                return count;
            ++count;
            at = end + 4 + length;
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

QList<QByteArray> statusLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.startsWith("HTTP/"))
            lines.append(line.trimmed());
    }
    return lines;
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

const QByteArray kExempt =
    "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\r\nX-Original-Method: GET\r\n\r\n";

class GateHttp : public testing::Test {
protected:
    void start(const QByteArray &extra = {})
    {
        QByteArray settings = "\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\"}]";
        if (!extra.isEmpty())
            settings += ", " + extra;
        m_gate = std::make_unique<GateProcess>(m_files.writeAll(settings));
        ASSERT_GT(m_gate->port(), 0) << m_gate->log().toStdString();
    }
    // The connection still serves: one more request gets its answer.
    bool stillServes(RawClient &client)
    {
        QByteArray out;
        bool closed = false;
        return client.send(kExempt) && client.readAnswers(1, out, closed) && !closed
            && statusLines(out) == QList<QByteArray>{"HTTP/1.1 204 No Content"};
    }

    GateFiles m_files;
    std::unique_ptr<GateProcess> m_gate;
};

enum State { Open, Closed };

struct RawCase {
    const char *name;
    QByteArray bytes;
    bool halfClose;
    QList<QByteArray> statuses;
    State state;
};

void PrintTo(const RawCase &c, std::ostream *out)
{
    *out << c.name;
}

class RawRequests : public GateHttp, public testing::WithParamInterface<RawCase> {};

TEST_P(RawRequests, GetTheirStatusAndConnectionState)
{
    start();
    const RawCase &c = GetParam();
    RawClient client(m_gate->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.bytes));
    if (c.halfClose)
        client.closeSending();
    QByteArray out;
    bool closed = false;
    // A connection that is to close is read to its end; a reset would
    // mean the answer could have been lost.
    ASSERT_TRUE(client.readAnswers(c.state == Closed ? -1 : int(c.statuses.size()), out, closed))
        << "reset after " << out.left(200).toStdString();
    EXPECT_EQ(statusLines(out), c.statuses) << out.left(300).toStdString();
    if (c.state == Closed)
        EXPECT_TRUE(closed) << out.left(300).toStdString();
    else
        EXPECT_TRUE(stillServes(client));
    EXPECT_TRUE(m_gate->isRunning());
}

const QByteArray kHead = "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\r\nX-Original-Method: GET\r\n";
const QByteArray kOk = "HTTP/1.1 204 No Content";
const QByteArray kBad = "HTTP/1.1 400 Bad Request";
const QByteArray kUnauthorized = "HTTP/1.1 401 Unauthorized";
const QByteArray kTooLarge = "HTTP/1.1 413 Content Too Large";
// The library's request parser, rewritten in 0.9.77 (Debian 13 has 1.0), answers these two
// itself and differently: either way the connection is refused and closes.
constexpr bool kNewParser = MHD_VERSION >= 0x00097701;
const QByteArray kUnknownCoding = kNewParser ? kBad : "HTTP/1.1 501 Not Implemented";
const QByteArray kSpaceInTarget = kNewParser ? "HTTP/1.1 301 Moved Permanently" : kBad;

QByteArray manyFields()
{
    QByteArray fields;
    for (int i = 0; i < 100; ++i)
        fields += "X-Field-" + QByteArray::number(i) + ": " + QByteArray(150, 'v') + "\r\n";
    return fields;
}

// The whole literal, NULs included.
template <size_t N>
QByteArray withNul(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

// A chunked body of `size` bytes in chunks of 4 KiB, with its last chunk.
QByteArray chunked(qsizetype size)
{
    QByteArray body;
    for (qsizetype left = size; left > 0; left -= 4096) {
        const qsizetype n = std::min<qsizetype>(left, 4096);
        body += QByteArray::number(n, 16) + "\r\n" + QByteArray(n, 'b') + "\r\n";
    }
    return body + "0\r\n\r\n";
}

const RawCase kFraming[] = {
    {"one request", kExempt, false, {kOk}, Open},
    {"two pipelined in one write", kExempt + kExempt, false, {kOk, kOk}, Open},
    {"two pipelined, then half-closed", kExempt + kExempt, true, {kOk, kOk}, Closed},
    {"half a head, then half-closed", "GET /verify HTTP/1.1\r\nHost: gate\r\n", true, {}, Closed},
    {"no Host", "GET /verify HTTP/1.1\r\nX-Original-URI: /login?action=login\r\n\r\n", false, {kBad}, Closed},
    {"two Hosts", kHead + "Host: other\r\n\r\n", false, {kBad}, Closed},
    {"HTTP/1.0 without Host", "GET /verify HTTP/1.0\r\nX-Original-URI: /login?action=login\r\nX-Original-Method: GET\r\n\r\n", false,
     {kOk}, Closed},
    {"HTTP/1.0 with Transfer-Encoding", "GET /verify HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, {kBad}, Closed},
    {"HTTP/1.2 request line", "GET /verify HTTP/1.2\r\nHost: gate\r\nX-Original-URI: /login?action=login\r\n\r\n", false,
     {"HTTP/1.1 505 HTTP Version Not Supported"}, Closed},
    {"HTTP/1.9 request line", "GET /verify HTTP/1.9\r\nHost: gate\r\n\r\n", false, {"HTTP/1.1 505 HTTP Version Not Supported"},
     Closed},
    {"HTTP/2.0 request line", "GET /verify HTTP/2.0\r\nHost: gate\r\n\r\n", false, {"HTTP/1.1 505 HTTP Version Not Supported"},
     Closed},
    {"chunked body, read and dropped", kHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, {kOk}, Open},
    {"chunked body of exactly the limit", kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked(64 * 1024), false, {kOk}, Open},
    {"chunked body one byte over the limit", kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked(64 * 1024 + 1), false,
     {kTooLarge}, Closed},
    {"chunked body of 300 KiB", kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked(300 * 1024), false, {kTooLarge}, Closed},
    {"Content-Length and Transfer-Encoding", kHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
     {kBad}, Closed},
    {"unknown transfer coding", kHead + "Transfer-Encoding: gzip\r\n\r\n", false, {kUnknownCoding}, Closed},
    {"Content-Length twice", kHead + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nab", false, {kBad}, Closed},
    {"body over the limit", kHead + "Content-Length: 100000\r\n\r\n" + QByteArray(1000, 'x'), false, {kTooLarge}, Closed},
    {"small body, read and dropped", "POST" + kHead.mid(3) + "Content-Length: 3\r\n\r\nabc", false, {kOk}, Open},
    // nginx's auth request asks with GET whatever the page request was: the
    // method comes from X-Original-Method alone, and a POST could bring a
    // body the gate never sees.
    {"POST of a listed page", "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\r\nX-Original-Method: POST\r\n\r\n",
     false, {kUnauthorized}, Open},
    {"HEAD of a listed page", "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\r\nX-Original-Method: HEAD\r\n\r\n",
     false, {kOk}, Open},
    {"listed page without X-Original-Method", "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\r\n\r\n", false,
     {kUnauthorized}, Open},
    {"X-Original-Method twice", kHead + "X-Original-Method: GET\r\n\r\n", false, {kUnauthorized}, Open},
    {"space in the target", "GET /ver ify HTTP/1.1\r\nHost: gate\r\n\r\n", false, {kSpaceInTarget}, Closed},
};
INSTANTIATE_TEST_SUITE_P(Framing, RawRequests, testing::ValuesIn(kFraming),
                         [](const testing::TestParamInfo<RawCase> &info) { return rowName(info.param.name); });

const RawCase kFields[] = {
    {"60 KB field line in one write", kHead + "X-Pad: " + QByteArray(60 * 1024, 'a') + "\r\n\r\n", false,
     {"HTTP/1.1 431 Request Header Fields Too Large"}, Closed},
    {"200 KB field, client still sending", kHead + "X-Pad: " + QByteArray(200 * 1024, 'a') + "\r\n\r\n", false,
     {"HTTP/1.1 431 Request Header Fields Too Large"}, Closed},
    {"100 fields of 150 bytes", kHead + manyFields() + "\r\n", false, {kOk}, Open},
    {"30 KB request line", "GET /verify?" + QByteArray(30 * 1024, 'a') + " HTTP/1.1\r\nHost: gate\r\n\r\n", false,
     {"HTTP/1.1 431 Request Header Fields Too Large"}, Closed},
    {"60 KB request line, beyond the connection's memory", "GET /verify?" + QByteArray(60 * 1024, 'a') + " HTTP/1.1\r\nHost: gate\r\n\r\n",
     false, {"HTTP/1.1 414 URI Too Long"}, Closed},
    {"26 KB of fields", kHead + "X-Pad: " + QByteArray(26 * 1024, 'a') + "\r\n\r\n", false,
     {"HTTP/1.1 431 Request Header Fields Too Large"}, Closed},
    {"bare LF line ends", QByteArray(kExempt).replace("\r\n", "\n"), false, {kOk}, Open},
    {"bare LF line ends with white space after values", "GET /verify HTTP/1.1\nHost: gate \nX-Original-URI: /login?action=login\t\nX-Original-Method: GET \n\n",
     false, {kOk}, Open},
    {"bare CR inside a field", kHead + "X-A: 1\rX-B: 2\r\n\r\n", false, {kBad}, Closed},
    {"white space before the colon", "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI : /login?action=login\r\n\r\n", false,
     {kBad}, Closed},
    {"NUL in the address header", withNul("GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\0&action=admin\r\n\r\n"),
     false, {kBad}, Closed},
    {"two NULs in the address header",
     withNul("GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\0\0&action=admin\r\n\r\n"), false, {kBad},
     Closed},
    {"NUL in the last field", withNul("GET /verify HTTP/1.1\r\nX-Original-URI: /login?action=login\r\nHost: gate\0x\r\n\r\n"),
     false, {kBad}, Closed},
    {"NUL in a field with bare LF line ends",
     withNul("GET /verify HTTP/1.1\nHost: gate\nX-Original-URI: /login?action=login\0&action=admin\nX-B: 1\n\n"), false, {kBad},
     Closed},
    {"NUL at the end of the address header", withNul("GET /verify HTTP/1.1\r\nHost: gate\r\nX-Original-URI: /login?action=login\0\r\n\r\n"),
     false, {kBad}, Closed},
    {"NUL at the end of a field before the address",
     withNul("GET /verify HTTP/1.1\r\nHost: gate\0\r\nX-Original-URI: /login?action=login\r\n\r\n"), false, {kBad}, Closed},
    {"NUL at the end of the address header with bare LF line ends",
     withNul("GET /verify HTTP/1.1\nHost: gate\nX-Original-URI: /login?action=login\0\n\n"), false, {kBad}, Closed},
    // libmicrohttpd 1.0 (Debian 13) hangs up on it without an answer; 0.9.75 leaves it to the gate.
    {"NUL at the end of the request line", withNul("GET /verify HTTP/1.1\0\r\nHost: gate\r\nX-Original-URI: /login?action=login\r\n\r\n"),
     false, MHD_VERSION < 0x01000000 ? QList<QByteArray>{kBad} : QList<QByteArray>{}, Closed},
};
INSTANTIATE_TEST_SUITE_P(Fields, RawRequests, testing::ValuesIn(kFields),
                         [](const testing::TestParamInfo<RawCase> &info) { return rowName(info.param.name); });

TEST_F(GateHttp, ARequestMustArriveWithinItsDeadlineHoweverSlowly)
{
    start("\"requestTimeoutSeconds\": 1");
    // A byte at a time, each well within the deadline: the whole head is not.
    RawClient slow(m_gate->port());
    ASSERT_TRUE(slow.connected());
    const QByteArray bytes = "GET /verify HTTP/1.1\r\nHost: gate\r\nX-Pad: " + QByteArray(200, 'a');
    const auto started = Clock::now();
    bool closed = false;
    for (qsizetype i = 0; i < bytes.size() && !closed; ++i) {
        if (!slow.send(bytes.mid(i, 1)))
            break;
        pollfd p{slow.fd(), POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char byte;
            closed = ::recv(slow.fd(), &byte, 1, 0) <= 0;
        }
    }
    EXPECT_TRUE(closed) << "still open after sending " << bytes.size() << " bytes slowly";
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));

    // An idle connection after an answer goes the same way; a fresh one is served.
    RawClient idle(m_gate->port());
    QByteArray out;
    ASSERT_TRUE(idle.send(kExempt) && idle.readAnswers(-1, out, closed, 10000));
    EXPECT_TRUE(closed);
    EXPECT_EQ(statusLines(out), QList<QByteArray>{"HTTP/1.1 204 No Content"});
    RawClient fresh(m_gate->port());
    EXPECT_TRUE(stillServes(fresh));
}

TEST_F(GateHttp, AClientThatNeverReadsCannotGrowTheGate)
{
    start("\"requestTimeoutSeconds\": 120");
    const qint64 before = residentKb(m_gate->pid());
    ASSERT_GT(before, 0);
    // Pipelined requests as fast as the gate takes them, answers never read:
    // the gate must stop reading once its answers back up.
    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += kExempt;
    constexpr int kClients = 8;
    constexpr qint64 kGiveUpBytes = 64 << 20; // per client; an unbounded reader would take it all
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<qint64> sent(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(m_gate->port(), 4096));
        ASSERT_TRUE(clients.back()->connected());
        ::fcntl(clients.back()->fd(), F_SETFL, O_NONBLOCK);
    }
    // Until no client can write for a second: every buffer on the way is full.
    for (;;) {
        std::vector<pollfd> fds;
        for (int i = 0; i < kClients; ++i) {
            if (sent[size_t(i)] < kGiveUpBytes)
                fds.push_back({clients[size_t(i)]->fd(), POLLOUT, 0});
        }
        if (fds.empty() || ::poll(fds.data(), nfds_t(fds.size()), 1000) <= 0)
            break;
        for (const pollfd &p : fds) {
            if (!(p.revents & POLLOUT))
                continue;
            for (int i = 0; i < kClients; ++i) {
                if (clients[size_t(i)]->fd() != p.fd)
                    continue;
                const ssize_t n = ::send(p.fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
                ASSERT_TRUE(n > 0 || errno == EAGAIN) << std::strerror(errno);
                if (n > 0)
                    sent[size_t(i)] += n;
            }
        }
    }
    for (int i = 0; i < kClients; ++i)
        EXPECT_LT(sent[size_t(i)], kGiveUpBytes) << "the gate kept reading from client " << i;
    const qint64 after = residentKb(m_gate->pid());
    qint64 total = 0;
    for (qint64 n : sent)
        total += n;
    std::printf("gate resident memory: %lld KiB before, %lld KiB after %d clients sent %lld MiB and read nothing\n",
                (long long)before, (long long)after, kClients, (long long)(total >> 20));
    // 32 KiB of connection memory each, with room for the allocator's own slack.
    if (!kAddressSanitizer) {
        EXPECT_LT(after - before, 16 * 1024) << "KiB grown";
    }
    RawClient fresh(m_gate->port());
    EXPECT_TRUE(stillServes(fresh));
}

// The library's own messages reach the log whatever their wording, at most
// one a second, however many bad clients cause them.
TEST_F(GateHttp, TheLibrarysMessagesArePassedOnAtMostOneASecond)
{
    start();
    const auto started = Clock::now();
    for (int i = 0; i < 50; ++i) {
        // A head the connection's memory cannot hold: the library refuses it and says so.
        RawClient client(m_gate->port());
        QByteArray out;
        bool closed = false;
        ASSERT_TRUE(client.send(kHead + "X-Pad: " + QByteArray(60 * 1024, 'a') + "\r\n\r\n"));
        client.readAnswers(-1, out, closed);
        ASSERT_EQ(statusLines(out).value(0), "HTTP/1.1 431 Request Header Fields Too Large");
    }
    ASSERT_TRUE(m_gate->waitForLog("lumivane-gate: http: ")) << m_gate->log().toStdString();
    const QByteArray log = m_gate->log();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    EXPECT_LE(log.count("lumivane-gate: http: "), 1 + seconds) << log.toStdString();
}

struct StreamCase {
    const char *name;
    QByteArray head;
    QByteArray piece; // sent again and again after the head
};

void PrintTo(const StreamCase &c, std::ostream *out)
{
    *out << c.name;
}

class EndlessBody : public GateHttp, public testing::WithParamInterface<StreamCase> {};

// A client that sends a body without end is answered 413 and closed once the
// body crosses the limit, rather than read until the request deadline.
TEST_P(EndlessBody, IsRefusedAsItCrossesTheLimit)
{
    start("\"requestTimeoutSeconds\": 120"); // far beyond what the test waits: the deadline cannot end it
    const StreamCase &c = GetParam();
    RawClient client(m_gate->port());
    ASSERT_TRUE(client.connected());
    // Loopback buffers take a few MiB; a gate reading on would take all it is given.
    constexpr qint64 kGiveUpBytes = 256 << 20;
    std::atomic<qint64> sent{0};
    std::thread sender([&] {
        if (!client.send(c.head))
            return;
        while (sent < kGiveUpBytes) {
            const ssize_t n = ::send(client.fd(), c.piece.constData(), size_t(c.piece.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return; // the gate closed the connection
            sent += n;
        }
    });
    QByteArray out;
    bool closed = false;
    client.readAnswers(-1, out, closed, 60000); // a reset may follow the answer: the client is still sending
    sender.join();
    EXPECT_EQ(statusLines(out), QList<QByteArray>{"HTTP/1.1 413 Content Too Large"}) << out.left(300).toStdString();
    EXPECT_LT(sent.load(), kGiveUpBytes) << "the gate kept reading the body";
    std::printf("%s: %lld KiB sent before the gate closed\n", c.name, (long long)(sent.load() >> 10));
}

const StreamCase kStreams[] = {
    {"chunked", kHead + "Transfer-Encoding: chunked\r\n\r\n", "1000\r\n" + QByteArray(4096, 'b') + "\r\n"},
    {"length beyond the limit", "POST" + kHead.mid(3) + "Content-Length: 1000000000\r\n\r\n", QByteArray(4096, 'b')},
};
INSTANTIATE_TEST_SUITE_P(Body, EndlessBody, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase> &info) { return rowName(info.param.name); });

// Latencies of `count` checks, each on a connection of its own, in microseconds, sorted.
std::vector<qint64> checkLatencies(int port, int count)
{
    std::vector<qint64> latencies;
    for (int i = 0; i < count; ++i) {
        const auto started = Clock::now();
        RawClient client(port);
        QByteArray out;
        bool closed = false;
        if (!client.send(kExempt) || !client.readAnswers(1, out, closed) || statusLines(out).value(0) != kOk)
            continue;
        latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

// Clients refused one after another that keep their connections open must not
// hold up anyone else's check: a good client's checks while they come are
// compared with its checks while none do, in alternating rounds.
TEST_F(GateHttp, RefusedClientsHoldingTheirConnectionsDoNotDelayOthers)
{
    start();
    constexpr int kRounds = 3;
    constexpr int kChecks = 30;
    std::vector<qint64> control, loaded;
    int refusedInAll = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (qint64 l : checkLatencies(m_gate->port(), kChecks))
            control.push_back(l);

        std::atomic<bool> done{false};
        std::atomic<int> refused{0};
        std::thread attacker([&] {
            // Each waits for its refusal, then stays open; the oldest are let
            // go so the test keeps within its descriptors.
            std::deque<std::unique_ptr<RawClient>> open;
            while (!done) {
                auto client = std::make_unique<RawClient>(m_gate->port());
                QByteArray out;
                bool closed = false;
                if (!client->send("GET /verify HTTP/1.1\r\nX-Original-URI: /login?action=login\r\n\r\n")
                    || !client->readAnswers(1, out, closed) || statusLines(out).value(0) != kBad)
                    continue;
                ++refused;
                open.push_back(std::move(client));
                if (open.size() > 200)
                    open.pop_front();
            }
        });
        // The refusals are under way before the good client starts.
        while (refused < 20)
            std::this_thread::yield();
        for (qint64 l : checkLatencies(m_gate->port(), kChecks))
            loaded.push_back(l);
        done = true;
        attacker.join();
        refusedInAll += refused;
    }
    std::sort(control.begin(), control.end());
    std::sort(loaded.begin(), loaded.end());
    ASSERT_EQ(control.size(), size_t(kRounds * kChecks));
    ASSERT_EQ(loaded.size(), size_t(kRounds * kChecks));
    const qint64 controlMedian = control[control.size() / 2];
    const qint64 controlHigh = control[control.size() * 9 / 10];
    const qint64 loadedMedian = loaded[loaded.size() / 2];
    std::printf("check latency: control median %lld us (90th %lld us); with %d refused clients held open: median %lld us\n",
                (long long)controlMedian, (long long)controlHigh, refusedInAll, (long long)loadedMedian);
    // Sharing two cores with the refused clients costs a little; waiting on
    // their drains cost hundreds of times the control.
    EXPECT_LT(loadedMedian, 4 * controlMedian + controlHigh);
}

} // namespace
