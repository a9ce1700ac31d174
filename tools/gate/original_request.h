#pragma once

#include "tokencheck/token_verifier.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace lumivane::gate {

// The address of the request the proxy is asking about, as it sent it in
// X-Original-URI or X-Forwarded-Uri.
struct OriginalRequest {
    QByteArray path;                       // as received, still percent-encoded, no query
    QList<tokencheck::QueryItem> query;    // names and values percent-decoded, "+" as a space
    QByteArray rawQuery;                   // the query as received, without "?"
};

// Takes "/path?query", or a whole "scheme://host/path?query". Empty text, text
// that does not start with "/" (after the optional scheme and host), control
// characters and "#" give nothing: such an address was not produced by a proxy
// (clients never send a fragment) and must not be checked as if it were; the
// gate and the backend could each read a different part of it.
std::optional<OriginalRequest> parseOriginalUri(QByteArrayView uri);

} // namespace lumivane::gate
