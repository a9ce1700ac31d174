// The real lumivane-gate binary on an ephemeral port: its configuration
// errors, its three endpoints, reload on SIGHUP and malformed requests.

#include "gate_process.h"

#include "tokencheck/token_verifier.h"

#include "row_name.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <csignal>
#include <vector>
#include <sys/stat.h>

using namespace lumivane;

namespace {

// The token is computed over the decimal text of the stamp, and the same text is sent as the
// timestamp, so the two agree by construction. The token is percent-encoded because a raw & or +
// in it would change how the query is split or read.
QByteArray signedQuery(const QByteArray &sessionKey, qint64 stamp)
{
    const QByteArray text = QByteArray::number(stamp);
    return "token=" + tokencheck::expectedToken(sessionKey, text).toPercentEncoding() + "&timestamp=" + text;
}

// The stamp is in milliseconds. The query is good only while the gate's time window lasts, so
// tests build it right where they send it.
QByteArray freshQuery(const QByteArray &sessionKey)
{
    return signedQuery(sessionKey, QDateTime::currentMSecsSinceEpoch());
}

// Each call opens its own connection. URL encoding is off so that a target reaches the gate
// exactly as written. The result converts to false when no answer came, so check it before using
// -> unless an answer is certain.
httplib::Result get(int port, const std::string &target, httplib::Headers headers = {})
{
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    client.set_read_timeout(10);
    return client.Get(target, headers);
}

// Asks as nginx's auth request would: the page address travels in a header, not in the request
// target. The method is given as GET because a listed page passes unsigned only when the method is
// named.
httplib::Result verify(int port, const QByteArray &uri)
{
    return get(port, "/verify", {{"X-Original-URI", uri.toStdString()}, {"X-Original-Method", "GET"}});
}

// On failure only the first three characters of a secret are printed, so the test's own output
// does not disclose it. A secret must not be empty, since any text contains the empty string.
void expectNoSecrets(const QByteArray &text, const QStringList &secrets)
{
    for (const QString &secret : secrets)
        EXPECT_FALSE(QString::fromUtf8(text).contains(secret)) << "a secret reached the output: " << secret.left(3).toStdString();
}

struct Exit {
    int exitCode;
    QByteArray err;
};

// For runs in which the gate is expected to end by itself. A crash is returned as -1, a status no
// test here expects, because exitCode() has meaning only after a normal exit.
Exit runGate(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(LUMIVANE_BIN_DIR "/lumivane-gate"), arguments);
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
}

// A row breaks a good configuration in one of two ways: extra adds a setting to gate.json, or
// change alters the files once they are written. The other one stays empty.
struct BadConfigCase {
    const char *name;
    QByteArray extra;                  // spliced into gate.json
    std::function<void(GateFiles &)> change;
    const char *expected;              // part of the one line
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures in
// place of the struct's raw bytes.
void PrintTo(const BadConfigCase &c, std::ostream *out)
{
    *out << c.name;
}

class BadGateConfig : public testing::TestWithParam<BadConfigCase> {};

// Takes a complete set of files, breaks one thing in it and starts the gate. Exit status 2 and the
// row's text together show that the gate stopped for the intended reason and not for some other
// fault in the files.
TEST_P(BadGateConfig, EveryBadConfigurationIsOneLineAndExitStatus2)
{
    const BadConfigCase &c = GetParam();
    GateFiles files;
    const QString config = files.writeAll(c.extra);
    // Runs after writeAll, because some rows replace or remove files it has just written. The test
    // for empty is needed: calling an empty std::function throws.
    if (c.change)
        c.change(files);
    const Exit run = runGate({QStringLiteral("--config"), config});
    EXPECT_EQ(run.exitCode, 2);
    // One newline means one terminated line, so the usage text that follows command-line errors
    // must not appear here.
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith("lumivane-gate: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.expected)) << run.err.toStdString();
    expectNoSecrets(run.err, files.secrets());
}

// Each expected text is just long enough to tell which rule refused the file. Numbers sit next to
// a limit where they can: a skew of 301 is the first value above 300, a window of 0 the last below
// 1. The malformed unsignedPages rows mostly share one message, so there the row's name tells what
// is wrong.
std::vector<BadConfigCase> badConfigRows()
{
    return {
        {"unknown setting", "\"maxAge\": 5", {}, "unknown setting \"maxAge\""},
        {"window zero", "\"maxAgeSeconds\": 0", {}, "\"maxAgeSeconds\" must be a whole number from 1 to 86400"},
        {"window as text", "\"maxAgeSeconds\": \"300\"", {}, "\"maxAgeSeconds\" must be a whole number"},
        {"window fractional", "\"maxAgeSeconds\": 1.5", {}, "\"maxAgeSeconds\" must be a whole number"},
        {"listen without port", "\"listen\": \"127.0.0.1\"", {}, "\"listen\" must be ADDRESS:PORT"},
        {"listen on a name", "\"listen\": \"example.org:80\"", {}, "\"listen\": example.org is not an IP address"},
        {"port too large", "\"listen\": \"127.0.0.1:70000\"", {}, "\"listen\" must be ADDRESS:PORT"},
        {"key path not a path", "\"keyPartPath\": \"keypart\"", {}, "\"keyPartPath\" must be a path"},
        {"key path over /verify", "\"keyPartPath\": \"/verify\"", {}, "other than /verify and /metrics"},
        {"retired action list", "\"unsignedActions\": [\"login\"]", {}, "\"unsignedActions\" is no longer read; list the pages"},
        {"pages not a list", "\"unsignedPages\": \"/login\"", {}, "\"unsignedPages\" must be a list of {\"path\""},
        {"page without action", "\"unsignedPages\": [{\"path\": \"/login\"}]", {}, "\"unsignedPages\" must be a list"},
        {"page with a query", "\"unsignedPages\": [{\"path\": \"/login?x=1\", \"action\": \"login\"}]", {},
         "\"unsignedPages\" must be a list"},
        {"page path relative", "\"unsignedPages\": [{\"path\": \"login\", \"action\": \"login\"}]", {},
         "\"unsignedPages\" must be a list"},
        {"action needing encoding", "\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"log in\"}]", {},
         "\"unsignedPages\" must be a list"},
        {"page with an unknown field", "\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\", \"method\": \"GET\"}]",
         {}, "\"unsignedPages\" must be a list"},
        {"methods not a list", "\"unsignedPages\": [{\"path\": \"/acs\", \"methods\": \"POST\"}]", {},
         "\"unsignedPages\" must be a list"},
        {"methods empty", "\"unsignedPages\": [{\"path\": \"/acs\", \"methods\": []}]", {}, "\"unsignedPages\" must be a list"},
        {"method a body could change", "\"unsignedPages\": [{\"path\": \"/acs\", \"methods\": [\"PUT\"]}]", {},
         "methods among GET, HEAD and POST"},
        {"method in lower case", "\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\", \"methods\": [\"post\"]}]",
         {}, "methods among GET, HEAD and POST"},
        {"empty action", "\"unsignedPages\": [{\"path\": \"/acs\", \"action\": \"\", \"methods\": [\"POST\"]}]", {},
         "\"unsignedPages\" must be a list"},
        {"address header not a name", "\"originalUriHeader\": \"X Original\"", {}, "\"originalUriHeader\" must be a header name"},
        {"one header for both", "\"originalUriHeader\": \"X-Real-IP\", \"clientAddressHeader\": \"x-real-ip\"", {},
         "must name different headers"},
        {"skew too large", "\"maxClockSkewSeconds\": 301", {}, "\"maxClockSkewSeconds\" must be a whole number from 0 to 300"},
        {"request timeout zero", "\"requestTimeoutSeconds\": 0", {}, "\"requestTimeoutSeconds\" must be a whole number from 1"},
        {"rate zero", "\"keyPartRequestsPerMinute\": 0", {}, "\"keyPartRequestsPerMinute\" must be a whole number"},
        {"secret file missing", {}, [](GateFiles &f) { QFile::remove(f.path(QStringLiteral("authorization"))); },
         "authorization: cannot read the file named by \"authorizationFile\": No such file or directory"},
        {"secret file readable by others", {},
         [](GateFiles &f) {
             // The bits add up to the mode quoted in the message: 0400 + 0200 for the owner and
             // 0004 for others give 0604.
             QFile::setPermissions(f.path(QStringLiteral("server-key-part")),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
         },
         "server-key-part: readable or writable by others (mode 0604)"},
        {"secret file a FIFO", {},
         [](GateFiles &f) {
             // The regular file has to go first, because mkfifo fails on a path that exists.
             QFile::remove(f.path(QStringLiteral("authorization")));
             // Mode 0600 keeps others out, so the file's type is the only thing left to object to.
             // A plain blocking open for reading would wait here for a writer, and the gate would
             // not exit in time. A failed assertion leaves only this lambda; the row then still
             // runs.
             ASSERT_EQ(::mkfifo(QFile::encodeName(f.path(QStringLiteral("authorization"))).constData(), 0600), 0);
         },
         "authorization: \"authorizationFile\" must name a regular file"},
        {"secret file empty", {}, [](GateFiles &f) { f.write(QStringLiteral("authorization"), "\n"); },
         "authorization: empty; \"authorizationFile\" needs a value"},
        {"app key part not digits", {}, [](GateFiles &f) { f.write(QStringLiteral("app-key-part"), "27x828\n"); },
         "app-key-part: the application key part must be decimal digits"},
        {"config not JSON", {}, [](GateFiles &f) { f.write(QStringLiteral("gate.json"), "{listen"); }, "not valid JSON"},
        {"config an array", {}, [](GateFiles &f) { f.write(QStringLiteral("gate.json"), "[]"); }, "not a JSON object"},
        {"secret file field missing", {},
         [](GateFiles &f) {
             // The whole file is rewritten because extra can only add settings, not leave one out.
             f.write(QStringLiteral("gate.json"), "{\"appKeyPartFile\": \"app-key-part\", \"serverKeyPartFile\": \"server-key-part\"}");
         },
         "\"authorizationFile\" is missing"},
    };
}
// Rows become separate tests named after their name field. GoogleTest requires those names to be
// unique within the suite, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Rows, BadGateConfig, testing::ValuesIn(badConfigRows()), RowName());

// Covers the argument list alone. Nothing here creates a.json, so the rows that name it also
// require argument errors to be reported before the file is opened.
TEST(GateConfig, SecretsNeverComeFromTheCommandLine)
{
    struct Case {
        QStringList arguments;
        const char *expected;
    };
    // Each text is the start of the output, not all of it, since the usage line follows. When an
    // unknown option has a value after it, the option is the one named: "-k x" complains about -k.
    // A --config without a value reads the same as no --config at all.
    const Case cases[] = {
        {{}, "lumivane-gate: --config FILE is required\n"},
        {{QStringLiteral("--authorization"), QStringLiteral("x")},
         "lumivane-gate: unknown argument --authorization; secrets are read from files only\n"},
        {{QStringLiteral("-k"), QStringLiteral("x")}, "lumivane-gate: unknown argument -k; secrets are read from files only\n"},
        {{QStringLiteral("--config")}, "lumivane-gate: --config FILE is required\n"},
        {{QStringLiteral("--config"), QStringLiteral("a.json"), QStringLiteral("secret-value")},
         "lumivane-gate: unknown argument secret-value; secrets are read from files only\n"},
        {{QStringLiteral("--config"), QStringLiteral("a.json"), QStringLiteral("--config=b.json")},
         "lumivane-gate: --config given more than once\n"},
    };
    for (const Case &c : cases) {
        const Exit run = runGate(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.startsWith(c.expected)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("usage: lumivane-gate --config FILE")) << run.err.toStdString();
    }
    // Help that was asked for is a success, unlike the same usage text printed after an error.
    const Exit help = runGate({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
}

// Runs one gate per test. A test calls start() first, with any extra settings, and may then use
// port() and m_gate, which is null until that call.
class Gate : public testing::Test {
protected:
    // Writes the files, then launches the gate on them. A port of 0 or less means it did not come
    // up, and the log then says why. The assertion returns from this method only, so the calling
    // test carries on after a failure here.
    void start(const QByteArray &extra = {})
    {
        m_gate = std::make_unique<GateProcess>(m_files.writeAll(extra));
        ASSERT_GT(m_gate->port(), 0) << m_gate->log().toStdString();
    }
    // Applies to each test of the fixture: whatever requests it made, neither secrets nor a query
    // may show in the log. The gate is stopped first so that lines written during shutdown are
    // checked too. Some tests have stopped it already, so stop() has to bear a second call.
    void TearDown() override
    {
        if (m_gate) {
            m_gate->stop();
            expectNoSecrets(m_gate->log(), m_files.secrets());
            EXPECT_FALSE(m_gate->log().contains("token=")) << "the query reached the log";
        }
    }
    int port() const { return m_gate->port(); }

    // Declared before m_gate and therefore destroyed after it, so the files outlive the object
    // that runs the gate on them.
    GateFiles m_files;
    std::unique_ptr<GateProcess> m_gate;
};

TEST_F(Gate, VerifyAnswers204OrRefusesWithAReason)
{
    start("\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\"}]");
    const auto accepted = verify(port(), "/home?" + freshQuery(m_files.sessionKey()));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 204);

    // One second past the 300 s window: 301,000 ms back. The signature itself is right, so age is
    // the only ground for refusal.
    const qint64 stale = QDateTime::currentMSecsSinceEpoch() - 301'000;
    const auto refused = verify(port(), "/account/settings?" + signedQuery(m_files.sessionKey(), stale));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->get_header_value("X-Lumivane-Reason"), "timestamp outside the accepted window");
    // The log comes from another process and may trail the answer, hence the wait. The path is
    // logged without its query, which would hold the token.
    ASSERT_TRUE(m_gate->waitForLog("refused /verify client=127.0.0.1 path=/account/settings reason=timestamp outside the accepted window\n"))
        << m_gate->log().toStdString();

    // The header is read as sent: an "action" hidden in another value is not one.
    const auto hidden = verify(port(), "/login?x=%26action%3Dlogin");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 401);
    // With a real & the action is a field of its own, and another field beside it does not matter.
    EXPECT_EQ(verify(port(), "/login?x=1&action=login")->status, 204);
    // Exempt by address: the listed page only.
    EXPECT_EQ(verify(port(), "/admin/secret?action=login")->status, 401);
    // %69 is the letter i, so decoding would give "login". The refusal shows that the action is
    // compared as sent, not decoded.
    EXPECT_EQ(verify(port(), "/login?action=log%69n")->status, 401);

    const auto none = get(port(), "/verify");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    EXPECT_EQ(none->get_header_value("X-Lumivane-Reason"), "no X-Original-URI header");

    // A signature from the future beyond the skew (the window is 300 s either way).
    const auto ahead = verify(port(), "/home?" + signedQuery(m_files.sessionKey(), QDateTime::currentMSecsSinceEpoch() + 200'000));
    // 200 s ahead is inside the 300 s window, so only the separate, smaller limit on future stamps
    // can refuse it.
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->status, 401);
}

TEST_F(Gate, ReadsOnlyTheConfiguredAddressHeader)
{
    start("\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\"}]");
    // The default is nginx's header; X-Forwarded-Uri from a client means nothing.
    const auto other = get(port(), "/verify", {{"X-Forwarded-Uri", "/login?action=login"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 401);
    // The reason tells the cases apart: had the other header been read, this address would have
    // passed or been refused on other grounds.
    EXPECT_EQ(other->get_header_value("X-Lumivane-Reason"), "no X-Original-URI header");
    // The first address alone would pass and the second would not. Refusing the pair means the
    // outcome never depends on which copy is picked.
    const auto twice = get(port(), "/verify", {{"X-Original-URI", "/login?action=login"}, {"X-Original-URI", "/admin"}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 401);
    EXPECT_EQ(twice->get_header_value("X-Lumivane-Reason"), "X-Original-URI given more than once");
}

TEST_F(Gate, ForwardAuthHeadersOfOtherProxies)
{
    // Only the address header is configured, yet the method is then expected in
    // X-Forwarded-Method: the name of the method header follows from that of the address header.
    start("\"originalUriHeader\": \"X-Forwarded-Uri\", \"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\"}]");
    const auto accepted = get(port(), "/verify",
                              {{"X-Forwarded-Uri", ("/p?" + freshQuery(m_files.sessionKey())).toStdString()},
                               {"X-Forwarded-Host", "svc.example"}, {"X-Forwarded-Method", "GET"}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 204);
    // The token is wrong and the stamp is 1 ms after the epoch, so more than one check could
    // refuse this. The expected log line therefore stops at "reason=". It has a host field because
    // X-Forwarded-Host was sent.
    const auto refused = get(port(), "/verify", {{"X-Forwarded-Uri", "/p?token=x&timestamp=1"}, {"X-Forwarded-Host", "svc.example"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_TRUE(m_gate->waitForLog("refused /verify client=127.0.0.1 host=svc.example path=/p reason=")) << m_gate->log().toStdString();

    // Behind Caddy or Traefik a client's X-Original-URI reaches the gate too: ignored.
    const auto spoofed = get(port(), "/verify", {{"X-Forwarded-Uri", "/admin/secret"}, {"X-Original-URI", "/login?action=login"}});
    ASSERT_TRUE(spoofed);
    EXPECT_EQ(spoofed->status, 401);
    // Alone, the header that is not configured counts as no address at all, even though it names a
    // listed page.
    EXPECT_EQ(get(port(), "/verify", {{"X-Original-URI", "/login?action=login"}})->status, 401);
    EXPECT_EQ(get(port(), "/verify", {{"X-Forwarded-Uri", "/login?action=login"}, {"X-Forwarded-Method", "GET"}})->status, 204);

    // Caddy and Traefik ask with GET whatever the page request was, and name
    // its method; without the name no page passes unsigned.
    const auto unnamed = get(port(), "/verify", {{"X-Forwarded-Uri", "/login?action=login"}});
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->status, 401);
    EXPECT_EQ(unnamed->get_header_value("X-Lumivane-Reason"),
              "missing token (no X-Forwarded-Method header, so no page passes unsigned)");
    // The listed page gives no methods of its own. GET and HEAD then pass and POST does not.
    EXPECT_EQ(get(port(), "/verify", {{"X-Forwarded-Uri", "/login?action=login"}, {"X-Forwarded-Method", "POST"}})->status, 401);
    EXPECT_EQ(get(port(), "/verify", {{"X-Forwarded-Uri", "/login?action=login"}, {"X-Forwarded-Method", "HEAD"}})->status, 204);
    const auto twice = get(port(), "/verify",
                           {{"X-Forwarded-Uri", "/login?action=login"}, {"X-Forwarded-Method", "GET"}, {"X-Forwarded-Method", "POST"}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 401);
    EXPECT_EQ(twice->get_header_value("X-Lumivane-Reason"), "X-Forwarded-Method given more than once");
}

// nginx sets X-Original-Method in the documented configuration; a listed
// sign-in return passes posted, with no query, and nothing else does.
TEST_F(Gate, SignInReturnPassesOnlyAsListed)
{
    // The two entries work in opposite ways. The first has an action and no methods, so it needs
    // that action in the query and takes GET. The second has methods and no action, so it takes a
    // POST and no query.
    start("\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\"}, {\"path\": \"/saml/acs\", \"methods\": [\"POST\"]}]");
    // Returns -1 when no answer came, so a lost connection fails the comparison instead of
    // dereferencing an empty result.
    const auto status = [&](const std::string &uri, const std::string &method) {
        const auto result = get(port(), "/verify", {{"X-Original-URI", uri}, {"X-Original-Method", method}});
        return result ? result->status : -1;
    };
    EXPECT_EQ(status("/saml/acs", "POST"), 204);
    EXPECT_EQ(status("/saml/acs", "GET"), 401);
    // The method fits but the query does not: an entry without an action refuses one that carries
    // an action.
    EXPECT_EQ(status("/saml/acs?action=admin", "POST"), 401);
    EXPECT_EQ(status("/login?action=login", "GET"), 204);
    EXPECT_EQ(status("/login?action=login", "POST"), 401);
    EXPECT_EQ(status("/login", "POST"), 401);
}

TEST_F(Gate, KeyPartOnlyForTheExactAuthorization)
{
    // The test makes six key-part requests from one address, so it also relies on the default rate
    // being at least that high; otherwise 429 would replace an expected status.
    start();
    const auto served = get(port(), "/keypart", {{"Authorization", m_files.authorization.toStdString()}});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(served->body)).object();
    EXPECT_EQ(answer.value(QStringLiteral("sk")).toString().toUtf8(), m_files.serverKeyPart);

    // Near misses: nothing, one character short, one too many, a scheme in front, and the other
    // letter case. A prefix, substring or case-blind comparison would let at least one of them
    // through.
    for (const std::string &wrong : {std::string(), std::string("auth-Zq81-VALU"), std::string("auth-Zq81-VALUE0"),
                                    std::string("Bearer auth-Zq81-VALUE"), std::string("AUTH-ZQ81-VALUE")}) {
        // The empty string stands for a request without the header, which is a different case from
        // a header with an empty value.
        const auto refused = wrong.empty() ? get(port(), "/keypart") : get(port(), "/keypart", {{"Authorization", wrong}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << wrong;
        EXPECT_EQ(refused->body.find("sk-"), std::string::npos);
    }
    EXPECT_TRUE(m_gate->waitForLog("refused /keypart client=127.0.0.1 reason=wrong or missing Authorization\n"));
}

TEST_F(Gate, KeyPartIsRateLimitedPerClient)
{
    // With the client address taken from a header, one loopback connection can play several
    // clients.
    start("\"keyPartRequestsPerMinute\": 3, \"clientAddressHeader\": \"X-Real-IP\"");
    const auto ask = [&](const std::string &client, const std::string &authorization) {
        const auto result = get(port(), "/keypart", {{"Authorization", authorization}, {"X-Real-IP", client}});
        return result ? result->status : -1;
    };
    // Wrong guesses use up the share as well: two refusals and one success make three, so the
    // fourth request gets 429 although its value is right.
    EXPECT_EQ(ask("192.0.2.1", "guess-1"), 401);
    EXPECT_EQ(ask("192.0.2.1", "guess-2"), 401);
    EXPECT_EQ(ask("192.0.2.1", m_files.authorization.toStdString()), 200);
    // Even the right value waits once the address has used its share.
    EXPECT_EQ(ask("192.0.2.1", m_files.authorization.toStdString()), 429);
    // The count is kept per address, so a second client is still served while the first one waits.
    EXPECT_EQ(ask("192.0.2.2", m_files.authorization.toStdString()), 200);
    EXPECT_TRUE(m_gate->waitForLog("refused /keypart client=192.0.2.1 reason=too many key-part requests from this address\n"));
}

TEST_F(Gate, MetricsCountOutcomes)
{
    // Each request below is meant for one counter: two signed checks, one without a token, one
    // that passes by its action, then one good and one bad key-part request.
    start("\"unsignedPages\": [{\"path\": \"/a\", \"action\": \"login\"}]");
    verify(port(), "/a?" + freshQuery(m_files.sessionKey()));
    verify(port(), "/a?" + freshQuery(m_files.sessionKey()));
    verify(port(), "/a");
    verify(port(), "/a?action=login");
    get(port(), "/keypart", {{"Authorization", m_files.authorization.toStdString()}});
    get(port(), "/keypart", {{"Authorization", "no"}});
    const auto metrics = get(port(), "/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The newline belongs to the match; without it a count of 1 would also be found in 12. The
    // token_mismatch line expects 0, so a counter must be listed even before its first event.
    for (const char *line : {"lumivane_gate_verify_checked_total{result=\"accepted\"} 2\n",
                             "lumivane_gate_verify_checked_total{result=\"unsigned_action\"} 1\n",
                             "lumivane_gate_verify_refused_total{reason=\"missing_token\"} 1\n",
                             "lumivane_gate_verify_refused_total{reason=\"token_mismatch\"} 0\n",
                             "lumivane_gate_key_parts_served_total 1\n",
                             "lumivane_gate_key_part_refused_total{reason=\"authorization\"} 1\n",
                             "# TYPE lumivane_gate_verify_refused_total counter\n"})
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << metrics->body;
}

TEST_F(Gate, SighupReloadsTheSecretsAndKeepsThemWhenTheNewOnesAreBad)
{
    start();
    // Taken before the rotation, because sessionKey() follows the serverKeyPart field changed on
    // the next line.
    const QByteArray oldKey = m_files.sessionKey();
    m_files.serverKeyPart = "sk-rotated-42";
    // Field and file must change together: the test signs with the first, and the gate reads the
    // second.
    m_files.write(QStringLiteral("server-key-part"), m_files.serverKeyPart + '\n');
    ::kill(pid_t(m_gate->pid()), SIGHUP);
    // kill() returns before the gate has acted on the signal. A request sent without this wait
    // could still be checked against the old key.
    ASSERT_TRUE(m_gate->waitForLog("lumivane-gate: reloaded ")) << m_gate->log().toStdString();
    EXPECT_EQ(verify(port(), "/p?" + freshQuery(m_files.sessionKey()))->status, 204);
    // The old key ends with the reload; there is no period in which both are accepted.
    EXPECT_EQ(verify(port(), "/p?" + freshQuery(oldKey))->status, 401);
    const auto served = get(port(), "/keypart", {{"Authorization", m_files.authorization.toStdString()}});
    EXPECT_NE(served->body.find("sk-rotated-42"), std::string::npos);

    // A broken file on the next reload: the gate keeps what it had.
    QFile::setPermissions(m_files.path(QStringLiteral("server-key-part")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    ::kill(pid_t(m_gate->pid()), SIGHUP);
    ASSERT_TRUE(m_gate->waitForLog("lumivane-gate: reload failed, still serving with the previous secrets: ")) << m_gate->log().toStdString();
    // The refused file still holds the right key part, so what is shown here is that a failed
    // reload does not leave the gate without a key.
    EXPECT_EQ(verify(port(), "/p?" + freshQuery(m_files.sessionKey()))->status, 204);
    EXPECT_NE(get(port(), "/metrics")->body.find("lumivane_gate_reloads_total{result=\"failed\"} 1\n"), std::string::npos);
    EXPECT_TRUE(m_gate->isRunning());

    // A FIFO in place of a secret file: refused at once, not waited on, and
    // the gate still stops when told.
    QFile::remove(m_files.path(QStringLiteral("server-key-part")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_files.path(QStringLiteral("server-key-part"))).constData(), 0600), 0);
    ::kill(pid_t(m_gate->pid()), SIGHUP);
    // This text differs from the one awaited after the previous failure, so that earlier log line
    // cannot satisfy the wait.
    ASSERT_TRUE(m_gate->waitForLog("\"serverKeyPartFile\" must name a regular file")) << m_gate->log().toStdString();
    EXPECT_EQ(verify(port(), "/p?" + freshQuery(m_files.sessionKey()))->status, 204);
    // A reload stuck on opening the FIFO would keep the gate from ending in order, so a normal
    // stop with status 0 is part of the check.
    m_gate->stop();
    EXPECT_EQ(m_gate->exitCode(), 0);
}

TEST_F(Gate, StaysUpUnderMalformedRequests)
{
    start();
    // The length is given for the first entry because its leading NUL would otherwise end the
    // string at once: 3 control bytes, 7 letters and 4 line-end bytes make 14.
    const QByteArray junk[] = {
        QByteArray("\x00\x01\x02garbage\r\n\r\n", 14),
        "GET /verify HTTP/1.1\r\nX-Original-URI: /p?token=\r\n",                      // cut off mid-request
        "GET /verify HTTP/1.1\r\nHost: x\r\nX-Original-URI: " + QByteArray(200'000, 'a') + "\r\n\r\n",
        "GET /verify HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST /keypart HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET /verify?x=%%%% HTTP/1.1\r\nHost: x\r\nX-Original-URI: /p?token=%%%%&timestamp=-1\r\n\r\n",
        "BREW /metrics HTCPCP/1.0\r\n\r\n",
    };
    for (const QByteArray &bytes : junk) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        // Bounded at half a second because some of these, such as the request that is cut off, may
        // get no answer. The socket closes at the end of each round, so the gate also meets
        // clients that leave midway.
        socket.waitForReadyRead(500);
        const QByteArray answer = socket.readAll();
        // Silence passes as well as an error status; only a 2xx answer to junk is wrong.
        EXPECT_FALSE(answer.startsWith("HTTP/1.1 2")) << bytes.left(60).toStdString() << " got " << answer.left(60).toStdString();
    }
    // Surviving is not enough: the gate must still answer an ordinary request and still accept a
    // good signature.
    EXPECT_TRUE(m_gate->isRunning());
    const auto metrics = get(port(), "/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(verify(port(), "/p?" + freshQuery(m_files.sessionKey()))->status, 204);
}

// A class of its own, so that only the signal test is repeated per parameter and the plain Gate
// tests run once.
class GateStopSignal : public Gate, public testing::WithParamInterface<int> {};

// main waits for these in sigwait; each ends the gate in order.
TEST_P(GateStopSignal, EndsTheGateWithStatus0)
{
    start();
    ASSERT_TRUE(m_gate->endWith(GetParam())) << m_gate->log().toStdString();
    EXPECT_EQ(m_gate->exitCode(), 0);
}

// The name is chosen between two values, so any signal other than SIGTERM is called SIGINT. A
// third one needs a name here, or two tests would share one.
INSTANTIATE_TEST_SUITE_P(Signals, GateStopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int> &info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

// Pins the exit status behind stop(), the call that TearDown makes for the other tests without
// looking at the status.
TEST_F(Gate, StopsCleanlyOnSigterm)
{
    start();
    m_gate->stop();
    EXPECT_EQ(m_gate->exitCode(), 0);
}

} // namespace
