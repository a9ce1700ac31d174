/*
 * Checks the whole address for forbidden bytes, strips an optional scheme and host, then splits
 * the rest at the first "?".
 */
#include "gate/original_request.h"

#include "tokencheck/query_text.h"

namespace lumivane::gate {

std::optional<OriginalRequest> parseOriginalUri(QByteArrayView uri)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    for (char c : uri) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    }
    if (uri.contains('#'))
        return std::nullopt;
    if (uri.startsWith("http://") || uri.startsWith("https://")) {
        const qsizetype hostStart = uri.indexOf("//") + 2;
        const qsizetype pathStart = uri.indexOf('/', hostStart);
        if (pathStart < 0)
            return std::nullopt;
        // A "?" before the first "/" would put the query inside the host.
        if (const qsizetype q = uri.indexOf('?', hostStart); q >= 0 && q < pathStart)
            return std::nullopt;
        uri = uri.sliced(pathStart);
    }
    if (!uri.startsWith('/'))
        return std::nullopt;

    OriginalRequest request;
    const qsizetype question = uri.indexOf('?');
    request.path = (question < 0 ? uri : uri.first(question)).toByteArray();
    // A bare trailing "?" also gives an empty rawQuery, so only the original text tells the two
    // apart.
    if (question < 0)
        return request;
    const QByteArrayView rest = uri.sliced(question + 1);
    request.rawQuery = rest.toByteArray();
    request.query = tokencheck::parseQueryText(rest);
    return request;
}

} // namespace lumivane::gate
