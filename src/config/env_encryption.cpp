#include "config/env_encryption.h"

#include "core/base64.h"
#include "core/crypto.h"
#include "core/error.h"

#include <QList>

namespace lumivane {
namespace {

QByteArray decodeField(QByteArrayView piece, const char *name)
{
    auto decoded = decodeBase64Strict(piece);
    if (!decoded)
        throw Error(QStringLiteral("invalid Base64 in the %1 field").arg(QLatin1String(name)));
    return *decoded;
}

} // namespace

Secret EnvEncryption::secretKey() const
{
    return crypto::sha256(m_passphrase.bytes());
}

Secret EnvEncryption::decrypt(QByteArrayView container) const
{
    const QList<QByteArray> pieces = container.toByteArray().trimmed().split('.');
    if (pieces.size() < 2)
        throw Error(QStringLiteral("the container has no nonce field"));
    const QByteArray ciphertext = decodeField(pieces.first(), "ciphertext");
    const QByteArray nonce = decodeField(pieces[1], "nonce");
    const QByteArray tag = decodeField(pieces.last(), "tag");
    if (nonce.size() != crypto::kGcmNonceSize)
        throw Error(QStringLiteral("the nonce must be 12 bytes, got %1").arg(nonce.size()));
    const Secret key = secretKey();
    Secret plain = crypto::aes256GcmDecrypt(key.bytes(), nonce, ciphertext, tag);
    if (!plain.bytes().isValidUtf8())
        throw Error(QStringLiteral("the decrypted configuration is not valid UTF-8"));
    return plain;
}

QByteArray EnvEncryption::encrypt(QByteArrayView plaintext) const
{
    const Secret key = secretKey();
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    const crypto::GcmSealed sealed = crypto::aes256GcmEncrypt(key.bytes(), nonce, plaintext);
    return sealed.ciphertext.toBase64() + '.' + nonce.toBase64() + '.' + sealed.tag.toBase64();
}

} // namespace lumivane
