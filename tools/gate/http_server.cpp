#include "gate/http_server.h"

#include <microhttpd.h>

#include <QVarLengthArray>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace lumivane::gate {
namespace {

// The request parser libmicrohttpd rewrote in 0.9.77 (Debian 13 has 1.0)
// refuses a NUL in a field itself.
constexpr bool kParserKeepsNul = MHD_VERSION < 0x00097701;

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QByteArray peerAddress(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
    return QByteArray(text);
}

// Keeps the request target as sent (the library would percent-decode it).
size_t keepEscaped(void *, MHD_Connection *, char *text)
{
    return std::strlen(text);
}

// One connection, from accept to close, with the request under way (a
// connection carries one at a time).
struct Conn {
    int fd = -1;
    QByteArray peer;
    std::atomic<bool> receiving{true};
    std::atomic<qint64> sinceMs{0};
    bool timedOut = false;   // under the connection lock
    qint64 endSeenFor = -1;  // the sinceMs at which the client's end was seen; under the lock
    bool bodyUnread = false; // refused while a body it announced was still coming
    HttpRequest request;
    qint64 bodyBytes = 0;
};

// The header fields as the library hands them over, with where each value
// ended in the connection's memory.
struct Fields {
    QList<std::pair<QByteArray, QByteArray>> &headers;
    QVarLengthArray<const char *, 32> valueEnds;
    bool nulInside = false;
};

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value, size_t valueSize)
{
    auto &fields = *static_cast<Fields *>(cls);
    QByteArrayView v(value ? value : "", qsizetype(valueSize));
    // A value whose reported size runs past a NUL was cut when read as text.
    fields.nulInside |= v.contains('\0');
    fields.valueEnds.push_back(v.data() + v.size());
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    fields.headers.append({QByteArray::fromRawData(key, qsizetype(keySize)), QByteArray::fromRawData(v.data(), v.size())});
    return MHD_YES;
}

// libmicrohttpd 0.9.75 ends a value at its first NUL and reports only the
// text before it; the rest of the line stays in the connection's memory.
// Between one value's end and the next field's name there is nothing but the
// line end, which the library overwrote with NULs, so any other byte there is
// what a NUL cut off. A NUL just before the line end leaves only NULs behind,
// one more than the line end: so every line must end as the request line
// did (CRLF or a bare LF), and each gap must be exactly that long (twice, after
// the last field, with the empty line). A value not in the head's memory at
// all was folded over two lines, which RFC 9112 lets a server refuse.
bool valueCutAtNul(const Fields &fields, const char *requestLineEnd, const char *headStart, const char *headEnd)
{
    if (fields.headers.isEmpty())
        return false;
    const qsizetype lineEnd = fields.headers.first().first.constData() - requestLineEnd;
    if (lineEnd != 1 && lineEnd != 2)
        return true;
    for (qsizetype i = 0; i < fields.headers.size(); ++i) {
        const bool last = i + 1 == fields.headers.size();
        const char *from = fields.valueEnds[i];
        const char *to = last ? headEnd : fields.headers[i + 1].first.constData();
        if (from < headStart || to > headEnd || from > to || to - from != (last ? 2 * lineEnd : lineEnd))
            return true;
        for (const char *p = from; p < to; ++p) {
            if (*p != '\0')
                return true;
        }
    }
    return false;
}

HttpResponse refusal(int status)
{
    return {status, {}, "text/plain; charset=utf-8", "refused\n"};
}

} // namespace

struct HttpServer::Impl {
    Impl(Handler h, HttpLimits l) : handler(std::move(h)), limits(l) {}

    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                const char *version, const char *upload, size_t *uploadSize, void **requestContext);
    static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code);
    static void onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                            MHD_RequestTerminationCode code);
    static void onLibraryMessage(void *cls, const char *format, va_list arguments);

    int requestProblem(MHD_Connection *connection, Conn &conn, const char *method, const char *version);
    MHD_Result answer(MHD_Connection *connection, Conn &conn, const HttpResponse &res, bool close);
    void drain(const Conn &conn) const;
    void keepDeadlines();

    const Handler handler;
    const HttpLimits limits;
    MHD_Daemon *daemon = nullptr;
    MHD_Response *noContent = nullptr; // the common answer, built once and shared
    std::atomic<bool> stopping{false};

    // Open connections, for the deadline keeper. A connection leaves the set
    // (under the lock) before the library closes its descriptor, so the
    // keeper never touches a descriptor number already reused.
    std::mutex connMutex;
    std::condition_variable keeperWake;
    bool keeperStopping = false;
    std::unordered_set<Conn *> conns;
    std::thread keeper;

    std::mutex logMutex;
    qint64 lastLogMs = -1'000'000;
    int unlogged = 0;
};

int HttpServer::Impl::requestProblem(MHD_Connection *connection, Conn &conn, const char *method, const char *version)
{
    // The library serves unknown HTTP/1.x versions as 1.1.
    const bool http11 = std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    if (!http11 && std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0)
        return 505;
    const MHD_ConnectionInfo *head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!head || head->header_size > size_t(limits.headBytes))
        return 431;
    Fields fields{conn.request.headers, {}, false};
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectHeader, &fields);
    if (fields.nulInside
        || (kParserKeepsNul && valueCutAtNul(fields, version + std::strlen(version), method, method + head->header_size)))
        return 400;
    return headProblem(conn.request, http11, limits);
}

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
        if (const int status = self->requestProblem(connection, *conn, method, version)) {
            conn->bodyUnread = req.headerCount("Transfer-Encoding") > 0 || req.header("Content-Length").toLongLong() > 0;
            return self->answer(connection, *conn, refusal(status), true);
        }
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // Read and dropped. The library answers only before a body or after
        // all of it, so one crossing the limit gets its 413 written here, and
        // MHD_NO makes the library close the connection.
        conn->bodyBytes += qint64(*uploadSize);
        *uploadSize = 0;
        if (conn->bodyBytes <= self->limits.bodyBytes)
            return MHD_YES;
        static const QByteArray tooLarge = "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n"
                                           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 8\r\n\r\nrefused\n";
        conn->bodyUnread = true;
        [[maybe_unused]] const ssize_t sent =
            ::send(conn->fd, tooLarge.constData(), size_t(tooLarge.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        return MHD_NO;
    }
    HttpResponse res;
    self->handler(conn->request, res);
    return self->answer(connection, *conn, res, false);
}

MHD_Result HttpServer::Impl::answer(MHD_Connection *connection, Conn &conn, const HttpResponse &res, bool close)
{
    conn.receiving.store(false, std::memory_order_relaxed);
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

void HttpServer::Impl::onCompleted(void *, MHD_Connection *, void **requestContext, MHD_RequestTerminationCode)
{
    auto *conn = static_cast<Conn *>(*requestContext);
    *requestContext = nullptr;
    if (!conn)
        return;
    conn->request = HttpRequest{};
    // The next request's deadline counts from here.
    conn->sinceMs.store(monotonicMs(), std::memory_order_relaxed);
    conn->receiving.store(true, std::memory_order_relaxed);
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
    // Closing: called before the library closes the descriptor.
    auto *conn = static_cast<Conn *>(*socketContext);
    *socketContext = nullptr;
    if (!conn)
        return;
    bool timedOut;
    {
        const std::lock_guard lock(self->connMutex);
        self->conns.erase(conn);
        timedOut = conn->timedOut;
    }
    if (!timedOut && !self->stopping && conn->fd >= 0)
        self->drain(*conn);
    delete conn;
}

// A client told "no" may still be sending: closing with its bytes unread would
// answer them with a reset, which can destroy the refusal before it is read.
void HttpServer::Impl::drain(const Conn &conn) const
{
    const qint64 until = monotonicMs() + limits.drainMs;
    qint64 read = 0;
    bool more = conn.bodyUnread; // bytes are known to be on their way
    char sink[16384];
    while (read < limits.drainBytes) {
        const ssize_t got = ::recv(conn.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got > 0) {
            read += got;
            more = true;
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !more)
            return;
        const qint64 left = std::min<qint64>(until - monotonicMs(), limits.drainGapMs);
        pollfd p{conn.fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return;
    }
}

// The library's own timeout restarts with every byte read, so the whole-request
// deadline is kept here.
void HttpServer::Impl::keepDeadlines()
{
    const qint64 limitMs = qint64(limits.requestTimeoutSeconds) * 1000;
    std::unique_lock lock(connMutex);
    while (!keeperWake.wait_for(lock, std::chrono::milliseconds(limits.deadlineTickMs), [this] { return keeperStopping; })) {
        const qint64 now = monotonicMs();
        for (Conn *conn : conns) {
            if (!conn->receiving.load(std::memory_order_relaxed) || conn->timedOut)
                continue;
            const qint64 since = conn->sinceMs.load(std::memory_order_relaxed);
            bool expired = now - since >= limitMs;
            if (!expired) {
                // A client that closed its side with nothing left unread can
                // never complete a request, and the library does not always
                // notice such an end while it waits for one. Seen on two ticks
                // with no request finished between, so a pipelined request
                // still being answered is not cut off.
                char byte;
                if (::recv(conn->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                    expired = conn->endSeenFor == since;
                    conn->endSeenFor = since;
                }
            }
            if (expired) {
                // The library sees the end of the stream and closes the connection.
                conn->timedOut = true;
                ::shutdown(conn->fd, SHUT_RDWR);
            }
        }
    }
}

void HttpServer::Impl::onLibraryMessage(void *cls, const char *format, va_list arguments)
{
    // Every message of the library's is passed on, at most one per interval
    // (rare: printing under the lock is fine).
    auto *self = static_cast<Impl *>(cls);
    const std::lock_guard lock(self->logMutex);
    const qint64 now = monotonicMs();
    if (now - self->lastLogMs < self->limits.libraryLogIntervalMs) {
        ++self->unlogged;
        return;
    }
    self->lastLogMs = now;
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    // One line each: nothing a client sent may start another.
    for (char *c = text; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = ' ';
    }
    std::fprintf(stderr, "lumivane-gate: http: %s", QByteArray(text).trimmed().constData());
    if (const int skipped = std::exchange(self->unlogged, 0))
        std::fprintf(stderr, " (after %d more not shown)", skipped);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

HttpServer::HttpServer(Handler handler, HttpLimits limits) : d(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpServer::~HttpServer()
{
    stop();
}

int HttpServer::connectionLimit() const
{
    // Never more connections than descriptors: at the limit the library stops
    // accepting until one closes, rather than meeting EMFILE.
    rlimit files{};
    rlim_t limit = rlim_t(std::max(d->limits.maxConnections, 1));
    const rlim_t reserved = rlim_t(d->limits.reservedDescriptors);
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limit = std::min(limit, files.rlim_cur > reserved + 1 ? files.rlim_cur - reserved : 1);
    return int(limit);
}

int HttpServer::start(const QByteArray &address, int port)
{
    if (d->daemon)
        return -1;
    // An address, not a name to look up (but "localhost").
    const QByteArray host = address == "localhost" ? QByteArray("127.0.0.1") : address;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return -1;
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> bindTo(found, freeaddrinfo);
    int threads = d->limits.threads;
    if (threads <= 0) {
        // As many as the cores this process may run on (taskset, CPUAffinity=).
        cpu_set_t set;
        CPU_ZERO(&set);
        threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    const int connections = connectionLimit();
    threads = std::clamp(threads, 1, connections);

    d->stopping = false;
    d->noContent = MHD_create_response_from_buffer(0, const_cast<char *>(""), MHD_RESPMEM_PERSISTENT);
    // No Date header (proxies add their own): measured cheaper per request.
    // MHD_USE_ITC: serveSocket() hands over connections from other threads.
    const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_SUPPRESS_DATE_NO_CLOCK | MHD_USE_ITC
        | (found->ai_family == AF_INET6 ? MHD_USE_IPv6 : 0);
    d->daemon = MHD_start_daemon(
        flags, quint16(port), nullptr, nullptr, &Impl::onRequest, d.get(),
        MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLibraryMessage, d.get(), // first, so it gets every message
        MHD_OPTION_SOCK_ADDR, found->ai_addr,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(connections),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(d->limits.requestTimeoutSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(d->limits.connectionMemory),
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(threads > 1 ? threads : 0),
        // Host is checked in headProblem: the library's own refusal of a
        // missing one writes its status line twice in 0.9.75.
        MHD_OPTION_STRICT_FOR_CLIENT, int(0),
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, d.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, d.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &keepEscaped, nullptr,
        MHD_OPTION_SIGPIPE_HANDLED_BY_APP, int(1),
        MHD_OPTION_END);
    const MHD_DaemonInfo *bound = d->daemon ? MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    if (!bound) {
        stop();
        return -1;
    }
    d->keeperStopping = false;
    d->keeper = std::thread([this] { d->keepDeadlines(); });
    return bound->port;
}

void HttpServer::stop()
{
    if (d->keeper.joinable()) {
        {
            const std::lock_guard lock(d->connMutex);
            d->keeperStopping = true;
        }
        d->keeperWake.notify_all();
        d->keeper.join();
    }
    d->stopping = true;
    // Closing notifications come while the daemon stops; none lingers after.
    if (d->daemon)
        MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    if (d->noContent)
        MHD_destroy_response(d->noContent);
    d->noContent = nullptr;
}

bool HttpServer::serveSocket(int fd)
{
    if (!d->daemon) {
        ::close(fd);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return MHD_add_connection(d->daemon, fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == MHD_YES;
}

} // namespace lumivane::gate
