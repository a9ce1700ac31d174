#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <utility>

namespace lumivane::gate {

// One HTTP/1.1 request as it came over the wire. Nothing is decoded: the
// gate must see X-Original-URI exactly as the proxy sent it, since "%26" and
// "&" mean different things in a query.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // request target, raw
    QByteArray path;   // target without its query, raw
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray peer;   // address of the connection's other end

    // The first value of a header (names compare without regard to case);
    // empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

struct HttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray contentType;
    QByteArray body;
};

// A small HTTP/1.1 server: one epoll loop per thread, keep-alive (proxies
// keep connections open and reuse them), strict limits on what it reads. It
// serves requests without bodies only, which is all the gate answers. The
// handler runs on the loop's thread, so it must not block.
class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;

    // threads 0: one per core this process may run on.
    HttpServer(Handler handler, int maxConnections, int threads);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds an IPv4 or IPv6 address; port 0 picks a free one. Returns the port, or -1.
    int bind(const QByteArray &address, int port);
    // Accepts connections until stop(); false if it was not bound.
    bool run();
    bool isRunning() const;
    // Makes run() close every connection and return; safe from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lumivane::gate
