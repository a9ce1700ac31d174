#pragma once

#include "core/secret.h"

#include <QByteArray>
#include <QString>

namespace lumivane {

struct KeyPartRequest {
    QString endpoint;
    Secret authorization;
    int timeoutMs = 30000; // for the whole request, however slowly the answer arrives
};

// Answers larger than this are refused: a key part is a few dozen bytes.
constexpr qint64 kMaxKeyPartBody = 1024 * 1024;

// One GET to the key-part endpoint, waited for on a local event loop (the
// UI thread keeps serving events). Returns the trimmed "sk" text; raises
// Error on any failure, with no secret in its message. Redirects are only
// followed within the endpoint's origin, so `Authorization` never leaves it.
Secret fetchKeyPart(const KeyPartRequest &request);

// The part of the above that needs no network: status, Content-Type and body in,
// the trimmed "sk" text out.
Secret keyPartFromResponse(int status, const QByteArray &contentType, const QByteArray &body);

} // namespace lumivane
