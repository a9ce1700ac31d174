// A user's certificate in their NSS database (`~/.pki/nssdb`), where
// organisations put it with `pk12util`: the engine offers it in the
// certificate dialog and nginx sees it. The database also trusts the
// server's CA, as a CA imported for the browser would be. A binary of its
// own: the engine reads the database under $HOME once, when it first needs it.
#include "engine_fixture.h"
#include "nginx_site.h"
#include "test_pki.h"
#include "window/my_app.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <memory>

using namespace lumivane;

namespace {

// File-wide state that NssHome fills once before the tests and the test then reads. s_home has to
// outlive the engine's use of the database, because QTemporaryDir deletes the directory when it is
// destroyed.
std::unique_ptr<TestPki> s_pki;
std::unique_ptr<QTemporaryDir> s_home;
TestPki::Issued s_server;
// Empty means the set-up worked. Otherwise it holds the first failure's text, which the fixture
// reports, since the environment itself fails nothing.
QString s_problem;

// Returns an empty string on success, otherwise the command line followed by its output. Merged
// channels put what the tool wrote to stderr into that text too.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The wait comes first because exit status and code mean something only once the process has
    // ended. A program that can't be started, or runs past 30 seconds, also lands here.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QLatin1Char(' ') + arguments.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
    return {};
}

// Runs before the engine starts (registered ahead of the engine's world).
class NssHome : public testing::Environment {
public:
    void SetUp() override
    {
        // With repeated runs googletest sets environments up again; the first database, or the
        // first problem, is kept.
        if (s_home)
            return;
        s_pki = std::make_unique<TestPki>();
        s_home = std::make_unique<QTemporaryDir>();
        s_server = s_pki->issue(QStringLiteral("org"), QStringLiteral("nss-server"), {QStringLiteral("DNS:app.localhost")});
        const TestPki::Issued user = s_pki->issue(QStringLiteral("clients"), QStringLiteral("alice"),
                                                  {QStringLiteral("email:alice@acme.example")}, false,
                                                  QStringLiteral("clientAuth"));
        if (!s_pki->errors().isEmpty()) {
            s_problem = s_pki->errors();
            return;
        }
        const QString db = s_home->filePath(QStringLiteral(".pki/nssdb"));
        QDir().mkpath(db);
        const QString sqlDb = QStringLiteral("sql:") + db;
        const QString p12 = s_home->filePath(QStringLiteral("alice.p12"));
        // The order matters: -N creates the database that the other steps write to, and openssl
        // must write alice.p12 before pk12util imports it. The trust flags "C,," make the CA
        // trusted for TLS servers only.
        for (const auto &[program, arguments] : std::initializer_list<std::pair<QString, QStringList>>{
                 {QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), sqlDb, QStringLiteral("--empty-password")}},
                 {QStringLiteral("certutil"),
                  {QStringLiteral("-A"), QStringLiteral("-d"), sqlDb, QStringLiteral("-n"), QStringLiteral("Acme CA"),
                   QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"), s_pki->caCertificate(QStringLiteral("org"))}},
                 {QStringLiteral("openssl"),
                  {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), user.certificate,
                   QStringLiteral("-inkey"), user.key, QStringLiteral("-name"), QStringLiteral("Alice at Acme"),
                   QStringLiteral("-passout"), QStringLiteral("pass:p12-pw"), QStringLiteral("-out"), p12}},
                 {QStringLiteral("pk12util"),
                  {QStringLiteral("-i"), p12, QStringLiteral("-d"), sqlDb, QStringLiteral("-W"), QStringLiteral("p12-pw")}},
             }) {
            s_problem = run(program, arguments);
            if (!s_problem.isEmpty())
                return;
        }
        // Set last, so HOME changes only when the database is complete. The tools above don't
        // depend on it, as each gets its paths explicitly.
        qputenv("HOME", s_home->path().toLocal8Bit());
    }
};
const auto *const kHome = testing::AddGlobalTestEnvironment(new NssHome);

class NssClientCertificate : public ScreenTest {
protected:
    void SetUp() override
    {
        // A failed assertion returns here, so ScreenTest::SetUp is skipped and the test body
        // doesn't run.
        ASSERT_TRUE(s_problem.isEmpty()) << s_problem.toStdString();
        ScreenTest::SetUp();
    }
};

TEST_F(NssClientCertificate, OfferedFromTheUsersDatabaseAndSent)
{
    // Two CAs are in play: "org" issued the server's certificate, "clients" the user's. With
    // "optional", nginx asks for a certificate but still serves the page without one, so a loaded
    // page alone proves nothing about the certificate.
    NginxSite site(s_server.certificate, s_server.key,
                   "    ssl_client_certificate " + s_pki->caCertificate(QStringLiteral("clients")).toUtf8()
                       + ";\n    ssl_verify_client optional;\n");
    ASSERT_TRUE(site.ready()) << site.output().toStdString();
    site.addPage(QStringLiteral("page.html"), "<!DOCTYPE html><title>with certificate</title>");

    QStringList offered;
    QTimer answerer;
    // Polls for the dialog, because it appears at some point during the load, while the test is
    // waiting below.
    QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("clientCertificateDialog") || dialog->property("answered").toBool())
            return;
        // Marks the dialog as handled: a later tick that still finds it open would otherwise
        // append its rows again and break the count of one.
        dialog->setProperty("answered", true);
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("certificates"));
        for (int row = 0; row < list->count(); ++row)
            offered << list->item(row)->text();
        if (list->count() == 0) {
            dialog->reject();
            return;
        }
        list->setCurrentRow(0);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    answerer.start(20);

    const QString address = QStringLiteral("https://app.localhost:%1/page.html").arg(site.port());
    page()->load(QUrl(EngineWorld::get().signer().generateSecureUrl(address)));
    ASSERT_TRUE(waitUntil([&] { return page()->title() == QLatin1String("with certificate"); }))
        << page()->title().toStdString() << "\n" << site.accessLog().toStdString() << linesSince(0).join(u'\n').toStdString();
    ASSERT_EQ(offered.size(), 1) << offered.join(u'\n').toStdString();
    // The match is case-sensitive, so the imported name "Alice at Acme" alone wouldn't satisfy it.
    EXPECT_TRUE(offered.first().contains(QLatin1String("alice"))) << offered.first().toStdString();
    // This is the proof that the certificate was sent and that nginx verified it against the
    // "clients" CA.
    EXPECT_TRUE(site.accessLog().contains("GET /page.html 200 client=SUCCESS")) << site.accessLog().toStdString();
}

} // namespace
