#pragma once

#include "core/secret.h"

#include <QByteArray>
#include <QByteArrayView>

// The project's one wrapper around libcrypto. Every call checks OpenSSL's
// return values; failures are raised as lumivane::Error.
namespace lumivane::crypto {

constexpr int kAesKeySize = 32;
constexpr int kGcmNonceSize = 12;
constexpr int kGcmTagSize = 16;

Secret sha256(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

struct GcmSealed {
    QByteArray ciphertext;
    QByteArray tag;
};

// The tag is checked before any plaintext is handed out; on a mismatch the
// partial output is wiped and an error is raised.
Secret aes256GcmDecrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                        QByteArrayView tag);
GcmSealed aes256GcmEncrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext);

QByteArray randomBytes(int count);
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

} // namespace lumivane::crypto
