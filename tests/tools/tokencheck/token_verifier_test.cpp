/*
 * Checks how a session key is put together, how a token is computed from it, and how verifyToken
 * judges a query against a clock and a time window. Fixed tokens serve as the reference, so the
 * first tests pin key and token before the table relies on them. The table then gives each refusal
 * its expected reason, and the last test looks at what those reasons must leave out.
 */
#include "tokencheck/token_verifier.h"

#include <gtest/gtest.h>

#include <QString>

using namespace lumivane;
using namespace lumivane::tokencheck;

namespace {

// Known answers computed outside this code base (Python hmac + base64), so a
// fault shared by signer and verifier (swapped key and data, URL-safe
// alphabet, missing padding) cannot pass unnoticed.
const QByteArray kAppKeyPart = "271828";
const QByteArray kServerKeyPart = QString::fromUtf8("sk-cl\u00e9-7f3a").toUtf8();
// The same number twice: the window check needs it as a number, while the token covers its text.
// Change both together, and the tokens made for it.
constexpr qint64 kStamp = 1700000000008;
const QByteArray kStampText = "1700000000008";
// 44 characters, the padded Base64 of 32 bytes. Its plus sign matters: rows below replace it with
// '-', a space or %2B, and without one they would present a valid token.
const QByteArray kToken = "MOC+vvNB92tvaofdu5luqdHV1KWmgDZjLaRNVw0XICU=";
const QByteArray kTokenOtherAppKey = "IiLphBWTEFVl3XdI5dHlUUnMBASFSW/tf5aGFSItfcP=";  // app key part 271829
const QByteArray kTokenUntrimmedKey = "YeQVmNUhT/J34tEy83pLuvGvlZU7XPv2I476st6LYb4="; // sk "sk-cle-7f3a"
const QByteArray kTokenOtherStamp = "lR4wPb3rsXq/mz9tq/TF9AfnpJ2gLYnErbQw1IDvY2c=";  // for 1700000000001
// Milliseconds, so five minutes, counted both ways from the current time.
constexpr qint64 kWindow = 300'000;

Secret sessionKey()
{
    return sessionKeyFor(kAppKeyPart, kServerKeyPart);
}

TEST(SessionKey, IsAppKeyPartFollowedByTrimmedServerKeyPart)
{
    const QByteArray expected = kAppKeyPart + kServerKeyPart;
    // Each variant must give the same key, 271828 followed by the bare server part. The last one
    // needs decoded text to trim: U+00A0 and U+2003 are several bytes each in UTF-8, which
    // trimming ASCII white space would leave in place.
    const QByteArray variants[] = {
        kServerKeyPart,
        " " + kServerKeyPart + "\r\n",
        "\t" + kServerKeyPart,
        QString::fromUtf8("\u00a0" + kServerKeyPart + "\u2003").toUtf8(), // Unicode spaces, as QString trims
    };
    for (const QByteArray &sk : variants)
        EXPECT_EQ(sessionKeyFor(kAppKeyPart, sk).bytes(), expected) << sk.toStdString();
    // Inner white space belongs to the key.
    EXPECT_EQ(sessionKeyFor("1", "a b").bytes(), QByteArrayView("1a b"));
}

TEST(ExpectedToken, MatchesKnownAnswer)
{
    EXPECT_EQ(expectedToken(sessionKey().bytes(), kStampText), kToken);
}

// One query as the verifier receives it, with the time it is checked at in milliseconds. The
// reason is a fragment to look for, not the full message.
struct Case {
    const char *name;
    QList<QueryItem> query;
    qint64 now;
    const char *reason; // nullptr: accepted
};

TEST(VerifyToken, Table)
{
    // 1699999700008 and 1700000300008, the two edges of the window around kStamp. The first serves
    // as a differing second timestamp; the second is signed afresh and must still pass.
    const QByteArray past = QByteArray::number(kStamp - kWindow);
    const QByteArray future = QByteArray::number(kStamp + kWindow);
    // The window includes both ends: with the stamp at 1700000000008, a clock at 1700000300008
    // accepts and one at 1700000300009 refuses. Some rows also fix which reason wins when several
    // apply: no parameters at all reports the token, and a timestamp in seconds reports the window
    // although its token would not match either. A number too large for qint64 counts as outside
    // the window, not as malformed.
    const QList<Case> cases = {
        {"valid", {{"token", kToken}, {"timestamp", kStampText}}, kStamp, nullptr},
        {"valid among other parameters",
         {{"page", "2"}, {"timestamp", kStampText}, {"action", "view"}, {"token", kToken}}, kStamp + 1234, nullptr},
        {"oldest accepted", {{"token", kToken}, {"timestamp", kStampText}}, kStamp + kWindow, nullptr},
        {"newest accepted (client clock ahead)", {{"token", kToken}, {"timestamp", kStampText}}, kStamp - kWindow,
         nullptr},
        {"1 ms too old", {{"token", kToken}, {"timestamp", kStampText}}, kStamp + kWindow + 1,
         "timestamp outside the accepted window"},
        {"1 ms too new", {{"token", kToken}, {"timestamp", kStampText}}, kStamp - kWindow - 1,
         "timestamp outside the accepted window"},
        {"huge timestamp", {{"token", kToken}, {"timestamp", "99999999999999999999999"}}, kStamp,
         "timestamp outside the accepted window"},
        {"token from another app key part", {{"token", kTokenOtherAppKey}, {"timestamp", kStampText}}, kStamp,
         "token does not match"},
        {"token from an untrimmed or altered server key part",
         {{"token", kTokenUntrimmedKey}, {"timestamp", kStampText}}, kStamp, "token does not match"},
        {"token for another timestamp", {{"token", kTokenOtherStamp}, {"timestamp", kStampText}}, kStamp,
         "token does not match"},
        {"token of the right length but wrong", {{"token", QByteArray(43, 'A') + "="}, {"timestamp", kStampText}},
         kStamp, "token does not match"},
        {"token without padding", {{"token", kToken.chopped(1)}, {"timestamp", kStampText}}, kStamp,
         "token is not Base64"},
        {"token in URL-safe alphabet", {{"token", QByteArray(kToken).replace('+', '-')}, {"timestamp", kStampText}},
         kStamp, "token is not Base64"},
        {"plus decoded as space", {{"token", QByteArray(kToken).replace('+', ' ')}, {"timestamp", kStampText}},
         kStamp, "arrives as a space"},
        // The verifier takes decoded values; decoding is the HTTP stack's job.
        {"still percent-encoded", {{"token", QByteArray(kToken).replace("+", "%2B")}, {"timestamp", kStampText}},
         kStamp, "token is not Base64"},
        {"missing token", {{"timestamp", kStampText}}, kStamp, "missing token"},
        {"empty token", {{"token", ""}, {"timestamp", kStampText}}, kStamp, "missing token"},
        {"missing both", {}, kStamp, "missing token"},
        {"missing timestamp", {{"token", kToken}}, kStamp, "missing timestamp"},
        {"token twice", {{"token", kToken}, {"timestamp", kStampText}, {"token", kToken}}, kStamp,
         "token given more than once"},
        {"timestamp twice", {{"token", kToken}, {"timestamp", kStampText}, {"timestamp", past}}, kStamp,
         "timestamp given more than once"},
        {"names are case-sensitive", {{"Token", kToken}, {"timestamp", kStampText}}, kStamp, "missing token"},
        {"timestamp in seconds", {{"token", kToken}, {"timestamp", "1700000000"}}, kStamp,
         "timestamp outside the accepted window"},
        {"timestamp with letters", {{"token", kToken}, {"timestamp", "17000000000x8"}}, kStamp,
         "timestamp not a number"},
        {"negative timestamp", {{"token", kToken}, {"timestamp", "-1700000000008"}}, kStamp,
         "timestamp not a number"},
        {"signed timestamp", {{"token", kToken}, {"timestamp", "+" + kStampText}}, kStamp, "timestamp not a number"},
        {"timestamp with space", {{"token", kToken}, {"timestamp", " " + kStampText}}, kStamp,
         "timestamp not a number"},
        {"decimal timestamp", {{"token", kToken}, {"timestamp", kStampText + ".0"}}, kStamp,
         "timestamp not a number"},
        // The MAC covers the exact text, so another spelling of the same number fails.
        {"leading zero", {{"token", kToken}, {"timestamp", "0" + kStampText}}, kStamp, "token does not match"},
        {"signed for the window edge", {{"token", expectedToken(sessionKey().bytes(), future)}, {"timestamp", future}},
         kStamp, nullptr},
    };
    const Secret key = sessionKey();
    for (const Case &c : cases) {
        const TokenCheck check = verifyToken(c.query, key.bytes(), c.now, kWindow);
        if (!c.reason) {
            EXPECT_TRUE(check.ok) << c.name << ": " << check.reason.toStdString();
            EXPECT_TRUE(check.reason.isEmpty()) << c.name;
        } else {
            EXPECT_FALSE(check.ok) << c.name;
            EXPECT_TRUE(check.reason.contains(QLatin1String(c.reason))) << c.name << ": " << check.reason.toStdString();
        }
    }
}

TEST(VerifyToken, ReasonNeverContainsTheTokenOrKey)
{
    // Three ways to fail: by mismatch, by broken Base64 and by a malformed timestamp.
    const QList<QList<QueryItem>> queries = {
        {{"token", kTokenOtherAppKey}, {"timestamp", kStampText}},
        {{"token", kToken.chopped(1)}, {"timestamp", kStampText}},
        {{"token", kToken}, {"timestamp", "x"}},
    };
    const Secret key = sessionKey();
    for (const auto &query : queries) {
        const QString reason = verifyToken(query, key.bytes(), kStamp, kWindow).reason;
        // An empty reason would pass the searches below without proving anything.
        EXPECT_FALSE(reason.isEmpty());
        // Eight characters are enough to notice a message that quotes only the start of a token.
        EXPECT_FALSE(reason.contains(QLatin1String(kToken.left(8))));
        EXPECT_FALSE(reason.contains(QLatin1String(kTokenOtherAppKey.left(8))));
        EXPECT_FALSE(reason.contains(QString::fromUtf8(kServerKeyPart)));
    }
}

} // namespace
