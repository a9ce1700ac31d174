#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <utility>

namespace lumivane::gate {

// One request as it came over the wire. Nothing is decoded: the gate must see
// the original address exactly as the proxy sent it, since "%26" and "&" mean
// different things in a query. Method, path and headers point into the
// connection's memory and are valid only while the handler runs: copy
// (QByteArray(data, size)) whatever is kept.
struct HttpRequest {
    QByteArray method;
    QByteArray path;   // request target without its query, raw
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray peer;   // address of the connection's other end

    // The first value of a header (names compare without regard to case);
    // empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    int headerCount(QByteArrayView name) const;
};

struct HttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray contentType;
    QByteArray body;
};

struct HttpLimits {
    int maxConnections = 1024;  // at the limit, new connections wait in the listen queue
    int threads = 0;            // 0: one per core this process may run on
    // Each request (head and any body) must have arrived this long after the
    // connection became ready for it: accepted, or the previous answer sent.
    // Reading a byte does not move the deadline. Also the limit for a client
    // that stops reading its answer.
    int requestTimeoutSeconds = 20;
};

// Bytes of the request head (request line and header fields); a longer head is
// answered 431 (414 when the request line alone does not fit in the
// connection's memory). The documented nginx configuration passes on none of
// the client's own fields, so its checks are far smaller.
constexpr int kMaxHeadBytes = 24 * 1024;
// A body is read and dropped (the gate answers from the head alone) up to this size.
constexpr qint64 kMaxBodyBytes = 64 * 1024;

// The RFC 9112 rules the gate adds to libmicrohttpd's: exactly one Host, one
// way of framing a body, field names that are tokens, no control characters
// in field values or white space in the target. Returns the refusal's status
// (400, 413, 501), or 0 when the head is acceptable.
int headProblem(const HttpRequest &request, bool http11);

// HTTP/1.1 on libmicrohttpd: a pool of epoll threads, keep-alive and
// pipelining, a memory limit per connection and a deadline per request. The
// handler runs on a pool thread once the whole request has arrived, so it must
// not block.
class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;

    HttpServer(Handler handler, HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds an IPv4 or IPv6 address; port 0 picks a free one. Returns the port, or -1.
    int bind(const QByteArray &address, int port);
    // Serves until stop(); false if it was not bound or the server could not start.
    bool run();
    bool isRunning() const;
    // Makes run() close every connection and return; safe from any thread.
    void stop();
    // Connections may be held open at once: maxConnections, or fewer when the
    // open-files limit would not allow that many (see run()).
    int connectionLimit() const;

    // Serves one already connected socket (tests and the fuzz target hand over
    // one end of a socket pair); the server owns it from now on. Only while running.
    bool serveSocket(int fd);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lumivane::gate
