#pragma once

#include "core/secret.h"
#include "gate/http_limits.h"
#include "gate/verify_decision.h"

#include <QByteArray>
#include <QString>

namespace lumivane::gate {

// What `lumivane-gate --config FILE` reads. Secrets are not in the file
// itself but in the files it names, each readable by its owner (and group) only.
struct GateConfig {
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 9180;
    QString keyPartPath = QStringLiteral("/keypart");
    VerifyPolicy policy;
    int keyPartRequestsPerMinute = 60;
    // The one header the original address is read from. Set to
    // X-Forwarded-Uri, the host comes from X-Forwarded-Host; any other
    // address header a client sent is ignored.
    QByteArray originalUriHeader = "X-Original-URI";
    // Header naming the client address (set by the proxy in front); empty:
    // the peer address of the connection.
    QByteArray clientAddressHeader;
    // maxConnections, threads and requestTimeoutSeconds come from the file;
    // the other limits are fixed.
    HttpLimits http;
    QString appKeyPartFile;
    QString serverKeyPartFile;
    QString authorizationFile;
};

struct GateSecrets {
    Secret authorizationDigest; // SHA-256 of the exact Authorization value of the key-part request
    Secret serverKeyPart; // "sk" as served, without surrounding white space
    Secret sessionKey;    // app key part followed by the server key part
};

// Both throw lumivane::Error with one line naming the file and the field or
// problem, never a secret value. Relative file names are taken from the
// configuration file's folder.
GateConfig loadGateConfig(const QString &path);
GateSecrets loadGateSecrets(const GateConfig &config);

} // namespace lumivane::gate
