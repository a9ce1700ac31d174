#include "gate/http_server.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace lumivane::gate {
namespace {

// What one connection may hold: its head, the parsed fields and the answer's
// head. libmicrohttpd answers 431 (414 for the request line) when a head does
// not fit at all; kMaxHeadBytes stays well below, so there is room for the
// answer. It zeroes this memory after every request, so it is kept small.
constexpr size_t kConnectionMemory = 32 * 1024;
// Descriptors kept back from the connection limit: listening socket, epoll and
// event descriptors, secret files on reload, and room to spare.
constexpr int kReservedFds = 128;
constexpr qint64 kTickMs = 250;

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

QByteArray peerAddress(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!address)
        return {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
    return QByteArray(text);
}

// Header values come out of the connection's memory unchanged; this keeps the
// request target as sent too (libmicrohttpd would percent-decode it).
size_t keepEscaped(void *, MHD_Connection *, char *text)
{
    return std::strlen(text);
}

enum Phase : int { Receiving, Answering };

// One connection, from accept to close. The request under way lives here too:
// a connection carries one at a time.
struct Conn {
    int fd = -1;
    QByteArray peer;
    std::atomic<int> phase{Receiving};
    std::atomic<qint64> sinceMs{0};
    std::atomic<bool> timedOut{false};
    qint64 endSeenFor = -1; // the sinceMs at which the client's end was seen; housekeeping only
    bool refused = false; // answered with "Connection: close" before reading a body
    // The request under way, between the first and the last handler call.
    HttpRequest request;
    qint64 bodyBytes = 0;
};

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return headerCount(name) > 0;
}

int HttpRequest::headerCount(QByteArrayView name) const
{
    int n = 0;
    for (const auto &item : headers)
        n += equalsIgnoringCase(item.first, name);
    return n;
}

int headProblem(const HttpRequest &request, bool http11)
{
    for (char c : request.path) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return 400;
    }
    int hosts = 0, lengths = 0, codings = 0;
    QByteArray length, coding;
    for (const auto &[name, value] : request.headers) {
        // No white space before the colon (RFC 9112 5.1), nothing but a token as the name.
        if (name.isEmpty())
            return 400;
        for (char c : name) {
            if (!isTokenChar(c))
                return 400;
        }
        // A bare CR, NUL or other control character could end the field for
        // one reader and not for another.
        for (char c : value) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return 400;
        }
        if (equalsIgnoringCase(name, "Host")) {
            ++hosts;
        } else if (equalsIgnoringCase(name, "Content-Length")) {
            ++lengths;
            length = value;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            ++codings;
            coding = value;
        }
    }
    // RFC 9112 3.2: exactly one Host in HTTP/1.1, never two.
    if (hosts > 1 || (http11 && hosts == 0))
        return 400;
    // One framing only (RFC 9112 6.1, 6.3): a second length or a length beside
    // a coding is how requests get smuggled past a proxy.
    if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1))
        return 400;
    if (codings == 1 && !equalsIgnoringCase(coding.trimmed(), "chunked"))
        return 501;
    if (lengths == 1) {
        if (length.isEmpty() || length.size() > 18)
            return length.isEmpty() ? 400 : 413;
        for (char c : length) {
            if (c < '0' || c > '9')
                return 400;
        }
        if (length.toLongLong() > kMaxBodyBytes)
            return 413;
    }
    return 0;
}

struct HttpServer::Impl {
    Impl(Handler h, HttpLimits l) : handler(std::move(h)), limits(l) {}

    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                const char *version, const char *upload, size_t *uploadSize, void **requestContext);
    static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code);
    static void onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                            MHD_RequestTerminationCode code);
    static void onLibraryMessage(void *cls, const char *format, va_list arguments);

    MHD_Result answer(MHD_Connection *connection, Conn &conn, const HttpResponse &res, bool close);
    void closed(Conn *conn);
    void housekeeping();
    void expireRequests(qint64 now);

    Handler handler;
    HttpLimits limits;
    int listenFd = -1;
    int connectionLimit = 0;
    MHD_Daemon *daemon = nullptr;
    MHD_Response *noContent = nullptr; // the common answer, built once and shared

    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::mutex stopMutex;
    std::condition_variable stopped;

    // Open connections, for the request deadline.
    std::mutex connMutex;
    std::unordered_set<Conn *> conns;
    int epollFd = -1;
    int wakeFd = -1;
    std::thread housekeeper;

    std::mutex logMutex;
    qint64 lastLogMs = -1'000'000;
};

MHD_Result HttpServer::Impl::answer(MHD_Connection *connection, Conn &conn, const HttpResponse &res, bool close)
{
    conn.phase.store(Answering, std::memory_order_relaxed);
    if (res.status == 204 && res.headers.isEmpty() && !close)
        return MHD_queue_response(connection, 204, noContent);
    MHD_Response *response =
        MHD_create_response_from_buffer(size_t(res.body.size()), const_cast<char *>(res.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    for (const auto &[name, value] : res.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    if (!res.contentType.isEmpty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, res.contentType.constData());
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(res.status), response);
    MHD_destroy_response(response);
    return queued;
}

namespace {

HttpResponse refusal(int status)
{
    HttpResponse res;
    res.status = status;
    res.contentType = "text/plain; charset=utf-8";
    switch (status) {
    case 413: res.body = "request body too large\n"; break;
    case 501: res.body = "transfer coding not supported\n"; break;
    case 431: res.body = "request header too large\n"; break;
    default: res.body = "bad request\n"; break;
    }
    return res;
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value, size_t valueSize)
{
    auto &headers = *static_cast<QList<std::pair<QByteArray, QByteArray>> *>(cls);
    // The text stays in the connection's memory until the request is done.
    QByteArrayView v(value ? value : "", qsizetype(valueSize));
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    headers.append({QByteArray::fromRawData(key, qsizetype(keySize)), QByteArray::fromRawData(v.data(), v.size())});
    return MHD_YES;
}

} // namespace

MHD_Result HttpServer::Impl::onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                       const char *version, const char *, size_t *uploadSize, void **requestContext)
{
    auto *self = static_cast<Impl *>(cls);
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    Conn *conn = info ? static_cast<Conn *>(info->socket_context) : nullptr;
    if (!conn)
        return MHD_NO;

    if (!*requestContext) {
        // The head is complete; a body, if any, follows in later calls.
        *requestContext = conn;
        HttpRequest &req = conn->request;
        req = HttpRequest{};
        conn->bodyBytes = 0;
        req.method = QByteArray::fromRawData(method, qsizetype(std::strlen(method)));
        req.path = QByteArray::fromRawData(url, qsizetype(std::strlen(url)));
        req.peer = conn->peer;
        req.headers.reserve(16);
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectHeader, &req.headers);
        const MHD_ConnectionInfo *head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        int status = head && head->header_size > size_t(kMaxHeadBytes) ? 431 : 0;
        if (!status)
            status = headProblem(req, std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0);
        if (status) {
            conn->refused = true;
            return self->answer(connection, *conn, refusal(status), true);
        }
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // Bodies are not used; read and dropped, and the deadline bounds a long one.
        conn->bodyBytes += qint64(*uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (conn->bodyBytes > kMaxBodyBytes) {
        conn->refused = true;
        return self->answer(connection, *conn, refusal(413), true);
    }
    HttpResponse res;
    self->handler(conn->request, res);
    return self->answer(connection, *conn, res, false);
}

void HttpServer::Impl::onCompleted(void *, MHD_Connection *, void **requestContext, MHD_RequestTerminationCode)
{
    auto *conn = static_cast<Conn *>(*requestContext);
    *requestContext = nullptr;
    if (!conn)
        return;
    conn->request = HttpRequest{};
    // The next request's deadline counts from here.
    conn->sinceMs.store(monotonicMs(), std::memory_order_relaxed);
    conn->phase.store(Receiving, std::memory_order_relaxed);
}

void HttpServer::Impl::onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                                    MHD_ConnectionNotificationCode code)
{
    auto *self = static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *conn = new Conn;
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            conn->fd = info->connect_fd;
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            conn->peer = peerAddress(info->client_addr);
        conn->sinceMs.store(monotonicMs(), std::memory_order_relaxed);
        *socketContext = conn;
        const std::lock_guard lock(self->connMutex);
        self->conns.insert(conn);
        return;
    }
    auto *conn = static_cast<Conn *>(*socketContext);
    *socketContext = nullptr;
    if (conn)
        self->closed(conn);
}

namespace {

// Sends the end of the answer and reads what the client still sends, for at
// most kDrainMs and kDrainBytes: a worker must not be held by a slow client.
void drainBeforeClose(int fd)
{
    constexpr qint64 kDrainMs = 20;
    constexpr qint64 kDrainBytes = 512 * 1024;
    ::shutdown(fd, SHUT_WR);
    const qint64 until = monotonicMs() + kDrainMs;
    qint64 read = 0;
    char sink[16384];
    while (read < kDrainBytes) {
        const qint64 left = until - monotonicMs();
        if (left <= 0)
            return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            return;
        const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got <= 0)
            return;
        read += got;
    }
}

} // namespace

// Called before libmicrohttpd closes the descriptor, so the deadline check
// (under the same lock) never touches a descriptor number already reused.
void HttpServer::Impl::closed(Conn *conn)
{
    std::unique_lock lock(connMutex);
    conns.erase(conn);
    // A client told "no" may still be sending: closing now would answer its
    // bytes with a reset, which can destroy the refusal before it is read.
    // What it still sends is read briefly here, before the descriptor closes.
    // (Keeping a copy of the descriptor for longer would leave it registered
    // in the library's epoll set after the library freed the connection.)
    if (conn->fd >= 0 && !stopping && !conn->timedOut) {
        char byte;
        const ssize_t n = ::recv(conn->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        const bool pending = n > 0;
        const bool open = pending || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        if (pending || (open && conn->refused))
            drainBeforeClose(conn->fd);
    }
    lock.unlock();
    delete conn;
}

void HttpServer::Impl::expireRequests(qint64 now)
{
    const qint64 limitMs = qint64(limits.requestTimeoutSeconds) * 1000;
    const std::lock_guard lock(connMutex);
    for (Conn *conn : conns) {
        if (conn->phase.load(std::memory_order_relaxed) != Receiving || conn->timedOut.load(std::memory_order_relaxed))
            continue;
        const qint64 since = conn->sinceMs.load(std::memory_order_relaxed);
        bool expired = now - since >= limitMs;
        if (!expired) {
            // A client that closed its side and has nothing left unread can
            // never complete a request. libmicrohttpd does not always notice
            // such an end while it waits for one, so it is looked for here;
            // seen on two ticks in a row with no request finished between, so
            // a pipelined request still being answered is not cut off.
            char byte;
            if (::recv(conn->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                expired = conn->endSeenFor == since;
                conn->endSeenFor = since;
            }
        }
        if (!expired)
            continue;
        // libmicrohttpd sees the end of the stream and closes the connection itself.
        conn->timedOut = true;
        ::shutdown(conn->fd, SHUT_RDWR);
    }
}

void HttpServer::Impl::housekeeping()
{
    qint64 lastTick = monotonicMs();
    epoll_event events[64];
    while (!stopping) {
        const int n = ::epoll_wait(epollFd, events, 64, int(kTickMs));
        Q_UNUSED(n); // only the wake-up descriptor is watched: it ends the wait early
        const qint64 now = monotonicMs();
        if (now - lastTick >= kTickMs) {
            expireRequests(now);
            lastTick = now;
        }
    }
}

void HttpServer::Impl::onLibraryMessage(void *cls, const char *format, va_list arguments)
{
    // The library's own notes (descriptors running out, accepts paused) go to
    // the log, one line at most a second so a flood of bad clients cannot fill it.
    auto *self = static_cast<Impl *>(cls);
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    // Only what concerns the whole server; a bad client's request is its own affair.
    const QByteArray line = QByteArray(text).toLower();
    if (!line.contains("limit") && !line.contains("accept") && !line.contains("resource"))
        return;
    for (char *c = text; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = ' ';
    }
    const std::lock_guard lock(self->logMutex);
    const qint64 now = monotonicMs();
    if (now - self->lastLogMs < 1000)
        return;
    self->lastLogMs = now;
    std::fprintf(stderr, "lumivane-gate: http: %s\n", QByteArray(text).trimmed().constData());
    std::fflush(stderr);
}

HttpServer::HttpServer(Handler handler, HttpLimits limits) : d(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpServer::~HttpServer()
{
    stop();
    if (d->listenFd >= 0 && !d->daemon)
        ::close(d->listenFd);
}

int HttpServer::bind(const QByteArray &address, int port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    const QByteArray host = address == "localhost" ? QByteArray("127.0.0.1") : address;
    if (inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(port));
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        length = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    d->listenFd = fd;
    return ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(bound).sin_port
                                            : reinterpret_cast<sockaddr_in6 &>(bound).sin6_port);
}

int HttpServer::connectionLimit() const
{
    // Never more connections than descriptors: at the limit libmicrohttpd stops
    // accepting until one closes, rather than meeting EMFILE.
    rlimit files{};
    int limit = d->limits.maxConnections;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limit = int(std::min<rlim_t>(rlim_t(limit), files.rlim_cur > rlim_t(kReservedFds + 1)
                                                        ? files.rlim_cur - kReservedFds
                                                        : 1));
    return std::max(limit, 1);
}

bool HttpServer::run()
{
    if (d->listenFd < 0)
        return false;
    int threads = d->limits.threads;
    if (threads <= 0) {
        // As many as the cores this process may run on (taskset, CPUAffinity=).
        cpu_set_t set;
        CPU_ZERO(&set);
        threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    d->connectionLimit = connectionLimit();
    threads = std::clamp(threads, 1, d->connectionLimit);

    d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->epollFd < 0 || d->wakeFd < 0)
        return false;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = d->wakeFd;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->wakeFd, &wake);
    d->noContent = MHD_create_response_from_buffer(0, const_cast<char *>(""), MHD_RESPMEM_PERSISTENT);

    // No Date header (proxies add their own), and reads and writes tried
    // before waiting for readiness: both measured cheaper per request.
    // MHD_USE_ITC: serveSocket() hands over connections from other threads.
    const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_SUPPRESS_DATE_NO_CLOCK | MHD_USE_TURBO
        | MHD_USE_ITC;
    d->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::onRequest, d.get(),
        MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLibraryMessage, d.get(), // first, so it gets every message
        MHD_OPTION_LISTEN_SOCKET, MHD_socket(d->listenFd),
        MHD_OPTION_CONNECTION_LIMIT, unsigned(d->connectionLimit),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(d->limits.requestTimeoutSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(kConnectionMemory),
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(threads > 1 ? threads : 0),
        // Host is checked in headProblem: the library's own refusal of a
        // missing one writes its status line twice in this version.
        MHD_OPTION_STRICT_FOR_CLIENT, int(0),
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, d.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &keepEscaped, nullptr,
        MHD_OPTION_SIGPIPE_HANDLED_BY_APP, int(1),
        MHD_OPTION_END);
    if (!d->daemon) {
        MHD_destroy_response(d->noContent);
        d->noContent = nullptr;
        return false;
    }
    d->housekeeper = std::thread([this] { d->housekeeping(); });
    d->running = true;
    {
        std::unique_lock lock(d->stopMutex);
        d->stopped.wait(lock, [this] { return d->stopping.load(); });
    }
    // Closing notifications come while the daemon stops; none lingers now.
    MHD_stop_daemon(d->daemon);
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wakeFd, &one, sizeof one);
    d->housekeeper.join();
    MHD_destroy_response(d->noContent);
    d->noContent = nullptr;
    ::close(d->epollFd);
    ::close(d->wakeFd);
    d->running = false;
    return true;
}

bool HttpServer::isRunning() const
{
    return d->running;
}

void HttpServer::stop()
{
    {
        const std::lock_guard lock(d->stopMutex);
        d->stopping = true;
    }
    d->stopped.notify_all();
}

bool HttpServer::serveSocket(int fd)
{
    if (!d->running || !d->daemon) {
        ::close(fd);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return MHD_add_connection(d->daemon, fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == MHD_YES;
}

} // namespace lumivane::gate
