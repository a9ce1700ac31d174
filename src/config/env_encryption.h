#pragma once

#include "core/secret.h"

#include <QByteArrayView>

namespace lumivane {

// The configuration container: Base64(ciphertext) "." Base64(nonce) "."
// Base64(tag), AES-256-GCM under SHA-256(pass phrase), no associated data.
// Pieces are taken by position: first, second and last.
// Name fixed by the service's contract (docs/deviations.md).
class EnvEncryption {
public:
    explicit EnvEncryption(Secret passphrase) : m_passphrase(std::move(passphrase)) {}

    // Strict UTF-8 plaintext, or an Error; never partial output.
    Secret decrypt(QByteArrayView container) const;
    Secret secretKey() const;

    // The inverse, for the deployer's tool: a fresh random nonce, no newline.
    QByteArray encrypt(QByteArrayView plaintext) const;

private:
    Secret m_passphrase;
};

} // namespace lumivane
