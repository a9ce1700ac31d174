#include "config/env_encryption.h"
#include "config/env_loader.h"
#include "core/error.h"

#include "test_vectors.h"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

Secret secret(const QString &s)
{
    return Secret(s.toUtf8());
}

TEST(EnvEncryption, IndependentVectorsDecryptExactlyOrFail)
{
    const QJsonArray cases = loadTestVectors().value(QStringLiteral("containers")).toArray();
    ASSERT_GE(cases.size(), 10);
    for (const auto &item : cases) {
        const QJsonObject c = item.toObject();
        const QString name = c.value(QStringLiteral("name")).toString();
        const EnvStringLoader loader(c.value(QStringLiteral("container")).toString().toUtf8());
        const Secret passphrase = secret(c.value(QStringLiteral("passphrase")).toString());
        if (c.value(QStringLiteral("ok")).toBool()) {
            const Secret plain = loader.data(passphrase);
            EXPECT_EQ(QString::fromUtf8(plain.bytes()), c.value(QStringLiteral("plaintext")).toString()) << name.toStdString();
        } else {
            EXPECT_THROW(loader.data(passphrase), Error) << name.toStdString();
        }
    }
}

TEST(EnvEncryption, KeyIsSha256OfThePassphrase)
{
    EXPECT_EQ(EnvEncryption(secret(QStringLiteral("abc"))).secretKey().bytes().toByteArray().toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(EnvEncryption, WhiteSpaceAroundTheContainerOnlyIsTolerated)
{
    const EnvEncryption enc(secret(QStringLiteral("pass")));
    const QByteArray container = enc.encrypt("A=1\n");
    EXPECT_EQ(enc.decrypt(container + "\n").view(), "A=1\n");
    EXPECT_EQ(enc.decrypt("  " + container + "\r\n").view(), "A=1\n");

    QByteArray inside = container;
    inside.insert(inside.indexOf('.') + 1, '\n');
    EXPECT_THROW(enc.decrypt(inside), Error);
}

TEST(EnvEncryption, ErrorsNameTheProblemWithoutSecrets)
{
    const EnvEncryption enc(secret(QStringLiteral("correct horse")));
    const QByteArray good = enc.encrypt("A_P_K=4815162342\n");
    const QList<QByteArray> pieces = good.split('.');
    struct Case {
        QByteArray container;
        const char *expected;
    } cases[] = {
        {"onlyone", "no nonce field"},
        {"@@@@." + pieces[1] + "." + pieces[2], "invalid Base64 in the ciphertext field"},
        {pieces[0] + ".AAAA." + pieces[2], "nonce must be 12 bytes"},
        {pieces[0] + "." + pieces[1] + ".AAAA", "tag must be 16 bytes"},
    };
    for (const auto &c : cases) {
        try {
            enc.decrypt(c.container);
            ADD_FAILURE() << c.expected;
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.expected))) << e.message().toStdString();
        }
    }
    try {
        EnvEncryption(secret(QStringLiteral("wrong"))).decrypt(good);
        ADD_FAILURE() << "wrong pass phrase accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Exception: authentication failed (wrong pass phrase or damaged file)"));
        EXPECT_FALSE(e.message().contains(QLatin1String("4815162342")));
    }
}

// Decryption accepts only well-formed UTF-8: every case is sealed, then opened.
TEST(EnvEncryption, PlaintextMustBeStrictUtf8)
{
    const EnvEncryption enc(secret(QStringLiteral("pass")));
    struct Case {
        QByteArray plain;
        bool valid;
        const char *why;
    } cases[] = {
        {"plain", true, "ASCII"},
        {"Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x92\xa1", true, "two- and four-byte forms"},
        {"\xef\xbb\xbf" "bom kept", true, "byte order mark"},
        {"\xc3", false, "truncated"},
        {"\xc0\xaf", false, "overlong"},
        {"\xe0\x80\xaf", false, "overlong, 3 bytes"},
        {"\xed\xa0\x80", false, "surrogate"},
        {"\xf4\x90\x80\x80", false, "past U+10FFFF"},
        {"\xff", false, "never a UTF-8 byte"},
    };
    for (const auto &c : cases) {
        const QByteArray container = enc.encrypt(c.plain);
        if (c.valid) {
            EXPECT_EQ(enc.decrypt(container).bytes(), c.plain) << c.why;
            continue;
        }
        try {
            enc.decrypt(container);
            ADD_FAILURE() << c.why;
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("the decrypted configuration is not valid UTF-8")) << c.why;
        }
    }
}

} // namespace
