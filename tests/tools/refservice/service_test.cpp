// End-to-end tests: the real lumivane-refservice binary on an ephemeral port.

#include "tokencheck/token_verifier.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <sys/stat.h>

using namespace lumivane;
using namespace lumivane::tokencheck;

namespace {

// LUMIVANE_BIN_DIR has to be defined by the build as a string literal, because it is joined to the
// file name by adjacent-literal concatenation.
const QString kBinary = QStringLiteral(LUMIVANE_BIN_DIR "/lumivane-refservice");
const QByteArray kAuthorization = "auth-Zq81-VALUE";
// The é is deliberate: it takes two bytes in UTF-8 (C3 A9) but one in ISO-8859-1 (E9), so an
// answer sent in the wrong charset differs in its bytes. These bytes are both the expected answer
// and an input to the tokens built by tokenFor().
const QByteArray kSk = QString::fromUtf8("sk-cl\u00e9-7f3a").toUtf8();
const QByteArray kAppKeyPart = "271828";
const QByteArray kSecretsJson = R"({"authorization": "auth-Zq81-VALUE", "sk": "sk-cl\u00e9-7f3a", "appKeyPart": "271828"})";
constexpr int kWaitMs = 10'000; // only a guard against a hung child, never a measurement

QByteArray bytesOf(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// What a finished child left behind. An exit code of -1 means that it did not end normally, which
// keeps a crash apart from the codes 0, 1 and 2 that the tests expect.
struct Output {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One running server; stopped (and its output collected) by stop() or at scope end.
class RefService {
public:
    // Starts the server and blocks until its first line of output, which carries the port it is
    // listening on. A constructor cannot report failure to the test, so m_port just stays -1 when
    // the start, the wait or the parsing fails; tests therefore assert port() > 0 before sending a
    // request.
    explicit RefService(const QStringList &args)
    {
        m_process.start(kBinary, args);
        if (!m_process.waitForStarted(kWaitMs))
            return;
        // One deadline covers all rounds of the loop. Output that arrives in pieces without a
        // newline uses up the same ten seconds instead of restarting them, and waitForReadyRead()
        // also returns false once the child has exited.
        const QDeadlineTimer deadline(kWaitMs);
        while (!m_process.canReadLine() && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
        }
        // This takes the line out of the process buffer, so stop() has to put it back in front of
        // the remaining output.
        m_firstLine = m_process.readLine();
        // Both ends are anchored and the newline is included, so a line with extra text, or one
        // cut off in the middle of the port number, gives no port.
        const auto match = QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)\\n$"))
                               .match(QString::fromUtf8(m_firstLine));
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    // A test may already have called stop(); the second call finds the process not running and
    // skips the termination.
    ~RefService() { stop(); }

    int port() const { return m_port; }
    QByteArray firstLine() const { return m_firstLine; }

    // target goes on the wire unchanged: no encoding, no normalisation.
    httplib::Result get(const std::string &host, const std::string &target, httplib::Headers headers = {}) const
    {
        httplib::Client client("127.0.0.1", m_port);
        // The cases with a raw "+" and with %2e%2e depend on these bytes arriving exactly as
        // written.
        client.set_url_encode(false);
        client.set_keep_alive(false);
        client.set_read_timeout(kWaitMs / 1000);
        // The headers were passed by value, so this adds to a local copy. The port is part of the
        // header, as a browser would send it, while the journal is expected to show the bare host
        // name.
        headers.emplace("Host", host + ":" + std::to_string(m_port));
        return client.Get(target, headers);
    }

    // Fetching the journal is a request too: it is missing from its own answer but shows up in the
    // next one, so calling this twice changes what the second call sees. A failed fetch gives an
    // empty array, which callers notice as a wrong size or a missing entry.
    QJsonArray journal() const
    {
        const auto res = get("app.localhost", "/__journal");
        if (!res || res->status != 200)
            return {};
        return QJsonDocument::fromJson(bytesOf(res->body)).array();
    }

    // Asks the child to terminate and waits for it, so that everything it wrote can be read
    // afterwards. Reading drains the buffers: the first call gets the complete output, and a later
    // one gets little more than m_firstLine. A normal run is expected to end with code 0, so the
    // server has to turn the termination request into an orderly exit.
    Output stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(kWaitMs);
        }
        return {m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1,
                m_firstLine + m_process.readAllStandardOutput(), m_process.readAllStandardError()};
    }

private:
    QProcess m_process;
    QByteArray m_firstLine;
    int m_port = -1;
};

// For runs that are expected to end by themselves, such as start-up errors. A child that outlives
// the wait is killed when the QProcess is destroyed.
Output runToExit(const QStringList &args)
{
    QProcess process;
    process.start(kBinary, args);
    process.waitForFinished(kWaitMs);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Uses the project's own token functions, so these tests show that the server agrees with the
// library, not that the algorithm itself is right. The stamp is signed as decimal text in
// milliseconds. Passing another appKeyPart gives a well-formed token made with the wrong key.
QByteArray tokenFor(qint64 stamp, QByteArrayView appKeyPart = kAppKeyPart)
{
    return expectedToken(sessionKeyFor(appKeyPart, kSk).bytes(), QByteArray::number(stamp));
}

// As the app signs: token percent-encoded, "&" when a query is already there.
std::string signedTarget(const std::string &target, qint64 stamp = nowMs(), QByteArrayView appKeyPart = kAppKeyPart)
{
    // "/" becomes "/?token=...&timestamp=...", and "/list?page=2" becomes
    // "/list?page=2&token=...&timestamp=...". The target is not an input to the token, which
    // depends on the keys and the stamp. The same stamp must go into both parameters, or the token
    // will not match.
    const char separator = target.find('?') == std::string::npos ? '?' : '&';
    return target + separator + "token=" + QUrl::toPercentEncoding(tokenFor(stamp, appKeyPart)).toStdString() +
           "&timestamp=" + std::to_string(stamp);
}

// GoogleTest builds a new fixture for each test, so every test gets its own temporary directory
// and secrets file, and both are removed when it ends.
class RefServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with an unusable
        // directory.
        ASSERT_TRUE(m_dir.isValid());
        m_secrets = write(QStringLiteral("secrets.json"), kSecretsJson);
    }

    // Replaces an existing file of that name. Subdirectories in the name must exist already. The
    // QFile is closed on return, so the bytes are on disk before a server is started on them. The
    // open is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        return path;
    }

    QStringList args(const QStringList &extra = {}) const
    {
        return QStringList{QStringLiteral("--secrets"), m_secrets} + extra;
    }

    QTemporaryDir m_dir;
    QString m_secrets;
};

// ---- key-part endpoint ----

TEST_F(RefServiceTest, KeyPartAnswersOnlyTheExactAuthorization)
{
    RefService service(args());
    ASSERT_GT(service.port(), 0) << service.firstLine().toStdString();
    // For authorization, nullopt sends no header at all, while an empty string sends the header
    // with an empty value.
    struct Case {
        const char *name;
        std::optional<std::string> authorization;
        int status;
    };
    // The rejected values are near misses: the last letter changed, one character less, one more,
    // and a scheme word in front. A comparison by prefix, by substring or after stripping "Bearer"
    // would let one of them through.
    const Case cases[] = {
        {"exact value", kAuthorization.toStdString(), 200},
        {"missing", std::nullopt, 401},
        {"empty", "", 401},
        {"wrong", "auth-Zq81-VALUF", 401},
        {"with a scheme word", "Bearer " + kAuthorization.toStdString(), 401},
        {"prefix", kAuthorization.chopped(1).toStdString(), 401},
        {"longer", kAuthorization.toStdString() + "x", 401},
    };
    for (const Case &c : cases) {
        httplib::Headers headers;
        if (c.authorization)
            headers.emplace("Authorization", *c.authorization);
        const auto res = service.get("app.localhost", "/key-part", headers);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(bytesOf(res->body), "{\"sk\":\"" + kSk + "\"}") << c.name;
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.name;
        } else {
            EXPECT_FALSE(bytesOf(res->body).contains(kSk)) << c.name;
        }
    }
}

TEST_F(RefServiceTest, KeyPartMisbehaviourSwitches)
{
    // The length is given because the text contains a NUL byte, at which the constructor would
    // otherwise stop: 9 + 2 + 7 = 18. Neither valid JSON nor valid UTF-8, the body shows that the
    // file is passed on untouched.
    const QByteArray fileBody("not json \xff\x00 at all", 18);
    const QString bodyFile = write(QStringLiteral("body.bin"), fileBody);
    // Expected bytes spelled out, not produced by the encoder under test.
    const QByteArray latin1 = "{\"sk\":\"sk-cl\xe9-7f3a\"}";
    // The explicit length keeps the two bytes exact. The loop below works because characters up to
    // U+00FF have the same number in ISO-8859-1 and UTF-16, so each byte just gains a zero high
    // byte: E9 becomes E9 00. The 20 Latin-1 bytes thus give 2 + 40 = 42 bytes.
    QByteArray utf16("\xff\xfe", 2); // BOM, then little-endian code units
    for (char c : QByteArray("{\"sk\":\"sk-cl\xe9-7f3a\"}"))
        utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    const std::string json = "application/json";
    // The empty values differ in meaning. Without a body, the answer is checked for not containing
    // the key; an empty contentType is not checked; an empty location is checked and means that
    // there must be no Location value.
    struct Case {
        const char *name;
        QStringList extra;
        bool authorized;
        int status;
        std::optional<QByteArray> body;
        std::string contentType;
        std::string location;
    };
    // The pairs with and without authorization pin the order of steps in the server: forced
    // status, body file and trickle apply after the authorization check, so an unauthorized
    // request still gets 401, whereas the redirect comes before it and answers 302 either way.
    const Case cases[] = {
        {"forced status", {"--key-status", "500"}, true, 500, std::nullopt, "", ""},
        {"forced status after the check", {"--key-status", "500"}, false, 401, std::nullopt, "", ""},
        {"body file", {"--key-body-file", bodyFile}, true, 200, fileBody, json, ""},
        {"body file with status", {"--key-body-file", bodyFile, "--key-status", "503"}, true, 503, fileBody, json, ""},
        {"body file after the check", {"--key-body-file", bodyFile}, false, 401, std::nullopt, "", ""},
        {"ISO-8859-1", {"--key-charset", "ISO-8859-1"}, true, 200, latin1, json + "; charset=ISO-8859-1", ""},
        {"UTF-8", {"--key-charset", "UTF-8"}, true, 200, "{\"sk\":\"" + kSk + "\"}", json + "; charset=UTF-8", ""},
        {"UTF-16", {"--key-charset", "UTF-16"}, true, 200, utf16, json + "; charset=UTF-16", ""},
        {"redirect", {"--key-redirect", "http://elsewhere.localhost:9/k"}, true, 302, std::nullopt, "",
         "http://elsewhere.localhost:9/k"},
        {"redirect before the check", {"--key-redirect", "http://elsewhere.localhost:9/k"}, false, 302, std::nullopt,
         "", "http://elsewhere.localhost:9/k"},
        {"trickle", {"--key-trickle-ms", "5"}, true, 200, "{\"sk\":\"" + kSk + "\"}", json, ""},
        {"trickle after the check", {"--key-trickle-ms", "5"}, false, 401, std::nullopt, "", ""},
    };
    for (const Case &c : cases) {
        // The switches are command-line arguments, so every case needs a server of its own.
        RefService service(args(c.extra));
        ASSERT_GT(service.port(), 0) << c.name;
        httplib::Headers headers;
        if (c.authorized)
            headers.emplace("Authorization", kAuthorization.toStdString());
        // The client does not follow redirects by default, so the 302 and its Location header can
        // be seen here.
        const auto res = service.get("other.localhost", "/key-part", headers);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        if (c.body) {
            EXPECT_EQ(bytesOf(res->body), *c.body) << c.name;
        } else {
            EXPECT_FALSE(bytesOf(res->body).contains(kSk)) << c.name;
        }
        if (!c.contentType.empty()) {
            EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType) << c.name;
        }
        EXPECT_EQ(res->get_header_value("Location"), c.location) << c.name;
    }
}

TEST_F(RefServiceTest, KeyPathMovesTheEndpoint)
{
    RefService service(args({"--key-path", "/api/key"}));
    ASSERT_GT(service.port(), 0);
    const httplib::Headers authorized{{"Authorization", kAuthorization.toStdString()}};
    const auto moved = service.get("other.localhost", "/api/key", authorized);
    ASSERT_TRUE(moved);
    EXPECT_EQ(bytesOf(moved->body), "{\"sk\":\"" + kSk + "\"}");
    // A host other than app.localhost is used because pages there need no signature; the old path
    // can then be answered as a page instead of being refused for a missing token.
    const auto old = service.get("other.localhost", "/key-part", authorized);
    ASSERT_TRUE(old);
    EXPECT_FALSE(bytesOf(old->body).contains(kSk)) << "the default path is an ordinary page now";
}

TEST_F(RefServiceTest, KeyPartDelayHoldsOnlyThatRequest)
{
    constexpr int kDelayMs = 1500;
    RefService service(args({"--key-delay-ms", QString::number(kDelayMs)}));
    ASSERT_GT(service.port(), 0);
    // This flag is read while the thread is still running, so it has to be atomic. keyStatus and
    // keyTook are plain variables because they are read after join(), and the flag is set last.
    std::atomic<bool> keyAnswered{false};
    int keyStatus = 0;
    // Taken before the thread starts, so the measured time covers the whole request and the lower
    // bound at the end holds however late the thread is scheduled.
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration keyTook{};
    std::thread keyRequest([&] {
        const auto res = service.get("app.localhost", "/key-part", {{"Authorization", kAuthorization.toStdString()}});
        keyTook = std::chrono::steady_clock::now() - started;
        keyStatus = res ? res->status : -1;
        keyAnswered = true;
    });
    // The journal lists the key-part request once the server holds it.
    const auto keyRequestHeld = [&] {
        const QJsonArray journal = service.journal();
        return std::any_of(journal.begin(), journal.end(),
                           [](const QJsonValue &e) { return e.toObject().value("path") == "/key-part"; });
    };
    // Waiting for the held request makes sure the page request really overlaps with it. The wait
    // also ends when the key part is answered early, so that pageFirst reports the failure without
    // a long timeout. EXPECT is needed here: returning from the test before join() would destroy a
    // joinable thread and terminate the program.
    EXPECT_TRUE(waitUntil([&] { return keyAnswered || keyRequestHeld(); }, kWaitMs))
        << "the key-part request never reached the server";
    const auto page = service.get("other.localhost", "/elsewhere");
    // Must be read before join(), after which keyAnswered is true in any case.
    const bool pageFirst = !keyAnswered;
    keyRequest.join();
    // The fatal check on the page waits until the thread has been joined.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(pageFirst) << "a page request waited for the delayed key part";
    EXPECT_EQ(keyStatus, 200);
    EXPECT_GE(keyTook, std::chrono::milliseconds(kDelayMs));
}

// A client that only watches for silence never gives up on this answer.
TEST_F(RefServiceTest, KeyPartTrickleSendsOneBytePerInterval)
{
    constexpr int kIntervalMs = 40;
    RefService service(args({"--key-trickle-ms", QString::number(kIntervalMs)}));
    ASSERT_GT(service.port(), 0);
    // A client of its own is used because RefService::get() returns just the finished body, while
    // this test has to see the pieces as they arrive.
    httplib::Client client("127.0.0.1", service.port());
    const auto started = std::chrono::steady_clock::now();
    QByteArray body;
    int pieces = 0;
    const auto res = client.Get("/key-part", {{"Authorization", kAuthorization.toStdString()}},
                                [&](const char *data, size_t length) {
                                    body.append(data, qsizetype(length));
                                    // Several bytes may be delivered in one call, so the count is
                                    // merely expected to exceed one and not to equal the body
                                    // size.
                                    ++pieces;
                                    return true;
                                });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(body, "{\"sk\":\"" + kSk + "\"}");
    EXPECT_GT(pieces, 1);
    // The key is 12 bytes long in UTF-8 and the JSON around it 9, so 21 bytes at 40 ms each take
    // at least 840 ms. No upper bound is set, since a slow machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(kIntervalMs) * body.size());
}

// ---- journal ----

TEST_F(RefServiceTest, JournalRecordsAuthorizationPresenceNotItsValue)
{
    RefService service(args());
    ASSERT_GT(service.port(), 0);
    service.get("app.localhost", "/key-part", {{"Authorization", kAuthorization.toStdString()}});
    // The mixed-case host is expected in lower case in the journal, and this request carries a
    // cookie but no authorization, the reverse of the first one.
    service.get("Elsewhere.Localhost", "/key-part", {{"Cookie", "a=1"}});
    service.get("elsewhere.localhost", "/page?secret=query-value");

    const auto res = service.get("app.localhost", "/__journal");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(bytesOf(res->body).contains(kAuthorization));
    // The journal keeps the path without its query, which is where tokens travel.
    EXPECT_FALSE(bytesOf(res->body).contains("query-value"));
    const QJsonArray journal = QJsonDocument::fromJson(bytesOf(res->body)).array();
    // The three requests above, in order of arrival; the fetch that returned this answer is not in
    // it yet. The assertion also guards the indexing below.
    ASSERT_EQ(journal.size(), 3) << res->body;
    const QJsonObject first = journal[0].toObject();
    EXPECT_EQ(first.value("method").toString(), "GET");
    EXPECT_EQ(first.value("host").toString(), "app.localhost");
    EXPECT_EQ(first.value("path").toString(), "/key-part");
    // Compared with a JSON boolean on purpose: a string holding the header's value would fail
    // here.
    EXPECT_EQ(first.value("authorization"), QJsonValue(true));
    EXPECT_EQ(first.value("cookie").toString(), "");
    EXPECT_EQ(first.value("signature").toString(), "none");
    const QJsonObject second = journal[1].toObject();
    EXPECT_EQ(second.value("host").toString(), "elsewhere.localhost");
    EXPECT_EQ(second.value("authorization"), QJsonValue(false));
    EXPECT_EQ(second.value("cookie").toString(), "a=1");
    EXPECT_EQ(journal[2].toObject().value("path").toString(), "/page");
    // The earlier fetch of the journal is itself recorded.
    EXPECT_EQ(service.journal().last().toObject().value("path").toString(), "/__journal");
}

// ---- pages ----

// A current timestamp whose token contains "+", to show what happens when
// the client forgets to percent-encode it.
qint64 stampWithPlusInToken()
{
    // Each further millisecond gives a different token, so stepping forward soon finds one with a
    // "+". The result can lie slightly ahead of the clock.
    qint64 stamp = nowMs();
    while (!tokenFor(stamp).contains('+'))
        ++stamp;
    return stamp;
}

TEST_F(RefServiceTest, ServicePagesNeedAValidSignature)
{
    RefService service(args());
    ASSERT_GT(service.port(), 0);
    const qint64 now = nowMs();
    const qint64 plusStamp = stampWithPlusInToken();
    // Built by hand because signedTarget() would encode the "+". In a query a bare "+" is decoded
    // as a space, and the server is expected to name that cause in its answer.
    const std::string rawPlus =
        "/?token=" + tokenFor(plusStamp).toStdString() + "&timestamp=" + std::to_string(plusStamp);
    // An empty bodyHas matches any body and an empty signature skips the journal check, but an
    // empty setCookie is a real expectation: the answer must not set a cookie.
    struct Case {
        const char *name;
        std::string host;
        std::string target;
        std::string cookie;
        int status;
        std::string bodyHas;
        std::string setCookie;
        std::string signature;
    };
    // The count travels in the client's cookie, so the cases do not influence each other: without
    // a cookie the answer is 1, and a request with lumivane_visits=4 gets 5.
    const std::string visit1 = "lumivane_visits=1; Path=/; Max-Age=86400";
    // The stale stamp is 301 seconds old and only gets older while the test runs, so it cannot
    // slip back into the window. For timestamp=1 the expected complaint is about the window
    // although the token is wrong too, which pins the timestamp check before the token comparison.
    // Upper case, a trailing dot and subdomains still count as the service host, but
    // "notapp.localhost" does not.
    const Case cases[] = {
        {"signed", "app.localhost", signedTarget("/"), "", 200, "Signed request accepted", visit1, "valid"},
        {"signed, query already there", "app.localhost", signedTarget("/list?page=2"), "", 200, "/list", visit1,
         "valid"},
        {"cookie counts visits", "app.localhost", signedTarget("/"), "theme=dark; lumivane_visits=4", 200, "",
         "lumivane_visits=5; Path=/; Max-Age=86400", "valid"},
        {"subdomain", "www.app.localhost", signedTarget("/"), "", 200, "Signed request accepted", visit1, "valid"},
        {"unsigned", "APP.localhost", "/", "", 401, "missing token", "", "invalid: missing token"},
        {"fully qualified name", "app.localhost.", "/", "", 401, "missing token", "", "invalid: missing token"},
        {"no timestamp", "app.localhost", "/?token=abc", "", 401, "missing timestamp", "",
         "invalid: missing timestamp"},
        {"stale", "app.localhost", signedTarget("/", now - 301'000), "", 401, "outside the accepted window", "",
         "invalid: timestamp outside the accepted window"},
        {"other key", "app.localhost", signedTarget("/", now, "271829"), "", 401, "token does not match", "",
         "invalid: token does not match"},
        {"plus not encoded", "app.localhost", rawPlus, "", 401, "arrives as a space", "", ""},
        {"other action needs a signature", "app.localhost", "/?action=view", "", 401, "missing token", "",
         "invalid: missing token"},
        {"login", "app.localhost", "/?action=login", "", 200, "", "", "none"},
        {"logout", "sso.app.localhost", "/?action=logout", "", 200, "", "", "none"},
        {"other host", "other.localhost", "/x", "", 200, "Page", "", "none"},
        {"name that only ends like the service host", "notapp.localhost", "/", "", 200, "Page", "", "none"},
        {"bad token on another host is reported, not enforced", "other.localhost", "/?token=abc&timestamp=1", "",
         200, "Page", "", "invalid: timestamp outside the accepted window"},
    };
    for (const Case &c : cases) {
        httplib::Headers headers;
        if (!c.cookie.empty())
            headers.emplace("Cookie", c.cookie);
        const auto res = service.get(c.host, c.target, headers);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << "\n" << res->body;
        EXPECT_NE(res->body.find(c.bodyHas), std::string::npos) << c.name << "\n" << res->body;
        EXPECT_EQ(res->get_header_value("Set-Cookie"), c.setCookie) << c.name;
        EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos) << c.name;
    }
    const QJsonArray journal = service.journal();
    // Journal entries are matched to cases by position. This works because every case sends
    // exactly one request and the journal is not fetched before this point; an extra request in
    // the loop above would shift the pairs.
    ASSERT_EQ(journal.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < journal.size(); ++i) {
        const Case &c = cases[i];
        const QJsonObject entry = journal[i].toObject();
        if (!c.signature.empty()) {
            EXPECT_EQ(entry.value("signature").toString().toStdString(), c.signature) << c.name;
        }
        EXPECT_EQ(entry.value("cookie").toString().toStdString(), c.cookie) << c.name;
    }
}

TEST_F(RefServiceTest, GeneratedPageShowsTheTimestampInUtc)
{
    RefService service(args());
    ASSERT_GT(service.port(), 0);
    const qint64 stamp = nowMs();
    // The angle brackets go out unencoded. The stamp is kept in a variable so that the page can be
    // compared with the very same millisecond.
    const auto res = service.get("app.localhost", signedTarget("/a<b>", stamp));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const QString body = QString::fromStdString(res->body);
    EXPECT_TRUE(body.contains("<title>Lumivane reference service</title>"));
    // The expected form has milliseconds and a trailing Z; a stamp of 1 would read
    // 1970-01-01T00:00:00.001Z. Local time on the page would fail on a machine outside UTC.
    EXPECT_TRUE(body.contains(QDateTime::fromMSecsSinceEpoch(stamp, QTimeZone::utc()).toString(Qt::ISODateWithMs)));
    EXPECT_TRUE(body.contains("/a&lt;b&gt;")) << "request data must be escaped";
}

// ---- site files ----

TEST_F(RefServiceTest, SiteServesFilesOnlyFromInsideItsDirectory)
{
    // write() does not create directories, so this has to come first.
    QDir(m_dir.path()).mkpath("site/sub");
    // The target of the escape attempts: it lies right beside the site directory, one ".." away
    // from its root.
    write("secret.txt", "outside the site");
    write("site/index.html", "<p>home</p>");
    write("site/style.css", "body{}");
    write("site/data.bin", "\x01\x02");
    write("site/sub/index.html", "<p>sub</p>");
    // Decoys with the names of reserved paths. If the server looked in the site first, their text
    // would come back in the checks further down.
    write("site/__journal", "not the journal");
    write("site/key-part", "not the key part");
    // The link's own path is inside the site but its target is not, so a check of the path text
    // alone would serve the file.
    ASSERT_TRUE(QFile::link(m_dir.filePath("secret.txt"), m_dir.filePath("site/link.txt")));
    RefService service(args({"--site", m_dir.filePath("site")}));
    ASSERT_GT(service.port(), 0);

    struct Case {
        std::string target;
        int status;
        std::string body;
        std::string contentType;
    };
    // The ".." is tried plain, percent-encoded in both letter cases, below a real subdirectory and
    // with encoded slashes, so a check made before decoding would miss some of them. An empty
    // contentType is not checked.
    const Case cases[] = {
        {"/", 200, "<p>home</p>", "text/html; charset=utf-8"},
        {"/style.css", 200, "body{}", "text/css; charset=utf-8"},
        {"/data.bin", 200, "\x01\x02", "application/octet-stream"},
        {"/sub/", 200, "<p>sub</p>", "text/html; charset=utf-8"},
        {"/missing.html", 404, "Not Found", "text/html; charset=utf-8"},
        {"/../secret.txt", 404, "Not Found", ""},
        {"/%2e%2e/secret.txt", 404, "Not Found", ""},
        {"/sub/%2E%2E/%2e%2e/secret.txt", 404, "Not Found", ""},
        {"/sub/..%2F..%2Fsecret.txt", 404, "Not Found", ""},
        {"/link.txt", 404, "Not Found", ""},
    };
    for (const Case &c : cases) {
        const auto res = service.get("files.localhost", c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, c.status) << c.target;
        EXPECT_NE(res->body.find(c.body), std::string::npos) << c.target << "\n" << res->body;
        // Checked separately from the status, so that a 404 carrying the file's text would fail
        // too.
        EXPECT_EQ(res->body.find("outside the site"), std::string::npos) << c.target;
        if (!c.contentType.empty()) {
            EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType) << c.target;
        }
    }

    // Reserved paths never come from the site.
    EXPECT_TRUE(QJsonDocument::fromJson(bytesOf(service.get("files.localhost", "/__journal")->body)).isArray());
    // A 401 shows that the key-part endpoint itself answered and not the decoy file, which would
    // have come with 200.
    EXPECT_EQ(service.get("files.localhost", "/key-part")->status, 401);

    // Signature rules still hold for site files.
    const auto unsigned_ = service.get("app.localhost", "/style.css");
    EXPECT_EQ(unsigned_->status, 401);
    // A valid signature on the service host gives the file unchanged and still counts the visit,
    // just as for generated pages.
    const auto signed_ = service.get("app.localhost", signedTarget("/style.css"));
    EXPECT_EQ(signed_->status, 200);
    EXPECT_EQ(signed_->body, "body{}");
    EXPECT_EQ(signed_->get_header_value("Set-Cookie"), "lumivane_visits=1; Path=/; Max-Age=86400");
}

// ---- start-up and output ----

TEST_F(RefServiceTest, StartupErrorsExitWithOneClearLine)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> secrets; // nullopt: the file does not exist
        QStringList extra;
        int exitCode;
        QString mentions;
    };
    // Exit code 1 stands for files that cannot be used, 2 for mistakes on the command line. SEKRIT
    // is planted in the faulty secrets files so that an error message quoting their contents is
    // caught below.
    const Case cases[] = {
        {"missing file", std::nullopt, {}, 1, "nope.json"},
        {"not JSON", "{\"authorization\": \"SEKRIT-1\",", {}, 1, "nope.json"},
        {"not an object", "[\"SEKRIT-1\"]", {}, 1, "not a JSON object"},
        {"missing field", R"({"authorization": "SEKRIT-1", "appKeyPart": "1"})", {}, 1, "\"sk\""},
        {"field not a string", R"({"authorization": "SEKRIT-1", "sk": "s", "appKeyPart": 271828})", {}, 1,
         "\"appKeyPart\""},
        {"app key part not decimal", R"({"authorization": "a", "sk": "s", "appKeyPart": "27SEKRIT-1"})", {}, 1,
         "\"appKeyPart\""},
        {"empty field", R"({"authorization": "", "sk": "SEKRIT-1", "appKeyPart": "1"})", {}, 1,
         "\"authorization\""},
        {"unreadable body file", kSecretsJson, {"--key-body-file", "/nonexistent/body"}, 1, "/nonexistent/body"},
        {"unknown option", kSecretsJson, {"--verbose", "1"}, 2, "--verbose"},
        {"bad port", kSecretsJson, {"--port", "http"}, 2, "--port"},
        {"missing value", kSecretsJson, {"--key-status"}, 2, "--key-status"},
        {"unknown charset", kSecretsJson, {"--key-charset", "KLINGON-8"}, 2, "KLINGON-8"},
        {"trickle of nothing", kSecretsJson, {"--key-trickle-ms", "0"}, 2, "--key-trickle-ms"},
    };
    for (const Case &c : cases) {
        // All cases share this file name, so the leftover of the previous case is removed first;
        // otherwise a case without secrets would find an old file.
        QString path = m_dir.filePath("nope.json");
        QFile::remove(path);
        if (c.secrets)
            path = write("nope.json", *c.secrets);
        const Output result = runToExit(QStringList{"--secrets", path} + c.extra);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err.toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(result.err).contains(c.mentions)) << c.name << "\n" << result.err.toStdString();
        // Standard output is reserved for the listening line, so a failed start must leave it
        // empty.
        EXPECT_TRUE(result.out.isEmpty()) << c.name;
        EXPECT_FALSE(result.err.contains("SEKRIT")) << c.name;
        // The single-line rule is checked for file errors alone; command-line errors may print
        // more.
        if (c.exitCode == 1) {
            EXPECT_EQ(result.err.count('\n'), 1) << c.name << "\n" << result.err.toStdString();
        }
    }
    const Output noSecrets = runToExit({"--port", "0"});
    EXPECT_EQ(noSecrets.exitCode, 2);
    EXPECT_TRUE(noSecrets.err.contains("--secrets"));
}

// Nothing but a regular file is read as the secrets: a FIFO would hang, a device never end.
TEST_F(RefServiceTest, SecretsMustBeARegularFile)
{
    const QString fifo = m_dir.filePath("secrets.fifo");
    // encodeName() converts the path to the form that the C call expects.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = m_dir.filePath("zero.json");
    // A link to a device: the server has to judge the file behind the link, not the link itself.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    for (const QString &path : {fifo, zero, m_dir.path()}) {
        const Output result = runToExit({"--secrets", path});
        EXPECT_EQ(result.exitCode, 1) << path.toStdString();
        // The whole of standard error is compared, so the path must appear as it was given and
        // nothing may follow the message.
        EXPECT_EQ(QString::fromLocal8Bit(result.err), QStringLiteral("lumivane-refservice: %1: not a regular file\n").arg(path));
    }
}

TEST_F(RefServiceTest, OutputIsOneListeningLineThenOneLinePerRequestWithoutSecrets)
{
    RefService service(args());
    ASSERT_GT(service.port(), 0);
    const QByteArray signedPage = QByteArray::fromStdString(signedTarget("/signed"));
    // Cuts out what follows "token=", which is 6 characters long, up to the next "&". This is the
    // percent-encoded form, as it goes on the wire.
    const QByteArray tokenValue = signedPage.mid(signedPage.indexOf("token=") + 6).split('&')[0];
    service.get("app.localhost", "/key-part", {{"Authorization", kAuthorization.toStdString()}});
    service.get("app.localhost", "/key-part", {{"Authorization", "wrong-guess"}});
    service.get("app.localhost", signedPage.toStdString(), {{"Cookie", "lumivane_visits=7"}});
    // %0A decodes to a line break, which could forge a second log line; the log is expected to
    // show "?" in its place.
    service.get("app.localhost", "/unsigned%0Anext-line");
    service.get("app.localhost", "/__journal");
    // The server has to be stopped before its output is compared, so that the lines of all
    // requests have been written and collected.
    const Output out = service.stop();

    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.out, "listening on http://127.0.0.1:" + QByteArray::number(service.port()) + "\n");
    // Method, host, path and status; a line break smuggled into the path stays inside its line.
    EXPECT_EQ(out.err, "GET app.localhost /key-part -> 200\n"
                       "GET app.localhost /key-part -> 401\n"
                       "GET app.localhost /signed -> 200\n"
                       "GET app.localhost /unsigned?next-line -> 401\n"
                       "GET app.localhost /__journal -> 200\n");
    // EXPECT lets the test go on after a mismatch above, so this loop still names the value that
    // leaked.
    for (const QByteArray &secret : {kAuthorization, kSk, kAppKeyPart + kSk, QByteArray("wrong-guess"), tokenValue,
                                     QByteArray("lumivane_visits=7")})
        EXPECT_FALSE(out.err.contains(secret)) << secret.toStdString();
}

} // namespace
