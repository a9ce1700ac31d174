#include "gate/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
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

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray serialize(const HttpResponse &res, bool head, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(res.status) + ' ' + reasonPhrase(res.status) + "\r\n";
    for (const auto &[name, value] : res.headers)
        out += name + ": " + value + "\r\n";
    if (res.status != 204 && res.status >= 200) {
        if (!res.contentType.isEmpty())
            out += "Content-Type: " + res.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(res.body.size()) + "\r\n";
    }
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!head && res.status != 204)
        out += res.body;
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

struct HttpServer::Impl {
    Impl(Handler h, int max) : handler(std::move(h)), maxConnections(max) {}

    void serve(int fd, QByteArray peer);
    bool readHead(int fd, QByteArray &buffer, qsizetype &headEnd, bool &timedOut);
    void finished(int fd);

    Handler handler;
    int maxConnections;
    int listenFd = -1;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable allClosed;
    std::set<int> connections;
};

bool HttpServer::Impl::readHead(int fd, QByteArray &buffer, qsizetype &headEnd, bool &timedOut)
{
    for (;;) {
        headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0 || buffer.size() > kMaxHeaderBytes)
            return true;
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            timedOut = true;
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
    }
}

void HttpServer::Impl::serve(int fd, QByteArray peer)
{
    QByteArray buffer;
    for (;;) {
        qsizetype headEnd = -1;
        bool timedOut = false;
        if (!readHead(fd, buffer, headEnd, timedOut)) {
            // Half a request that stalled gets an answer; an idle connection just closes.
            if (timedOut && !buffer.isEmpty())
                sendAll(fd, serialize(plain(408, "request timeout"), false, false));
            return;
        }
        if (headEnd < 0) {
            sendAll(fd, serialize(plain(431, "request header too large"), false, false));
            return;
        }
        HttpRequest req;
        req.peer = peer;
        bool http10 = false;
        const Parse parsed = parseHead(QByteArrayView(buffer).first(headEnd), req, http10);
        buffer.remove(0, headEnd + 4);
        if (parsed != Parse::Ok) {
            const int status = parsed == Parse::TooLarge ? 431 : parsed == Parse::Version ? 505 : 400;
            sendAll(fd, serialize(plain(status, reasonPhrase(status)), false, false));
            return;
        }

        // Bodies are read past and dropped; chunked ones are not accepted at all.
        if (req.hasHeader("Transfer-Encoding")) {
            sendAll(fd, serialize(plain(501, "request bodies are not accepted"), false, false));
            return;
        }
        qsizetype bodyLength = 0;
        int lengths = 0;
        for (const auto &[name, value] : req.headers) {
            if (!equalsIgnoringCase(name, "Content-Length"))
                continue;
            bool ok = false;
            const qlonglong n = value.toLongLong(&ok);
            bool digits = !value.isEmpty();
            for (char c : value)
                digits = digits && c >= '0' && c <= '9';
            if (!ok || !digits || (lengths++ > 0 && n != bodyLength)) {
                sendAll(fd, serialize(plain(400, "bad Content-Length"), false, false));
                return;
            }
            if (n > kMaxBodyBytes) {
                sendAll(fd, serialize(plain(413, "request body too large"), false, false));
                return;
            }
            bodyLength = qsizetype(n);
        }
        while (buffer.size() < bodyLength) {
            char chunk[8192];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            buffer.append(chunk, n);
        }
        buffer.remove(0, bodyLength);

        const QByteArray connection = req.header("Connection").toLower();
        const bool keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
        HttpResponse res;
        handler(req, res);
        if (!sendAll(fd, serialize(res, req.method == "HEAD", keepAlive && !stopping)) || !keepAlive || stopping)
            return;
    }
}

void HttpServer::Impl::finished(int fd)
{
    ::close(fd);
    const std::lock_guard lock(mutex);
    connections.erase(fd);
    if (connections.empty())
        allClosed.notify_all();
}

HttpServer::HttpServer(Handler handler, int maxConnections)
    : d(std::make_unique<Impl>(std::move(handler), maxConnections))
{
}

HttpServer::~HttpServer()
{
    stop();
    if (d->listenFd >= 0)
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
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    return ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(bound).sin_port
                                            : reinterpret_cast<sockaddr_in6 &>(bound).sin6_port);
}

bool HttpServer::run()
{
    if (d->listenFd < 0)
        return false;
    d->running = true;
    while (!d->stopping) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(d->listenFd, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (d->stopping)
                break;
            // Out of descriptors or memory: wait a moment rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const timeval idle{kIdleSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
        {
            std::unique_lock lock(d->mutex);
            if (int(d->connections.size()) >= d->maxConnections || d->stopping) {
                lock.unlock();
                sendAll(fd, serialize(plain(503, "too many connections"), false, false));
                ::close(fd);
                continue;
            }
            d->connections.insert(fd);
        }
        std::thread([impl = d.get(), fd, peer = peerAddress(address)] {
            impl->serve(fd, peer);
            impl->finished(fd);
        }).detach();
    }
    // Wake every connection still waiting for a request, then wait for them.
    std::unique_lock lock(d->mutex);
    for (int fd : d->connections)
        ::shutdown(fd, SHUT_RDWR);
    d->allClosed.wait(lock, [this] { return d->connections.empty(); });
    d->running = false;
    return true;
}

bool HttpServer::isRunning() const
{
    return d->running;
}

void HttpServer::stop()
{
    if (d->stopping.exchange(true) || d->listenFd < 0)
        return;
    // Wakes the accept() in run().
    ::shutdown(d->listenFd, SHUT_RDWR);
}

} // namespace lumivane::gate
