#include "gate/http_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unordered_map>
#include <vector>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumivane::gate {
namespace {

constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
constexpr qsizetype kMaxBodyBytes = 64 * 1024;
constexpr int kIdleSeconds = 60;

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

void serializeInto(QByteArray &out, const HttpResponse &res, bool head, bool keepAlive)
{
    out.append("HTTP/1.1 ").append(QByteArray::number(res.status)).append(' ').append(reasonPhrase(res.status)).append("\r\n");
    for (const auto &[name, value] : res.headers)
        out.append(name).append(": ").append(value).append("\r\n");
    if (res.status != 204 && res.status >= 200) {
        if (!res.contentType.isEmpty())
            out.append("Content-Type: ").append(res.contentType).append("\r\n");
        out.append("Content-Length: ").append(QByteArray::number(res.body.size())).append("\r\n");
    }
    if (!keepAlive)
        out.append("Connection: close\r\n");
    out.append("\r\n");
    if (!head && res.status != 204)
        out.append(res.body);
}

QByteArray serialize(const HttpResponse &res, bool head, bool keepAlive)
{
    QByteArray out;
    serializeInto(out, res, head, keepAlive);
    return out;
}

HttpResponse plain(int status, const char *text)
{
    HttpResponse res;
    res.status = status;
    res.contentType = "text/plain; charset=utf-8";
    res.body = QByteArray(text) + '\n';
    return res;
}

enum class Parse { Ok, Bad, TooLarge, Version };

// Request line and header fields, as RFC 9112 has them; anything doubtful is
// refused rather than guessed at, so the gate and the proxy cannot disagree
// on what was asked.
Parse parseHead(QByteArrayView head, HttpRequest &req, bool &http10)
{
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArrayView requestLine = lineEnd < 0 ? head : head.first(lineEnd);
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    if (firstSpace <= 0 || lastSpace <= firstSpace + 1)
        return Parse::Bad;
    req.method = requestLine.first(firstSpace).toByteArray();
    req.target = requestLine.sliced(firstSpace + 1, lastSpace - firstSpace - 1).toByteArray();
    const QByteArrayView version = requestLine.sliced(lastSpace + 1);
    if (!isToken(req.method) || !req.target.startsWith('/'))
        return Parse::Bad;
    for (char c : req.target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return Parse::Bad;
    }
    if (version == "HTTP/1.1")
        http10 = false;
    else if (version == "HTTP/1.0")
        http10 = true;
    else
        return version.startsWith("HTTP/") ? Parse::Version : Parse::Bad;
    const qsizetype question = req.target.indexOf('?');
    req.path = question < 0 ? req.target : req.target.first(question);
    req.headers.reserve(16);

    QByteArrayView rest = lineEnd < 0 ? QByteArrayView() : head.sliced(lineEnd + 2);
    while (!rest.isEmpty()) {
        qsizetype end = rest.indexOf("\r\n");
        const QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 2);
        const qsizetype colon = line.indexOf(':');
        // No white space before the colon and no folded lines.
        if (colon <= 0 || !isToken(line.first(colon)))
            return Parse::Bad;
        const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
        for (char c : value) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return Parse::Bad;
        }
        req.headers.append({line.first(colon).toByteArray(), value.toByteArray()});
        if (req.headers.size() > 100)
            return Parse::TooLarge;
    }
    return Parse::Ok;
}

QByteArray peerAddress(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    return QByteArray(text);
}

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
    for (const auto &item : headers) {
        if (equalsIgnoringCase(item.first, name))
            return true;
    }
    return false;
}

namespace {

// One event loop per thread; each accepts from the shared listening socket
// and keeps the connections it accepted.
struct Loop {
    struct Connection {
        int fd = -1;
        QByteArray peer;
        QByteArray in;
        QByteArray out;
        qint64 lastActiveMs = 0;
        bool closeAfterWrite = false;
        bool wantsWrite = false;
    };

    int epollFd = -1;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
};

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct HttpServer::Impl {
    Impl(Handler h, int max, int threads) : handler(std::move(h)), maxConnections(max), threadCount(threads) {}

    void runLoop(Loop &loop);
    void acceptAll(Loop &loop);
    void onReadable(Loop &loop, Loop::Connection &c);
    // Answers every complete request in c.in; false when the connection must close.
    void answerRequests(Loop::Connection &c);
    void flush(Loop &loop, Loop::Connection &c);
    void close(Loop &loop, int fd);
    void sweep(Loop &loop);

    Handler handler;
    int maxConnections;
    int threadCount;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<int> open{0};
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
};

void HttpServer::Impl::acceptAll(Loop &loop)
{
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN, or out of descriptors: the next event tries again
        }
        if (open.fetch_add(1) >= maxConnections) {
            open.fetch_sub(1);
            ::send(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 75, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<Loop::Connection>();
        c->fd = fd;
        c->peer = peerAddress(address);
        c->lastActiveMs = monotonicMs();
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        ::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, fd, &event);
        loop.connections.emplace(fd, std::move(c));
    }
}

void HttpServer::Impl::answerRequests(Loop::Connection &c)
{
    while (!c.closeAfterWrite) {
        const qsizetype headEnd = c.in.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (c.in.size() > kMaxHeaderBytes) {
                c.out += serialize(plain(431, "request header too large"), false, false);
                c.closeAfterWrite = true;
            }
            return;
        }
        HttpRequest req;
        req.peer = c.peer;
        bool http10 = false;
        const Parse parsed = parseHead(QByteArrayView(c.in).first(headEnd), req, http10);
        const auto refuse = [&c](int status, const char *text) {
            c.out += serialize(plain(status, text), false, false);
            c.closeAfterWrite = true;
        };
        if (parsed != Parse::Ok) {
            const int status = parsed == Parse::TooLarge ? 431 : parsed == Parse::Version ? 505 : 400;
            refuse(status, reasonPhrase(status));
            return;
        }
        // Bodies are read past and dropped; chunked ones are not accepted at all.
        if (req.hasHeader("Transfer-Encoding")) {
            refuse(501, "request bodies are not accepted");
            return;
        }
        qsizetype bodyLength = 0;
        int lengths = 0;
        for (const auto &[name, value] : req.headers) {
            if (!equalsIgnoringCase(name, "Content-Length"))
                continue;
            bool digits = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                digits = digits && c >= '0' && c <= '9';
            const qsizetype n = digits ? qsizetype(value.toLongLong()) : -1;
            if (!digits || (lengths++ > 0 && n != bodyLength)) {
                refuse(400, "bad Content-Length");
                return;
            }
            if (n > kMaxBodyBytes) {
                refuse(413, "request body too large");
                return;
            }
            bodyLength = n;
        }
        if (c.in.size() < headEnd + 4 + bodyLength)
            return; // the rest of the body is still on its way
        if (c.in.size() == headEnd + 4 + bodyLength)
            c.in.clear();
        else
            c.in.remove(0, headEnd + 4 + bodyLength);

        // Lower-cased only when present: proxies that reuse connections send none.
        QByteArray connection = req.header("Connection");
        if (!connection.isEmpty())
            connection = connection.toLower();
        const bool keepAlive = (http10 ? connection.contains("keep-alive") : !connection.contains("close")) && !stopping;
        HttpResponse res;
        handler(req, res);
        if (c.out.isEmpty())
            c.out.reserve(256);
        serializeInto(c.out, res, req.method == "HEAD", keepAlive);
        c.closeAfterWrite = !keepAlive;
    }
}

void HttpServer::Impl::onReadable(Loop &loop, Loop::Connection &c)
{
    bool peerClosed = false;
    for (;;) {
        char chunk[16384];
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.in.append(chunk, n);
            // A short read took all there was; asking again would only cost a
            // system call that answers EAGAIN (the loop is level-triggered).
            if (size_t(n) < sizeof chunk || c.in.size() > kMaxHeaderBytes + kMaxBodyBytes + 4)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        peerClosed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    c.lastActiveMs = monotonicMs();
    answerRequests(c);
    if (peerClosed && c.out.isEmpty()) {
        close(loop, c.fd);
        return;
    }
    if (peerClosed)
        c.closeAfterWrite = true;
    flush(loop, c);
}

void HttpServer::Impl::flush(Loop &loop, Loop::Connection &c)
{
    while (!c.out.isEmpty()) {
        const ssize_t n = ::send(c.fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c.wantsWrite) {
                epoll_event event{};
                event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
                event.data.fd = c.fd;
                ::epoll_ctl(loop.epollFd, EPOLL_CTL_MOD, c.fd, &event);
                c.wantsWrite = true;
            }
            return;
        }
        close(loop, c.fd);
        return;
    }
    if (c.closeAfterWrite) {
        close(loop, c.fd);
        return;
    }
    if (c.wantsWrite) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = c.fd;
        ::epoll_ctl(loop.epollFd, EPOLL_CTL_MOD, c.fd, &event);
        c.wantsWrite = false;
    }
}

void HttpServer::Impl::close(Loop &loop, int fd)
{
    ::epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    loop.connections.erase(fd);
    open.fetch_sub(1);
}

// Idle connections close after a while; one that stalled halfway through a
// request is told so first.
void HttpServer::Impl::sweep(Loop &loop)
{
    const qint64 now = monotonicMs();
    std::vector<int> stale;
    for (const auto &[fd, c] : loop.connections) {
        if (now - c->lastActiveMs > qint64(kIdleSeconds) * 1000)
            stale.push_back(fd);
    }
    for (int fd : stale) {
        Loop::Connection &c = *loop.connections.at(fd);
        if (!c.in.isEmpty())
            ::send(fd, "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 71, MSG_NOSIGNAL);
        close(loop, fd);
    }
}

void HttpServer::Impl::runLoop(Loop &loop)
{
    qint64 lastSweep = monotonicMs();
    epoll_event events[256];
    while (!stopping) {
        const int n = ::epoll_wait(loop.epollFd, events, 256, 1000);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd)
                continue;
            if (fd == listenFd) {
                acceptAll(loop);
                continue;
            }
            const auto it = loop.connections.find(fd);
            if (it == loop.connections.end())
                continue;
            Loop::Connection &c = *it->second;
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                onReadable(loop, c);
            else if (events[i].events & EPOLLOUT)
                flush(loop, c);
        }
        if (monotonicMs() - lastSweep >= 1000) {
            sweep(loop);
            lastSweep = monotonicMs();
        }
    }
    std::vector<int> fds;
    for (const auto &item : loop.connections)
        fds.push_back(item.first);
    for (int fd : fds)
        close(loop, fd);
}

HttpServer::HttpServer(Handler handler, int maxConnections, int threads)
    : d(std::make_unique<Impl>(std::move(handler), maxConnections, threads))
{
}

HttpServer::~HttpServer()
{
    stop();
    if (d->listenFd >= 0)
        ::close(d->listenFd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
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
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 1024) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    d->listenFd = fd;
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(bound).sin_port
                                            : reinterpret_cast<sockaddr_in6 &>(bound).sin6_port);
}

bool HttpServer::run()
{
    if (d->listenFd < 0 || d->wakeFd < 0)
        return false;
    int threads = d->threadCount;
    if (threads <= 0) {
        // As many as the cores this process may run on (taskset, CPUAffinity=).
        cpu_set_t set;
        CPU_ZERO(&set);
        threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    std::vector<Loop> loops(size_t(std::max(threads, 1)));
    for (Loop &loop : loops) {
        loop.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (loop.epollFd < 0)
            return false;
        epoll_event event{};
        // Only one loop is woken per new connection.
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.fd = d->listenFd;
        ::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, d->listenFd, &event);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = d->wakeFd;
        ::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, d->wakeFd, &wake);
    }
    d->running = true;
    std::vector<std::thread> others;
    for (size_t i = 1; i < loops.size(); ++i)
        others.emplace_back([this, &loop = loops[i]] { d->runLoop(loop); });
    d->runLoop(loops[0]);
    for (std::thread &t : others)
        t.join();
    for (Loop &loop : loops)
        ::close(loop.epollFd);
    d->running = false;
    return true;
}

bool HttpServer::isRunning() const
{
    return d->running;
}

void HttpServer::stop()
{
    if (d->stopping.exchange(true) || d->wakeFd < 0)
        return;
    // The eventfd stays readable, so every loop wakes and sees `stopping`.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wakeFd, &one, sizeof one);
}

} // namespace lumivane::gate
