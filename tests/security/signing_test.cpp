#include "core/diagnostic_log.h"
#include "core/error.h"
#include "security/url_signer.h"

#include "test_vectors.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

// Each test signs with its own signer: no process-wide key or clock is touched.
class Signing : public testing::Test {
protected:
    std::int64_t m_now = 1765800000000;
    UrlSigner m_signer{Secret(std::string_view("4815162342srv-part")), [this] { return m_now; }};
    QStringList m_lines;
    DiagnosticLog::Capture m_capture{[this](const QString &line) { m_lines << line; }};
};

TEST_F(Signing, TokensMatchIndependentVectors)
{
    const QJsonArray cases = loadTestVectors().value(QStringLiteral("tokens")).toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const auto &item : cases) {
        const QJsonObject c = item.toObject();
        const UrlSigner signer(Secret(c.value(QStringLiteral("sessionKey")).toString().toUtf8()));
        EXPECT_EQ(signer.generateHmac(c.value(QStringLiteral("timestamp")).toString()),
                  c.value(QStringLiteral("token")).toString());
    }
}

TEST_F(Signing, SignedAddressCarriesEncodedTokenAndTimestamp)
{
    const QString signedUrl = m_signer.generateSecureUrl(QStringLiteral("https://svc.example/p"));
    static const QRegularExpression form(
        QStringLiteral("\\Ahttps://svc\\.example/p\\?token=([A-Za-z0-9%]+)&timestamp=1765800000000\\z"));
    const auto match = form.match(signedUrl);
    ASSERT_TRUE(match.hasMatch()) << signedUrl.toStdString();
    const QString encoded = match.captured(1);
    EXPECT_TRUE(encoded.endsWith(QLatin1String("%3D")));
    const QString token = QUrl::fromPercentEncoding(encoded.toLatin1());
    EXPECT_EQ(token.size(), 44);
    EXPECT_TRUE(token.endsWith(QLatin1Char('=')) && !token.endsWith(QLatin1String("==")));
    EXPECT_EQ(token, m_signer.generateHmac(QStringLiteral("1765800000000")));
    EXPECT_EQ(m_lines, QStringList{QStringLiteral("Encoded URL: ") + signedUrl});
}

TEST_F(Signing, EncodingUsesUpperCaseHexForBase64Specials)
{
    // The fixture's key and time give a token holding "+", "/" and "=".
    const QString signedUrl = m_signer.generateSecureUrl(QStringLiteral("https://svc.example/p"));
    EXPECT_TRUE(signedUrl.contains(QLatin1String("%2B")) && signedUrl.contains(QLatin1String("%2F")))
        << signedUrl.toStdString();
    const qsizetype from = signedUrl.indexOf(QLatin1String("token=")) + 6;
    const QString encoded = signedUrl.mid(from, signedUrl.indexOf(QLatin1String("&timestamp=")) - from);
    EXPECT_EQ(encoded, QStringLiteral("2QVk2G%2B0ZKGq4kgZylMwCO%2FMxlNDr1Y584pwYHVdlQU%3D"));
}

TEST_F(Signing, SeparatorAndCutting)
{
    struct Case {
        const char *address;
        const char *signedPrefix;
    } cases[] = {
        {"https://svc.example/p", "https://svc.example/p?token="},
        {"https://svc.example/p?x=1", "https://svc.example/p?x=1&token="},
        {"https://svc.example/p?", "https://svc.example/p?&token="},
        {"https://svc.example/p?a=1&", "https://svc.example/p?a=1&&token="},
        {"null", "null?token="},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(m_signer.generateSecureUrl(QString::fromUtf8(c.address)).startsWith(QLatin1String(c.signedPrefix)))
            << c.address;

    // A fragment stays last, so the signature lands in the query the service receives.
    const QString suffix = QStringLiteral("token=2QVk2G%2B0ZKGq4kgZylMwCO%2FMxlNDr1Y584pwYHVdlQU%3D&timestamp=1765800000000");
    EXPECT_EQ(m_signer.generateSecureUrl(QStringLiteral("https://svc.example/p#top")),
              QStringLiteral("https://svc.example/p?") + suffix + QStringLiteral("#top"));
    EXPECT_EQ(m_signer.generateSecureUrl(QStringLiteral("https://svc.example/p?x=1#a?b")),
              QStringLiteral("https://svc.example/p?x=1&") + suffix + QStringLiteral("#a?b"));

}

// Cutting removes the items named exactly "token" and "timestamp" and nothing else.
TEST_F(Signing, CuttingRemovesOnlyTheOldSignature)
{
    const struct {
        const char *address;
        const char *base;
        bool logged; // "extractBase Url" when there was nothing to cut
    } cases[] = {
        {"https://svc.example/p?token=abc&timestamp=1", "https://svc.example/p", false},
        {"https://svc.example/p?a=1&token=abc", "https://svc.example/p?a=1", false},
        {"https://svc.example/p?timestamp=1&a=1", "https://svc.example/p?a=1", false},
        {"https://svc.example/p?csrftoken=abc&page=2", "https://svc.example/p?csrftoken=abc&page=2", true},
        {"https://svc.example/p?mytoken=1&token=2&x=3", "https://svc.example/p?mytoken=1&x=3", false},
        {"https://svc.example/p?a=%20b&tok%65n=x#frag", "https://svc.example/p?a=%20b#frag", false},
        {"https://svc.example/p?token=1#token=2", "https://svc.example/p#token=2", false},
        {"https://svc.example/p?x=1", "https://svc.example/p?x=1", true},
        {"https://token=x@svc.example/p", "https://token=x@svc.example/p", true},
    };
    for (const auto &c : cases) {
        m_lines.clear();
        const QString address = QString::fromUtf8(c.address);
        EXPECT_EQ(extractBaseUrlBeforeToken(address), QString::fromUtf8(c.base)) << c.address;
        EXPECT_EQ(m_lines, c.logged ? QStringList{QStringLiteral("extractBase Url ") + address} : QStringList{}) << c.address;
    }
}

TEST_F(Signing, SameMillisecondGivesSameSignature)
{
    EXPECT_EQ(m_signer.generateSecureUrl(QStringLiteral("https://svc.example/")),
              m_signer.generateSecureUrl(QStringLiteral("https://svc.example/")));
    m_now += 1;
    const QString later = m_signer.generateSecureUrl(QStringLiteral("https://svc.example/"));
    EXPECT_TRUE(later.endsWith(QLatin1String("&timestamp=1765800000001")));
}

TEST_F(Signing, NegativeClockReading)
{
    m_now = -1;
    EXPECT_TRUE(m_signer.generateSecureUrl(QStringLiteral("https://svc.example/")).endsWith(QLatin1String("&timestamp=-1")));
}

TEST_F(Signing, MissingSessionKeyRaisesAndLogsNothing)
{
    const UrlSigner keyless;
    m_lines.clear();
    try {
        keyless.generateSecureUrl(QStringLiteral("https://svc.example/p"));
        ADD_FAILURE() << "signed without a key";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Session key is not initialized."));
    }
    EXPECT_THROW(keyless.generateHmac(QStringLiteral("1")), Error);
    EXPECT_TRUE(m_lines.isEmpty());
}

} // namespace
