#pragma once

#include "gate/http_limits.h"
#include "gate/http_request.h"

#include <QByteArray>
#include <functional>
#include <memory>

namespace lumivane::gate {

// HTTP/1.1 on libmicrohttpd, which binds, accepts and runs a pool of epoll
// threads with keep-alive, pipelining and a memory limit per connection. Added
// here, as the library lacks them: a deadline per whole request, the head
// rules above, HTTP versions other than 1.0 and 1.1 refused, a body refused as
// it crosses its limit, header values the library cut at a NUL refused, and a
// short read of a refused client's last bytes. The handler runs on a pool
// thread once the whole request has arrived, so it must not block.
class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;

    HttpServer(Handler handler, HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Serves on an IPv4 or IPv6 address from the library's threads; port 0
    // picks a free one. Returns the port, or -1.
    int start(const QByteArray &address, int port);
    // Closes every connection; no handler runs once it returns.
    void stop();
    // maxConnections, or fewer when the open-files limit would not allow that many.
    int connectionLimit() const;
    // Serves one already connected socket, which it then owns (tests and the
    // fuzz target hand over one end of a socket pair). Only once started.
    bool serveSocket(int fd);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lumivane::gate
