// A proxy that asks for a password (407), its credentials given in the proxy
// address (`https_proxy=http://user:password@host:port`): the key-part
// request (Qt Network) and the pages (the engine, which takes Qt's
// application proxy without them) both get through, without a dialog, and
// the password reaches no console line.
#include "engine_fixture.h"
#include "nginx_site.h"
#include "test_proxy.h"
#include "window/my_app.h"

#include "app/proxy_setup.h"
#include "config/proxy_rule.h"
#include "security/key_part_client.h"

#include <QApplication>
#include <QWebEnginePage>

#include <memory>

using namespace lumivane;

namespace {

std::unique_ptr<NginxSite> s_site;
std::unique_ptr<TestProxy> s_proxy;

class ProxyWorld : public testing::Environment {
public:
    void SetUp() override
    {
        if (s_site)
            return;
        s_site = std::make_unique<NginxSite>(QString(), QString());
        s_site->addPage(QStringLiteral("probe.txt"), "probe\n");
        s_proxy = std::make_unique<TestProxy>(s_site->port(), "BasicAuth alice pr0xy-pw\n");
        const QString proxy = QStringLiteral("http://alice:pr0xy-pw@127.0.0.1:%1").arg(s_proxy->port());
        useProxy(chooseProxy({}, {}, QUrl(QStringLiteral("https://svc.test/")), [&](const char *name) {
            return QLatin1String(name) == QLatin1String("https_proxy") ? proxy : QString();
        }));
    }
};
const auto *const kWorld = testing::AddGlobalTestEnvironment(new ProxyWorld);

class ProxySignInTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_site->ready()) << s_site->output().toStdString();
        ASSERT_TRUE(s_proxy->ready()) << s_proxy->output().toStdString();
        ScreenTest::SetUp();
    }
};

TEST_F(ProxySignInTest, CredentialsInTheProxyAddressServeBothHalves)
{
    bool dialogSeen = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &watcher, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            dialogSeen = true;
            modal->close();
        }
    });
    watcher.start(20);
    const QString base = QStringLiteral("http://svc.test:%1").arg(s_site->port());
    EXPECT_EQ(fetchKeyPart({base + QStringLiteral("/keypart"), Secret(std::string_view("auth")), 10000}).view(), "nginx-part");
    js(QStringLiteral("window.fetched = ''; fetch('%1/probe.txt', {mode: 'no-cors', cache: 'no-store'})"
                      ".then(() => { window.fetched = 'ok'; }, (e) => { window.fetched = 'failed: ' + e; })")
           .arg(base));
    QString answer;
    ASSERT_TRUE(waitUntil([&] {
        answer = js(QStringLiteral("window.fetched")).toString();
        return !answer.isEmpty();
    }));
    EXPECT_EQ(answer, QStringLiteral("ok"));
    EXPECT_FALSE(dialogSeen);
    const QByteArray access = s_site->accessLog();
    EXPECT_TRUE(access.contains("svc.test GET /keypart 200")) << access.toStdString() << s_proxy->log().toStdString();
    EXPECT_TRUE(access.contains("svc.test GET /probe.txt 200")) << access.toStdString() << s_proxy->log().toStdString();
    EXPECT_TRUE(linesSince(0).filter(QLatin1String("pr0xy-pw")).isEmpty());
}

} // namespace
