#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace lumivane::gate {

struct VerifyPolicy {
    qint64 maxAgeMs = 300'000;
    // Values of "action" that the application opens without a fresh
    // signature; such page requests pass without a token.
    QList<QByteArray> unsignedActions{"login", "logout"};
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
