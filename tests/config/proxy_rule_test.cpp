// The one proxy rule: which setting or variable counts, in which order, and
// which hosts go direct (loopback and dotless names as the engine does, the
// bypass list by suffix). One row per situation; each runs alone.
#include "config/proxy_rule.h"

#include "core/error.h"

#include <QMap>

#include <gtest/gtest.h>

#include <ostream>

using namespace lumivane;
using Kind = ProxyChoice::Kind;

namespace {

struct RuleCase {
    const char *name;
    const char *setting;
    QStringList settingBypass;
    const char *service;
    QMap<QString, QString> env;
    Kind kind;
    const char *host; // the proxy's
    int port;
    const char *source;
    QStringList direct;  // hosts reached without the proxy
    QStringList proxied; // hosts reached through it
};

void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProxyRule : public testing::TestWithParam<RuleCase> {};

TEST_P(ProxyRule, OneChoiceForBothHalves)
{
    const RuleCase &c = GetParam();
    const ProxyChoice choice = chooseProxy(QLatin1String(c.setting), c.settingBypass, QUrl(QLatin1String(c.service)),
                                           [&](const char *name) { return c.env.value(QLatin1String(name)); });
    EXPECT_EQ(choice.kind, c.kind) << choice.describe().toStdString();
    EXPECT_EQ(choice.host, QLatin1String(c.host));
    EXPECT_EQ(choice.port, c.port);
    EXPECT_TRUE(*c.source ? choice.source.startsWith(QLatin1String(c.source)) : choice.source.isEmpty())
        << choice.source.toStdString();
    for (const QString &host : c.direct)
        EXPECT_TRUE(choice.isDirectFor(host)) << host.toStdString();
    for (const QString &host : c.proxied)
        EXPECT_FALSE(choice.isDirectFor(host)) << host.toStdString();
}

const QStringList kLoopback{QStringLiteral("localhost"), QStringLiteral("app.localhost"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("127.1.2.3"), QStringLiteral("[::1]"), QStringLiteral("intranet")};

INSTANTIATE_TEST_SUITE_P(
    Rows, ProxyRule,
    testing::Values(
        RuleCase{"nothing_set", "", {}, "https://svc.example/", {}, Kind::Direct, "", 0, "", {QStringLiteral("svc.example")}, {}},
        RuleCase{"https_service_takes_https_proxy", "", {}, "https://svc.example/",
                 {{"https_proxy", "http://p1.example:3128"}, {"http_proxy", "http://p2.example:8080"}},
                 Kind::Http, "p1.example", 3128, "https_proxy", kLoopback,
                 {QStringLiteral("svc.example"), QStringLiteral("login.other.example")}},
        RuleCase{"http_service_takes_http_proxy", "", {}, "http://svc.example/",
                 {{"https_proxy", "http://p1.example:3128"}, {"http_proxy", "http://p2.example:8080"}},
                 Kind::Http, "p2.example", 8080, "http_proxy", kLoopback, {QStringLiteral("svc.example")}},
        RuleCase{"lower_case_before_upper_case", "", {}, "https://svc.example/",
                 {{"HTTPS_PROXY", "http://upper.example:1"}, {"https_proxy", "http://lower.example:2"}},
                 Kind::Http, "lower.example", 2, "https_proxy", {}, {QStringLiteral("svc.example")}},
        RuleCase{"upper_case_alone_counts", "", {}, "https://svc.example/", {{"HTTPS_PROXY", "http://upper.example:1"}},
                 Kind::Http, "upper.example", 1, "HTTPS_PROXY", {}, {QStringLiteral("svc.example")}},
        RuleCase{"all_proxy_alone_counts", "", {}, "https://svc.example/", {{"all_proxy", "socks5://s.example"}},
                 Kind::Socks5, "s.example", 1080, "all_proxy", kLoopback, {QStringLiteral("svc.example")}},
        RuleCase{"scheme_proxy_before_all_proxy", "", {}, "https://svc.example/",
                 {{"ALL_PROXY", "http://all.example:1"}, {"HTTPS_PROXY", "http://https.example:2"}},
                 Kind::Http, "https.example", 2, "HTTPS_PROXY", {}, {QStringLiteral("svc.example")}},
        RuleCase{"no_scheme_is_http_port_80", "", {}, "https://svc.example/", {{"https_proxy", "proxy.example"}},
                 Kind::Http, "proxy.example", 80, "https_proxy", {}, {QStringLiteral("svc.example")}},
        RuleCase{"upper_case_no_proxy_alone_counts", "", {}, "https://svc.corp.example/",
                 {{"https_proxy", "http://p.example:3128"}, {"NO_PROXY", "10.1.2.3, .corp.example"}},
                 Kind::Direct, "", 0, "https_proxy bypassed", {QStringLiteral("svc.corp.example")}, {}},
        RuleCase{"lower_case_no_proxy_first", "", {}, "https://b.example/",
                 {{"https_proxy", "http://p.example:3128"}, {"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}},
                 Kind::Http, "p.example", 3128, "https_proxy", kLoopback, {QStringLiteral("b.example")}},
        RuleCase{"bypass_list_does_not_split_the_halves", "", {}, "https://svc.example/",
                 {{"https_proxy", "http://p.example:3128"}, {"no_proxy", "login.example"}},
                 Kind::Http, "p.example", 3128, "https_proxy", kLoopback,
                 {QStringLiteral("svc.example"), QStringLiteral("login.example")}},
        RuleCase{"bypassed_service_goes_direct_entirely", "", {}, "https://svc.example/",
                 {{"https_proxy", "http://p.example:3128"}, {"no_proxy", "*.example:443"}},
                 Kind::Direct, "", 0, "https_proxy bypassed", {QStringLiteral("svc.example"), QStringLiteral("other.org")}, {}},
        RuleCase{"star_bypasses_everything", "", {}, "https://svc.example/",
                 {{"https_proxy", "http://p.example:3128"}, {"no_proxy", "*"}}, Kind::Direct, "", 0, "https_proxy bypassed",
                 {QStringLiteral("svc.example")}, {}},
        RuleCase{"setting_wins_over_environment", "http://set.example:8000", {QStringLiteral("intra.example")},
                 "https://svc.example/", {{"https_proxy", "http://env.example:1"}, {"no_proxy", "svc.example"}},
                 Kind::Http, "set.example", 8000, "the deployment setting", kLoopback,
                 {QStringLiteral("svc.example"), QStringLiteral("x.intra.example")}},
        RuleCase{"setting_bypass_covers_the_service", "socks5://set.example", {QStringLiteral("*.example")},
                 "https://svc.example/", {{"https_proxy", "http://env.example:1"}}, Kind::Direct, "", 0,
                 "the deployment setting", {QStringLiteral("svc.example")}, {}},
        RuleCase{"loopback_service_never_proxied", "", {}, "http://app.localhost:8081/",
                 {{"http_proxy", "http://p.example:3128"}}, Kind::Direct, "", 0, "http_proxy bypassed",
                 {QStringLiteral("app.localhost")}, {}}),
    [](const testing::TestParamInfo<RuleCase> &info) { return std::string(info.param.name); });

// The credentials in a proxy address are kept apart and never described.
TEST(ProxyRuleCredentials, StayOutOfTheDescription)
{
    const ProxyChoice choice = chooseProxy({}, {}, QUrl(QStringLiteral("https://svc.example/")), [](const char *name) {
        return QLatin1String(name) == QLatin1String("https_proxy") ? QStringLiteral("http://alice:s%40cret@p.example:3128")
                                                                   : QString();
    });
    EXPECT_EQ(choice.user, QStringLiteral("alice"));
    EXPECT_EQ(choice.password.view(), "s@cret");
    EXPECT_EQ(choice.describe(), QStringLiteral("http://p.example:3128 (from https_proxy)"));
}

struct BadCase {
    const char *name;
    const char *address;
};

class UnusableProxy : public testing::TestWithParam<BadCase> {};

// Refused with the variable's name only: the value may carry a password.
TEST_P(UnusableProxy, IsRefusedWithoutItsValue)
{
    const QString address = QLatin1String(GetParam().address);
    try {
        chooseProxy({}, {}, QUrl(QStringLiteral("https://svc.example/")), [&](const char *name) {
            return QLatin1String(name) == QLatin1String("all_proxy") ? address : QString();
        });
        ADD_FAILURE() << "accepted";
    } catch (const Error &error) {
        EXPECT_TRUE(error.text().contains(QLatin1String("all_proxy"))) << error.text().toStdString();
        EXPECT_FALSE(error.text().contains(QLatin1String("pw"))) << error.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, UnusableProxy,
                         testing::Values(BadCase{"https_proxy_scheme", "https://u:pw@p.example:443"},
                                         BadCase{"socks4", "socks4://u:pw@p.example"},
                                         BadCase{"no_host", "http://u:pw@:3128"}),
                         [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

} // namespace
