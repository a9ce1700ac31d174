// A company sign-in through the gate, with real peers: Debian's SimpleSAMLphp
// as the identity provider on its own origin, and as the service's SAML
// service provider behind the documented nginx configuration and
// lumivane-gate. A small client (saml/sign_in.py) plays the browser's part:
// the login page, the provider's login form, the provider's answer posted to
// the service's Assertion Consumer Service, and back to the login page.

#include "gate_process.h"
#include "proxy_process.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QRandomGenerator>

namespace {

const QString kSaml = QStringLiteral(LUMIVANE_SAML_DIR);
const QByteArray kAcs = "/simplesaml/module.php/saml/sp/saml2-acs.php/default-sp";

// A fresh random text for the salt and alice's password, kept in the environment only.
QString randomText()
{
    QString text;
    for (int i = 0; i < 24; ++i)
        text += QChar(u'a' + int(QRandomGenerator::system()->bounded(26)));
    return text;
}

// One SimpleSAMLphp under php's built-in server, its configuration folder
// from the test's tree.
class SimpleSamlPhp : public ProxyProcess {
public:
    SimpleSamlPhp(const QString &role, const QProcessEnvironment &base, const QString &extraPage = {})
    {
        const QString site = m_dir.filePath(QStringLiteral("site"));
        QDir().mkpath(site);
        QFile::link(QStringLiteral("/usr/share/simplesamlphp/www"), site + QStringLiteral("/simplesaml"));
        if (!extraPage.isEmpty())
            QFile::copy(extraPage, site + QLatin1Char('/') + QFileInfo(extraPage).fileName());
        QDir().mkpath(m_dir.filePath(QStringLiteral("sessions")));
        QProcessEnvironment environment = base;
        environment.insert(QStringLiteral("SIMPLESAMLPHP_CONFIG_DIR"), kSaml + QLatin1Char('/') + role);
        m_process.setProcessEnvironment(environment);
        startAndWait(QStringLiteral("php"), {QStringLiteral("-d"), QStringLiteral("session.save_path=") + m_dir.filePath(QStringLiteral("sessions")),
                                             QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                                             QStringLiteral("-t"), site});
    }
};

class ServiceNginx : public ProxyProcess {
public:
    ServiceNginx(int gatePort, int appPort)
    {
        startNginx(m_dir.path(), gatePort,
                   {{"try_files $uri $uri/ =404;  # or: proxy_pass http://your_application;",
                     "proxy_pass http://127.0.0.1:" + QByteArray::number(appPort) + ";"}});
    }
};

struct SignInCase {
    const char *name;
    QByteArray unsignedPages; // the gate's "unsignedPages" value
    const char *acsQuery;     // added to the address the provider's form posts to
    int acsStatus;            // what the service answers that post, through the gate
    bool signedIn;
};

void PrintTo(const SignInCase &c, std::ostream *out)
{
    *out << c.name;
}

class SamlSignIn : public testing::TestWithParam<SignInCase> {
protected:
    void SetUp() override
    {
        // Debian 13 ships no SimpleSAMLphp; Debian 12's is installed by scripts/install-deps.
        if (!QFileInfo::exists(QStringLiteral("/usr/share/simplesamlphp/www")))
            GTEST_SKIP() << "no SimpleSAMLphp here (Debian 13 has no simplesamlphp package)";
        // The provider's signing key, made for this run.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=idp.example"), QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("idp.key")),
                       QStringLiteral("-out"), m_dir.filePath(QStringLiteral("idp.crt"))});
        ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("SAML_CERT_DIR"), m_dir.path());
        m_environment.insert(QStringLiteral("SAML_TEMP_DIR"), m_dir.filePath(QStringLiteral("tmp")));
        m_environment.insert(QStringLiteral("SAML_SALT"), randomText());
        m_environment.insert(QStringLiteral("SAML_PASSWORD"), randomText());

        m_idp = std::make_unique<SimpleSamlPhp>(QStringLiteral("idp"), m_environment);
        m_sp = std::make_unique<SimpleSamlPhp>(QStringLiteral("sp"), m_environment, kSaml + QStringLiteral("/sp/site/login.php"));
        ASSERT_TRUE(m_idp->ready()) << m_idp->output().toStdString();
        ASSERT_TRUE(m_sp->ready()) << m_sp->output().toStdString();
        m_gate = std::make_unique<GateProcess>(m_files.writeAll("\"unsignedPages\": " + GetParam().unsignedPages));
        ASSERT_GT(m_gate->port(), 0) << m_gate->log().toStdString();
        m_nginx = std::make_unique<ServiceNginx>(m_gate->port(), m_sp->port());
        ASSERT_TRUE(m_nginx->ready()) << m_nginx->output().toStdString();
    }

    // The client's lines: one per request, then the result.
    QList<QByteArray> signIn(const char *acsQuery)
    {
        QProcess client;
        client.setProcessEnvironment(m_environment);
        QStringList arguments{kSaml + QStringLiteral("/sign_in.py"), QString::number(m_nginx->port()), QString::number(m_idp->port())};
        if (*acsQuery)
            arguments << QLatin1String(acsQuery);
        client.start(QStringLiteral("/usr/bin/python3"), arguments);
        client.waitForFinished(120000);
        const QByteArray err = client.readAllStandardError();
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        return client.readAllStandardOutput().trimmed().split('\n');
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    GateFiles m_files;
    std::unique_ptr<SimpleSamlPhp> m_idp, m_sp;
    std::unique_ptr<GateProcess> m_gate;
    std::unique_ptr<ServiceNginx> m_nginx;
};

TEST_P(SamlSignIn, TheProvidersAnswerPassesOnlyAsListed)
{
    const SignInCase &c = GetParam();
    const QList<QByteArray> lines = signIn(c.acsQuery);
    const QByteArray all = lines.join('\n');
    // The provider's form went to the service, and the service answered it so.
    EXPECT_TRUE(all.contains("POST http://svc.example" + kAcs + " " + QByteArray::number(c.acsStatus))) << all.toStdString();
    if (c.signedIn) {
        EXPECT_EQ(lines.last(), "RESULT signed in as alice") << all.toStdString();
    } else {
        EXPECT_TRUE(lines.last().startsWith("RESULT stopped at 401")) << all.toStdString();
        ASSERT_TRUE(m_gate->waitForLog("path=" + kAcs + " reason=missing token")) << m_gate->log().toStdString();
    }
    // Nothing of the exchange in the gate's log but paths and reasons.
    EXPECT_FALSE(m_gate->log().contains("SAMLResponse")) << m_gate->log().toStdString();
    EXPECT_FALSE(m_gate->log().contains(m_environment.value(QStringLiteral("SAML_PASSWORD")).toUtf8()));
}

const QByteArray kLogin = "{\"path\": \"/login.php\", \"action\": \"login\"}";

const SignInCase kSignInRows[] = {
    // Taken, and sent back to the login page (with a 302: nginx asks it over HTTP/1.0).
    {"return endpoint listed for POST", "[" + kLogin + ", {\"path\": \"" + kAcs + "\", \"methods\": [\"POST\"]}]", "", 302, true},
    // How the sign-in failed before an entry could name the endpoint.
    {"return endpoint not listed", "[" + kLogin + "]", "", 401, false},
    {"return posted with a query", "[" + kLogin + ", {\"path\": \"" + kAcs + "\", \"methods\": [\"POST\"]}]", "x=1", 401, false},
    {"return endpoint listed for GET only", "[" + kLogin + ", {\"path\": \"" + kAcs + "\", \"methods\": [\"GET\"]}]", "", 401,
     false},
};
INSTANTIATE_TEST_SUITE_P(Rows, SamlSignIn, testing::ValuesIn(kSignInRows), RowName());

} // namespace
