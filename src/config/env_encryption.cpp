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

int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const int length = sequenceLength(p[i]);
        if (length == 0 || i + length > n)
            return false;
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((p[i] == 0xE0 && p[i + 1] < 0xA0) || (p[i] == 0xED && p[i + 1] > 0x9F)
            || (p[i] == 0xF0 && p[i + 1] < 0x90) || (p[i] == 0xF4 && p[i + 1] > 0x8F))
            return false;
        i += length;
    }
    return true;
}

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
    if (!isValidUtf8(plain.bytes()))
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
