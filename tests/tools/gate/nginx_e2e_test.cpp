// Debian's nginx with the documented configuration (packaging/gate/nginx.example.conf)
// in front of a static site, lumivane-gate behind auth_request, and the real
// application going through both.

#include "../../app/app_fixture.h"
#include "gate_process.h"
#include "proxy_process.h"
#include "row_name.h"
#include "wait.h"

#include "tokencheck/token_verifier.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDateTime>
#include <QFile>

#include <functional>
#include <string>
#include <vector>

namespace {

// nginx with the documented site configuration, answering as app.localhost.
class Nginx : public ProxyProcess {
public:
    Nginx(const QString &site, int gatePort)
    {
        startNginx(site, gatePort, {{"server_name svc.example;", "server_name app.localhost;"}});
    }

    // Gives the status nginx answers for `target`, or -1 when no response came back, so a dead or
    // unreachable server can't be mistaken for an expected status.
    int status(const std::string &target, httplib::Headers headers = {}) const
    {
        httplib::Client client("127.0.0.1", m_port);
        // Targets arrive already percent-encoded. Encoding them again would turn a token's %2B
        // into %252B, and the signature would no longer match.
        client.set_url_encode(false);
        client.set_read_timeout(10);
        headers.emplace("Host", "app.localhost");
        const auto result = client.Get(target, headers);
        return result ? result->status : -1;
    }
};

// The token is computed over the same decimal text that goes out as the timestamp, in
// milliseconds. It is percent-encoded because Base64 can hold '+', '/' and '=', which have their
// own meaning in a query.
std::string signedTarget(const std::string &path, const QByteArray &sessionKey, qint64 stamp)
{
    const QByteArray text = QByteArray::number(stamp);
    return path + "?token=" + lumivane::tokencheck::expectedToken(sessionKey, text).toPercentEncoding().toStdString()
        + "&timestamp=" + text.toStdString();
}

class GateBehindNginx : public AppTest {
protected:
    // The order matters: nginx needs the gate's port, and the application's configuration needs
    // nginx's port. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // These must be set before writeAll, which copies them into the gate's files. The
        // application's configuration below carries the same kApk, so both sides can arrive at the
        // same session key.
        m_files.appKeyPart = kApk.toUtf8();
        m_files.serverKeyPart = "srv-9d2e7a41c8";
        m_files.authorization = m_deployment.authorization.toUtf8();
        m_gate = std::make_unique<GateProcess>(
            m_files.writeAll("\"unsignedPages\": [{\"path\": \"/home.html\", \"action\": \"login\"}]"));
        // The port stays 0 unless the gate printed its listening line.
        ASSERT_GT(m_gate->port(), 0) << m_gate->log().toStdString();

        // A signed page that moves on to an unsigned one, which the application
        // re-signs; its style sheet is a sub-resource nginx serves unchecked. The
        // move waits a moment so the engine reports the first page's load first.
        const QString site = m_site.path();
        writeFile(site + QStringLiteral("/home.html"),
                  "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"/static/app.css\"></head>"
                  "<body><h1>Home</h1><script>window.addEventListener('load', () => setTimeout(() => "
                  "{ window.location.href = '/second.html'; }, 300));</script></body></html>\n");
        writeFile(site + QStringLiteral("/second.html"), "<!DOCTYPE html><html><body><h1>Second</h1></body></html>\n");
        writeFile(site + QStringLiteral("/static/app.css"), "h1 { color: #335; }\n");
        QFile::setPermissions(site, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_nginx = std::make_unique<Nginx>(site, m_gate->port());
        ASSERT_TRUE(m_nginx->ready()) << m_nginx->output().toStdString();

        m_tree.writeDeployment(m_deployment);
        const QString port = QString::number(m_nginx->port());
        // %1 is used twice, for the start page and for the address the key part is fetched from,
        // which goes in under LOGOUT_ENDPOINT.
        m_tree.writeConfiguration(QStringLiteral("WEB_URL=http://app.localhost:%1/home.html\nA_P_K=%2\n"
                                                 "LOGOUT_ENDPOINT=http://127.0.0.1:%1/keypart\n")
                                      .arg(port, kApk),
                                  m_deployment.passphrase);
        m_secrets = QStringList{m_deployment.passphrase} + m_files.secrets();
    }

    void TearDown() override
    {
        AppTest::TearDown();
        // SetUp may have stopped before either process was created.
        if (!m_nginx || !m_gate)
            return;
        // Stopping first lets log() pick up the last of the gate's standard error, so lines
        // written during shutdown are searched too.
        m_gate->stop();
        const QByteArray logs = m_gate->log() + m_nginx->output() + readFile(m_nginx->accessLog());
        expectNoSecrets(QString::fromUtf8(logs), m_secrets);
        EXPECT_FALSE(logs.contains("token=")) << "a token reached a log:\n" << logs.toStdString();
    }

    // Members are destroyed in reverse order: nginx goes before the site folder and the gate, and
    // the gate before the folder holding its configuration.
    GateFiles m_files;
    std::unique_ptr<GateProcess> m_gate;
    QTemporaryDir m_site;
    std::unique_ptr<Nginx> m_nginx;
};

TEST_F(GateBehindNginx, TheApplicationGetsItsKeyPartAndItsSignedPages)
{
    AppRun &run = start();
    // The page's script asks for /second.html without a query, so a loaded address with "?token="
    // shows that the application signed the move itself.
    const QString second = QStringLiteral("Page finished loading: http://app.localhost:%1/second.html?token=").arg(m_nginx->port());
    ASSERT_FALSE(run.waitForLine(second).isEmpty()) << run.lines().join(u'\n').toStdString() << run.errorText().toStdString()
                                                    << m_gate->log().toStdString() << m_nginx->output().toStdString()
                                                    << readFile(m_nginx->accessLog()).toStdString();
    EXPECT_FALSE(run.lines().filter(QStringLiteral("Redirecting to secure URL: ")).isEmpty());
    EXPECT_TRUE(run.lines().filter(QStringLiteral("Error: ")).isEmpty()) << run.lines().join(u'\n').toStdString();

    // nginx's own record: the key part, both pages and the style sheet served,
    // each page after a check, and no page refused.
    const QByteArray access = readFile(m_nginx->accessLog());
    // The quote right after each path means the log holds the path without its query; a logged
    // token would break the match.
    for (const QByteArray &line : {QByteArray("\"GET /keypart\" 200"), QByteArray("\"GET /home.html\" 200"),
                                  QByteArray("\"GET /second.html\" 200"), QByteArray("\"GET /static/app.css\" 200")})
        EXPECT_TRUE(access.contains(line)) << line.toStdString() << "\n" << access.toStdString();
    EXPECT_FALSE(access.contains("\" 401 ")) << access.toStdString();
    const auto metrics = httplib::Client("127.0.0.1", m_gate->port()).Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("lumivane_gate_key_parts_served_total 1\n"), std::string::npos) << metrics->body;
    // Two accepted checks are home.html and second.html; the style sheet adds none. The line break
    // in the expected text keeps 2 from matching 20.
    EXPECT_NE(metrics->body.find("lumivane_gate_verify_checked_total{result=\"accepted\"} 2\n"), std::string::npos) << metrics->body;
}

// A request an attacker could send, made from the session key and the time.
struct NginxRequest {
    const char *name;
    // A function, because the session key and the current time are known only once the fixture is
    // running, while the table is built earlier.
    std::function<std::string(const QByteArray &key, qint64 now)> target;
    int status;
    const char *reason; // in nginx's access log line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NginxRequest; otherwise a failure would print the struct's raw bytes.
void PrintTo(const NginxRequest &c, std::ostream *out)
{
    *out << c.name;
}

class NginxRefuses : public GateBehindNginx, public testing::WithParamInterface<NginxRequest> {};

TEST_P(NginxRefuses, WhatTheGateRefuses)
{
    const NginxRequest &c = GetParam();
    // The time is read just before the request, so starting the processes doesn't age the
    // signature.
    EXPECT_EQ(m_nginx->status(c.target(m_files.sessionKey(), QDateTime::currentMSecsSinceEpoch())), c.status);
    if (c.reason) {
        // nginx writes the line once the answer is out, so it may come a moment later.
        const QByteArray expected = QByteArray(" 401 reason=\"") + c.reason + '"';
        EXPECT_TRUE(waitUntil([&] { return readFile(m_nginx->accessLog()).contains(expected); }))
            << readFile(m_nginx->accessLog()).toStdString();
    }
}

std::vector<NginxRequest> nginxRequests()
{
    const auto fixed = [](const char *target) { return [target](const QByteArray &, qint64) { return std::string(target); }; };
    // The rows expecting 200 have no reason to look for. The stale row signs correctly but 301
    // seconds in the past, so only its age can fail it.
    return {
        {"fresh signature", [](const QByteArray &key, qint64 now) { return signedTarget("/home.html", key, now); }, 200,
         nullptr},
        {"no signature", fixed("/home.html"), 401, "missing token"},
        {"stale signature",
         [](const QByteArray &key, qint64 now) { return signedTarget("/home.html", key, now - 301'000); }, 401,
         "timestamp outside the accepted window"},
        {"tampered token",
         [](const QByteArray &key, qint64 now) {
             std::string tampered = signedTarget("/home.html", key, now);
             // A letter or digit of the token, not one of its %XX escapes: the token must stay Base64.
             std::size_t at = tampered.find("token=") + 6;
             // Steps over whole escapes: for a token starting "%2Bx", `at` moves from '%' to 'x'.
             while (tampered[at] == '%')
                 at += 3;
             // An 'A' becomes 'B' and anything else becomes 'A', so the token changes whatever it
             // held.
             tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
             return tampered;
         },
         401, "token does not match"},
        {"signature for another key",
         [](const QByteArray &, qint64 now) { return signedTarget("/home.html", kApk.toUtf8() + "srv-other", now); }, 401,
         "token does not match"},
        {"style sheet, unchecked", fixed("/static/app.css"), 200, nullptr},
        {"the listed login page, unsigned by design", fixed("/home.html?action=login"), 200, nullptr},
        {"login action on a page not listed", fixed("/second.html?action=login"), 401, "missing token"},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, NginxRefuses, testing::ValuesIn(nginxRequests()), RowName());

TEST_F(GateBehindNginx, KeyPartNeedsTheAuthorizationAndTheCheckStaysInternal)
{
    EXPECT_EQ(m_nginx->status("/keypart", {{"Authorization", "auth-wrong-value"}}), 401);
    EXPECT_EQ(m_nginx->status("/keypart"), 401);
    // The gate's file ends in a line break that this header lacks, so a 200 also shows that the
    // break isn't part of the compared value.
    EXPECT_EQ(m_nginx->status("/keypart", {{"Authorization", m_files.authorization.toStdString()}}), 200);
    // The check itself is internal: no client reaches /_lumivane_verify.
    EXPECT_EQ(m_nginx->status("/_lumivane_verify"), 404);
}

} // namespace
