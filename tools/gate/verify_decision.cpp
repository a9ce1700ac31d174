#include "gate/verify_decision.h"

#include "gate/original_request.h"
#include "tokencheck/token_verifier.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace lumivane::gate {
namespace {

// Letters, digits, "_", "-" and ".": a name every backend reads as written.
// Brackets start arrays (PHP, Rack, qs, each its own way), percent-encoding
// and "+" decode into anything, and white space or a NUL is dropped or cut
// at by some and kept by others.
bool isPlainName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.';
    });
}

// A value no backend could split into further items or fail to decode: no
// ";" (Rack separates items on it), no white space, and every "%" escaping a
// byte (Rack refuses the whole query on a broken escape).
bool isPlainValue(QByteArrayView value)
{
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == ';' || c == '#')
            return false;
        if (c == '%' && (i + 2 >= value.size() || !isHex(value[i + 1]) || !isHex(value[i + 2])))
            return false;
    }
    return true;
}

// Two names one backend would take for the same one: PHP reads "." as "_",
// and some frameworks ignore case.
QByteArray foldedName(QByteArrayView name)
{
    QByteArray folded = name.toByteArray().toLower();
    folded.replace('.', '_');
    return folded;
}

bool methodListed(const UnsignedPage &page, QByteArrayView method)
{
    if (page.methods.isEmpty())
        return method == "GET" || method == "HEAD";
    return std::any_of(page.methods.begin(), page.methods.end(), [&](const QByteArray &m) { return m == method; });
}

// True when every backend reads the query alike and reads `action` as the
// listed value: at most kMaxExemptQueryItems items split on "&" (empty ones
// count, as Node's maxKeys counts them), each with a plain name, no name
// twice, and exactly one "action", written "action=<value>". Anything else
// needs a token: no list of the ways backends differ is ever complete.
bool queryReadAlike(QByteArrayView query, QByteArrayView action)
{
    if (query.isEmpty() || query.count('&') >= kMaxExemptQueryItems)
        return false;
    QList<QByteArray> seen;
    bool found = false;
    for (QByteArrayView rest = query;;) {
        const qsizetype amp = rest.indexOf('&');
        const QByteArrayView item = amp < 0 ? rest : rest.first(amp);
        if (!item.isEmpty()) {
            const qsizetype equals = item.indexOf('=');
            const QByteArrayView name = equals < 0 ? item : item.first(equals);
            const QByteArrayView value = equals < 0 ? QByteArrayView() : item.sliced(equals + 1);
            if (!isPlainName(name) || !isPlainValue(value))
                return false;
            QByteArray folded = foldedName(name);
            if (seen.contains(folded))
                return false;
            if (folded == "action") {
                if (name != "action" || equals < 0 || value != action)
                    return false;
                found = true;
            }
            seen.append(std::move(folded));
        }
        if (amp < 0)
            break;
        rest = rest.sliced(amp + 1);
    }
    return found;
}

bool isUnsignedPage(QByteArrayView originalUri, const OriginalRequest &request, const VerifyPolicy &policy,
                    QByteArrayView method)
{
    for (const UnsignedPage &page : policy.unsignedPages) {
        if (page.path != request.path || !methodListed(page, method))
            continue;
        // A sign-in return carries the provider's answer in its body, which
        // the endpoint checks itself; any query could route the request elsewhere.
        if (page.action.isEmpty() ? !originalUri.contains('?') : queryReadAlike(request.rawQuery, page.action))
            return true;
    }
    return false;
}

} // namespace

bool isListedPage(QByteArrayView path, const VerifyPolicy &policy)
{
    return std::any_of(policy.unsignedPages.begin(), policy.unsignedPages.end(),
                       [&](const UnsignedPage &page) { return page.path == path; });
}

VerifyOutcome decideVerify(QByteArrayView originalUri, const VerifyPolicy &policy, QByteArrayView sessionKey,
                           qint64 nowMs, QByteArrayView method)
{
    VerifyOutcome outcome;
    if (originalUri.isEmpty()) {
        outcome.code = "no_address";
        outcome.reason = QStringLiteral("no address of the original request");
        return outcome;
    }
    const std::optional<OriginalRequest> request = parseOriginalUri(originalUri);
    if (!request) {
        outcome.code = "bad_address";
        outcome.reason = QStringLiteral("the original address is not a path with an optional query");
        return outcome;
    }
    outcome.path = request->path;

    if (isUnsignedPage(originalUri, *request, policy, method)) {
        outcome.allowed = true;
        outcome.code = "unsigned_action";
        return outcome;
    }

    const tokencheck::TokenCheck check = tokencheck::verifyToken(request->query, sessionKey, nowMs, policy.maxAgeMs);
    if (check.ok) {
        // The window is symmetric in the shared check; ahead of the clock only
        // a little skew is allowed.
        for (const auto &[name, value] : request->query) {
            if (name == "timestamp" && value.toLongLong() > nowMs + policy.maxSkewMs) {
                outcome.code = "timestamp_outside_window";
                outcome.reason = QStringLiteral("timestamp outside the accepted window");
                return outcome;
            }
        }
    }
    outcome.allowed = check.ok;
    outcome.code = check.ok ? "accepted" : check.code;
    outcome.reason = check.reason;
    return outcome;
}

} // namespace lumivane::gate
