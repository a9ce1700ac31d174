#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace lumivane::gate {

// A page that opens without a signature: the application opens
// "action=login" addresses unsigned and "action=logout" ones without a fresh
// signature, and the service decides where those pages live. Without an
// action, the entry is a sign-in return endpoint (where an identity provider
// posts its signed answer): that exact path, with no query at all.
struct UnsignedPage {
    QByteArray path;   // exact, as sent (still percent-encoded)
    QByteArray action; // the exact value of "action", as sent; empty for a sign-in return
    // Empty: GET and HEAD.
    QList<QByteArray> methods;
};

// Most query items an exempt address may carry: far below the limits of
// common backends (PHP's max_input_vars and Node's maxKeys are 1,000), past
// which they stop reading items and the configured action with them.
inline constexpr int kMaxExemptQueryItems = 64;

struct VerifyPolicy {
    qint64 maxAgeMs = 300'000;
    // How far a timestamp may lie ahead of the gate's clock.
    qint64 maxSkewMs = 5'000;
    // None unless the configuration lists them.
    QList<UnsignedPage> unsignedPages;
};

struct VerifyOutcome {
    bool allowed = false;
    // Fixed label for counters: "accepted", "unsigned_action" or the refusal's.
    const char *code = "";
    // One line for logs and the reason header; never the token or a key.
    QString reason;
    QByteArray path; // without the query, for the log line; empty when unparsable
};

// Whether `path` (as sent) is one of the policy's unsigned pages, whatever the query.
bool isListedPage(QByteArrayView path, const VerifyPolicy &policy);

// The whole check of one page request, given the address and method the proxy
// passed on. Pure apart from the arguments, so the time window is tested at
// its edges.
VerifyOutcome decideVerify(QByteArrayView originalUri, const VerifyPolicy &policy, QByteArrayView sessionKey,
                           qint64 nowMs, QByteArrayView method = "GET");

} // namespace lumivane::gate
