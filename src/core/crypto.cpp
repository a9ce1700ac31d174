#include "core/crypto.h"

#include "core/error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace lumivane::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Mac = std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

const unsigned char *bytes(QByteArrayView v)
{
    // OpenSSL wants a non-null pointer even for empty input.
    static const unsigned char empty = 0;
    return v.isEmpty() ? &empty : reinterpret_cast<const unsigned char *>(v.data());
}

void check(int ok, const char *what)
{
    if (ok != 1)
        throw Error(QString::fromLatin1(what));
}

CipherCtx gcmContext(QByteArrayView key, QByteArrayView nonce, bool encrypt)
{
    if (key.size() != kAesKeySize)
        throw Error(QStringLiteral("AES-256-GCM key must be 32 bytes, got %1").arg(key.size()));
    if (nonce.isEmpty())
        throw Error(QStringLiteral("GCM nonce is empty"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw Error(QStringLiteral("cannot create cipher context"));
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    check(init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "cannot initialise AES-256-GCM");
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr),
          "unsupported GCM nonce length");
    check(init(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)), "cannot set AES-256-GCM key");
    return ctx;
}

} // namespace

Secret sha256(QByteArrayView data)
{
    Secret digest = Secret::ofSize(32);
    unsigned int length = 0;
    check(EVP_Digest(bytes(data), size_t(data.size()), digest.mutableData(), &length, EVP_sha256(), nullptr),
          "SHA-256 failed");
    return digest;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    // Looked up and set up once: the lookups take a lock and compare names,
    // which shows when a service checks a token on every request. Each call
    // copies the prepared context, so calls from several threads never share one.
    static const Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    static const MacCtx prepared = []() -> MacCtx {
        MacCtx ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, &EVP_MAC_CTX_free);
        char digestName[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
            OSSL_PARAM_construct_end(),
        };
        if (ctx && EVP_MAC_CTX_set_params(ctx.get(), params) != 1)
            ctx.reset();
        return ctx;
    }();
    if (!prepared)
        throw Error(QStringLiteral("HMAC-SHA256 is not available"));
    MacCtx ctx(EVP_MAC_CTX_dup(prepared.get()), &EVP_MAC_CTX_free);
    if (!ctx)
        throw Error(QStringLiteral("cannot create HMAC context"));
    check(EVP_MAC_init(ctx.get(), bytes(key), size_t(key.size()), nullptr), "cannot initialise HMAC-SHA256");
    check(EVP_MAC_update(ctx.get(), bytes(data), size_t(data.size())), "HMAC-SHA256 update failed");
    QByteArray out(32, '\0');
    size_t length = 0;
    check(EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, size_t(out.size())),
          "HMAC-SHA256 final failed");
    out.truncate(qsizetype(length));
    return out;
}

Secret aes256GcmDecrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag)
{
    if (tag.size() != kGcmTagSize)
        throw Error(QStringLiteral("GCM tag must be 16 bytes, got %1").arg(tag.size()));
    CipherCtx ctx = gcmContext(key, nonce, false);
    Secret plain = Secret::ofSize(size_t(ciphertext.size()));
    int length = 0;
    if (!ciphertext.isEmpty())
        check(EVP_DecryptUpdate(ctx.get(), plain.mutableData(), &length, bytes(ciphertext), int(ciphertext.size())),
              "AES-256-GCM decryption failed");
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, const_cast<unsigned char *>(bytes(tag))),
          "cannot set GCM tag");
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plain.mutableData() + length, &finalLength) != 1)
        throw Error(QStringLiteral("authentication failed (wrong pass phrase or damaged file)"));
    plain.truncate(size_t(length + finalLength));
    return plain;
}

GcmSealed aes256GcmEncrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext)
{
    CipherCtx ctx = gcmContext(key, nonce, true);
    GcmSealed sealed;
    sealed.ciphertext.resize(plaintext.size());
    int length = 0;
    if (!plaintext.isEmpty())
        check(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(sealed.ciphertext.data()), &length,
                                bytes(plaintext), int(plaintext.size())),
              "AES-256-GCM encryption failed");
    int finalLength = 0;
    unsigned char scratch[16];
    check(EVP_EncryptFinal_ex(ctx.get(), scratch, &finalLength), "AES-256-GCM encryption failed");
    sealed.tag.resize(kGcmTagSize);
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, sealed.tag.data()),
          "cannot read GCM tag");
    return sealed;
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    check(RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count), "random generator failed");
    return out;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

} // namespace lumivane::crypto
