#pragma once

// How a service checks that a page request was signed by Lumivane. This is the
// part a service team copies: it has no I/O, no clock and no HTTP library, so
// it fits any server stack.
//
// The app signs a request with two query parameters:
//   timestamp = milliseconds since 1970-01-01 UTC, as decimal text
//   token     = Base64(HMAC-SHA256(key = session key, data = timestamp text))
// where session key = app key part (decimal text) + trimmed server key part.

#include "core/secret.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <utility>

namespace lumivane::tokencheck {

// One query parameter as name and value, already percent-decoded by the
// caller's HTTP stack (so "%2B" arrives here as "+").
using QueryItem = std::pair<QByteArray, QByteArray>;

struct TokenCheck {
    bool ok = false;
    // Short fixed label of the refusal ("token_mismatch"), for counters; empty when ok.
    const char *code = "";
    // Why the request was refused; human readable, never contains the token
    // or any key material, so it can be shown and logged.
    QString reason;
};

// The key both sides derive: the app trims the server key part it receives,
// so the service must trim its copy the same way to agree.
Secret sessionKeyFor(QByteArrayView appKeyPart, QByteArrayView serverKeyPart);

// The token the app sends for this timestamp text.
QByteArray expectedToken(QByteArrayView sessionKey, QByteArrayView timestampText);

// Accepts the request when the timestamp is within windowMs of nowMs (either
// side, edges included) and the token matches it. nowMs is passed in rather
// than read, so the window can be tested at its edges.
TokenCheck verifyToken(const QList<QueryItem> &query, QByteArrayView sessionKey, qint64 nowMs, qint64 windowMs);

} // namespace lumivane::tokencheck
