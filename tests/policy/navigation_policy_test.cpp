#include "core/diagnostic_log.h"
#include "core/error.h"
#include "policy/navigation_policy.h"
#include "policy/launch_rules.h"
#include "security/security_util.h"
#include "security/url_signer.h"

#include <gtest/gtest.h>

using namespace lumivane;
using Effect = NavigationOutcome::Effect;

namespace {

const ServiceDomains kDomains{QStringLiteral("svc.example"), QStringLiteral("youtube.com"),
                              QStringLiteral("podcasts.apple.com"), {QStringLiteral("idp.example")},
                              QUrl(QStringLiteral("https://app.svc.example/"))};
constexpr std::int64_t kNow = 1765800000000;

// Signing in these cases uses this key and time, so signed addresses are known in advance.
const UrlSigner &testSigner()
{
    static const UrlSigner signer(Secret(std::string_view("4815162342srv-part")), [] { return kNow; });
    return signer;
}

QString signedOf(const QString &base)
{
    return testSigner().generateSecureUrl(base);
}

const SignAddress kSign = [](const QString &address) { return signedOf(address); };
const CanLaunch kLaunchAnything = [](const QUrl &) { return true; };

NavigationOutcome decideQuietly(const NavigationRequest &request, const ServiceDomains &domains = kDomains,
                                const SignAddress &sign = kSign)
{
    DiagnosticLog::Capture quiet([](const QString &) {});
    return decideNavigation(request, domains, kLaunchAnything, sign);
}

struct PolicyCase {
    const char *name;
    const char *url;
    bool mainFrame = false;
    bool linkActivation = false;
    std::optional<bool> gesture = std::nullopt;
    bool launcherCanOpen = true;
    NavigationDecision decision = NavigationDecision::Cancel;
    Effect effect = Effect::None;
    // Expected console lines; "SIGNED(x)" stands for the signing lines of base address x.
    std::vector<const char *> lines = {};
    const char *signedBase = nullptr;
    bool signInFlight = false; // a form post, history move, reload or a navigation nobody clicked for
};

void PrintTo(const PolicyCase &c, std::ostream *os)
{
    *os << c.name;
}

class Policy : public testing::TestWithParam<PolicyCase> {};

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
    const NavigationRequest request{QString::fromUtf8(c.url), c.gesture, c.linkActivation, c.mainFrame, c.signInFlight};
    const NavigationOutcome outcome = decideNavigation(
        request, kDomains,
        [&](const QUrl &url) {
            asked << url;
            return c.launcherCanOpen;
        },
        kSign);

    EXPECT_EQ(outcome.decision, c.decision);
    EXPECT_EQ(outcome.effect, c.effect);
    EXPECT_EQ(lines, expectedLines);
    if (c.effect == Effect::LaunchExternal) {
        EXPECT_EQ(outcome.target, QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(asked.size(), 1);
    }
    if (c.effect == Effect::LoadSigned) {
        EXPECT_EQ(outcome.target, QUrl(expectedTarget));
    }
}

constexpr auto Allow = NavigationDecision::Allow;
constexpr auto Cancel = NavigationDecision::Cancel;

INSTANTIATE_TEST_SUITE_P(
    Table, Policy,
    testing::Values(
        PolicyCase{.name = "unsigned service link is re-signed", .url = "https://app.svc.example/p", .mainFrame = true,
                   .linkActivation = true, .decision = Cancel, .effect = Effect::LoadSigned,
                   .lines = {"Intercepted URL: https://app.svc.example/p", "extractBase Url https://app.svc.example/p"},
                   .signedBase = "https://app.svc.example/p"},
        PolicyCase{.name = "token without timestamp is cut and re-signed",
                   .url = "https://app.svc.example/p?a=1&token=old", .mainFrame = true, .decision = Cancel,
                   .effect = Effect::LoadSigned, .lines = {"Intercepted URL: https://app.svc.example/p?a=1&token=old"},
                   .signedBase = "https://app.svc.example/p?a=1"},
        PolicyCase{.name = "a csrftoken item is not a signature",
                   .url = "https://app.svc.example/p?csrftoken=abc&page=2", .mainFrame = true, .linkActivation = true,
                   .decision = Cancel, .effect = Effect::LoadSigned,
                   .lines = {"Intercepted URL: https://app.svc.example/p?csrftoken=abc&page=2",
                             "extractBase Url https://app.svc.example/p?csrftoken=abc&page=2"},
                   .signedBase = "https://app.svc.example/p?csrftoken=abc&page=2"},
        PolicyCase{.name = "signed service address is allowed (its request renews an old one)",
                   .url = "https://app.svc.example/p?token=x&timestamp=1", .mainFrame = true, .linkActivation = true,
                   .decision = Allow,
                   .lines = {"Intercepted URL: https://app.svc.example/p?token=x&timestamp=1",
                             "Allowing URL: https://app.svc.example/p?token=x&timestamp=1"}},
        PolicyCase{.name = "empty token and timestamp count as present",
                   .url = "https://svc.example/?token=&timestamp=", .mainFrame = true, .decision = Allow,
                   .lines = {"Intercepted URL: https://svc.example/?token=&timestamp=",
                             "Allowing URL: https://svc.example/?token=&timestamp="}},
        PolicyCase{.name = "host compared without letter case", .url = "https://APP.Svc.Example/p", .mainFrame = true,
                   .linkActivation = true, .decision = Cancel, .effect = Effect::LoadSigned,
                   .lines = {"Intercepted URL: https://APP.Svc.Example/p", "extractBase Url https://APP.Svc.Example/p"},
                   .signedBase = "https://APP.Svc.Example/p"},
        PolicyCase{.name = "a form post is signed in flight, keeping its body", .url = "https://app.svc.example/save",
                   .mainFrame = true, .decision = Allow, .effect = Effect::SignInFlight,
                   .lines = {"Intercepted URL: https://app.svc.example/save"}, .signInFlight = true},
        PolicyCase{.name = "unsigned service page in a sub-frame is signed in that frame",
                   .url = "https://app.svc.example/f", .decision = Allow, .effect = Effect::SignInFlight,
                   .lines = {"Intercepted URL: https://app.svc.example/f"}},
        PolicyCase{.name = "logout is allowed unsigned", .url = "https://app.svc.example/out?action=logout",
                   .mainFrame = true, .linkActivation = true, .decision = Allow,
                   .lines = {"Intercepted URL: https://app.svc.example/out?action=logout", "Allowing logout action"}},
        PolicyCase{.name = "login is allowed without a word", .url = "https://app.svc.example/in?action=login",
                   .mainFrame = true, .linkActivation = true, .decision = Allow,
                   .lines = {"Intercepted URL: https://app.svc.example/in?action=login"}},
        PolicyCase{.name = "encoded action is decoded", .url = "https://app.svc.example/in?action=log%69n",
                   .mainFrame = true, .linkActivation = true, .decision = Allow,
                   .lines = {"Intercepted URL: https://app.svc.example/in?action=log%69n"}},
        PolicyCase{.name = "other site goes to the launcher", .url = "https://other.example/x", .mainFrame = true,
                   .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://other.example/x"}},
        PolicyCase{.name = "other site the launcher cannot open", .url = "https://other.example/x", .mainFrame = true,
                   .linkActivation = true, .launcherCanOpen = false, .decision = Cancel,
                   .lines = {"Intercepted URL: https://other.example/x"}},
        PolicyCase{.name = "video link opens externally", .url = "https://www.youtube.com/watch?v=1",
                   .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://www.youtube.com/watch?v=1",
                             "Opening external URL: https://www.youtube.com/watch?v=1"}},
        PolicyCase{.name = "podcast link the launcher cannot open", .url = "https://podcasts.apple.com/x",
                   .mainFrame = true, .launcherCanOpen = false, .decision = Cancel,
                   .lines = {"Intercepted URL: https://podcasts.apple.com/x",
                             "Cannot launch URL: https://podcasts.apple.com/x"}},
        PolicyCase{.name = "about:blank by the user", .url = "about:blank", .mainFrame = true, .launcherCanOpen = false,
                   .decision = Cancel, .lines = {"Intercepted URL: about:blank", "Cannot launch URL: about:blank"}},
        PolicyCase{.name = "video embed loads inside, even in the main frame",
                   .url = "https://www.youtube.com/embed/abc", .mainFrame = true, .linkActivation = true,
                   .decision = Allow,
                   .lines = {"Intercepted URL: https://www.youtube.com/embed/abc",
                             "Loading YouTube embed URL: https://www.youtube.com/embed/abc"}},
        PolicyCase{.name = "address loop", .url = "https://app.svc.example/p????", .mainFrame = true,
                   .linkActivation = true, .decision = Cancel,
                   .lines = {"Intercepted URL: https://app.svc.example/p????",
                             "Detected loop in URL: https://app.svc.example/p????"}},
        PolicyCase{.name = "sub-frame from another site loads inside", .url = "https://maps.example/frame",
                   .decision = Allow,
                   .lines = {"Intercepted URL: https://maps.example/frame",
                             "Allowing URL: https://maps.example/frame"}},
        PolicyCase{.name = "gesture alone is user-directed", .url = "https://maps.example/frame", .gesture = true,
                   .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://maps.example/frame"}},
        PolicyCase{.name = "a listed sign-in provider stays inside, unsigned", .url = "https://login.idp.example/auth",
                   .mainFrame = true, .linkActivation = true, .decision = Allow,
                   .lines = {"Intercepted URL: https://login.idp.example/auth",
                             "Allowing URL: https://login.idp.example/auth"}},
        PolicyCase{.name = "a service page whose query names the video site stays inside",
                   .url = "https://app.svc.example/search?q=youtube.com/embed", .mainFrame = true,
                   .linkActivation = true, .decision = Cancel, .effect = Effect::LoadSigned,
                   .lines = {"Intercepted URL: https://app.svc.example/search?q=youtube.com/embed",
                             "extractBase Url https://app.svc.example/search?q=youtube.com/embed"},
                   .signedBase = "https://app.svc.example/search?q=youtube.com/embed"},
        // Hostile addresses that only name the service or the video site somewhere in their text.
        PolicyCase{.name = "service domain as a prefix of another host", .url = "https://svc.example.evil.test/",
                   .mainFrame = true, .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://svc.example.evil.test/"}},
        PolicyCase{.name = "service domain in the query of another host", .url = "https://evil.test/?svc.example",
                   .mainFrame = true, .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://evil.test/?svc.example"}},
        PolicyCase{.name = "service domain in the fragment of another host", .url = "https://evil.test/#svc.example",
                   .mainFrame = true, .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://evil.test/#svc.example"}},
        PolicyCase{.name = "service domain as user info of another host", .url = "https://svc.example@evil.test/",
                   .mainFrame = true, .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://svc.example@evil.test/"}},
        PolicyCase{.name = "video embed path on another host", .url = "https://evil.test/youtube.com/embed/x",
                   .mainFrame = true, .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://evil.test/youtube.com/embed/x"}},
        PolicyCase{.name = "look-alike host is not a subdomain", .url = "https://evilsvc.example/p", .mainFrame = true,
                   .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: https://evilsvc.example/p"}},
        // Where a signature may travel.
        PolicyCase{.name = "plain HTTP to a service served over HTTPS is never signed",
                   .url = "http://app.svc.example/p", .mainFrame = true, .linkActivation = true, .decision = Allow,
                   .lines = {"Intercepted URL: http://app.svc.example/p", "Allowing URL: http://app.svc.example/p"}},
        PolicyCase{.name = "another scheme with the service host is not the service", .url = "qrc://app.svc.example/p",
                   .mainFrame = true, .linkActivation = true, .decision = Cancel, .effect = Effect::LaunchExternal,
                   .lines = {"Intercepted URL: qrc://app.svc.example/p"}},
        PolicyCase{.name = "another scheme with the service host in a frame is never signed",
                   .url = "qrc://app.svc.example/p", .decision = Allow,
                   .lines = {"Intercepted URL: qrc://app.svc.example/p", "Allowing URL: qrc://app.svc.example/p"}},
        PolicyCase{.name = "absent address from a sub-frame", .url = "", .decision = Allow,
                   .lines = {"Intercepted URL: ", "Allowing URL: "}}));

TEST(PolicyFragments, SignedAddressWithAFragmentIsAllowedNextTime)
{
    const NavigationOutcome first = decideQuietly({QStringLiteral("https://app.svc.example/p#top"), {}, true, true});
    ASSERT_EQ(first.effect, Effect::LoadSigned);
    EXPECT_EQ(first.target.fragment(), QStringLiteral("top"));
    const NavigationOutcome second = decideQuietly({first.target.toString(QUrl::FullyEncoded), {}, false, true});
    EXPECT_EQ(second.decision, NavigationDecision::Allow);
}

TEST(PolicyErrors, SigningWithoutSessionKeyRaises)
{
    const UrlSigner keyless;
    EXPECT_THROW(decideQuietly({QStringLiteral("https://app.svc.example/p"), {}, true, true}, kDomains,
                               [&](const QString &address) { return keyless.generateSecureUrl(address); }),
                 Error);
}

// Whatever the address, a signature is only ever made for the service's own
// https pages (or the start address's own scheme and port).
TEST(PolicySigning, SignatureNeverLeavesTheService)
{
    ServiceDomains plainHttp = kDomains;
    plainHttp.webUrl = QUrl(QStringLiteral("http://app.svc.example:8080/"));
    const struct {
        const char *url;
        const ServiceDomains &domains;
        bool signs;
    } cases[] = {
        {"https://evil.example:token=@svc.example/p", kDomains, true},
        {"https://token=x@app.svc.example/p", kDomains, true},
        {"https://svc.example@evil.test/p", kDomains, false},
        {"https://app.svc.example.evil.test/p", kDomains, false},
        {"http://app.svc.example/p", kDomains, false},
        {"http://app.svc.example:8080/p", plainHttp, true},
        {"http://app.svc.example:9090/p", plainHttp, false},
        {"https://app.svc.example:9090/p", plainHttp, true},
        {"ws://app.svc.example/p", kDomains, false},
        {"qrc:///app.svc.example/p", kDomains, false},
    };
    for (const auto &c : cases) {
        for (const bool userDirected : {false, true}) {
            QStringList signedFor;
            const NavigationOutcome outcome =
                decideQuietly({QString::fromUtf8(c.url), {}, userDirected, userDirected}, c.domains, [&](const QString &base) {
                    signedFor << base;
                    return signedOf(base);
                });
            for (const QString &base : signedFor)
                EXPECT_TRUE(isSignableAddress(QUrl(base), c.domains)) << c.url;
            const bool signs = outcome.effect == Effect::LoadSigned || outcome.effect == Effect::SignInFlight;
            EXPECT_EQ(signs, c.signs) << c.url << (userDirected ? " (main frame)" : " (frame)");
            if (outcome.effect == Effect::LoadSigned) {
                EXPECT_TRUE(isServiceHost(outcome.target.host(), c.domains.service)) << c.url;
            }
        }
    }
}

TEST(PolicyHosts, SubdomainTest)
{
    EXPECT_TRUE(isServiceHost(QStringLiteral("svc.example"), QStringLiteral("svc.example")));
    EXPECT_TRUE(isServiceHost(QStringLiteral("a.b.svc.example"), QStringLiteral("SVC.example")));
    EXPECT_FALSE(isServiceHost(QStringLiteral("xsvc.example"), QStringLiteral("svc.example")));
    EXPECT_FALSE(isServiceHost(QStringLiteral("svc.example.evil"), QStringLiteral("svc.example")));
}

struct IdnCase {
    const char *name;
    const char *domain; // as the settings hold it: the ASCII form
    const char *url;
    bool onSite;
};

void PrintTo(const IdnCase &c, std::ostream *os)
{
    *os << c.name;
}

class InternationalHosts : public testing::TestWithParam<IdnCase> {};

// An address typed or linked in either form is the same site.
TEST_P(InternationalHosts, AreComparedInTheirAsciiForm)
{
    const IdnCase &c = GetParam();
    EXPECT_EQ(isOnSite(QUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.domain)), c.onSite);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, InternationalHosts,
    testing::Values(
        // Qt shows .de names in Unicode and .example names in ASCII: both must match.
        IdnCase{"unicode_address_shown_in_unicode", "xn--bcher-kva.de", "https://bücher.de/regal", true},
        IdnCase{"ascii_address_shown_in_unicode", "xn--bcher-kva.de", "https://xn--bcher-kva.de/regal", true},
        IdnCase{"subdomain_upper_case", "xn--bcher-kva.de", "https://shop.BÜCHER.de/", true},
        IdnCase{"unicode_address_shown_in_ascii", "xn--bcher-kva.example", "https://bücher.example/", true},
        IdnCase{"ascii_address_shown_in_ascii", "xn--bcher-kva.example", "https://www.xn--bcher-kva.example/", true},
        IdnCase{"letters_without_marks_are_another_site", "xn--bcher-kva.de", "https://bucher.de/", false},
        IdnCase{"suffix_of_another_label", "xn--bcher-kva.de", "https://xn--xbcher-kva.de/", false},
        IdnCase{"plain_domain_still_matches", "svc.example", "https://a.svc.example/", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A page request about to leave: renewed when its signature is missing or old.
TEST(RequestSigning, RenewsMissingAndOldSignaturesOnly)
{
    const std::int64_t maxAge = 60000;
    const auto signedAt = [](std::int64_t when) {
        return QStringLiteral("https://app.svc.example/p?a=1&token=x&timestamp=%1#f").arg(when);
    };
    const struct {
        QString url;
        std::optional<QString> renewedBase;
    } cases[] = {
        {QStringLiteral("https://app.svc.example/p?a=1"), QStringLiteral("https://app.svc.example/p?a=1")},
        {signedAt(kNow - 1000), std::nullopt},
        {signedAt(kNow - maxAge), std::nullopt},
        {signedAt(kNow - maxAge - 1), QStringLiteral("https://app.svc.example/p?a=1#f")},
        {QStringLiteral("https://app.svc.example/p?token=x&timestamp=soon"), QStringLiteral("https://app.svc.example/p")},
        {QStringLiteral("https://app.svc.example/p?token=x"), QStringLiteral("https://app.svc.example/p")},
        {QStringLiteral("https://app.svc.example/?action=login"), std::nullopt},
        {QStringLiteral("https://app.svc.example/?action=logout"), std::nullopt},
        {QStringLiteral("https://other.example/p"), std::nullopt},
        {QStringLiteral("https://login.idp.example/p"), std::nullopt},
        {QStringLiteral("http://app.svc.example/p"), std::nullopt},
    };
    for (const auto &c : cases) {
        QString expected;
        if (c.renewedBase) {
            DiagnosticLog::Capture quiet([](const QString &) {});
            expected = signedOf(*c.renewedBase);
        }
        QStringList lines;
        DiagnosticLog::Capture capture([&](const QString &line) { lines << line; });
        const std::optional<QUrl> renewed = resignedPageAddress(QUrl(c.url), kDomains, testSigner(), maxAge);
        ASSERT_EQ(renewed.has_value(), c.renewedBase.has_value()) << c.url.toStdString();
        if (renewed) {
            EXPECT_EQ(*renewed, QUrl(expected)) << c.url.toStdString();
            EXPECT_EQ(lines.last(), QStringLiteral("Redirecting to secure URL: ") + expected);
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.url.toStdString();
        }
    }
    EXPECT_THROW(resignedPageAddress(QUrl(QStringLiteral("https://app.svc.example/p")), kDomains, UrlSigner(), maxAge),
                 Error);
}

// Who may have a page request signed: the application and the service's own pages.
TEST(RequestSigning, OnlyTheServicesOwnPagesSpeakForIt)
{
    const QString page = QStringLiteral("https://app.svc.example/p");
    const QString provider = QStringLiteral("https://login.idp.example/flow");
    const struct {
        const char *initiator;
        bool mainFrame;
        bool recordVouches;
        QString shows;
        bool signedOut; // else left unsigned
    } cases[] = {
        {"", true, true, page, true},                            // the application's own load, history move or reload
        {"", true, false, page, false},                          // no origin, not ours: a sandboxed or data: document
        {"", false, true, page, false},                          // the application starts no frame requests
        {"https://app.svc.example", false, false, page, true},  // the service's page or frame
        {"https://svc.example", true, false, page, true},
        {"https://evil.example", false, false, page, false},    // another site's frame
        {"https://evil.example", true, false, page, false},     // ... moving the window
        {"https://svc.example.evil.example", false, false, page, false},
        {"http://app.svc.example", false, false, page, false},  // the service's origin in clear is anyone's
        {"https://login.idp.example", true, false, provider, true},   // the provider's own flow back to the service
        {"https://login.idp.example", false, false, page, false},     // its frame inside a service page
        {"https://login.idp.example", true, false, page, false},      // the window shows the service, not the provider
    };
    for (const auto &c : cases) {
        PageRequest request;
        request.url = QUrl(page);
        request.initiator = QUrl(QString::fromUtf8(c.initiator));
        request.mainFrame = c.mainFrame;
        request.recordVouches = c.recordVouches;
        request.mainFrameShows = QUrl(c.shows);
        DiagnosticLog::Capture quiet([](const QString &) {});
        const PageRequestSigning signing = signPageRequest(request, kDomains, testSigner(), 60000);
        EXPECT_EQ(signing.sendTo.has_value(), c.signedOut) << c.initiator << " main frame " << c.mainFrame;
        EXPECT_EQ(signing.leftUnsigned, !c.signedOut) << c.initiator;
    }
    // A request that needs no signature is neither signed nor reported.
    PageRequest logout;
    logout.url = QUrl(QStringLiteral("https://app.svc.example/?action=logout"));
    logout.initiator = QUrl(QStringLiteral("https://evil.example"));
    const PageRequestSigning signing = signPageRequest(logout, kDomains, testSigner(), 60000);
    EXPECT_FALSE(signing.sendTo);
    EXPECT_FALSE(signing.leftUnsigned);
}

TEST(LaunchRules, OnlyBrowserAndMailAddressesReachTheDesktop)
{
    const struct {
        const char *url;
        const char *launched; // "" when refused
    } cases[] = {
        {"https://other.example/x", "https://other.example/x"},
        {"http://other.example/x?y=1", "http://other.example/x?y=1"},
        {"mailto:a@b.example?subject=Hi", "mailto:a@b.example?subject=Hi"},
        {"mailto:a@b.example?attach=/etc/passwd&subject=Hi", "mailto:a@b.example?subject=Hi"},
        {"mailto:a@b.example?ATTACHMENT=%2Fetc%2Fpasswd", "mailto:a@b.example"},
        {"mailto:a@b.example?%61ttach=/etc/passwd", "mailto:a@b.example"},
        {"smb://server/share", ""},
        {"steam://run/1", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"data:text/html,x", ""},
        {"about:blank", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(launchableAddress(QUrl(QString::fromUtf8(c.url))), QUrl(QString::fromUtf8(c.launched))) << c.url;
}

TEST(LaunchRules, OneLaunchPerGestureAndNoneWithoutOne)
{
    std::int64_t now = 1000;
    UserActivation activation([&] { return now; });
    EXPECT_FALSE(activation.spendAny()) << "no gesture yet";
    activation.userActed();
    EXPECT_TRUE(activation.isActive());
    EXPECT_TRUE(activation.spendAny());
    EXPECT_FALSE(activation.spendAny()) << "the gesture is spent";
    activation.userActed();
    now += UserActivation::kLifetimeMs;
    EXPECT_TRUE(activation.isActive());
    now += 1;
    EXPECT_FALSE(activation.isActive());
    EXPECT_FALSE(activation.spendAny()) << "the gesture has expired";
}

} // namespace

TEST(LaunchRules, AGestureCountsForThePartOfThePageItLandedIn)
{
    std::int64_t now = 1000;
    UserActivation activation([&] { return now; });
    activation.userActed();
    const PagePart frame = PagePart::frame(QStringLiteral("https://video.example"));
    EXPECT_TRUE(activation.isActiveFor(PagePart::page())) << "the page's until known otherwise";
    EXPECT_FALSE(activation.isActiveFor(frame));
    EXPECT_FALSE(activation.spendFor(frame));
    EXPECT_TRUE(activation.spendFor(PagePart::page()));
    EXPECT_FALSE(activation.spendFor(PagePart::page())) << "one download per gesture";

    activation.userActed();
    activation.locate(frame);
    EXPECT_FALSE(activation.isActiveFor(PagePart::page())) << "a click in a frame does not arm the page";
    EXPECT_FALSE(activation.isActiveFor(PagePart::frame(QStringLiteral("https://other.example")))) << "nor another frame";
    EXPECT_FALSE(activation.isActiveFor(PagePart::frame(QString()))) << "nor a frame without an origin";
    EXPECT_TRUE(activation.spendFor(frame));
    EXPECT_FALSE(activation.spendAny()) << "spent by the download";
    activation.userActed(frame);
    now += UserActivation::kLifetimeMs + 1;
    EXPECT_FALSE(activation.spendFor(frame)) << "expired";
}

