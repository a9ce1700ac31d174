// A proxy that asks for a password (407), its credentials given in the proxy
// address (`https_proxy=http://user:password@host:port`): the key-part
// request (Qt Network) and the pages (the engine, which takes Qt's
// application proxy without them) both get through, without a dialog, and
// the password reaches no console line.
#include "engine_fixture.h"
#include "nginx_site.h"
#include "sign_in_answerer.h"
#include "test_proxy.h"
#include "window/my_app.h"

#include "app/proxy_setup.h"
#include "browser/network_prompts.h"
#include "config/proxy_rule.h"
#include "security/key_part_client.h"

#include <QApplication>
#include <QWebEnginePage>

#include <memory>

using namespace lumivane;

namespace {

std::unique_ptr<NginxSite> s_site;
std::unique_ptr<TestProxy> s_proxy;

ProxyChoice choiceFor(const QString &proxy)
{
    return chooseProxy({}, {}, QUrl(QStringLiteral("https://svc.test/")), [&](const char *name) {
        return QLatin1String(name) == QLatin1String("https_proxy") ? proxy : QString();
    });
}

QString proxyAddress(bool withPassword)
{
    return QStringLiteral("http://") + (withPassword ? QStringLiteral("alice:pr0xy-pw@") : QString())
        + QStringLiteral("127.0.0.1:%1").arg(s_proxy->port());
}

class ProxyWorld : public testing::Environment {
public:
    void SetUp() override
    {
        if (s_site)
            return;
        s_site = std::make_unique<NginxSite>(QString(), QString());
        s_site->addPage(QStringLiteral("probe.txt"), "probe\n");
        s_proxy = std::make_unique<TestProxy>(s_site->port(), "BasicAuth alice pr0xy-pw\n");
        useProxy(choiceFor(proxyAddress(true)));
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
    EXPECT_EQ(fetchKeyPart({.endpoint = base + QStringLiteral("/keypart"), .authorization = Secret(std::string_view("auth")), .timeoutMs = 10000}).view(), "nginx-part");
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

// A page's request through a proxy that asks, its address without a
// password: one dialog naming the proxy; the right answer gets the request
// through, Cancel sends nothing on. Each case has a proxy of its own, so no
// answer the engine keeps from another case applies.
struct PageProxyCase {
    const char *name;
    bool answer; // false: Cancel
};

void PrintTo(const PageProxyCase &c, std::ostream *os)
{
    *os << c.name;
}

class PageProxySignIn : public ProxySignInTest, public testing::WithParamInterface<PageProxyCase> {
protected:
    // Fetches `address` from the page, without cookies or cache; the answer
    // is "answered" (any response) or "failed: ...".
    QString fetch(const QString &address)
    {
        js(QStringLiteral("window.fetched = ''; fetch('%1', {mode: 'no-cors', cache: 'no-store'})"
                          ".then(() => { window.fetched = 'answered'; }, (e) => { window.fetched = 'failed: ' + e; })")
               .arg(address));
        QString answer;
        waitUntil([&] {
            answer = js(QStringLiteral("window.fetched")).toString();
            return !answer.isEmpty();
        });
        return answer;
    }
    // The engine takes a new proxy for the requests after the one that saw
    // the change: back on the binary's own proxy once a page request gets
    // through it again, so the next test starts where the others do.
    void TearDown() override
    {
        useProxy(choiceFor(proxyAddress(true)));
        const QString probe = QStringLiteral("http://svc.test:%1/probe.txt").arg(s_site->port());
        EXPECT_TRUE(waitUntil([&] {
            const qsizetype before = s_site->accessLog().count("svc.test GET /probe.txt 200");
            return fetch(probe) == QLatin1String("answered")
                && s_site->accessLog().count("svc.test GET /probe.txt 200") > before;
        }));
        ProxySignInTest::TearDown();
    }
};

TEST_P(PageProxySignIn, OneDialogNamingTheProxy)
{
    const PageProxyCase &c = GetParam();
    // Hosts under `.cases` are known to this proxy only: a request the engine
    // still sends the old way never reaches nginx.
    TestProxy proxy(s_site->port(), "BasicAuth alice pr0xy-pw\nUpstream http 127.0.0.1:"
                                        + QByteArray::number(s_site->port()) + " \".cases\"\n");
    ASSERT_TRUE(proxy.ready()) << proxy.output().toStdString();
    useProxy(choiceFor(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port())));

    SignInAnswerer answerer({c.answer ? SignInAnswerer::Answer{{QStringLiteral("alice"), QStringLiteral("pr0xy-pw")}}
                                      : std::nullopt});
    const QStringList &seen = answerer.seen();

    const QString path = QStringLiteral("/probe-%1.txt").arg(QLatin1String(c.name));
    s_site->addPage(path.mid(1), "probe\n");
    const QString address = QStringLiteral("http://svc.cases:%1%2").arg(s_site->port()).arg(path);
    for (int attempt = 0; attempt < 20 && seen.isEmpty(); ++attempt)
        fetch(address);
    ASSERT_EQ(seen.size(), 1) << seen.join(u'\n').toStdString() << proxy.log().toStdString();
    EXPECT_TRUE(seen.first().contains(QLatin1String("Proxy sign-in"))) << seen.first().toStdString();
    EXPECT_TRUE(seen.first().contains(QLatin1String("The proxy 127.0.0.1 asks"))) << seen.first().toStdString();
    const QByteArray reached = "svc.cases GET " + path.toUtf8() + " 200";
    if (c.answer) {
        EXPECT_TRUE(waitUntil([&] { return s_site->accessLog().contains(reached); })) << s_site->accessLog().toStdString();
    } else {
        EXPECT_FALSE(s_site->accessLog().contains(reached)) << s_site->accessLog().toStdString();
    }
    EXPECT_TRUE(linesSince(0).filter(QLatin1String("pr0xy-pw")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, PageProxySignIn,
                         testing::Values(PageProxyCase{"right", true}, PageProxyCase{"cancel", false}),
                         [](const testing::TestParamInfo<PageProxyCase> &info) { return std::string(info.param.name); });

// Without a password in the proxy address, the key-part request asks for it
// (start-up wires the same dialog); what is typed reaches no console line.
TEST_F(ProxySignInTest, TheKeyPartRequestAsksForTheProxyPassword)
{
    useProxy(choiceFor(proxyAddress(false)));
    SignInAnswerer answerer({std::pair{QStringLiteral("alice"), QStringLiteral("pr0xy-pw")}});
    const QStringList &seen = answerer.seen();
    const QString base = QStringLiteral("http://svc.test:%1").arg(s_site->port());
    KeyPartRequest request{.endpoint = base + QStringLiteral("/keypart"),
                           .authorization = Secret(std::string_view("auth")),
                           .timeoutMs = 10000,
                           .askProxyPassword = [](const QString &host, const QString &realm, QAuthenticator *authenticator) {
                               return NetworkPrompts::ask(nullptr, host, realm, true, authenticator);
                           }};
    QString failure;
    try {
        EXPECT_EQ(fetchKeyPart(request).view(), "nginx-part");
    } catch (const Error &error) {
        failure = error.text();
    }
    useProxy(choiceFor(proxyAddress(true)));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString() << s_proxy->log().toStdString();
    ASSERT_EQ(seen.size(), 1) << seen.join(u'\n').toStdString();
    EXPECT_TRUE(seen.first().contains(QLatin1String("Proxy sign-in"))) << seen.first().toStdString();
    EXPECT_TRUE(seen.first().contains(QLatin1String("The proxy 127.0.0.1 asks"))) << seen.first().toStdString();
    EXPECT_TRUE(linesSince(0).filter(QLatin1String("pr0xy-pw")).isEmpty());
}

} // namespace
