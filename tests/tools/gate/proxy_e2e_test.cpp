// The documented proxy configurations, run for real: Debian's nginx
// (packaging/gate/nginx.example.conf) and Caddy
// (packaging/gate/caddy.example.Caddyfile), each in front of lumivane-gate,
// asked what an attacker would ask. No browser needed.

#include "gate_process.h"
#include "proxy_process.h"
#include "row_name.h"

#include "tokencheck/token_verifier.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <tuple>
#include <thread>
#include <vector>

namespace {

// A proxy and the host name its configuration answers to.
class Proxy : public ProxyProcess {
public:
    // Status of one request sent byte for byte as given (the target may hold
    // what an HTTP library would refuse or re-encode).
    int status(const QByteArray &target, const QList<QByteArray> &headers = {})
    {
        const QByteArray answer = get(target, headers);
        // A failed connection or a timeout with no bytes gives an empty answer, which ends here as
        // -1. No row expects that value, so a dead proxy fails a test instead of passing for a
        // refusal.
        if (!answer.startsWith("HTTP/1.1 "))
            return -1;
        // "HTTP/1.1 " is nine characters long, so from "HTTP/1.1 401 Unauthorized" this takes
        // "401".
        return answer.mid(9, 3).toInt();
    }
    // The whole answer, head and body.
    QByteArray get(const QByteArray &target, const QList<QByteArray> &headers = {})
    {
        return send("GET", target, headers, {});
    }
    // A form posted to `target`, the whole answer.
    QByteArray post(const QByteArray &target, const QByteArray &form)
    {
        return send("POST", target, {"Content-Type: application/x-www-form-urlencoded"}, form);
    }
    // Writes the request by hand on a new connection and returns all that comes back, or nothing
    // if the connection fails. The target and the header lines go in unescaped, so a "#" or a
    // bracket reaches the proxy as the test spelled it; a header must come without its line end.
    QByteArray send(const QByteArray &method, const QByteArray &target, const QList<QByteArray> &headers, const QByteArray &body)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
        if (!socket.waitForConnected(5000))
            return {};
        // "Connection: close" asks the proxy to hang up after its answer. The read loop below has
        // no other sign of the end: on a connection kept open it would wait out its ten seconds.
        QByteArray request = method + " " + target + " HTTP/1.1\r\nHost: " + m_host + "\r\nConnection: close\r\n";
        for (const QByteArray &header : headers)
            request += header + "\r\n";
        // Compared by method and not by body, so a POST with an empty body still announces a
        // length, 0.
        if (method == "POST")
            request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        socket.write(request + "\r\n" + body);
        QByteArray answer;
        // Ends when the peer closes or when ten seconds pass without new bytes. The readAll after
        // it collects what may have arrived together with the close.
        while (socket.waitForReadyRead(10000))
            answer += socket.readAll();
        answer += socket.readAll();
        return answer;
    }

protected:
    // Sent as the Host field of each request. The subclass constructors set it, to the name under
    // which their configuration serves the site.
    QByteArray m_host;
};

class Nginx : public Proxy {
public:
    // appPort: the application behind it; 0 serves `site` as static files.
    Nginx(const QString &site, int gatePort, int appPort = 0)
    {
        m_host = "svc.example";
        // Left empty when there is no application, so the documented try_files line stays and
        // nginx serves the files of `site`. Otherwise that line, with its trailing comment, is
        // exchanged for a proxy_pass to the application's port.
        Replacements application;
        if (appPort > 0)
            application = {{"try_files $uri $uri/ =404;  # or: proxy_pass http://your_application;",
                            "proxy_pass http://127.0.0.1:" + QByteArray::number(appPort) + ";"}};
        startNginx(site, gatePort, application);
    }
};

class Caddy : public Proxy {
public:
    // appPort: the application behind it; 0 answers with a page that names its path.
    Caddy(int gatePort, int appPort = 0)
    {
        m_host = "127.0.0.1:" + QByteArray::number(m_port);
        const QString dir = m_dir.path();
        const QByteArray gate = "127.0.0.1:" + QByteArray::number(gatePort);
        // Caddy fills in {path} per request, so /home answers "page /home" without a file on disk.
        const QByteArray application = appPort > 0 ? "reverse_proxy 127.0.0.1:" + QByteArray::number(appPort)
                                                   : QByteArray("respond \"page {path}\" 200");
        // The global options block has to come first in a Caddyfile. It turns off the admin
        // endpoint, whose fixed default port could collide with another Caddy on the machine, and
        // the automatic certificates and redirects.
        const QByteArray file =
            "{\n\tadmin off\n\tauto_https off\n}\n\n"
            + documented("caddy.example.Caddyfile",
                         {{"svc.example {", "http://" + m_host + " {"},
                          {"forward_auth @checked 127.0.0.1:9180 {", "forward_auth @checked " + gate + " {"},
                          {"reverse_proxy 127.0.0.1:9180 {", "reverse_proxy " + gate + " {"},
                          {"reverse_proxy 127.0.0.1:8080  # your application", application}});
        writeFile(dir + QStringLiteral("/Caddyfile"), file);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Caddy keeps its data and its last configuration under these folders. Pointing all three
        // at the temporary one keeps a run from reading or changing the user's own; the rest of
        // the environment is inherited.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            environment.insert(QLatin1String(name), dir);
        m_process.setProcessEnvironment(environment);
        startAndWait(QStringLiteral("/usr/bin/caddy"), {QStringLiteral("run"), QStringLiteral("--config"),
                                                        dir + QStringLiteral("/Caddyfile"), QStringLiteral("--adapter"),
                                                        QStringLiteral("caddyfile")});
    }
};

// Signs the stamp, in milliseconds, with the session key. Token and timestamp are made from the
// same text, so they match each other whatever the stamp; a row can therefore shift the time and
// still send a matching token. `path` must not have a query yet, since "?" is added here.
QByteArray signedTarget(const QByteArray &path, const QByteArray &sessionKey, qint64 stamp)
{
    const QByteArray text = QByteArray::number(stamp);
    return path + "?token=" + lumivane::tokencheck::expectedToken(sessionKey, text).toPercentEncoding() + "&timestamp=" + text;
}

// One proxy and what the gate needs to work behind it. The fixtures write ::Setup because
// testing::Test has a member called Setup, which would hide this type inside them.
struct Setup {
    // "nginx" picks Nginx; the fixtures start Caddy for any other value.
    const char *proxy;
    // Pasted behind the last setting in a JSON object, so it is either empty or starts with a
    // comma, as in ", \"originalUriHeader\": ...".
    QByteArray gateSettings;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct.
void PrintTo(const Setup &setup, std::ostream *out)
{
    *out << setup.proxy;
}

// The gate behind one of the proxies, with a small static site.
class ProxyInFront : public testing::Test {
protected:
    virtual const ::Setup &setup() const = 0;

    // The order matters: the proxy's configuration needs the port the gate took, so the gate
    // starts first. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // Settings without the outer braces. The limit of two key-part requests a minute lets the
        // rate limit test reach it with its third request.
        const QByteArray settings = "\"unsignedPages\": [{\"path\": \"/login\", \"action\": \"login\"}], "
                                    "\"keyPartRequestsPerMinute\": 2, \"clientAddressHeader\": \"X-Real-IP\""
            + setup().gateSettings;
        m_gate = std::make_unique<GateProcess>(m_files.writeAll(settings));
        ASSERT_GT(m_gate->port(), 0) << m_gate->log().toStdString();
        // Only nginx serves these files. Caddy is not given the folder and makes up its own pages.
        for (const char *page : {"login", "home", "admin/secret", "static/app.css"})
            writeFile(m_site.filePath(QLatin1String(page)), QByteArray("page /") + page + '\n');
        if (QByteArray(setup().proxy) == "nginx")
            m_proxy = std::make_unique<Nginx>(m_site.path(), m_gate->port());
        else
            m_proxy = std::make_unique<Caddy>(m_gate->port());
        ASSERT_TRUE(m_proxy->ready()) << m_proxy->output().toStdString();
    }
    // Runs after each test on this fixture, so every request made through the proxy also checks
    // that the gate's log holds neither a token nor a secret. The gate is stopped first, so that
    // nothing is logged after the log is read.
    void TearDown() override
    {
        if (m_gate) {
            m_gate->stop();
            const QByteArray log = m_gate->log();
            EXPECT_FALSE(log.contains("token=")) << log.toStdString();
            for (const QString &secret : m_files.secrets())
                EXPECT_FALSE(QString::fromUtf8(log).contains(secret));
        }
    }

    // Members are destroyed from the bottom up: the proxy goes before the gate it asks, and both
    // before the folders they were started on.
    GateFiles m_files;
    QTemporaryDir m_site;
    std::unique_ptr<GateProcess> m_gate;
    std::unique_ptr<Proxy> m_proxy;
};

class GateBehindProxy : public ProxyInFront, public testing::WithParamInterface<Setup> {
protected:
    const ::Setup &setup() const override { return GetParam(); }
};

// A request a client could send, made from the session key and the time.
struct ProxyRequest {
    const char *name;
    // A function and not a finished string, because the rows are built before the fixture has a
    // session key, and a stamp taken then could be old by the time the test runs.
    std::function<QByteArray(const QByteArray &key, qint64 now)> target;
    QList<QByteArray> headers;
    int status;
};

void PrintTo(const ProxyRequest &c, std::ostream *out)
{
    *out << c.name;
}

// Runs each request row against each proxy: 12 rows and 2 proxies make 24 tests, each with its own
// gate and proxy.
class ProxyRequests : public ProxyInFront, public testing::WithParamInterface<std::tuple<Setup, ProxyRequest>> {
protected:
    const ::Setup &setup() const override { return std::get<0>(GetParam()); }
};

TEST_P(ProxyRequests, OnlySignedPagesAndTheListedLoginPagePass)
{
    const ProxyRequest &c = std::get<1>(GetParam());
    const QByteArray target = c.target(m_files.sessionKey(), QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(m_proxy->status(target, c.headers), c.status) << m_proxy->output().toStdString();
}

std::vector<ProxyRequest> proxyRequests()
{
    // Wraps a constant target for rows that need no key or time. It keeps just the pointer, so it
    // must be given string literals, which outlive the tests.
    const auto fixed = [](const char *target) { return [target](const QByteArray &, qint64) { return QByteArray(target); }; };
    // The stamp from the future is 200'000 ms, or 200 seconds, ahead and correctly signed, so only
    // its time can get it refused. The last two rows ask for /admin/secret while a header claims
    // the login page: a 200 would mean the gate had believed the client's header.
    return {
        {"signed page", [](const QByteArray &key, qint64 now) { return signedTarget("/home", key, now); }, {}, 200},
        {"unsigned page", fixed("/home"), {}, 401},
        {"signature from the future",
         [](const QByteArray &key, qint64 now) { return signedTarget("/home", key, now + 200'000); }, {}, 401},
        {"sub-resource, unchecked", fixed("/static/app.css"), {}, 200},
        {"the listed login page", fixed("/login?action=login"), {}, 200},
        {"login action on another page", fixed("/admin/secret?action=login"), {}, 401},
        {"logout action on another page", fixed("/admin/secret?action=logout"), {}, 401},
        {"value percent-encoded", fixed("/login?action=log%69n"), {}, 401},
        {"name percent-encoded", fixed("/login?act%69on=login"), {}, 401},
        {"fragment hiding a second action", fixed("/login?action=login#&action=view"), {}, 401},
        {"client's own X-Original-URI", fixed("/admin/secret"), {"X-Original-URI: /login?action=login"}, 401},
        {"client's own X-Forwarded-Uri", fixed("/admin/secret"), {"X-Forwarded-Uri: /login?action=login"}, 401},
    };
}

TEST_P(GateBehindProxy, TheClientCannotChooseTheAddressTheRateLimitSees)
{
    // Each guess claims another address; the proxy overwrites the claim.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(m_proxy->status("/keypart", {"Authorization: guess", "X-Real-IP: 192.0.2." + QByteArray::number(i)}), 401);
    EXPECT_EQ(m_proxy->status("/keypart", {"Authorization: " + m_files.authorization, "X-Real-IP: 192.0.2.99"}), 429);
    ASSERT_TRUE(m_gate->waitForLog("refused /keypart client=127.0.0.1 reason=too many key-part requests")) << m_gate->log().toStdString();
    EXPECT_FALSE(m_gate->log().contains("client=192.0.2.")) << m_gate->log().toStdString();
}

// PHP's built-in server with one page routed by "action", as many PHP
// applications route: PHP drops a name's leading spaces, cuts it at NUL and
// at "[", and the last of two equal names wins.
class PhpApplication {
public:
    // Returns once the server has named its port, or leaves the port at 0 if it never does;
    // PhpBehindProxy::SetUp checks for that.
    PhpApplication()
    {
        // reset() yields an array's first element, so "action[]=admin" serves "page admin" just as
        // "action=admin" does. Without an action the page says "page " and nothing more.
        writeFile(m_dir.filePath(QStringLiteral("app.php")),
                  "<?php\n$action = $_GET['action'] ?? '';\n"
                  "if (is_array($action)) { $action = reset($action); }\n"
                  "echo \"page $action\\n\";\n");
        // Routed by $_REQUEST, which with Debian's request_order "GP" lets
        // a posted form's items win over the query's.
        writeFile(m_dir.filePath(QStringLiteral("request.php")),
                  "<?php\n$action = $_REQUEST['action'] ?? '';\n"
                  "if (is_array($action)) { $action = reset($action); }\n"
                  "echo \"page $action\\n\";\n");
        // Merged so that the start line is seen whichever channel PHP writes it to. Port 0 below
        // lets the system pick a free port, and that line is the only place to learn it.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("php"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:0"), QStringLiteral("-t"), m_dir.path()});
        // It names the port it took in its first line.
        const QRegularExpression started(QStringLiteral("Development Server \\(http://127\\.0\\.0\\.1:(\\d+)\\) started"));
        QByteArray output;
        // The output is gathered over several reads because the line may arrive in pieces. The
        // loop gives up after ten seconds of silence or when the process ends.
        while (m_port == 0 && m_process.waitForReadyRead(10000)) {
            output += m_process.readAll();
            const auto match = started.match(QString::fromUtf8(output));
            if (match.hasMatch())
                m_port = match.captured(1).toInt();
        }
    }
    // The server is stopped here, before the members go; the folder it serves from is declared
    // first and so removed last.
    ~PhpApplication() { stopProcess(m_process); }
    int port() const { return m_port; }

    // What the page says when asked directly, with no gate in front; with a
    // form, posted.
    QByteArray body(const QByteArray &target, const QByteArray &form = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
        if (!socket.waitForConnected(5000))
            return {};
        if (form.isEmpty())
            socket.write("GET " + target + " HTTP/1.1\r\nHost: app\r\nConnection: close\r\n\r\n");
        else
            socket.write("POST " + target + " HTTP/1.1\r\nHost: app\r\nConnection: close\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                         + QByteArray::number(form.size()) + "\r\n\r\n" + form);
        QByteArray answer;
        while (socket.waitForReadyRead(10000))
            answer += socket.readAll();
        // Cuts off the head: the blank line that ends it is four bytes, "\r\n\r\n".
        return answer.mid(answer.indexOf("\r\n\r\n") + 4);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

struct PhpRow {
    const char *name;
    QByteArray target;
    // Compared whole with the body, so it includes the newline the page prints.
    QByteArray phpAlone;  // what PHP serves for it with nothing in front
    int status;           // through the proxy and the gate
    QByteArray form;      // posted when not empty
};

void PrintTo(const PhpRow &row, std::ostream *out)
{
    *out << row.name;
}

// The PHP pages behind one of the proxies and the gate.
class PhpBehindProxy : public testing::Test {
protected:
    virtual const ::Setup &setup() const = 0;

    void SetUp() override
    {
        ASSERT_GT(m_php.port(), 0) << "php -S did not start";
        // The `this->` is needed: after its own declaration begins, the plain name `setup` already
        // means the local reference and not the method.
        const ::Setup &setup = this->setup();
        m_gate = std::make_unique<GateProcess>(
            m_files.writeAll("\"unsignedPages\": [{\"path\": \"/app.php\", \"action\": \"login\"}, "
                             "{\"path\": \"/request.php\", \"action\": \"login\"}]"
                             + setup.gateSettings));
        ASSERT_GT(m_gate->port(), 0) << m_gate->log().toStdString();
        // The site folder stays empty here. Given an application port, both proxies pass what the
        // gate lets through on to PHP.
        if (QByteArray(setup.proxy) == "nginx")
            m_proxy = std::make_unique<Nginx>(m_site.path(), m_gate->port(), m_php.port());
        else
            m_proxy = std::make_unique<Caddy>(m_gate->port(), m_php.port());
        ASSERT_TRUE(m_proxy->ready()) << m_proxy->output().toStdString();
    }

    // Declared first, so PHP is running before SetUp needs its port and is stopped only after the
    // proxy and the gate are gone.
    PhpApplication m_php;
    GateFiles m_files;
    QTemporaryDir m_site;
    std::unique_ptr<GateProcess> m_gate;
    std::unique_ptr<Proxy> m_proxy;
};

class GateBeforePhp : public PhpBehindProxy, public testing::WithParamInterface<std::tuple<Setup, PhpRow>> {
protected:
    const ::Setup &setup() const override { return std::get<0>(GetParam()); }
};

class MethodBeforePhp : public PhpBehindProxy, public testing::WithParamInterface<Setup> {
protected:
    const ::Setup &setup() const override { return GetParam(); }
};

// First proves with PHP alone that the query has the effect the row claims, then sends the same
// request through the proxy. Without the first step a refused row could be a spelling PHP never
// reads as admin, and its 401 would prove little.
TEST_P(GateBeforePhp, TheLoginPagePassesAndNoSpellingReachesTheAdminPage)
{
    const PhpRow &row = std::get<1>(GetParam());
    // The row matters: PHP alone reads it as the row says.
    EXPECT_EQ(m_php.body(row.target, row.form), row.phpAlone);
    const QByteArray answer = row.form.isEmpty() ? m_proxy->get(row.target) : m_proxy->post(row.target, row.form);
    // An empty answer turns into 0 here, which no row expects.
    EXPECT_EQ(answer.mid(9, 3).toInt(), row.status) << answer.toStdString();
    // Checked whatever the status, so an admin page served under an unexpected code is caught too.
    EXPECT_FALSE(answer.contains("page admin")) << answer.toStdString();
    if (row.status == 200) {
        // Searched for and not compared, since this answer still has its head in front of the
        // body.
        EXPECT_TRUE(answer.contains(row.phpAlone)) << answer.toStdString();
    }
}

// The names become part of the test names unchanged, so they may hold only letters, digits and
// underscores. PHP's reading and the gate's verdict are separate columns: for
// "action=login&Action=admin" PHP, which tells the cases apart, still serves the login page, yet
// the gate is expected to refuse it.
const PhpRow kPhpRows[] = {
    {"login", "/app.php?action=login", "page login\n", 200, {}},
    {"admin", "/app.php?action=admin", "page admin\n", 401, {}},
    {"PlusBeforeTheSecondName", "/app.php?action=login&+action=admin", "page admin\n", 401, {}},
    {"EncodedSpaceBeforeTheSecondName", "/app.php?action=login&%20action=admin", "page admin\n", 401, {}},
    {"EncodedNulInTheSecondName", "/app.php?action=login&action%00=admin", "page admin\n", 401, {}},
    {"BracketsAfterTheSecondName", "/app.php?action=login&action[]=admin", "page admin\n", 401, {}},
    {"EncodedBracketsAfterTheSecondName", "/app.php?action=login&action%5B%5D=admin", "page admin\n", 401, {}},
    {"EncodedLetterInTheSecondName", "/app.php?action=login&act%69on=admin", "page admin\n", 401, {}},
    {"SecondNameInCapitals", "/app.php?action=login&Action=admin", "page login\n", 401, {}},
    {"SecondNameBehindASemicolon", "/app.php?action=login&x=1;action=admin", "page login\n", 401, {}},
    // The gate never sees a body: a POST of a listed page needs a token.
    {"PostedActionOverTheQuery", "/request.php?action=login", "page admin\n", 401, "action=admin"},
    {"PostedLoginFormOfAPageListedForGet", "/app.php?action=login", "page login\n", 401, "user=a"},
    {"LoginPageReadThroughRequest", "/request.php?action=login", "page login\n", 200, {}},
};

// A client's own method field, posted through each proxy: nginx passes none of
// the client's fields to the gate, Caddy overwrites X-Forwarded-Method.
TEST_P(MethodBeforePhp, AClientCannotNameTheMethodTheGateSees)
{
    // Both fields claim GET for what is a POST. The page is listed for its login action, so a gate
    // that believed either claim would let the request through, and the posted action=admin would
    // win in $_REQUEST.
    for (const QByteArray &field : {QByteArray("X-Original-Method: GET"), QByteArray("X-Forwarded-Method: GET")}) {
        const QByteArray answer = m_proxy->send("POST", "/request.php?action=login",
                                                {"Content-Type: application/x-www-form-urlencoded", field}, "action=admin");
        EXPECT_EQ(answer.mid(9, 3).toInt(), 401) << field.toStdString() << "\n" << answer.toStdString();
    }
}

// Behind Caddy the gate is told to take the requested address from X-Forwarded-Uri, the field
// Caddy's forward_auth sets; behind nginx it runs without that setting. The 13 rows make 26 tests,
// named like "nginx_login".
INSTANTIATE_TEST_SUITE_P(Documented, GateBeforePhp,
                         testing::Combine(testing::Values(Setup{"nginx", {}},
                                                          Setup{"caddy", ", \"originalUriHeader\": \"X-Forwarded-Uri\""}),
                                          testing::ValuesIn(kPhpRows)),
                         [](const testing::TestParamInfo<std::tuple<Setup, PhpRow>> &info) {
                             return std::string(std::get<0>(info.param).proxy) + "_" + std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Documented, MethodBeforePhp,
                         testing::Values(Setup{"nginx", {}},
                                         Setup{"caddy", ", \"originalUriHeader\": \"X-Forwarded-Uri\""}),
                         [](const testing::TestParamInfo<Setup> &info) { return std::string(info.param.proxy); });

INSTANTIATE_TEST_SUITE_P(Documented, ProxyRequests,
                         testing::Combine(testing::Values(Setup{"nginx", {}},
                                                          Setup{"caddy", ", \"originalUriHeader\": \"X-Forwarded-Uri\""}),
                                          testing::ValuesIn(proxyRequests())),
                         [](const testing::TestParamInfo<std::tuple<Setup, ProxyRequest>> &info) {
                             // These row names are phrases with spaces and punctuation, which
                             // GoogleTest does not accept in a test name, so they go through
                             // rowName first.
                             return std::string(std::get<0>(info.param).proxy) + "_" + rowName(std::get<1>(info.param).name);
                         });

INSTANTIATE_TEST_SUITE_P(Documented, GateBehindProxy,
                         testing::Values(Setup{"nginx", {}},
                                         Setup{"caddy", ", \"originalUriHeader\": \"X-Forwarded-Uri\""}),
                         [](const testing::TestParamInfo<Setup> &info) { return std::string(info.param.proxy); });

} // namespace
