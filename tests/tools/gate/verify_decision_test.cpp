// The check behind /verify, without HTTP: address parsing, the token and its
// window, and the pages that open unsigned.

#include "gate/original_request.h"
#include "gate/verify_decision.h"
#include "tokencheck/token_verifier.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumivane;
using namespace lumivane::gate;

namespace {

// Known answer computed outside this code base (Python hmac + base64), shared
// with the reference service's tests.
const QByteArray kSessionKey = "271828" + QString::fromUtf8("sk-cl\u00e9-7f3a").toUtf8();
// The same number is spelled out inside the signed queries below, so changing it here alone breaks
// the rows that expect acceptance. Rows set the clock as an offset from it, which keeps the edge
// cases independent of real time.
constexpr qint64 kStamp = 1700000000008;
// Written as it travels in an address: %2B and %3D must decode to plus and equals before the token
// can be read as base64. The token belongs to this exact timestamp, so the two can only be
// replaced together.
const QByteArray kSigned = "token=MOC%2BvvNB92tvaofdu5luqdHV1KWmgDZjLaRNVw0XICU%3D&timestamp=1700000000008";
// Well-formed base64 with a timestamp inside the window, so the row using it gets past the format
// and time checks and fails only at the comparison.
const QByteArray kOtherKey = "token=IiVnhBEYJKGd2NnZ5hQxMJsMFUZHDK%2Fru1xQBVGpdvI%3D&timestamp=1700000000008";
// Milliseconds, five minutes. The policy from withLoginPages leaves its age limit alone, so this
// has to equal the default in VerifyPolicy or the edge rows fail.
constexpr qint64 kWindow = 300'000;
// How far a timestamp may lie ahead of the gate's clock, in milliseconds. Like kWindow, it mirrors
// a default of VerifyPolicy that the rows depend on.
constexpr qint64 kSkew = 5'000;

// Two listed pages, each tied to its own action, so rows can also try the action of one page on
// the other. The empty last field names no methods, which leaves the built-in choice; the window
// and skew stay at their defaults.
VerifyPolicy withLoginPages()
{
    VerifyPolicy policy;
    policy.unsignedPages = {{"/login", "login", {}}, {"/account/logout", "logout", {}}};
    return policy;
}

struct UriCase {
    const char *name;
    const char *uri;
    const char *path;
    // Expected items after decoding, in the order of the address; the comparison is on the whole
    // list, so order and repeats count.
    QList<tokencheck::QueryItem> query;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of UriCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const UriCase &c, std::ostream *out)
{
    *out << c.uri;
}

class OriginalUri : public testing::TestWithParam<UriCase> {};

// The path and the query are treated differently: the path is expected byte for byte as sent,
// while names and values in the query are decoded.
TEST_P(OriginalUri, SplitsPathAndDecodesTheQuery)
{
    const UriCase &c = GetParam();
    const auto parsed = parseOriginalUri(c.uri);
    // Must be an ASSERT: the next lines dereference the result, which holds nothing when the
    // address is refused.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, QByteArray(c.path));
    EXPECT_EQ(parsed->query, c.query);
}

// In "b=x%2By+z" the escape becomes a plus and the bare plus becomes a space, giving "x+y z".
// Empty items between ampersands vanish, but "flag" and "e=" both stay with an empty value. In an
// absolute address the scheme, host and port are dropped and only "/p/q" is left as the path.
const UriCase kUriRows[] = {
    {"root", "/", "/", {}},
    {"query decoded", "/home?a=1&b=x%2By+z", "/home", {{"a", "1"}, {"b", "x+y z"}}},
    {"empty items and values", "/p%20q?&&flag&e=", "/p%20q", {{"flag", ""}, {"e", ""}}},
    {"broken escapes stay as they are", "/p?k=%zz%4", "/p", {{"k", "%zz%4"}}},
    {"absolute address", "https://svc.example:8443/p/q?x=%3D", "/p/q", {{"x", "="}}},
    {"name decoded", "/p?n%61me=v", "/p", {{"name", "v"}}},
};
INSTANTIATE_TEST_SUITE_P(Rows, OriginalUri, testing::ValuesIn(kUriRows), RowName());

// Clients never send a fragment: the gate and the backend could each read
// another part of such an address.
TEST(OriginalUriRefused, NotAPathOrWithAFragment)
{
    // Besides plain non-paths, the list has an address whose only slash after the host sits in the
    // query, which must not be taken for the start of a path. The newline and the 0x7f byte stand
    // for control characters, refused in the path and in the query alike.
    for (const char *bad : {"", "home", "?token=x", "http://svc.example", "https://svc.example?x=/y",
                            "/p\nX-Injected: 1", "/p?\x7f", "/p?a=1#frag?b=2", "/admin?action=login#&action=view"})
        EXPECT_FALSE(parseOriginalUri(bad)) << bad;
}

// The clock is part of the row, so both ends of the window can be hit to the millisecond.
struct DecisionCase {
    const char *name;
    QByteArray uri;
    qint64 now;
    const char *code;
    bool allowed;
};

void PrintTo(const DecisionCase &c, std::ostream *out)
{
    *out << c.name;
}

// Holds no state; it ties the row type to one test body that three tables share.
class VerifyDecision : public testing::TestWithParam<DecisionCase> {};

// The method is left out of the call, so these rows run with the default of decideVerify; methods
// have their own test, ExemptMethod.
TEST_P(VerifyDecision, DecidesAsTheRowSays)
{
    const DecisionCase &c = GetParam();
    const VerifyOutcome outcome = decideVerify(c.uri, withLoginPages(), kSessionKey, c.now);
    EXPECT_EQ(outcome.allowed, c.allowed) << outcome.reason.toStdString();
    EXPECT_STREQ(outcome.code, c.code) << outcome.reason.toStdString();
    // A reason is present exactly when the request is refused, whichever row is run.
    EXPECT_EQ(outcome.reason.isEmpty(), c.allowed);
    // These three letters open the token in kSigned, so a reason that quoted that token would be
    // caught here.
    EXPECT_FALSE(outcome.reason.contains(QStringLiteral("MOC"))) << "a reason must not echo the token";
}

// Both edges are inclusive: an age of 300000 ms passes and 300001 fails, 5000 ms ahead passes and
// 5001 fails. The row 200 s ahead shows that the age limit is not applied in both directions. An
// unencoded plus decodes to a space, so that token fails as base64 before any comparison. A second
// token is refused outright rather than one of the two being picked, and "%2B" before the digits
// is refused although many number parsers accept a leading plus.
const DecisionCase kSignatureRows[] = {
    {"fresh signature", "/home?" + kSigned, kStamp + 1000, "accepted", true},
    {"signature after other parameters", "/home?a=1&" + kSigned, kStamp, "accepted", true},
    {"oldest edge of the window", "/home?" + kSigned, kStamp + kWindow, "accepted", true},
    {"newest edge: the allowed skew ahead", "/home?" + kSigned, kStamp - kSkew, "accepted", true},
    {"one millisecond too old", "/home?" + kSigned, kStamp + kWindow + 1, "timestamp_outside_window", false},
    {"one millisecond too far ahead", "/home?" + kSigned, kStamp - kSkew - 1, "timestamp_outside_window", false},
    {"200 s ahead, within the age window", "/home?" + kSigned, kStamp - 200'000, "timestamp_outside_window", false},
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
    {"no address", "", kStamp, "no_address", false},
    {"not a path", "home?" + kSigned, kStamp, "bad_address", false},
};
INSTANTIATE_TEST_SUITE_P(Signature, VerifyDecision, testing::ValuesIn(kSignatureRows),
                         RowName());

// Listed pages pass unsigned only when no backend could read another
// "action" from the address than the gate did.
const DecisionCase kExemptionRows[] = {
    {"login page", "/login?action=login", kStamp, "unsigned_action", true},
    {"login page with more parameters", "/login?next=%2Fhome&action=login", kStamp, "unsigned_action", true},
    {"logout page with an old signature", "/account/logout?action=logout&" + kSigned, kStamp + 10 * kWindow,
     "unsigned_action", true},
    {"names that only start like action", "/login?actions=1&xaction=2&action_=3&action=login", kStamp, "unsigned_action", true},
    {"empty items around the action", "/login?&action=login&", kStamp, "unsigned_action", true},
    {"path as an absolute address", "https://svc.example/login?action=login", kStamp, "unsigned_action", true},
    {"login action on another page", "/admin/secret?action=login", kStamp, "missing_token", false},
    {"logout action on another page", "/admin/delete?action=logout", kStamp, "missing_token", false},
    {"action of another listed page", "/login?action=logout", kStamp, "missing_token", false},
    {"value percent-encoded", "/login?action=log%69n", kStamp, "missing_token", false},
    {"name percent-encoded", "/login?act%69on=login", kStamp, "missing_token", false},
    {"name encoded beside a literal one", "/login?action=login&%61ction=view", kStamp, "missing_token", false},
    {"action given twice", "/login?action=login&action=login", kStamp, "missing_token", false},
    {"fragment after the action", "/login?action=login#&action=view", kStamp, "bad_address", false},
    {"path percent-encoded", "/log%69n?action=login", kStamp, "missing_token", false},
    {"path with a trailing slash", "/login/?action=login", kStamp, "missing_token", false},
    {"value with a plus", "/login?action=login+", kStamp, "missing_token", false},
    {"action without a value", "/login?action", kStamp, "missing_token", false},
    {"other action", "/x?action=delete", kStamp, "missing_token", false},
    {"action inside another value", "/login?x=%26action%3Dlogin", kStamp, "missing_token", false},
    {"action only almost login", "/login?action=login2", kStamp, "missing_token", false},
    {"second name led by a plus", "/login?action=login&+action=admin", kStamp, "missing_token", false},
    {"second name led by an encoded space", "/login?action=login&%20action=admin", kStamp, "missing_token", false},
    {"second name led by an encoded tab", "/login?action=login&%09action=admin", kStamp, "missing_token", false},
    {"second name cut at an encoded NUL", "/login?action=login&action%00=admin", kStamp, "missing_token", false},
    {"second name cut at a bracket", "/login?action=login&action[]=admin", kStamp, "missing_token", false},
    {"second name cut at an encoded bracket", "/login?action=login&action%5B%5D=admin", kStamp, "missing_token", false},
    {"second name in capitals", "/login?action=login&Action=admin", kStamp, "missing_token", false},
    {"second name behind a semicolon", "/login?action=login&x=1;action=admin", kStamp, "missing_token", false},
    {"the action behind a semicolon", "/login?x=1;action=login", kStamp, "missing_token", false},
    {"a semicolon after the value", "/login?action=login;x=1", kStamp, "missing_token", false},
    {"the only action in capitals", "/login?Action=login", kStamp, "missing_token", false},
    {"the only action led by a plus", "/login?+action=login", kStamp, "missing_token", false},
};
// The refused rows above carry no signature, so losing the exemption takes them to the ordinary
// check and its "missing_token"; the fragment row stops earlier, when the address is parsed. The
// logout row runs 50 minutes after its stamp and still passes, which shows that a listed page is
// settled without regard to the signature's age. The separate prefix keeps test names apart from
// the other tables on this fixture.
INSTANTIATE_TEST_SUITE_P(Exemption, VerifyDecision, testing::ValuesIn(kExemptionRows),
                         RowName());

// `count` plain items "<prefix><n>=" joined by "&", each name distinct.
QByteArray plainItems(int count, const char *prefix = "a")
{
    // The result ends in "&", so a caller can append the action directly. plainItems(63) gives a0
    // to a62, and "action=login" makes it 64 items, the largest count that passes.
    QByteArray items;
    for (int i = 0; i < count; ++i)
        items += prefix + QByteArray::number(i) + "=&";
    return items;
}

// The listed page passes only when every backend reads the query alike:
// plain names, none twice, few items. Each refused row is one some real
// parser reads otherwise (Rack, qs, PHP, Node's querystring), or one of its family.
const DecisionCase kReadAlikeRows[] = {
    {"sixty-four items", "/login?" + plainItems(63) + "action=login", kStamp, "unsigned_action", true},
    {"sixty-five items", "/login?" + plainItems(64) + "action=login", kStamp, "missing_token", false},
    {"a thousand items before the action", "/login?" + plainItems(1000) + "action=login", kStamp, "missing_token", false},
    {"a thousand empty items before the action", "/login?" + QByteArray(1000, '&') + "action=login", kStamp,
     "missing_token", false},
    {"plain names with dot dash and underscore", "/login?a.b=1&c-d=2&e_f=3&action=login", kStamp, "unsigned_action", true},
    {"values with escapes plus and slash", "/login?next=%2Fa%20b+c/d%3Fe=f&action=login", kStamp, "unsigned_action", true},
    {"closing bracket after the second name", "/login?action=login&action]=admin", kStamp, "missing_token", false},
    {"second name in brackets", "/login?action=login&[action]=admin", kStamp, "missing_token", false},
    {"second name led by a closing bracket", "/login?action=login&]action=admin", kStamp, "missing_token", false},
    {"second name led by an encoded closing bracket", "/login?action=login&%5Daction=admin", kStamp, "missing_token", false},
    {"second name led by two brackets", "/login?action=login&[[action=admin", kStamp, "missing_token", false},
    {"bracketed name first, then a thousand items",
     "/login?[action]=admin&" + QByteArray("a&").repeated(999) + "action=login", kStamp, "missing_token", false},
    {"bracket in an unrelated name", "/login?a[b]=1&action=login", kStamp, "missing_token", false},
    {"percent in an unrelated name", "/login?n%61me=1&action=login", kStamp, "missing_token", false},
    {"plus in an unrelated name", "/login?a+b=1&action=login", kStamp, "missing_token", false},
    {"empty name with a value", "/login?=x&action=login", kStamp, "missing_token", false},
    {"unrelated name twice", "/login?a=1&a=2&action=login", kStamp, "missing_token", false},
    {"names one backend folds together", "/login?a.b=1&a_b=2&action=login", kStamp, "missing_token", false},
    {"names differing in case", "/login?Next=1&next=2&action=login", kStamp, "missing_token", false},
    {"a dotted name PHP reads as another", "/login?action_=1&action.=2&action=login", kStamp, "missing_token", false},
    {"semicolon in another value", "/login?next=a;action=admin&action=login", kStamp, "missing_token", false},
    {"broken escape in another value", "/login?next=%zz&action=login", kStamp, "missing_token", false},
    {"escape cut short at the end", "/login?action=login&next=%4", kStamp, "missing_token", false},
    {"space in another value", "/login?next=a b&action=login", kStamp, "missing_token", false},
    {"eight-bit byte in another value", "/login?next=\xc3\xa9&action=login", kStamp, "missing_token", false},
    {"action with an empty value", "/login?action=", kStamp, "missing_token", false},
    {"empty query", "/login?", kStamp, "missing_token", false},
};
// One doubtful item anywhere costs the page its exemption, even when it has nothing to do with the
// action, as in "a=1&a=2". Names are compared loosely: "a.b" clashes with "a_b", and "Next" with
// "next". Empty items count towards the limit too, so a thousand bare ampersands are refused
// although they name nothing. In values, valid escapes, plus and slash are accepted, while broken
// escapes, semicolons, raw spaces and eight-bit bytes are not.
INSTANTIATE_TEST_SUITE_P(ReadAlike, VerifyDecision, testing::ValuesIn(kReadAlikeRows), RowName());

struct MethodCase {
    const char *name;
    const char *uri;
    // Passed on exactly as written, including the empty and the lower-case one.
    const char *method;
    bool allowed;
};

// Prints the method with the address, since several rows share an address and differ only in the
// method.
void PrintTo(const MethodCase &c, std::ostream *out)
{
    *out << c.method << ' ' << c.uri;
}

class ExemptMethod : public testing::TestWithParam<MethodCase> {};

// A body is never seen by the gate: only methods that carry none pass a
// listed page, unless the entry names others, and a sign-in return passes
// only with its exact path, its method and no query at all.
TEST_P(ExemptMethod, PassesOnlyTheListedMethods)
{
    const MethodCase &c = GetParam();
    VerifyPolicy policy;
    // Three kinds of entry. No methods means GET and HEAD. A list replaces that default instead of
    // adding to it, so "/form-login" refuses HEAD. An empty action means the page is recognised by
    // its path alone and must come without a query.
    policy.unsignedPages = {{"/login", "login", {}},
                            {"/form-login", "login", {"GET", "POST"}},
                            {"/saml/acs", "", {"POST"}}};
    // No row carries a signature, so the clock value has no influence and each refusal ends as
    // "missing_token".
    const VerifyOutcome outcome = decideVerify(c.uri, policy, kSessionKey, kStamp, c.method);
    EXPECT_EQ(outcome.allowed, c.allowed) << outcome.reason.toStdString();
    EXPECT_STREQ(outcome.code, c.allowed ? "unsigned_action" : "missing_token");
}

// Methods are compared with case, so "get" is not GET. For the sign-in return a bare question mark
// already counts as a query, and adding a login action does not help. An absolute address is cut
// down to its path before the match, but the path itself is never decoded, so "/saml/%61cs" stays
// a different page.
const MethodCase kMethodRows[] = {
    {"GET on a login page", "/login?action=login", "GET", true},
    {"HEAD on a login page", "/login?action=login", "HEAD", true},
    {"POST on a login page listed for GET", "/login?action=login", "POST", false},
    {"PUT on a login page", "/login?action=login", "PUT", false},
    {"lower-case get", "/login?action=login", "get", false},
    {"empty method", "/login?action=login", "", false},
    {"POST on a login page that lists it", "/form-login?action=login", "POST", true},
    {"HEAD on a login page listing GET and POST", "/form-login?action=login", "HEAD", false},
    {"sign-in return posted", "/saml/acs", "POST", true},
    {"sign-in return as an absolute address", "https://svc.example/saml/acs", "POST", true},
    {"sign-in return fetched with GET", "/saml/acs", "GET", false},
    {"sign-in return with an empty query", "/saml/acs?", "POST", false},
    {"sign-in return with a query", "/saml/acs?action=admin", "POST", false},
    {"sign-in return with a login action", "/saml/acs?action=login", "POST", false},
    {"sign-in return path with a trailing slash", "/saml/acs/", "POST", false},
    {"sign-in return path below it", "/saml/acs/x", "POST", false},
    {"sign-in return path percent-encoded", "/saml/%61cs", "POST", false},
};
INSTANTIATE_TEST_SUITE_P(Rows, ExemptMethod, testing::ValuesIn(kMethodRows), RowName());

// Each policy is built from scratch here, to show that the exemption comes from the list and not
// from the look of the path or action.
TEST(VerifyPolicy, NothingIsUnsignedUnlessListed)
{
    const VerifyPolicy none;
    for (const char *uri : {"/login?action=login", "/logout?action=logout", "/?action=login"})
        EXPECT_STREQ(decideVerify(uri, none, kSessionKey, kStamp).code, "missing_token") << uri;
    // An action that is not exempt does no harm to a signed request: the signature alone decides.
    EXPECT_TRUE(decideVerify("/login?action=login&" + kSigned, none, kSessionKey, kStamp).allowed);

    VerifyPolicy onePath;
    // Two entries may share a path. The search must go on after the first one fits the path but
    // not the action, or logout would be refused here.
    onePath.unsignedPages = {{"/auth", "login", {}}, {"/auth", "logout", {}}};
    EXPECT_TRUE(decideVerify("/auth?action=login", onePath, kSessionKey, kStamp).allowed);
    EXPECT_TRUE(decideVerify("/auth?action=logout", onePath, kSessionKey, kStamp).allowed);
    EXPECT_FALSE(decideVerify("/auth?action=view", onePath, kSessionKey, kStamp).allowed);

    VerifyPolicy loginOnly;
    loginOnly.unsignedPages = {{"/login", "login", {}}};
    EXPECT_TRUE(decideVerify("/login?action=login", loginOnly, kSessionKey, kStamp).allowed);
    // Having one action listed for a path does not open the path to another, even one that other
    // policies commonly list.
    EXPECT_FALSE(decideVerify("/login?action=logout", loginOnly, kSessionKey, kStamp).allowed);
}

// Shows that the limits are read from the policy given to the call. Each half changes one limit
// and leaves the other at its default.
TEST(VerifyPolicy, WindowFollowsThePolicy)
{
    VerifyPolicy shortWindow;
    shortWindow.maxAgeMs = 60'000;
    // The shorter limit keeps the inclusive edge: an age of exactly 60000 ms passes and one more
    // fails, although both are far inside the default window.
    EXPECT_TRUE(decideVerify("/h?" + kSigned, shortWindow, kSessionKey, kStamp + 60'000).allowed);
    EXPECT_FALSE(decideVerify("/h?" + kSigned, shortWindow, kSessionKey, kStamp + 60'001).allowed);

    VerifyPolicy noSkew;
    // Zero is a real limit, not a request for the default: a clock equal to the timestamp passes,
    // and a timestamp one millisecond ahead of the clock is refused.
    noSkew.maxSkewMs = 0;
    EXPECT_TRUE(decideVerify("/h?" + kSigned, noSkew, kSessionKey, kStamp).allowed);
    EXPECT_FALSE(decideVerify("/h?" + kSigned, noSkew, kSessionKey, kStamp - 1).allowed);
}

} // namespace
