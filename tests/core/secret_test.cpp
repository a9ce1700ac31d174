/*
 * Checks that wiping clears memory without touching shared data, that a Secret takes its bytes
 * from JSON text values, and that integers become decimal digits. The wipe tests control who
 * shares a buffer, because that decides whether it may be overwritten in place.
 */
#include "core/secret.h"
#include "core/secret_json.h"
#include "core/wipe.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace lumivane;

namespace {

TEST(Wipe, ZeroesTheBytesAndEmptiesTheObject)
{
    char buffer[] = "secret";
    // sizeof counts the terminating zero too, so 7 bytes are wiped and compared.
    wipe(buffer, sizeof buffer);
    EXPECT_EQ(QByteArrayView(buffer, sizeof buffer), QByteArray(sizeof buffer, '\0'));

    QByteArray bytes("secret");
    wipe(bytes);
    EXPECT_TRUE(bytes.isEmpty());
    QString text = QStringLiteral("secret");
    // QStringLiteral refers to read-only data; detach() gives the string a writable copy of its
    // own.
    text.detach();
    wipe(text);
    EXPECT_TRUE(text.isEmpty());
}

// A shared object cannot be wiped in place; the other holder must keep its bytes.
TEST(Wipe, LeavesSharedCopiesAlone)
{
    QByteArray bytes("shared");
    bytes.detach();
    const QByteArray other = bytes;
    wipe(bytes);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(other, "shared");

    QString text = QStringLiteral("shared");
    const QString literal = text; // still the read-only literal data
    wipe(text);
    EXPECT_EQ(literal, QStringLiteral("shared"));
}

TEST(SecretFromJson, TakesTheUtf8OfTextValuesOnly)
{
    // The raw string leaves the escapes to the JSON parser, which makes a real line break and an e
    // with an acute accent of them.
    const QJsonObject object = QJsonDocument::fromJson(
        R"({"plain":"pp-1","padded":"  sk \n","umlaut":"caf\u00e9","empty":"","number":5,"null":null})").object();
    struct Case {
        const char *member;
        Trim trim;
        const char *expected;
    } cases[] = {
        {"plain", Trim::Keep, "pp-1"},
        {"padded", Trim::Keep, "  sk \n"},
        {"padded", Trim::WhiteSpace, "sk"},
        {"umlaut", Trim::WhiteSpace, "caf\xc3\xa9"},
        {"empty", Trim::Keep, ""},
        {"number", Trim::Keep, ""},
        {"null", Trim::Keep, ""},
        {"absent", Trim::Keep, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(secretFromJson(object.value(QLatin1String(c.member)), c.trim).view(), c.expected) << c.member;
}

TEST(Secret, DecimalDigits)
{
    // The smallest value has no positive counterpart in 64 bits, so its digits cannot come from
    // simply negating it.
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0"},
        {4815162342, "4815162342"},
        {-7, "-7"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto &[value, digits] : cases)
        EXPECT_EQ(Secret::decimal(value).view(), digits);
}

} // namespace
