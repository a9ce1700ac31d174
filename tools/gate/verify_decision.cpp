#include "gate/verify_decision.h"

#include "gate/original_request.h"
#include "tokencheck/token_verifier.h"

#include <algorithm>

namespace lumivane::gate {
namespace {

// The page is listed and its query holds "action" once, literally, with the
// listed value literally: an encoded name or value, or a second "action", is
// something the application never sends and the backend might read otherwise.
bool isUnsignedPage(const OriginalRequest &request, const VerifyPolicy &policy)
{
    const auto listedPath = [&](const UnsignedPage &page) { return page.path == request.path; };
    if (std::none_of(policy.unsignedPages.begin(), policy.unsignedPages.end(), listedPath))
        return false;
    int actions = 0;
    for (const auto &item : request.query)
        actions += item.first == "action";
    if (actions != 1)
        return false;
    // The one "action" must also be the literal one, with a literal value.
    for (QByteArrayView rest = request.rawQuery; !rest.isEmpty();) {
        const qsizetype amp = rest.indexOf('&');
        const QByteArrayView item = amp < 0 ? rest : rest.first(amp);
        rest = amp < 0 ? QByteArrayView() : rest.sliced(amp + 1);
        if (!item.startsWith("action="))
            continue;
        const QByteArrayView value = item.sliced(7);
        return std::any_of(policy.unsignedPages.begin(), policy.unsignedPages.end(),
                           [&](const UnsignedPage &page) { return listedPath(page) && page.action == value; });
    }
    return false;
}

} // namespace

VerifyOutcome decideVerify(QByteArrayView originalUri, const VerifyPolicy &policy, QByteArrayView sessionKey,
                           qint64 nowMs)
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

    if (isUnsignedPage(*request, policy)) {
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
