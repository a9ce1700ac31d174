#include "core/crypto.h"
#include "core/error.h"

#include <gtest/gtest.h>

using namespace lumivane;

TEST(Crypto, Sha256KnownAnswer)
{
    EXPECT_EQ(crypto::sha256("abc").bytes().toByteArray().toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, HmacSha256Rfc4231)
{
    // RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
    EXPECT_EQ(crypto::hmacSha256(QByteArray(20, '\x0b'), "Hi There").toHex(),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(crypto::hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(crypto::hmacSha256(QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")
                  .toHex(),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, GcmRoundTripAndTamperDetection)
{
    const QByteArray key(32, 'k');
    const QByteArray nonce(12, 'n');
    const auto sealed = crypto::aes256GcmEncrypt(key, nonce, "attack at dawn");
    EXPECT_EQ(sealed.ciphertext.size(), 14);
    EXPECT_EQ(crypto::aes256GcmDecrypt(key, nonce, sealed.ciphertext, sealed.tag).view(), "attack at dawn");

    QByteArray flipped = sealed.ciphertext;
    flipped[0] = char(flipped[0] ^ 1);
    EXPECT_THROW(crypto::aes256GcmDecrypt(key, nonce, flipped, sealed.tag), Error);
    EXPECT_THROW(crypto::aes256GcmDecrypt(QByteArray(31, 'k'), nonce, sealed.ciphertext, sealed.tag), Error);
    EXPECT_THROW(crypto::aes256GcmDecrypt(key, nonce, sealed.ciphertext, sealed.tag.left(12)), Error);
}

TEST(Crypto, ConstantTimeEquals)
{
    EXPECT_TRUE(crypto::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "abcd"));
    EXPECT_TRUE(crypto::constantTimeEquals("", ""));
}
