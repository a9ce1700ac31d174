#include "gate/verify_decision.h"

#include "gate/original_request.h"
#include "refservice/token_verifier.h"

namespace lumivane::gate {

VerifyOutcome decideVerify(QByteArrayView originalUri, const VerifyPolicy &policy, QByteArrayView sessionKey,
                           qint64 nowMs)
{
    VerifyOutcome outcome;
    if (originalUri.isEmpty()) {
        outcome.code = "no_address";
        outcome.reason = QStringLiteral("no X-Original-URI or X-Forwarded-Uri header");
        return outcome;
    }
    const std::optional<OriginalRequest> request = parseOriginalUri(originalUri);
    if (!request) {
        outcome.code = "bad_address";
        outcome.reason = QStringLiteral("the original address is not a path with an optional query");
        return outcome;
    }
    outcome.path = request->path;

    // Only a single "action" counts: with two, the application and the
    // service behind the proxy might each read a different one.
    int actions = 0;
    QByteArray action;
    for (const auto &[name, value] : request->query) {
        if (name == "action" && actions++ == 0)
            action = value;
    }
    if (actions == 1 && policy.unsignedActions.contains(action)) {
        outcome.allowed = true;
        outcome.code = "unsigned_action";
        return outcome;
    }

    const refservice::TokenCheck check = refservice::verifyToken(request->query, sessionKey, nowMs, policy.maxAgeMs);
    outcome.allowed = check.ok;
    outcome.code = check.ok ? "accepted" : check.code;
    outcome.reason = check.reason;
    return outcome;
}

} // namespace lumivane::gate
