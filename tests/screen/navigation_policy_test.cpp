#include "core/diagnostic_log.h"
#include "core/error.h"
#include "screen/navigation_policy.h"
#include "security/security_util.h"

#include <gtest/gtest.h>

using namespace lumivane;
using Effect = NavigationOutcome::Effect;

namespace {

const ServiceDomains kDomains{QStringLiteral("svc.example"), QStringLiteral("youtube.com"),
                              QStringLiteral("podcasts.apple.com")};
constexpr std::int64_t kNow = 1765800000000;

// Signing in these cases uses this key and time, so signed addresses are known in advance.
QString signedOf(const QString &base)
{
    return SecurityUtil::generateSecureUrl(base);
}

struct PolicyCase {
    const char *name;
    const char *url;
    bool mainFrame;
    bool linkActivation;
    std::optional<bool> gesture;
    bool launcherCanOpen;
    NavigationDecision decision;
    Effect effect;
    // Expected console lines; "SIGNED(x)" stands for the signing lines of base address x.
    std::vector<const char *> lines;
    const char *signedBase = nullptr;
};

void PrintTo(const PolicyCase &c, std::ostream *os)
{
    *os << c.name;
}

class Policy : public testing::TestWithParam<PolicyCase> {
protected:
    void SetUp() override
    {
        SecurityUtil::setSessionKey(Secret(std::string_view("4815162342srv-part")));
        SecurityUtil::setClock([] { return kNow; });
    }
    void TearDown() override
    {
        SecurityUtil::setSessionKey(std::nullopt);
        SecurityUtil::setClock({});
    }
};

TEST_P(Policy, Decides)
{
    const PolicyCase &c = GetParam();
    QStringList expectedLines;
    QString expectedTarget;
    {
        QStringList signing;
        DiagnosticLog::Capture capture([&](const QString &line) { signing << line; });
        for (const char *line : c.lines)
            expectedLines << QString::fromUtf8(line);
        if (c.signedBase) {
            expectedTarget = signedOf(QString::fromUtf8(c.signedBase));
            expectedLines << signing << QStringLiteral("Redirecting to secure URL: ") + expectedTarget;
        }
    }

    QStringList lines;
    QList<QUrl> asked;
    DiagnosticLog::Capture capture([&](const QString &line) { lines << line; });
    const NavigationRequest request{QString::fromUtf8(c.url), c.gesture, c.linkActivation, c.mainFrame};
    const NavigationOutcome outcome = decideNavigation(request, kDomains, [&](const QUrl &url) {
        asked << url;
        return c.launcherCanOpen;
    });

    EXPECT_EQ(outcome.decision, c.decision);
    EXPECT_EQ(outcome.effect, c.effect);
    EXPECT_EQ(lines, expectedLines);
    if (c.effect == Effect::LaunchExternal) {
        EXPECT_EQ(outcome.target, QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(asked.size(), 1);
    }
    if (c.effect == Effect::LoadSigned)
        EXPECT_EQ(outcome.target, QUrl(expectedTarget));
}

constexpr auto Allow = NavigationDecision::Allow;
constexpr auto Cancel = NavigationDecision::Cancel;

INSTANTIATE_TEST_SUITE_P(
    Table, Policy,
    testing::Values(
        PolicyCase{"unsigned service link is re-signed", "https://app.svc.example/p", true, true, {}, true, Cancel,
                   Effect::LoadSigned,
                   {"Intercepted URL: https://app.svc.example/p", "extractBase Url https://app.svc.example/p"},
                   "https://app.svc.example/p"},
        PolicyCase{"token without timestamp is cut and re-signed", "https://app.svc.example/p?a=1&token=old", true,
                   false, {}, true, Cancel, Effect::LoadSigned,
                   {"Intercepted URL: https://app.svc.example/p?a=1&token=old"}, "https://app.svc.example/p?a=1&"},
        PolicyCase{"signed service address is allowed however old",
                   "https://app.svc.example/p?token=x&timestamp=1", true, true, {}, true, Allow, Effect::None,
                   {"Intercepted URL: https://app.svc.example/p?token=x&timestamp=1",
                    "Allowing URL: https://app.svc.example/p?token=x&timestamp=1"}},
        PolicyCase{"empty token and timestamp count as present", "https://svc.example/?token=&timestamp=", true,
                   false, {}, true, Allow, Effect::None,
                   {"Intercepted URL: https://svc.example/?token=&timestamp=",
                    "Allowing URL: https://svc.example/?token=&timestamp="}},
        PolicyCase{"host compared without letter case", "https://APP.Svc.Example/p", false, false, {}, true, Cancel,
                   Effect::LoadSigned,
                   {"Intercepted URL: https://APP.Svc.Example/p", "extractBase Url https://APP.Svc.Example/p"},
                   "https://APP.Svc.Example/p"},
        PolicyCase{"the text test of the service domain is case-sensitive", "https://APP.Svc.Example/p", true, true, {},
                   true, Cancel, Effect::LaunchExternal, {"Intercepted URL: https://APP.Svc.Example/p"}},
        PolicyCase{"logout is allowed unsigned", "https://app.svc.example/out?action=logout", true, true, {}, true,
                   Allow, Effect::None,
                   {"Intercepted URL: https://app.svc.example/out?action=logout", "Allowing logout action"}},
        PolicyCase{"login is allowed without a word", "https://app.svc.example/in?action=login", true, true, {}, true,
                   Allow, Effect::None, {"Intercepted URL: https://app.svc.example/in?action=login"}},
        PolicyCase{"encoded action is decoded", "https://app.svc.example/in?action=log%69n", true, true, {}, true,
                   Allow, Effect::None, {"Intercepted URL: https://app.svc.example/in?action=log%69n"}},
        PolicyCase{"other site goes to the launcher", "https://other.example/x", true, true, {}, true, Cancel,
                   Effect::LaunchExternal, {"Intercepted URL: https://other.example/x"}},
        PolicyCase{"other site the launcher cannot open", "https://other.example/x", true, true, {}, false, Cancel,
                   Effect::None, {"Intercepted URL: https://other.example/x"}},
        PolicyCase{"video link opens externally", "https://www.youtube.com/watch?v=1", false, true, {}, true, Cancel,
                   Effect::LaunchExternal,
                   {"Intercepted URL: https://www.youtube.com/watch?v=1",
                    "Opening external URL: https://www.youtube.com/watch?v=1"}},
        PolicyCase{"podcast link the launcher cannot open", "https://podcasts.apple.com/x", true, false, {}, false,
                   Cancel, Effect::None,
                   {"Intercepted URL: https://podcasts.apple.com/x", "Cannot launch URL: https://podcasts.apple.com/x"}},
        PolicyCase{"about:blank by the user", "about:blank", true, false, {}, false, Cancel, Effect::None,
                   {"Intercepted URL: about:blank", "Cannot launch URL: about:blank"}},
        PolicyCase{"video embed loads inside, even in the main frame", "https://www.youtube.com/embed/abc", true,
                   true, {}, true, Allow, Effect::None,
                   {"Intercepted URL: https://www.youtube.com/embed/abc",
                    "Loading YouTube embed URL: https://www.youtube.com/embed/abc"}},
        PolicyCase{"address loop", "https://app.svc.example/p????", true, true, {}, true, Cancel, Effect::None,
                   {"Intercepted URL: https://app.svc.example/p????", "Detected loop in URL: https://app.svc.example/p????"}},
        PolicyCase{"sub-frame from another site loads inside", "https://maps.example/frame", false, false, {}, true,
                   Allow, Effect::None,
                   {"Intercepted URL: https://maps.example/frame", "Allowing URL: https://maps.example/frame"}},
        PolicyCase{"gesture alone is user-directed", "https://maps.example/frame", false, false, true, true, Cancel,
                   Effect::LaunchExternal, {"Intercepted URL: https://maps.example/frame"}},
        PolicyCase{"unsigned service page in a sub-frame signs the whole control", "https://app.svc.example/f", false,
                   false, {}, true, Cancel, Effect::LoadSigned,
                   {"Intercepted URL: https://app.svc.example/f", "extractBase Url https://app.svc.example/f"},
                   "https://app.svc.example/f"},
        PolicyCase{"service domain only in the query stays inside unsigned",
                   "https://other.example/?ref=svc.example", true, true, {}, true, Allow, Effect::None,
                   {"Intercepted URL: https://other.example/?ref=svc.example",
                    "Allowing URL: https://other.example/?ref=svc.example"}},
        PolicyCase{"look-alike host is not a subdomain", "https://evilsvc.example/p", true, true, {}, true, Allow,
                   Effect::None,
                   {"Intercepted URL: https://evilsvc.example/p", "Allowing URL: https://evilsvc.example/p"}},
        PolicyCase{"absent address from a sub-frame", "", false, false, {}, true, Allow, Effect::None,
                   {"Intercepted URL: ", "Allowing URL: "}}));

TEST(PolicyFragments, SignedAddressWithAFragmentIsAllowedNextTime)
{
    SecurityUtil::setSessionKey(Secret(std::string_view("4815162342srv-part")));
    DiagnosticLog::Capture quiet([](const QString &) {});
    const auto canLaunch = [](const QUrl &) { return true; };
    const NavigationOutcome first =
        decideNavigation({QStringLiteral("https://app.svc.example/p#top"), {}, true, true}, kDomains, canLaunch);
    ASSERT_EQ(first.effect, Effect::LoadSigned);
    EXPECT_EQ(first.target.fragment(), QStringLiteral("top"));
    const NavigationOutcome second =
        decideNavigation({first.target.toString(QUrl::FullyEncoded), {}, false, true}, kDomains, canLaunch);
    EXPECT_EQ(second.decision, NavigationDecision::Allow);
    SecurityUtil::setSessionKey(std::nullopt);
}

TEST(PolicyErrors, SigningWithoutSessionKeyRaises)
{
    SecurityUtil::setSessionKey(std::nullopt);
    DiagnosticLog::Capture quiet([](const QString &) {});
    EXPECT_THROW(decideNavigation({QStringLiteral("https://app.svc.example/p"), {}, true, true}, kDomains,
                                  [](const QUrl &) { return true; }),
                 Error);
}

// Cutting the old signature at the first "token=" can fall inside the user info,
// where it would move the signed address to another host.
TEST(PolicySigning, SignatureNeverLeavesTheService)
{
    SecurityUtil::setSessionKey(Secret(std::string_view("4815162342srv-part")));
    SecurityUtil::setClock([] { return kNow; });
    DiagnosticLog::Capture quiet([](const QString &) {});
    const struct {
        const char *url;
        Effect effect;
        const char *targetHost;
    } cases[] = {
        {"https://evil.example:token=@svc.example/p", Effect::None, ""},
        {"https://token=x@app.svc.example/p", Effect::None, ""},
        {"https://user:pw@app.svc.example/p", Effect::LoadSigned, "app.svc.example"},
        {"https://app.svc.example:token=@app.svc.example/p", Effect::LoadSigned, "app.svc.example"},
    };
    for (const auto &c : cases) {
        for (const bool userDirected : {false, true}) {
            const NavigationOutcome outcome = decideNavigation(
                {QString::fromUtf8(c.url), {}, userDirected, userDirected}, kDomains, [](const QUrl &) { return true; });
            EXPECT_EQ(outcome.decision, NavigationDecision::Cancel) << c.url;
            EXPECT_EQ(outcome.effect, c.effect) << c.url;
            EXPECT_EQ(outcome.target.host(), QString::fromUtf8(c.targetHost)) << c.url;
        }
    }
    SecurityUtil::setSessionKey(std::nullopt);
    SecurityUtil::setClock({});
}

TEST(PolicyHosts, SubdomainTest)
{
    EXPECT_TRUE(isServiceHost(QStringLiteral("svc.example"), QStringLiteral("svc.example")));
    EXPECT_TRUE(isServiceHost(QStringLiteral("a.b.svc.example"), QStringLiteral("SVC.example")));
    EXPECT_FALSE(isServiceHost(QStringLiteral("xsvc.example"), QStringLiteral("svc.example")));
    EXPECT_FALSE(isServiceHost(QStringLiteral("svc.example.evil"), QStringLiteral("svc.example")));
}

} // namespace
