#pragma once

#include "gate/http_limits.h"

#include <QByteArray>
#include <QList>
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
    int headerCount(QByteArrayView name) const;
};

struct HttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray contentType;
    QByteArray body;
};

// The RFC 9112 rules the gate adds to libmicrohttpd's: exactly one Host, one
// way of framing a body (and none but Content-Length in HTTP/1.0), field
// names that are tokens, no control characters in field values or white
// space in the target. Returns the refusal's status (400, 413, 501), or 0.
int headProblem(const HttpRequest &request, bool http11, const HttpLimits &limits);

} // namespace lumivane::gate
