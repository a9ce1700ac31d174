#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace lumivane::gate {

// A page that opens without a signature: the application opens
// "action=login" addresses unsigned and "action=logout" ones without a fresh
// signature, and the service decides where those pages live.
struct UnsignedPage {
    QByteArray path;   // exact, as sent (still percent-encoded)
    QByteArray action; // the exact value of "action", as sent
};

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

// The whole check of one page request, given the address the proxy passed on.
// Pure apart from the arguments, so the time window is tested at its edges.
VerifyOutcome decideVerify(QByteArrayView originalUri, const VerifyPolicy &policy, QByteArrayView sessionKey,
                           qint64 nowMs);

} // namespace lumivane::gate
