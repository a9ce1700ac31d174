// One trust decision for both halves: the check the pages' certificate errors
// go through and the key-part request (Qt Network) accept and refuse the same
// chains from a real TLS server, with a private CA only in a test system store.
#include "security/key_part_client.h"
#include "security/system_trust.h"

#include "test_pki.h"
#include "nginx_site.h"
#include "test_ca_store.h"

#include <QSslCertificate>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace lumivane;

namespace {

struct TrustCase {
    const char *name;
    const char *ca;    // "org" is in the test system store, "stranger" is not
    const char *names; // the certificate's subject alternative names
    bool expired;
    ChainVerdict verdict; // for the host 127.0.0.1
    const char *words;    // of the key-part screen's reason when refused
};

void PrintTo(const TrustCase &c, std::ostream *os)
{
    *os << c.name;
}

std::unique_ptr<TestPki> s_pki;
const bool kPrivateMounts = enterPrivateMounts();
QString s_storeProblem;

// One test system store for the whole binary, holding the CA "org".
class TestStore : public testing::Environment {
public:
    void SetUp() override
    {
        // Once per process (not per repetition): Qt Network may keep the folder it read first.
        if (s_pki)
            return;
        s_pki = std::make_unique<TestPki>();
        // Before the first TLS connection of the process, which Qt Network
        // may answer from what it read of the store then.
        s_storeProblem = kPrivateMounts ? useAsSystemStore(s_pki->folder(QStringLiteral("store")), s_pki->caCertificate(QStringLiteral("org")))
                                        : QString::fromUtf8(kNoPrivateMounts);
    }
};
const auto *const kStore = testing::AddGlobalTestEnvironment(new TestStore);

QList<QByteArray> chainOf(const TestPki::Issued &issued)
{
    QList<QByteArray> chain;
    for (const QSslCertificate &certificate : QSslCertificate::fromPath(issued.certificate))
        chain << certificate.toDer();
    return chain;
}

class SystemTrust : public testing::TestWithParam<TrustCase> {
protected:
    void SetUp() override
    {
        if (!kPrivateMounts && !privateMountsRequired())
            GTEST_SKIP() << kNoPrivateMounts;
        ASSERT_TRUE(s_storeProblem.isEmpty()) << s_storeProblem.toStdString();
    }
};

TEST_P(SystemTrust, TheCheckAndTheKeyPartRequestAgree)
{
    const TrustCase &c = GetParam();
    const TestPki::Issued issued = s_pki->issue(QLatin1String(c.ca), QLatin1String(c.name),
                                                QString::fromLatin1(c.names).split(u','), c.expired);
    ASSERT_TRUE(s_pki->errors().isEmpty()) << s_pki->errors().toStdString();
    const QList<QByteArray> chain = chainOf(issued);
    ASSERT_EQ(chain.size(), 2);
    EXPECT_EQ(verifyWithSystemStore(chain, QStringLiteral("127.0.0.1")), c.verdict);

    NginxSite site(issued.certificate, issued.key);
    ASSERT_TRUE(site.ready()) << site.output().toStdString();
    const KeyPartRequest request{.endpoint = QStringLiteral("https://127.0.0.1:%1/keypart").arg(site.port()),
                                 .authorization = Secret(std::string_view("auth")),
                                 .timeoutMs = 10000};
    if (c.verdict == ChainVerdict::Trusted) {
        EXPECT_EQ(fetchKeyPart(request).view(), "nginx-part");
    } else {
        try {
            fetchKeyPart(request);
            ADD_FAILURE() << "the key part was fetched over a chain the check refuses";
        } catch (const KeyPartError &error) {
            EXPECT_EQ(error.problem().kind, KeyPartProblem::Kind::Untrusted) << error.text().toStdString();
            EXPECT_TRUE(error.problem().reason.contains(QLatin1String(c.words))) << error.problem().reason.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, SystemTrust,
    testing::Values(TrustCase{"trusted", "org", "DNS:app.localhost,IP:127.0.0.1", false, ChainVerdict::Trusted, ""},
                    TrustCase{"expired", "org", "DNS:app.localhost,IP:127.0.0.1", true, ChainVerdict::Expired, "has expired"},
                    TrustCase{"wrongname", "org", "DNS:other.example", false, ChainVerdict::WrongName, "another name"},
                    TrustCase{"stranger", "stranger", "DNS:app.localhost,IP:127.0.0.1", false,
                              ChainVerdict::UnknownAuthority, "does not trust"}),
    [](const testing::TestParamInfo<TrustCase> &info) { return std::string(info.param.name); });

// Names as well as addresses, and nothing without a chain or a host.
TEST(SystemTrustNames, HostNamesAreChecked)
{
    if (!kPrivateMounts && !privateMountsRequired())
        GTEST_SKIP() << kNoPrivateMounts;
    ASSERT_TRUE(s_storeProblem.isEmpty()) << s_storeProblem.toStdString();
    const TestPki::Issued issued =
        s_pki->issue(QStringLiteral("org"), QStringLiteral("wildcard"), {QStringLiteral("DNS:*.app.localhost")});
    ASSERT_TRUE(s_pki->errors().isEmpty()) << s_pki->errors().toStdString();
    const QList<QByteArray> chain = chainOf(issued);
    EXPECT_EQ(verifyWithSystemStore(chain, QStringLiteral("login.app.localhost")), ChainVerdict::Trusted);
    EXPECT_EQ(verifyWithSystemStore(chain, QStringLiteral("app.localhost")), ChainVerdict::WrongName);
    EXPECT_EQ(verifyWithSystemStore(chain, QStringLiteral("a.b.app.localhost")), ChainVerdict::WrongName);
    EXPECT_EQ(verifyWithSystemStore({}, QStringLiteral("app.localhost")), ChainVerdict::Unusable);
    EXPECT_EQ(verifyWithSystemStore(chain, QString()), ChainVerdict::Unusable);
    EXPECT_EQ(verifyWithSystemStore({QByteArray("not a certificate")}, QStringLiteral("app.localhost")), ChainVerdict::Unusable);
}

} // namespace
