#include "gate/verify_decision.h"

#include "gate/original_request.h"
#include "tokencheck/query_text.h"
#include "tokencheck/token_verifier.h"

#include <algorithm>
#include <optional>

namespace lumivane::gate {
namespace {

template <typename Visit>
void forEachPart(QByteArrayView text, char separator, Visit visit)
{
    for (;;) {
        const qsizetype at = text.indexOf(separator);
        visit(at < 0 ? text : text.first(at));
        if (at < 0)
            return;
        text = text.sliced(at + 1);
    }
}

// A query item's name as backends read names: percent-decoded with "+" as a
// space, leading white space dropped (PHP), cut at NUL (PHP, C strings) and at
// "[" ("a[]" is "a" in PHP), in any letter case. Trailing white space is
// dropped too: some frameworks trim names, and reading more names as "action"
// only makes fewer addresses exempt.
QByteArray nameAsBackendsRead(QByteArrayView rawName)
{
    QByteArray name = tokencheck::formDecoded(rawName);
    if (const qsizetype cut = name.indexOf('\0'); cut >= 0)
        name.truncate(cut);
    if (const qsizetype cut = name.indexOf('['); cut >= 0)
        name.truncate(cut);
    return name.trimmed().toLower();
}

// Exempt only when the page is listed and the query holds exactly one item
// that any common backend would read as "action", written literally as
// "action=<listed value>" and standing alone between "&" separators, so the
// backend reads the very value the gate read. Items are split on ";" as well
// as "&", as some backends do.
bool isUnsignedPage(const OriginalRequest &request, const VerifyPolicy &policy)
{
    const auto listedPath = [&](const UnsignedPage &page) { return page.path == request.path; };
    if (std::none_of(policy.unsignedPages.begin(), policy.unsignedPages.end(), listedPath))
        return false;
    int actions = 0;
    std::optional<QByteArrayView> literal; // the one "action" item, when it is a whole "&" item written plainly
    forEachPart(request.rawQuery, '&', [&](QByteArrayView item) {
        forEachPart(item, ';', [&](QByteArrayView part) {
            const qsizetype equals = part.indexOf('=');
            if (nameAsBackendsRead(equals < 0 ? part : part.first(equals)) != "action")
                return;
            ++actions;
            if (part.size() == item.size() && part.startsWith("action="))
                literal = part.sliced(7);
        });
    });
    if (actions != 1 || !literal)
        return false;
    return std::any_of(policy.unsignedPages.begin(), policy.unsignedPages.end(),
                       [&](const UnsignedPage &page) { return listedPath(page) && page.action == *literal; });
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
