// One proxy for both halves, with Debian's tinyproxy: the rule is given only
// `all_proxy` and an upper-case NO_PROXY (where the engine's own reading of
// the environment and Qt Network's used to part ways), and the key-part
// request and the pages both show up in the proxy's log; loopback goes
// direct for both. The service's name is known to no resolver: only the
// proxy reaches it (through nginx behind it).
#include "engine_fixture.h"
#include "nginx_site.h"
#include "test_proxy.h"
#include "window/my_app.h"

#include "app/proxy_setup.h"
#include "config/proxy_rule.h"
#include "security/key_part_client.h"

#include <QWebEnginePage>

#include <memory>

using namespace lumivane;

namespace {

std::unique_ptr<NginxSite> s_site;
std::unique_ptr<TestProxy> s_proxy;

// Set up before the engine's profile is made, as start-up does.
class ProxyWorld : public testing::Environment {
public:
    void SetUp() override
    {
        if (s_site)
            return;
        s_site = std::make_unique<NginxSite>(QString(), QString());
        s_site->addPage(QStringLiteral("probe.txt"), "probe\n");
        s_proxy = std::make_unique<TestProxy>(s_site->port());
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(s_proxy->port());
        useProxy(chooseProxy({}, {}, QUrl(QStringLiteral("http://svc.test/")), [&](const char *name) {
            if (QLatin1String(name) == QLatin1String("all_proxy"))
                return proxy;
            return QLatin1String(name) == QLatin1String("NO_PROXY") ? QStringLiteral("elsewhere.example") : QString();
        }));
    }
};
const auto *const kWorld = testing::AddGlobalTestEnvironment(new ProxyWorld);

class ProxyTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_site->ready()) << s_site->output().toStdString();
        ASSERT_TRUE(s_proxy->ready()) << s_proxy->output().toStdString();
        ScreenTest::SetUp();
    }
    // What a page of the window gets for `address`, fetched by the page itself.
    QString pageFetch(const QString &address)
    {
        js(QStringLiteral("window.fetched = ''; fetch('%1', {mode: 'no-cors', cache: 'no-store'})"
                          ".then(() => { window.fetched = 'ok'; }, (e) => { window.fetched = 'failed: ' + e; })")
               .arg(address));
        QString answer;
        waitUntil([&] {
            answer = js(QStringLiteral("window.fetched")).toString();
            return !answer.isEmpty();
        });
        return answer;
    }
};

TEST_F(ProxyTest, BothHalvesGoThroughTheOneProxy)
{
    const QString base = QStringLiteral("http://svc.test:%1").arg(s_site->port());
    EXPECT_EQ(fetchKeyPart({.endpoint = base + QStringLiteral("/keypart"), .authorization = Secret(std::string_view("auth")), .timeoutMs = 10000}).view(), "nginx-part");
    EXPECT_EQ(pageFetch(base + QStringLiteral("/probe.txt")), QStringLiteral("ok")) << s_proxy->output().toStdString();

    const QByteArray proxyLog = s_proxy->log();
    EXPECT_TRUE(proxyLog.contains("GET " + base.toUtf8() + "/keypart")) << proxyLog.toStdString();
    EXPECT_TRUE(proxyLog.contains("GET " + base.toUtf8() + "/probe.txt")) << proxyLog.toStdString();
    const QByteArray access = s_site->accessLog();
    EXPECT_TRUE(access.contains("svc.test GET /keypart 200")) << access.toStdString();
    EXPECT_TRUE(access.contains("svc.test GET /probe.txt 200")) << access.toStdString();
}

TEST_F(ProxyTest, LoopbackGoesDirectForBoth)
{
    const QString port = QString::number(s_site->port());
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")})
        EXPECT_EQ(fetchKeyPart({.endpoint = QStringLiteral("http://%1:%2/keypart").arg(host, port), .authorization = Secret(std::string_view("auth")), .timeoutMs = 10000}).view(),
                  "nginx-part");
    EXPECT_EQ(pageFetch(QStringLiteral("http://localhost:%1/probe.txt").arg(port)), QStringLiteral("ok"));
    // The window's own pages (app.localhost, from the reference service) came
    // straight from it, as did the requests above.
    const QByteArray proxyLog = s_proxy->log();
    EXPECT_FALSE(proxyLog.contains("http://app.localhost")) << proxyLog.toStdString();
    EXPECT_FALSE(proxyLog.contains("GET http://127.0.0.1:")) << proxyLog.toStdString();
    EXPECT_FALSE(proxyLog.contains("GET http://localhost:")) << proxyLog.toStdString();
}

} // namespace
