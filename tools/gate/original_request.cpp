#include "gate/original_request.h"

namespace lumivane::gate {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form decoding, as web frameworks decode a query: "+" is a space, and a "%"
// without two hex digits after it stays as it is.
QByteArray formDecoded(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace

std::optional<OriginalRequest> parseOriginalUri(QByteArrayView uri)
{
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
    if (question < 0)
        return request;
    QByteArrayView rest = uri.sliced(question + 1);
    request.rawQuery = rest.toByteArray();
    while (!rest.isEmpty()) {
        const qsizetype amp = rest.indexOf('&');
        const QByteArrayView item = amp < 0 ? rest : rest.first(amp);
        rest = amp < 0 ? QByteArrayView() : rest.sliced(amp + 1);
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            request.query.append({formDecoded(item), QByteArray()});
        else
            request.query.append({formDecoded(item.first(equals)), formDecoded(item.sliced(equals + 1))});
    }
    return request;
}

} // namespace lumivane::gate
