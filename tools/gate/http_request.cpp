#include "gate/http_request.h"

#include <algorithm>
#include <cstring>

namespace lumivane::gate {
namespace {

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isControl(char c)
{
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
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

int HttpRequest::headerCount(QByteArrayView name) const
{
    int n = 0;
    for (const auto &item : headers)
        n += equalsIgnoringCase(item.first, name);
    return n;
}

int headProblem(const HttpRequest &request, bool http11, const HttpLimits &limits)
{
    for (char c : request.path) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return 400;
    }
    int hosts = 0, lengths = 0, codings = 0;
    QByteArray length, coding;
    for (const auto &[name, value] : request.headers) {
        // Nothing but a token as the name, so no white space before the colon (RFC 9112 5.1).
        if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return 400;
        // A bare CR or another control character could end the field for one
        // reader and not for another.
        if (std::any_of(value.begin(), value.end(), isControl))
            return 400;
        if (equalsIgnoringCase(name, "Host")) {
            ++hosts;
        } else if (equalsIgnoringCase(name, "Content-Length")) {
            ++lengths;
            length = value;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            ++codings;
            coding = value;
        }
    }
    // RFC 9112 3.2: exactly one Host in HTTP/1.1, never two.
    if (hosts > 1 || (http11 && hosts == 0))
        return 400;
    // One framing only (RFC 9112 6.1, 6.3): a second length or a length beside
    // a coding is how requests get smuggled past a proxy; HTTP/1.0 has no codings.
    if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1) || (codings == 1 && !http11))
        return 400;
    if (codings == 1 && !equalsIgnoringCase(coding.trimmed(), "chunked"))
        return 501;
    if (lengths == 1) {
        if (length.isEmpty() || !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 400;
        if (length.size() > 18 || length.toLongLong() > limits.bodyBytes)
            return 413;
    }
    return 0;
}

} // namespace lumivane::gate
