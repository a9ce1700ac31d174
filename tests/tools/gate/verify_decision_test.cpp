// The check behind /verify, without HTTP: address parsing, the token and its
// window, and the rule for login and logout addresses.

#include "gate/original_request.h"
#include "gate/verify_decision.h"
#include "refservice/token_verifier.h"

#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::gate;

namespace {

// Known answer computed outside this code base (Python hmac + base64), shared
// with the reference service's tests.
const QByteArray kSessionKey = "271828" + QString::fromUtf8("sk-cl\u00e9-7f3a").toUtf8();
constexpr qint64 kStamp = 1700000000008;
const QByteArray kSigned = "token=MOC%2BvvNB92tvaofdu5luqdHV1KWmgDZjLaRNVw0XICU%3D&timestamp=1700000000008";
const QByteArray kOtherKey = "token=IiVnhBEYJKGd2NnZ5hQxMJsMFUZHDK%2Fru1xQBVGpdvI%3D&timestamp=1700000000008";
constexpr qint64 kWindow = 300'000;

TEST(OriginalUri, SplitsPathAndDecodesTheQuery)
{
    struct Case {
        const char *uri;
        const char *path;
        QList<refservice::QueryItem> query;
    };
    const Case cases[] = {
        {"/", "/", {}},
        {"/home?a=1&b=x%2By+z", "/home", {{"a", "1"}, {"b", "x+y z"}}},
        {"/p%20q?&&flag&e=", "/p%20q", {{"flag", ""}, {"e", ""}}},
        {"/p?k=%zz%4", "/p", {{"k", "%zz%4"}}},      // broken escapes stay as they are
        {"/p?a=1#frag?b=2", "/p", {{"a", "1"}}},     // the fragment is not sent by clients
        {"https://svc.example:8443/p/q?x=%3D", "/p/q", {{"x", "="}}},
        {"/p?n%61me=v", "/p", {{"name", "v"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        const auto parsed = parseOriginalUri(c.uri);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->path, QByteArray(c.path));
        EXPECT_EQ(parsed->query, c.query);
    }
    for (const char *bad : {"", "home", "?token=x", "http://svc.example", "https://svc.example?x=/y",
                            "/p\nX-Injected: 1", "/p?\x7f"})
        EXPECT_FALSE(parseOriginalUri(bad)) << bad;
}

TEST(VerifyDecision, Table)
{
    struct Case {
        const char *name;
        QByteArray uri;
        qint64 now;
        const char *code;
        bool allowed;
    };
    const Case cases[] = {
        {"fresh signature", "/home?" + kSigned, kStamp + 1000, "accepted", true},
        {"signature after other parameters", "/home?a=1&" + kSigned, kStamp, "accepted", true},
        {"oldest edge of the window", "/home?" + kSigned, kStamp + kWindow, "accepted", true},
        {"newest edge of the window", "/home?" + kSigned, kStamp - kWindow, "accepted", true},
        {"one millisecond too old", "/home?" + kSigned, kStamp + kWindow + 1, "timestamp_outside_window", false},
        {"one millisecond too new", "/home?" + kSigned, kStamp - kWindow - 1, "timestamp_outside_window", false},
        {"no signature", "/home", kStamp, "missing_token", false},
        {"token without timestamp", "/home?token=abc", kStamp, "missing_timestamp", false},
        {"signature for another key", "/home?" + kOtherKey, kStamp, "token_mismatch", false},
        {"tampered token", "/home?token=NOC%2BvvNB92tvaofdu5luqdHV1KWmgDZjLaRNVw0XICU%3D&timestamp=1700000000008", kStamp,
         "token_mismatch", false},
        {"another timestamp under the token", "/home?token=MOC%2BvvNB92tvaofdu5luqdHV1KWmgDZjLaRNVw0XICU%3D&timestamp=1700000000009",
         kStamp, "token_mismatch", false},
        {"plus sign not encoded", "/home?token=MOC+vvNB92tvaofdu5luqdHV1KWmgDZjLaRNVw0XICU%3D&timestamp=1700000000008", kStamp,
         "token_not_base64", false},
        {"token twice", "/home?" + kSigned + "&token=x", kStamp, "repeated_parameter", false},
        {"timestamp with a sign", "/home?token=x&timestamp=%2B1700000000008", kStamp, "timestamp_not_a_number", false},
        {"login", "/login?action=login", kStamp, "unsigned_action", true},
        {"logout with an old signature", "/out?action=logout&" + kSigned, kStamp + 10 * kWindow, "unsigned_action", true},
        {"action encoded", "/out?%61ction=logou%74", kStamp, "unsigned_action", true},
        {"other action", "/x?action=delete", kStamp, "missing_token", false},
        {"action inside another value", "/admin?x=%26action%3Dlogin", kStamp, "missing_token", false},
        {"action only almost login", "/x?action=login2", kStamp, "missing_token", false},
        {"action given twice", "/x?action=login&action=delete", kStamp, "missing_token", false},
        {"no address", "", kStamp, "no_address", false},
        {"not a path", "home?" + kSigned, kStamp, "bad_address", false},
    };
    const VerifyPolicy policy;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VerifyOutcome outcome = decideVerify(c.uri, policy, kSessionKey, c.now);
        EXPECT_EQ(outcome.allowed, c.allowed) << outcome.reason.toStdString();
        EXPECT_STREQ(outcome.code, c.code) << outcome.reason.toStdString();
        EXPECT_EQ(outcome.reason.isEmpty(), c.allowed);
        EXPECT_FALSE(outcome.reason.contains(QStringLiteral("MOC"))) << "a reason must not echo the token";
    }
}

TEST(VerifyDecision, UnsignedActionsAreConfigurable)
{
    VerifyPolicy strict;
    strict.unsignedActions.clear();
    EXPECT_STREQ(decideVerify("/login?action=login", strict, kSessionKey, kStamp).code, "missing_token");
    EXPECT_TRUE(decideVerify("/login?action=login&" + kSigned, strict, kSessionKey, kStamp).allowed);

    VerifyPolicy loginOnly;
    loginOnly.unsignedActions = {"login"};
    EXPECT_TRUE(decideVerify("/login?action=login", loginOnly, kSessionKey, kStamp).allowed);
    EXPECT_FALSE(decideVerify("/out?action=logout", loginOnly, kSessionKey, kStamp).allowed);
}

TEST(VerifyDecision, WindowFollowsThePolicy)
{
    VerifyPolicy shortWindow;
    shortWindow.maxAgeMs = 60'000;
    EXPECT_TRUE(decideVerify("/h?" + kSigned, shortWindow, kSessionKey, kStamp + 60'000).allowed);
    EXPECT_FALSE(decideVerify("/h?" + kSigned, shortWindow, kSessionKey, kStamp + 60'001).allowed);
}

} // namespace
