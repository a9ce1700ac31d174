/*
 * Starts the real program against a misbehaving key-part endpoint, damaged installation files,
 * unusable configurations and a spoiled data folder, and checks the lines it prints, its exit code
 * and whether its window survives. The table-driven suites share one shape: a row struct, a
 * PrintTo for it, a function that builds the rows and an instantiation, so a new case is usually
 * one more row. Faults in files are made after deploy(), which writes the good files first.
 * Failures that leave a window go through start() and expectStillRunning(); refusals use a local
 * AppRun that must exit with 1. The last two tests start no program and read the source tree.
 */
#include "app_fixture.h"
#include "row_name.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Faults = AppTest;

// The beginning shared by the key-part failure lines. Rows append the cause to it, or use it alone
// with `prefixOnly` where the cause's wording is not fixed.
const QString kFetchFailed = QStringLiteral("Error: Exception: Error fetching sk part: Exception: ");

// Gives a port of this machine that refuses connections.
int closedPort()
{
    // Listening without a port number lets the system pick a free one. The number must be read
    // while the server exists; its destructor then closes the port, and nothing reserves it
    // afterwards.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Returns the full path. `file` is closed, and so flushed, when the function returns, so the
// caller can hand the path to another process at once.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

// A self-signed certificate for app.localhost and 127.0.0.1.
QStringList tlsArguments(const QTemporaryDir &dir)
{
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // `-nodes` leaves the key unencrypted, so it can be loaded without a pass phrase. The
    // certificate names both hosts the tests use and is valid for a day, so what remains to object
    // to is its unknown signer, not a wrong name or an expired date.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=app.localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:app.localhost,IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    // The paths are of use only once openssl has written both files, so this blocks for up to 30 s
    // before returning them.
    openssl.waitForFinished(30000);
    return {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key};
}

// How the key-part endpoint fails: the reference service's arguments, or
// what it answers with, or where the deployment points.
struct KeyPartFault {
    const char *name;
    // The test appends to these when `body` or `tls` is set.
    QStringList serviceArguments;
    QString expected; // the whole line, or its start when `prefixOnly`
    bool prefixOnly = false;
    // Replaces the value the application sends; empty keeps the deployment's default.
    QString authorization = {};
    // Copied into the deployment's keyPartTimeoutMs, also when it is 0.
    int timeoutMs = 0;
    QByteArray body = {};        // answered from a file, when not empty
    bool tls = false;            // a self-signed certificate
    bool closedEndpoint = false; // a port nobody listens on
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failing row would be shown as raw bytes.
void PrintTo(const KeyPartFault &c, std::ostream *out)
{
    *out << c.name;
}

class KeyPartFaults : public AppTest, public testing::WithParamInterface<KeyPartFault> {};

// Every way the key-part endpoint can fail gives exactly one "Error: " line
// naming the failure, no secret, and a window that opens and keeps working.
TEST_P(KeyPartFaults, GiveOneErrorLineAndAWorkingWindow)
{
    const KeyPartFault &c = GetParam();
    // Declared before the service and so destroyed after it: the body and certificate files stay
    // in place as long as the service lives.
    QTemporaryDir dir;
    QStringList arguments = c.serviceArguments;
    // The body travels in a file because one such as the 2 MiB row is too long for a single
    // command-line argument. An empty `body` leaves the service's own answer in place.
    if (!c.body.isEmpty())
        arguments << QStringLiteral("--key-body-file") << writeFile(dir, QStringLiteral("body"), c.body);
    if (c.tls)
        arguments << tlsArguments(dir);
    RefService service(arguments);
    InstallTree::Deployment deployment;
    deployment.keyPartTimeoutMs = c.timeoutMs;
    // Changes only what the application is given. The service keeps expecting its own value, which
    // is how the first row gets its 401.
    if (!c.authorization.isEmpty())
        deployment.authorization = c.authorization;
    // An empty endpoint makes deploy() point at the service's own /key-part, so only the
    // closed-port row leads the application elsewhere.
    const QString endpoint = c.closedEndpoint ? QStringLiteral("http://127.0.0.1:%1/key-part").arg(closedPort()) : QString();
    deploy(service, deployment, QStringLiteral("/home"), endpoint);
    // deploy() recorded the authorization given to the application, which in the 401 row is the
    // wrong one; the service's real value must be kept out of the output as well.
    m_secrets << service.secrets().authorization;
    AppRun &run = start();
    const QString line = run.waitForLine(QStringLiteral("Error: "));
    if (qEnvironmentVariableIsSet("LUMIVANE_TEST_VERBOSE"))
        std::cerr << c.name << ": " << line.toStdString() << std::endl;
    // The line must be longer than the expected start: "Error: ... Exception: " with no cause
    // after it would fail here.
    if (c.prefixOnly)
        EXPECT_TRUE(line.startsWith(c.expected) && line.size() > c.expected.size()) << line.toStdString();
    else
        EXPECT_EQ(line, c.expected);
    // Must come before the count below. It stops the program and waits for its exit, so a second
    // error line printed late is counted too.
    expectStillRunning(run);
    EXPECT_EQ(run.lines().filter(QRegularExpression(QStringLiteral("^Error: "))).size(), 1);
    expectNoSecrets(run.lines().join(QLatin1Char('\n')) + run.errorText(), m_secrets);
}

// Rows are filled in the order of the struct's fields, and fields left off at the end keep their
// defaults. In the closed-port row, `false, {}, 0, {}, false, true` means no prefix match, default
// authorization, no time-out, no body, no TLS and a closed endpoint. Inserting a field in the
// middle shifts such rows.
std::vector<KeyPartFault> keyPartFaults()
{
    // Time and size rows are set well apart from their limits: the stall row delays the answer by
    // 20000 ms against a limit of 400 ms, and the oversized row sends 2 MiB plus its JSON wrapping
    // against a cap of 1 MiB. The trickle row's 300 ms is below its 1000 ms limit, so a timer
    // restarted by each piece would not end it.
    return {
        {"401 for a wrong authorization", {}, kFetchFailed + QStringLiteral("Failed: 401"), false,
         QStringLiteral("not-the-right-value")},
        {"404", {QStringLiteral("--key-status"), QStringLiteral("404")}, kFetchFailed + QStringLiteral("Failed: 404")},
        {"500", {QStringLiteral("--key-status"), QStringLiteral("500")}, kFetchFailed + QStringLiteral("Failed: 500")},
        {"stall past the time-out", {QStringLiteral("--key-delay-ms"), QStringLiteral("20000")},
         kFetchFailed + QStringLiteral("no answer within 400 ms"), false, {}, 400},
        // Never silent for long, so only a limit on the whole request ends it.
        {"trickle past the overall deadline", {QStringLiteral("--key-trickle-ms"), QStringLiteral("300")},
         kFetchFailed + QStringLiteral("no answer within 1000 ms"), false, {}, 1000},
        {"connection reset mid-body", {QStringLiteral("--key-reset-after"), QStringLiteral("5")}, kFetchFailed, true},
        {"closed port", {}, kFetchFailed + QStringLiteral("Connection refused"), false, {}, 0, {}, false, true},
        {"body that is not JSON", {}, kFetchFailed + QStringLiteral("the answer is not JSON: "), true, {}, 0, "sk=abc"},
        {"JSON that is not an object", {}, kFetchFailed + QStringLiteral("the answer is not a JSON object"), false, {}, 0,
         "[1]"},
        {"sk missing", {}, kFetchFailed + QStringLiteral("the answer has no member \"sk\""), false, {}, 0, "{\"x\":1}"},
        {"sk not text", {}, kFetchFailed + QStringLiteral("the member \"sk\" is not text"), false, {}, 0, "{\"sk\":5}"},
        {"body over the size cap", {}, kFetchFailed + QStringLiteral("the answer is larger than 1 MiB"), false, {}, 0,
         "{\"sk\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}"},
        {"self-signed HTTPS", {}, kFetchFailed, true, {}, 0, {}, true},
    };
}
// GoogleTest requires the names a generator returns to be unique within a suite, so give a new row
// a `name` of its own.
INSTANTIATE_TEST_SUITE_P(Rows, KeyPartFaults, testing::ValuesIn(keyPartFaults()), RowName());

TEST_F(Faults, CrossOriginRedirectNeverCarriesAuthorization)
{
    // Must be up before the redirecting service is created, since its address is one of that
    // service's arguments.
    RefService elsewhere;
    ASSERT_TRUE(elsewhere.started());
    RefService service({QStringLiteral("--key-redirect"), elsewhere.url(QStringLiteral("127.0.0.1"), QStringLiteral("/key-part"))});
    deploy(service);
    AppRun &run = start();
    // The redirect is itself reported as the failure: the application shows the 302 instead of an
    // answer fetched from the new address.
    EXPECT_EQ(run.waitForLine(QStringLiteral("Error: ")), kFetchFailed + QStringLiteral("Failed: 302"));
    // Looks at whatever requests reached the other origin; none at all also satisfies it.
    for (const auto &entry : elsewhere.journal())
        EXPECT_FALSE(entry.toObject().value(QStringLiteral("authorization")).toBool()) << "Authorization left its origin";
    expectStillRunning(run);
}

// The service checks the page's signature with the same key, so a key part decoded with the wrong
// charset shows up as a signature that is not valid.
TEST_F(Faults, KeyPartInAnotherCharsetStillSigns)
{
    // Only `sk` is replaced; the other secrets keep their defaults.
    RefService::Secrets secrets;
    secrets.sk = QStringLiteral("srv-\u00df\u00fc-\u20ac9d2e"); // ß ü €: not Latin-1 throughout
    RefService service({QStringLiteral("--key-charset"), QStringLiteral("UTF-16")}, secrets);
    deploy(service);
    AppRun &run = start();
    // The journal is read after this line because the request for /home has surely arrived once
    // the page has finished loading.
    ASSERT_FALSE(run.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty()) << run.errorText().toStdString();
    bool accepted = false;
    // One validly signed request for /home is enough. `|=` keeps that result when later entries,
    // such as those for other paths, do not match.
    for (const auto &entry : service.journal()) {
        const QJsonObject e = entry.toObject();
        accepted |= e.value(QStringLiteral("path")).toString() == QLatin1String("/home")
            && e.value(QStringLiteral("signature")).toString() == QLatin1String("valid");
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(run.lines().filter(QRegularExpression(QStringLiteral("^Error: "))).isEmpty());
}

// Splits the deployment over two services so that the key part arrives over plain HTTP and the
// page's certificate is the one thing left to fail.
TEST_F(Faults, CertificateErrorsAreNeverAccepted)
{
    QTemporaryDir dir;
    RefService keys;
    // Takes over the secrets of `keys`, because deploy() reads the secrets from the service it is
    // given while the key part comes from the other one.
    RefService pages(tlsArguments(dir), keys.secrets());
    ASSERT_TRUE(keys.started());
    deploy(pages, {}, QStringLiteral("/home"), keys.url(QStringLiteral("127.0.0.1"), QStringLiteral("/key-part")));
    AppRun &run = start();
    const QString failed = run.waitForLine(QStringLiteral("Failed to load "));
    // The address already carries "?token=", so the key part was fetched and the address signed
    // before the load failed.
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Failed to load ") + pages.url(QStringLiteral("app.localhost"), QStringLiteral("/home?token="))))
        << failed.toStdString();
    // The domain tells a refused certificate from other load failures, such as a connection that
    // was never made.
    EXPECT_TRUE(failed.contains(QStringLiteral("(Error code: CertificateErrorDomain"))) << failed.toStdString();
}

TEST_F(Faults, BadInstallationFilesGiveOneClearLine)
{
    RefService service;
    deploy(service);
    const QString asset = m_tree.dataDirectory() + QStringLiteral("/assets/env/.env");
    // Grows the file to 2 MiB, twice the cap. The message asked for below is about size, not about
    // failed decryption, so the size has to be checked first.
    QFile::resize(asset, 2 * 1024 * 1024);
    {
        // A local run, not start(), because the program is expected to end by itself; the block
        // ends this run before the tree is changed again.
        AppRun run(m_tree);
        EXPECT_EQ(run.waitForExit(), 1);
        EXPECT_EQ(run.errorText().trimmed(),
                  QStringLiteral("Lumivane cannot start: the configuration asset %1 is larger than 1 MiB").arg(asset));
    }
    // Writes a good configuration over the enlarged one, so that the next start has only the
    // second fault to report.
    deploy(service);
    // Something that is not a folder where the browser keeps its data.
    const QString support = m_tree.home() + QStringLiteral("/.local/share/Lumivane");
    QDir().mkpath(support);
    // Leaves an empty file under the folder's name. Creating the folder then fails even for root,
    // whom missing write permission would not stop.
    QFile(support + QStringLiteral("/webview_data")).open(QIODevice::WriteOnly);
    {
        AppRun run(m_tree);
        EXPECT_EQ(run.waitForExit(), 1);
        EXPECT_EQ(run.errorText().trimmed(), QStringLiteral("Lumivane cannot start: cannot create the browser data folder %1")
                                                 .arg(support + QStringLiteral("/webview_data")));
    }
}

// An installation file replaced by something else.
struct NotARegularFile {
    const char *name;
    bool settings; // deployment.json, else the configuration asset
    // Called with the path after the good file was removed from it, and must create something else
    // there.
    std::function<void(const QString &)> replace;
};

void PrintTo(const NotARegularFile &c, std::ostream *out)
{
    *out << c.name;
}

class InstallationFiles : public AppTest, public testing::WithParamInterface<NotARegularFile> {};

// Read only when they are regular files: a FIFO would hang start-up, a link
// to /dev/zero fill memory.
TEST_P(InstallationFiles, MustBeRegularFiles)
{
    const NotARegularFile &c = GetParam();
    RefService service;
    deploy(service);
    const QString asset = m_tree.dataDirectory() + QStringLiteral("/assets/env/.env");
    const QString settings = m_tree.dataDirectory() + QStringLiteral("/deployment.json");
    const QString path = c.settings ? settings : asset;
    // The two messages put the path in different places: in front for the settings, in the middle
    // for the asset.
    const QString expected = c.settings ? QStringLiteral("%1: the deployment settings file is not a regular file").arg(settings)
                                        : QStringLiteral("the configuration asset %1 is not a regular file").arg(asset);
    // The name has to be free first: making a FIFO, a link or a folder fails where a file already
    // exists.
    QFile::remove(path);
    c.replace(path);
    AppRun run(m_tree);
    // Also catches a hang: opening a FIFO for reading blocks until somebody opens it for writing,
    // which nobody does here.
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_EQ(run.errorText().trimmed(), QStringLiteral("Lumivane cannot start: ") + expected);
    EXPECT_TRUE(run.lines().isEmpty());
    // The first call clears the folder row, the second unlinks a FIFO or a link. Removing the link
    // leaves /dev/zero itself alone.
    QDir(path).removeRecursively();
    QFile::remove(path);
}

std::vector<NotARegularFile> notRegularFiles()
{
    // A failed ASSERT leaves only this lambda, not the test that called it; the failure is still
    // recorded.
    const auto fifo = [](const QString &path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); };
    // The device reports a size of 0 yet never stops delivering bytes, so a size check made before
    // reading would not catch it. The file's type has to be looked at.
    const auto linkToZero = [](const QString &path) { QFile::link(QStringLiteral("/dev/zero"), path); };
    return {
        {"asset a FIFO", false, fifo},
        {"asset a link to /dev/zero", false, linkToZero},
        {"asset a folder", false, [](const QString &path) { QDir().mkpath(path); }},
        {"settings a FIFO", true, fifo},
        {"settings a link to /dev/zero", true, linkToZero},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, InstallationFiles, testing::ValuesIn(notRegularFiles()), RowName());

// Texts of the rows below name what a test knows only when it runs: {WEB}
// the start address, {KEY} the key part's address, {APK} the application's key
// part, {DATA} the installation's data folder.
QString filled(QString text, const RefService &service, const QString &dataDirectory)
{
    const QString web = service.url(QStringLiteral("app.localhost"), QStringLiteral("/home"));
    return text.replace(QLatin1String("{WEB}"), web)
        .replace(QLatin1String("{BARE}"), web.mid(web.indexOf(QLatin1String("://")) + 3))
        .replace(QLatin1String("{KEY}"), service.url(QStringLiteral("127.0.0.1"), QStringLiteral("/key-part")))
        .replace(QLatin1String("{APK}"), kApk)
        .replace(QLatin1String("{DATA}"), dataDirectory);
}

struct ConfigurationProblem {
    const char *name;
    // May hold the placeholders of filled(), as may `warnings`.
    QString configuration;
    QString passphrase; // empty: the deployment's own
    // The complete list of expected warnings, in the order they are printed.
    QStringList warnings;
    QJsonObject extraFields = {};     // in deployment.json
    bool lineBreakInSettings = false; // configPassphrase in deployment.json ends with "\n"
};

void PrintTo(const ConfigurationProblem &c, std::ostream *out)
{
    *out << c.name;
}

class ConfigurationProblems : public AppTest, public testing::WithParamInterface<ConfigurationProblem> {};

// A configuration that cannot serve gives one warning line naming the
// problem (never a value) and start-up goes on exactly as before.
TEST_P(ConfigurationProblems, AreNamedOnStandardError)
{
    const ConfigurationProblem &c = GetParam();
    RefService service;
    InstallTree::Deployment deployment;
    deployment.extraFields = c.extraFields;
    // Taken before the line break is added below. In that row the file is sealed with the plain
    // pass phrase while deployment.json holds the same one plus "\n".
    const QString sealedWith = c.passphrase.isEmpty() ? deployment.passphrase : c.passphrase;
    if (c.lineBreakInSettings)
        deployment.passphrase += QLatin1Char('\n');
    deploy(service, deployment);
    // deploy() recorded the pass phrase in the settings; the one the file is sealed with can
    // differ and must not be printed either.
    m_secrets << sealedWith;
    // Has to follow deploy(), which writes a complete configuration of its own that this one
    // replaces.
    m_tree.writeConfiguration(filled(c.configuration, service, m_tree.dataDirectory()), sealedWith);
    AppRun &run = start();
    // Waits for any line, not a given one, because the rows differ in how far start-up can get.
    EXPECT_FALSE(run.waitForLine(QString()).isEmpty()) << run.errorText().toStdString();
    expectStillRunning(run);
    // Picks the configuration and settings warnings out of all error text, which can hold other
    // lines too. The program has been stopped by now, so the text is complete.
    const QStringList warnings = run.errorText().split(QLatin1Char('\n')).filter(
        QRegularExpression(QStringLiteral("^Lumivane: (the configuration|in the configuration|.*: unknown field)")));
    QStringList expected;
    for (const QString &warning : c.warnings)
        expected << filled(warning, service, m_tree.dataDirectory());
    // Comparing whole lists checks wording, number and order together: an extra or repeated
    // warning fails as much as a missing one.
    EXPECT_EQ(warnings, expected) << run.errorText().toStdString();
    expectNoSecrets(run.lines().join(QLatin1Char('\n')) + run.errorText(), m_secrets);
}

std::vector<ConfigurationProblem> configurationProblems()
{
    // Has all three keys with usable values, so rows built on it can be warned only about the pass
    // phrase or the settings. {APK} becomes 4815162342, which is above the 32-bit maximum of
    // 4294967295 and must still count as an integer.
    const QString complete = QStringLiteral("WEB_URL={WEB}\nA_P_K={APK}\nLOGOUT_ENDPOINT={KEY}\n");
    return {
        {"sealed with another pass phrase", complete, QStringLiteral("another pass phrase"),
         {QStringLiteral("Lumivane: the configuration cannot be decrypted (authentication failed (wrong pass phrase or "
                         "damaged file)); it stays empty")}},
        {"A_P_K missing", QStringLiteral("WEB_URL={WEB}\nLOGOUT_ENDPOINT={KEY}\n"), {},
         {QStringLiteral("Lumivane: in the configuration, A_P_K is missing")}},
        {"A_P_K as text", QStringLiteral("WEB_URL={WEB}\nA_P_K={APK}x\nLOGOUT_ENDPOINT={KEY}\n"), {},
         {QStringLiteral("Lumivane: in the configuration, A_P_K must be an integer, not text")}},
        {"WEB_URL a number, LOGOUT_ENDPOINT missing", QStringLiteral("WEB_URL=42\nA_P_K={APK}\n"), {},
         {QStringLiteral("Lumivane: in the configuration, WEB_URL must be text, not integer"),
          QStringLiteral("Lumivane: in the configuration, LOGOUT_ENDPOINT is missing")}},
        // The later line wins, as always; the warning names the lines, never the values.
        {"A_P_K given twice", QStringLiteral("WEB_URL={WEB}\nA_P_K=1\nLOGOUT_ENDPOINT={KEY}\nA_P_K={APK}\n"), {},
         {QStringLiteral("Lumivane: in the configuration, duplicate key A_P_K on line 4 (first on line 2; the later "
                         "line wins)")}},
        // A field of a newer version, or a slip: named once, then ignored.
        {"unknown fields in the settings", complete, {},
         {QStringLiteral("Lumivane: {DATA}/deployment.json: unknown field maxDownloadByte (did you mean maxDownloadBytes?)"),
          QStringLiteral("Lumivane: {DATA}/deployment.json: unknown field splashDelayMs")},
         QJsonObject{{QStringLiteral("maxDownloadByte"), 1000}, {QStringLiteral("splashDelayMs"), 500}}},
        // A newline carried into the JSON string: named as such, not as a wrong pass phrase.
        {"pass phrase with a line break in the settings", complete, {},
         {QStringLiteral("Lumivane: the configuration cannot be decrypted: configPassphrase in {DATA}/deployment.json ends "
                         "with a line break that the configuration's pass phrase does not have; it stays empty")},
         {}, true},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, ConfigurationProblems, testing::ValuesIn(configurationProblems()), RowName());

struct UnusableAddress {
    const char *name;
    QString configuration;
    // What follows "Lumivane cannot start: ". It is compared as it stands, without filled(), so it
    // can hold no placeholders.
    QString expected;
};

void PrintTo(const UnusableAddress &c, std::ostream *out)
{
    *out << c.name;
}

class UnusableAddresses : public AppTest, public testing::WithParamInterface<UnusableAddress> {};

// An address the window cannot open stops start-up with one line, before any
// window: otherwise the user would get a blank window and no reason.
TEST_P(UnusableAddresses, StopStartUp)
{
    const UnusableAddress &c = GetParam();
    RefService service;
    deploy(service);
    // Sealed with the pass phrase deploy() stored in m_deployment, so the file decrypts and the
    // address is the only thing wrong.
    m_tree.writeConfiguration(filled(c.configuration, service, m_tree.dataDirectory()), m_deployment.passphrase);
    AppRun run(m_tree);
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_EQ(run.errorText().trimmed(), QStringLiteral("Lumivane cannot start: ") + c.expected);
    EXPECT_TRUE(run.lines().isEmpty());
    // TearDown() scans only the run made by start(), so a local run has to be scanned here.
    expectNoSecrets(run.errorText(), m_secrets);
}

std::vector<UnusableAddress> unusableAddresses()
{
    return {
        {"WEB_URL without a scheme", QStringLiteral("WEB_URL={BARE}\nA_P_K={APK}\nLOGOUT_ENDPOINT={KEY}\n"),
         QStringLiteral("in the configuration, WEB_URL must be an absolute http or https address (https://HOST/...): "
                        "it does not start with https:// or http://")},
        {"LOGOUT_ENDPOINT without a host", QStringLiteral("WEB_URL={WEB}\nA_P_K={APK}\nLOGOUT_ENDPOINT=https:///key\n"),
         QStringLiteral("in the configuration, LOGOUT_ENDPOINT must be an absolute http or https address "
                        "(https://HOST/...): it names no host")},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, UnusableAddresses, testing::ValuesIn(unusableAddresses()), RowName());

struct SpoiledFolder {
    const char *name;
    // Gets the path as encoded bytes, ready for the C calls that change owner or mode.
    std::function<void(const QByteArray &)> spoil;
    const char *expected; // %1: the folder
};

void PrintTo(const SpoiledFolder &c, std::ostream *out)
{
    *out << c.name;
}

class SingleInstanceFolder : public AppTest, public testing::WithParamInterface<SpoiledFolder> {};

// The lock and the socket there decide which process runs, so nobody else
// may own or write to the folder.
TEST_P(SingleInstanceFolder, MustBeTheUsersOwn)
{
    // Only root may give a folder away. The check stands before the row is read, so both rows are
    // skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    const SpoiledFolder &c = GetParam();
    RefService service;
    deploy(service);
    QDir(supportFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(supportFolder()));
    // The mode of a new folder depends on the umask. Setting 0700 makes the folder acceptable, so
    // that what spoil() changes is the only reason to refuse it.
    ASSERT_EQ(::chmod(QFile::encodeName(supportFolder()).constData(), 0700), 0);
    c.spoil(QFile::encodeName(supportFolder()));
    AppRun run(m_tree);
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_EQ(run.errorText().trimmed(),
              QStringLiteral("Lumivane cannot start: ") + QString::fromUtf8(c.expected).arg(supportFolder()));
    EXPECT_TRUE(run.lines().isEmpty());
}

std::vector<SpoiledFolder> spoiledFolders()
{
    // Each row changes one property: the first keeps mode 0700 and changes the owner to an id
    // other than root's, the second keeps the owner and opens the mode to 0777.
    return {
        {"owned by another user", [](const QByteArray &path) { ASSERT_EQ(::chown(path.constData(), 12345, 12345), 0); },
         "the folder %1 belongs to another user"},
        {"writable by others", [](const QByteArray &path) { ASSERT_EQ(::chmod(path.constData(), 0777), 0); },
         "others can write to the folder %1"},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, SingleInstanceFolder, testing::ValuesIn(spoiledFolders()), RowName());

// A first start that cannot serve its socket says so and runs on; a second
// start then says that nobody answered instead of claiming a raised window.
TEST_F(Faults, SocketThatCannotBeServed)
{
    RefService service;
    deploy(service);
    const QString socket = supportFolder() + QStringLiteral("/instance.socket");
    // Puts a folder with something in it under the socket's name. Neither unlink nor rmdir removes
    // that, so clearing away a leftover socket does not help the program.
    ASSERT_TRUE(QDir().mkpath(socket + QStringLiteral("/in-the-way")));
    AppRun &first = start();
    ASSERT_FALSE(first.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty()) << first.errorText().toStdString();
    const QStringList warnings = first.errorText().split(QLatin1Char('\n')).filter(QStringLiteral("cannot serve"));
    ASSERT_EQ(warnings.size(), 1) << first.errorText().toStdString();
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Lumivane: cannot serve %1: ").arg(socket))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].endsWith(QStringLiteral("; a second start cannot bring this window to the front")));
    // Uses this run to check as well that no warning about page scripts was printed.
    EXPECT_FALSE(first.errorText().contains(QStringLiteral("page script"))) << "the built-in scripts were not found";

    AppRun second(m_tree);
    // The first start still holds the lock but cannot be reached, so the second exits with 1. When
    // the running one answers, a second start exits with 0.
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_EQ(second.errorText().trimmed(),
              QStringLiteral("Lumivane is already running but did not answer; no window was brought to the front."));
    EXPECT_TRUE(second.lines().isEmpty());
    EXPECT_TRUE(first.isRunning());
}

TEST_F(Faults, MissingLogoIsReportedAndTheWindowStillWorks)
{
    RefService service;
    deploy(service);
    QFile::remove(m_tree.dataDirectory() + QStringLiteral("/assets/images/logo_t.png"));
    AppRun &run = start();
    EXPECT_FALSE(run.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty());
    // A search within the text, not a comparison, since the error text of a running window can
    // hold other lines as well.
    EXPECT_TRUE(run.errorText().contains(QStringLiteral("Lumivane: the logo %1 is missing or not an image; the window shows none")
                                             .arg(m_tree.dataDirectory() + QStringLiteral("/assets/images/logo_t.png"))))
        << run.errorText().toStdString();
}

// A script the code names but the build does not hold would run as an empty
// string; start-up warns, and this check stops it before it ships.
TEST(PageScripts, EveryScriptIsBuiltInAndRead)
{
    // Uses EXPECT because ASSERT does not compile in a function that returns a value. A file that
    // cannot be opened is recorded as a failure and read as empty text.
    const auto read = [](const QString &path) {
        QFile file(QStringLiteral(LUMIVANE_SOURCE_DIR "/src/browser/") + path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(file.readAll());
    };
    const QString qrc = read(QStringLiteral("page_scripts.qrc"));
    const QString code = read(QStringLiteral("page_scripts.cpp"));
    // A resource's path is ":" + prefix + "/" + file, so the search below for
    // ":/lumivane/scripts/" holds only with this prefix.
    ASSERT_TRUE(qrc.contains(QStringLiteral("prefix=\"/lumivane\"")));
    const QStringList named = [&] {
        QStringList names;
        // Captures the bare file name: ":/lumivane/scripts/menu.js" gives "menu.js". Only paths
        // written out in full in the code are found.
        auto it = QRegularExpression(QStringLiteral(":/lumivane/scripts/([\\w.-]+\\.js)")).globalMatch(code);
        while (it.hasNext())
            names << it.next().captured(1);
        return names;
    }();
    const QStringList files = QDir(QStringLiteral(LUMIVANE_SOURCE_DIR "/src/browser/scripts")).entryList({QStringLiteral("*.js")});
    // Every script in the folder is named by the code, and every named one is built in.
    EXPECT_FALSE(named.isEmpty());
    // With the loop below, equal counts show that the two sets match. A script the code names
    // twice counts twice and fails here.
    EXPECT_EQ(named.size(), files.size()) << files.join(QLatin1Char(' ')).toStdString();
    for (const QString &name : named) {
        EXPECT_TRUE(files.contains(name)) << name.toStdString();
        EXPECT_TRUE(qrc.contains(QStringLiteral("<file>scripts/%1</file>").arg(name))) << name.toStdString();
        // A script of nothing but white space counts as empty.
        EXPECT_FALSE(read(QStringLiteral("scripts/") + name).trimmed().isEmpty()) << name.toStdString();
    }
}

// Only test harnesses turn the engine's sandbox off.
TEST(Sandbox, TheApplicationNeverTurnsItOff)
{
    QStringList offenders;
    const QString root = QStringLiteral(LUMIVANE_SOURCE_DIR "/src");
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.js")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        const QByteArray text = file.readAll();
        // Searches the raw text, so a mention in a comment or a string counts too.
        if (text.contains("DISABLE_SANDBOX") || text.contains("no-sandbox"))
            offenders << file.fileName();
        // The environment the engine reads is set in one place, for the
        // spelling dictionaries' folder only.
        static const QRegularExpression setter(QStringLiteral(R"((qputenv|setenv)\s*\(\s*([A-Za-z_:"]*))"));
        // The second capture is the call's first argument as written. qputenv("HOME", ...) yields
        // "HOME" with its quotes and is reported; only the constant's own name passes.
        for (auto matches = setter.globalMatch(QString::fromUtf8(text)); matches.hasNext();) {
            const QRegularExpressionMatch call = matches.next();
            if (call.captured(2) != QLatin1String("kDictionaryPathVariable"))
                offenders << file.fileName() + QLatin1Char(':') + call.captured(0);
        }
        // The check above trusts the constant's name, so this one pins its value. Files that
        // merely use the constant lack the "[]" of its definition and are left alone.
        if (text.contains("kDictionaryPathVariable[]")
            && !text.contains("kDictionaryPathVariable[] = \"QTWEBENGINE_DICTIONARIES_PATH\""))
            offenders << file.fileName() + QStringLiteral(": the dictionaries' variable names another");
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char(' ')).toStdString();
}

} // namespace
