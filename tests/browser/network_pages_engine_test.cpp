// Organisations' networks in the real engine: a private CA that only the
// system store knows is trusted for the service's pages as for the key part;
// every other certificate problem, a refused connection and an error status
// end on the application's own error page, which names the host and the
// reason and never shows the signed address.
#include "engine_fixture.h"
#include "test_pki.h"
#include "nginx_site.h"
#include "sign_in_answerer.h"
#include "test_ca_store.h"
#include "window/my_app.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSslKey>
#include <QWebEngineClientCertificateStore>
#include <QWebEngineProfile>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEnginePage>

#include <optional>
#include <utility>

#include <memory>
#include <ostream>

using namespace lumivane;

namespace {

const QString kApp = QStringLiteral("app.localhost");

std::unique_ptr<TestPki> s_pki;
const bool kPrivateMounts = enterPrivateMounts();
QString s_storeProblem;

// A test system store holding the CA "org", for the whole binary; the engine
// itself keeps to its own store (the user's NSS database), which lacks it.
class TestStore : public testing::Environment {
public:
    void SetUp() override
    {
        if (s_pki)
            return;
        s_pki = std::make_unique<TestPki>();
        s_storeProblem = kPrivateMounts ? useAsSystemStore(s_pki->folder(QStringLiteral("store")), s_pki->caCertificate(QStringLiteral("org")))
                                        : QString::fromUtf8(kNoPrivateMounts);
    }
};
const auto *const kStore = testing::AddGlobalTestEnvironment(new TestStore);

// A port on 127.0.0.1 where nothing listens.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

class NetworkPagesTest : public ScreenTest {
protected:
    void SetUp() override
    {
        if (!kPrivateMounts && !privateMountsRequired())
            GTEST_SKIP() << kNoPrivateMounts;
        ASSERT_TRUE(s_storeProblem.isEmpty()) << s_storeProblem.toStdString();
        ScreenTest::SetUp();
    }
    // Opens `address` signed, as the application opens its start page.
    QString openSigned(const QString &address)
    {
        const QString signedAddress = EngineWorld::get().signer().generateSecureUrl(address);
        page()->load(QUrl(signedAddress));
        return signedAddress;
    }
    bool errorPageShown()
    {
        return waitUntil([&] { return js(QStringLiteral("document.getElementById('error-reason') !== null")).toBool(); });
    }
    // What a screenshot or a copy of the page could carry.
    QString pageText()
    {
        return js(QStringLiteral("document.title + '\\n' + document.documentElement.outerHTML + '\\n' + document.body.innerText"))
            .toString();
    }
    std::unique_ptr<NginxSite> tlsSite(const char *ca, const char *leaf, const QString &names, bool expired)
    {
        const TestPki::Issued issued = s_pki->issue(QLatin1String(ca), QLatin1String(leaf), names.split(u','), expired);
        EXPECT_TRUE(s_pki->errors().isEmpty()) << s_pki->errors().toStdString();
        auto site = std::make_unique<NginxSite>(issued.certificate, issued.key);
        EXPECT_TRUE(site->ready()) << site->output().toStdString();
        site->addPage(QStringLiteral("page.html"), "<!DOCTYPE html><title>over tls</title><p>served</p>");
        return site;
    }
};

enum class Peer { ClosedPort, RefService, Tls };

struct ErrorCase {
    const char *name;
    Peer peer;
    const char *ca; // for Tls: "org" is in the test system store, "stranger" is not
    const char *names;
    bool expired;
    const char *reason; // words of the reason the page shows
    bool certificate;
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class ErrorPages : public NetworkPagesTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorPages, NameTheHostAndTheReasonWithoutTheToken)
{
    const ErrorCase &c = GetParam();
    std::unique_ptr<NginxSite> site;
    QString address;
    switch (c.peer) {
    case Peer::ClosedPort:
        address = QStringLiteral("http://app.localhost:%1/page.html").arg(closedPort());
        break;
    case Peer::RefService:
        address = EngineWorld::get().url(kApp, QStringLiteral("/unavailable/page.html"));
        break;
    case Peer::Tls:
        site = tlsSite(c.ca, c.name, QLatin1String(c.names), c.expired);
        ASSERT_TRUE(site->ready());
        address = QStringLiteral("https://app.localhost:%1/page.html").arg(site->port());
        break;
    }
    const QString signedAddress = openSigned(address);
    ASSERT_TRUE(errorPageShown()) << linesSince(0).join(u'\n').toStdString();

    const QString text = pageText();
    const QUrlQuery query{QUrl(signedAddress)};
    EXPECT_FALSE(text.contains(query.queryItemValue(QStringLiteral("token")))) << text.toStdString();
    EXPECT_FALSE(text.contains(query.queryItemValue(QStringLiteral("timestamp")))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("token"))) << text.toStdString();
    EXPECT_TRUE(text.contains(kApp)) << text.toStdString();
    EXPECT_TRUE(js(QStringLiteral("document.getElementById('error-reason').textContent")).toString().contains(QLatin1String(c.reason)))
        << text.toStdString();
    EXPECT_EQ(text.contains(QLatin1String("Ask your administrator")), c.certificate) << text.toStdString();
    // Reload is the only thing to press: no way past a certificate.
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('button,a,input').length")).toInt(), 1);
    if (c.peer == Peer::RefService) {
        // The page's own Reload signs afresh: the service sees a second valid signature.
        const auto validSignatures = [] {
            int count = 0;
            const QJsonArray journal = EngineWorld::get().service().journal();
            for (const QJsonValue &entry : journal) {
                const QJsonObject e = entry.toObject();
                count += e.value(QStringLiteral("path")).toString() == QLatin1String("/unavailable/page.html")
                    && e.value(QStringLiteral("signature")).toString() == QLatin1String("valid");
            }
            return count;
        };
        const int before = validSignatures();
        EngineWorld::get().advanceClock(61000);
        ASSERT_TRUE(clickUntil(QStringLiteral("#reload-button"), [&] { return validSignatures() > before; }));
    }
    if (site) {
        EXPECT_FALSE(site->accessLog().contains("/page.html")) << "a page went through a refused certificate";
        EXPECT_FALSE(waitForLine(QStringLiteral("Refused the certificate of app.localhost")).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ErrorPages,
    testing::Values(
        ErrorCase{"refused", Peer::ClosedPort, nullptr, nullptr, false, "refused the connection", false},
        ErrorCase{"servererror", Peer::RefService, nullptr, nullptr, false, "answered with an error (HTTP 502)", false},
        ErrorCase{"expired", Peer::Tls, "org", "DNS:app.localhost", true, "has expired", true},
        ErrorCase{"wrongname", Peer::Tls, "org", "DNS:other.example", false, "another name", true},
        ErrorCase{"stranger", Peer::Tls, "stranger", "DNS:app.localhost", false, "does not trust", true}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

// The CA only the system store knows: the engine's own store refuses the
// chain, the application's check (the same store as the key part's) lets the
// page through, signed.
TEST_F(NetworkPagesTest, APrivateCaInTheSystemStoreIsTrustedForServicePages)
{
    const std::unique_ptr<NginxSite> site = tlsSite("org", "trusted", QStringLiteral("DNS:app.localhost"), false);
    ASSERT_TRUE(site->ready());
    openSigned(QStringLiteral("https://app.localhost:%1/page.html").arg(site->port()));
    ASSERT_TRUE(waitUntil([&] { return page()->title() == QLatin1String("over tls"); }))
        << linesSince(0).join(u'\n').toStdString();
    EXPECT_FALSE(waitForLine(QStringLiteral("Certificate of app.localhost verified by the system's CA store")).isEmpty());
    EXPECT_TRUE(site->accessLog().contains("GET /page.html 200")) << site->accessLog().toStdString();
}

// Sign-in dialogs for a service page behind HTTP Basic authentication:
// each answer costs one request, the realm and host are shown, and Cancel
// shows the service's own 401 page (an untouched answer made 32 requests).
struct SignInCase {
    const char *name;
    QList<std::optional<std::pair<QString, QString>>> answers; // nullopt: Cancel
    const char *title;                                          // of the page shown in the end
    qsizetype refused;                                          // 401 answers the service gave, at most
};

void PrintTo(const SignInCase &c, std::ostream *os)
{
    *os << c.name;
}

class SignInDialogs : public NetworkPagesTest, public testing::WithParamInterface<SignInCase> {};

TEST_P(SignInDialogs, OneRequestPerAnswer)
{
    const SignInCase &c = GetParam();
    const TestPki::Issued issued = s_pki->issue(QStringLiteral("org"), QStringLiteral("signin") + QLatin1String(c.name),
                                                {QStringLiteral("DNS:app.localhost")});
    ASSERT_TRUE(s_pki->errors().isEmpty()) << s_pki->errors().toStdString();
    QProcess hash;
    hash.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("s3cret-pw")});
    ASSERT_TRUE(hash.waitForFinished(10000));
    QTemporaryDir folder;
    QFile users(folder.filePath(QStringLiteral("htpasswd")));
    ASSERT_TRUE(users.open(QIODevice::WriteOnly));
    users.write("alice:" + hash.readAllStandardOutput());
    users.close();
    NginxSite site(issued.certificate, issued.key,
                   "    location /private/ { auth_basic \"Acme staff\"; auth_basic_user_file " + users.fileName().toUtf8()
                       + "; }\n");
    ASSERT_TRUE(site.ready()) << site.output().toStdString();
    site.addPage(QStringLiteral("private/page.html"), "<!DOCTYPE html><title>private page</title><p>inside</p>");

    SignInAnswerer answerer(c.answers);
    openSigned(QStringLiteral("https://app.localhost:%1/private/page.html").arg(site.port()));
    ASSERT_TRUE(waitUntil([&] { return answerer.seen().size() >= c.answers.size(); })) << site.accessLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return page()->title() == QLatin1String(c.title); }))
        << page()->title().toStdString() << "\n" << site.accessLog().toStdString();
    // Every request is in the log once its answer is out; a burst would show dozens.
    waitUntil([] { return false; }, 300);
    const qsizetype refused = site.accessLog().count("GET /private/page.html 401");
    EXPECT_GE(refused, c.answers.size()) << site.accessLog().toStdString();
    EXPECT_LE(refused, c.refused) << site.accessLog().toStdString();
    ASSERT_EQ(answerer.seen().size(), c.answers.size()) << answerer.seen().join(u'\n').toStdString();
    for (const QString &seen : answerer.seen()) {
        EXPECT_TRUE(seen.contains(QLatin1String("Sign in to app.localhost"))) << seen.toStdString();
        EXPECT_TRUE(seen.contains(QLatin1String("Acme staff"))) << seen.toStdString();
        EXPECT_FALSE(seen.contains(QLatin1String("token"))) << seen.toStdString();
    }
    EXPECT_TRUE(linesSince(0).filter(QLatin1String("s3cret-pw")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SignInDialogs,
    testing::Values(
        SignInCase{"right", {std::pair{QStringLiteral("alice"), QStringLiteral("s3cret-pw")}}, "private page", 1},
        SignInCase{"cancel", {std::nullopt}, "401 Authorization Required", 1},
        SignInCase{"wrongthenright",
                   {std::pair{QStringLiteral("alice"), QStringLiteral("wrong")},
                    std::pair{QStringLiteral("alice"), QStringLiteral("s3cret-pw")}},
                   "private page", 2}),
    [](const testing::TestParamInfo<SignInCase> &info) { return std::string(info.param.name); });

// Client certificates: a service that asks (nginx, ssl_verify_client
// optional) gets the one the user picks from those the engine offers, or
// none on Cancel; nothing is picked beforehand, and the answer holds for the
// rest of the run without asking again.
struct ClientCase {
    const char *name;
    bool choose;
    const char *verdict; // nginx's $ssl_client_verify
};

void PrintTo(const ClientCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClientCertificates : public NetworkPagesTest, public testing::WithParamInterface<ClientCase> {};

TEST_P(ClientCertificates, TheUsersChoiceHoldsForTheRun)
{
    const ClientCase &c = GetParam();
    const TestPki::Issued server = s_pki->issue(QStringLiteral("org"), QStringLiteral("cc-server-") + QLatin1String(c.name),
                                                {QStringLiteral("DNS:app.localhost")});
    const TestPki::Issued user = s_pki->issue(QStringLiteral("clients"), QStringLiteral("cc-user-") + QLatin1String(c.name),
                                              {QStringLiteral("email:alice@acme.example")}, false, QStringLiteral("clientAuth"));
    ASSERT_TRUE(s_pki->errors().isEmpty()) << s_pki->errors().toStdString();
    static bool stored = false;
    if (!stored) {
        QFile keyFile(user.key);
        ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
        const QSslKey key(keyFile.readAll(), QSsl::Ec);
        ASSERT_FALSE(key.isNull());
        EngineWorld::get().profile()->clientCertificateStore()->add(QSslCertificate::fromPath(user.certificate).first(), key);
        stored = true;
    }
    NginxSite site(server.certificate, server.key,
                   "    ssl_client_certificate " + s_pki->caCertificate(QStringLiteral("clients")).toUtf8()
                       + ";\n    ssl_verify_client optional;\n");
    ASSERT_TRUE(site.ready()) << site.output().toStdString();
    site.addPage(QStringLiteral("one.html"), "<!DOCTYPE html><title>one</title>");
    site.addPage(QStringLiteral("two.html"), "<!DOCTYPE html><title>two</title>");

    int dialogs = 0;
    bool preselected = true;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("clientCertificateDialog") || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        ++dialogs;
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("certificates"));
        auto *use = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        preselected = !list->selectedItems().isEmpty() || use->isEnabled();
        if (!c.choose || list->count() == 0) {
            dialog->reject();
            return;
        }
        list->setCurrentRow(0);
        use->click();
    });
    answerer.start(20);

    const QString base = QStringLiteral("https://app.localhost:%1/").arg(site.port());
    for (const char *name : {"one", "two"}) {
        openSigned(base + QLatin1String(name) + QStringLiteral(".html"));
        ASSERT_TRUE(waitUntil([&] { return page()->title() == QLatin1String(name); }))
            << page()->title().toStdString() << "\n" << site.accessLog().toStdString();
        EXPECT_TRUE(site.accessLog().contains(QByteArray("GET /") + name + ".html 200 client=" + c.verdict))
            << site.accessLog().toStdString();
    }
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(preselected);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClientCertificates,
                         testing::Values(ClientCase{"chosen", true, "SUCCESS"}, ClientCase{"cancelled", false, "NONE"}),
                         [](const testing::TestParamInfo<ClientCase> &info) { return std::string(info.param.name); });

} // namespace
