#include "config/app_identity.h"
#include "config/deployment_settings.h"
#include "config/install_paths.h"
#include "core/error.h"

#include "row_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using namespace lumivane;

namespace {

const char *const kGood = R"({"configPassphrase":"pp-SECRET-1","keyPartAuthorization":"auth-SECRET-2",
  "serviceDomain":"app.localhost","videoSiteDomain":"video.localhost","podcastSiteDomain":"podcasts.localhost"})";

QString write(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("deployment.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    return path;
}

TEST(DeploymentSettings, ReadsAllFields)
{
    QTemporaryDir dir;
    const auto settings = DeploymentSettings::load(write(dir, kGood));
    EXPECT_EQ(settings.configPassphrase.view(), "pp-SECRET-1");
    EXPECT_EQ(settings.keyPartAuthorization.view(), "auth-SECRET-2");
    EXPECT_EQ(settings.serviceDomain, QStringLiteral("app.localhost"));
    EXPECT_EQ(settings.videoSiteDomain, QStringLiteral("video.localhost"));
    EXPECT_EQ(settings.podcastSiteDomain, QStringLiteral("podcasts.localhost"));
    EXPECT_EQ(settings.keyPartTimeoutMs, 30000);
}

TEST(DeploymentSettings, BadFilesGiveOneLineNamingFileAndField)
{
    struct Case {
        QByteArray content;
        const char *expected;
    } cases[] = {
        {"{not json", "invalid JSON"},
        {"[]", "expected a JSON object"},
        {QByteArray(kGood).replace("\"configPassphrase\":\"pp-SECRET-1\",", ""), "\"configPassphrase\" is missing"},
        {QByteArray(kGood).replace("\"auth-SECRET-2\"", "42"), "\"keyPartAuthorization\" must be a string"},
        {QByteArray(kGood).replace("\"app.localhost\"", "\"\""), "\"serviceDomain\" is empty"},
        {QByteArray(kGood).replace("\"pp-SECRET-1\"", "\"\""), "\"configPassphrase\" is empty"},
        {QByteArray(kGood).replace("}", ",\"keyPartTimeoutMs\":-1}"), "\"keyPartTimeoutMs\" must be a positive"},
        {QByteArray(kGood).replace("}", ",\"keyPartTimeoutMs\":\"5\"}"), "\"keyPartTimeoutMs\" must be a positive"},
        {QByteArray(kGood).replace("}", ",\"appId\":\"Desk\"}"), "\"appId\" must be reverse-DNS"},
        {QByteArray(kGood).replace("}", ",\"appId\":\"com.acme-corp.Desk\"}"), "\"appId\" contains \"-\""},
        {QByteArray(kGood).replace("}", ",\"appId\":7}"), "\"appId\" must be a string"},
        {QByteArray(kGood).replace("}", ",\"appName\":\"\"}"), "\"appName\" is empty"},
        {QByteArray(kGood).replace("}", ",\"appName\":\"Acme\\nDesk\"}"), "\"appName\" must be one line"},
        {QByteArray(kGood).replace("}", ",\"icon\":\"../../etc/x.png\"}"), "\"icon\" must be a file name"},
        {QByteArray(kGood).replace("}", ",\"signatureMaxAgeMs\":0}"), "\"signatureMaxAgeMs\" must be a positive"},
        {QByteArray(kGood).replace("\"app.localhost\"", "\"app.localhost:8080\""), "\"serviceDomain\" holds \"app.localhost:8080\", which is not a host name"},
        {QByteArray(kGood).replace("}", ",\"maxDownloadBytes\":1.5}"), "\"maxDownloadBytes\" must be a positive"},
        {QByteArray(kGood).replace("}", ",\"signInDomains\":\"idp.example\"}"), "\"signInDomains\" must be a list of host names"},
        {QByteArray(kGood).replace("}", ",\"signInDomains\":[\"https://idp.example\"]}"), "holds \"https://idp.example\", which is not a host name"},
        {QByteArray(kGood).replace("}", ",\"signInDomains\":[\"*.idp.example\"]}"), "which is not a host name"},
        {QByteArray(kGood).replace("}", ",\"signInDomains\":[\"idp.example/login\"]}"), "which is not a host name"},
        {QByteArray(kGood).replace("}", ",\"signInDomains\":[3]}"), "holds \"a non-text value\""},
        {QByteArray(kGood).replace("}", ",\"spellCheckLanguages\":\"en_US\"}"), "\"spellCheckLanguages\" must be a list of language codes"},
        {QByteArray(kGood).replace("}", ",\"spellCheckLanguages\":[\"../en_US\"]}"), "holds \"../en_US\", which is not a language code"},
        {QByteArray(kGood).replace("}", ",\"spellCheckLanguages\":[\"\"]}"), "holds \"\", which is not a language code"},
        {QByteArray(kGood).replace("}", ",\"spellCheckLanguages\":[true]}"), "holds a non-text value"},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        const QString path = write(dir, c.content);
        try {
            DeploymentSettings::load(path);
            ADD_FAILURE() << c.expected;
        } catch (const Error &e) {
            const QString message = e.message();
            EXPECT_TRUE(message.startsWith(path)) << message.toStdString();
            EXPECT_TRUE(message.contains(QLatin1String(c.expected))) << message.toStdString();
            EXPECT_FALSE(message.contains(QLatin1Char('\n')));
            EXPECT_FALSE(message.contains(QLatin1String("SECRET"))) << message.toStdString();
        }
    }
}

struct UnknownFieldCase {
    const char *name;
    QByteArray extra; // added to the good file's fields
    QStringList expected; // after "<path>: "
};

void PrintTo(const UnknownFieldCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnknownFields : public testing::TestWithParam<UnknownFieldCase> {};

// Named with the nearest known field, and otherwise ignored: a settings file
// of a newer version still starts.
TEST_P(UnknownFields, AreNamedWithTheNearestKnownFieldAndIgnored)
{
    const UnknownFieldCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = write(dir, QByteArray(kGood).replace("}", "," + c.extra + "}"));
    const DeploymentSettings settings = DeploymentSettings::load(path);
    QStringList expected;
    for (const QString &line : c.expected)
        expected << path + QStringLiteral(": ") + line;
    EXPECT_EQ(settings.unknownFields, expected);
    EXPECT_EQ(settings.maxDownloadBytes, qint64(2) * 1024 * 1024 * 1024);
    EXPECT_TRUE(settings.signInDomains.isEmpty());
    EXPECT_EQ(settings.serviceDomain, QStringLiteral("app.localhost"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnknownFields,
    testing::Values(
        UnknownFieldCase{"letter_dropped", R"("maxDownloadByte":10)",
                         {"unknown field maxDownloadByte (did you mean maxDownloadBytes?)"}},
        UnknownFieldCase{"letter_case", R"("signinDomains":["idp.example"])",
                         {"unknown field signinDomains (did you mean signInDomains?)"}},
        UnknownFieldCase{"letters_swapped", R"("keyPartTiemoutMs":5)",
                         {"unknown field keyPartTiemoutMs (did you mean keyPartTimeoutMs?)"}},
        UnknownFieldCase{"nothing_near", R"("zoomDefault":1.5)", {"unknown field zoomDefault"}},
        UnknownFieldCase{"line_break_in_name", R"("a\nb":1)", {"unknown field a\\nb"}},
        UnknownFieldCase{"several", R"("servceDomain":"x","theme":"dark")",
                         {"unknown field servceDomain (did you mean serviceDomain?)", "unknown field theme"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeploymentSettings, KnownFieldsAreNotReported)
{
    QTemporaryDir dir;
    const auto settings = DeploymentSettings::load(write(
        dir, QByteArray(kGood).replace("}", R"(,"keyPartTimeoutMs":250,"signatureMaxAgeMs":1,"maxDownloadBytes":1,
            "signInDomains":[],"appId":"com.acme.Desk","appName":"Acme","icon":"icon.png"})")));
    EXPECT_EQ(settings.unknownFields, QStringList());
}

struct RangeCase {
    const char *name;
    QByteArray field;
    QString expected;
};

void PrintTo(const RangeCase &c, std::ostream *out)
{
    *out << c.field.toStdString();
}

class NumberOutOfRange : public testing::TestWithParam<RangeCase> {};

// Numbers beyond a field's range say the range, not "not a whole number".
TEST_P(NumberOutOfRange, SaysTheLimit)
{
    const RangeCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = write(dir, QByteArray(kGood).replace("}", "," + c.field + "}"));
    try {
        DeploymentSettings::load(path);
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), path + QStringLiteral(": the field ") + c.expected);
    }
}

std::vector<RangeCase> rangeRows()
{
    return {
        {"beyond int", R"("keyPartTimeoutMs":3000000000)", QStringLiteral("\"keyPartTimeoutMs\" must be at most 2147483647")},
        {"beyond a double's whole numbers", R"("maxDownloadBytes":1e20)",
         QStringLiteral("\"maxDownloadBytes\" must be at most 9007199254740992")},
        {"thirty digits", R"("signatureMaxAgeMs":123456789012345678901234567890)",
         QStringLiteral("\"signatureMaxAgeMs\" must be at most 9007199254740992")},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, NumberOutOfRange, testing::ValuesIn(rangeRows()), RowName());

TEST(DeploymentSettings, MissingFileIsNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deployment.json"));
    try {
        DeploymentSettings::load(path);
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), path + QStringLiteral(": the deployment settings file is missing"));
    }
}

// Read before any JSON is parsed: a FIFO would hang start-up, /dev/zero fill memory.
TEST(DeploymentSettings, OnlyARegularFileUpToTheCapIsRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("zero.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString big = write(dir, QByteArray(kGood).replace("}", ",\"pad\":\"" + QByteArray(1024 * 1024, 'x') + "\"}"));
    struct Case {
        QString path;
        QString expected;
    } cases[] = {
        {fifo, fifo + QStringLiteral(": the deployment settings file is not a regular file")},
        {zero, zero + QStringLiteral(": the deployment settings file is not a regular file")},
        {dir.path(), dir.path() + QStringLiteral(": the deployment settings file is not a regular file")},
        {big, big + QStringLiteral(": the deployment settings file is larger than 1 MiB")},
    };
    for (const Case &c : cases) {
        try {
            DeploymentSettings::load(c.path);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), c.expected);
        }
    }
}

TEST(DeploymentSettings, TimeoutOverride)
{
    QTemporaryDir dir;
    const auto settings = DeploymentSettings::load(write(dir, QByteArray(kGood).replace("}", ",\"keyPartTimeoutMs\":250}")));
    EXPECT_EQ(settings.keyPartTimeoutMs, 250);
}

TEST(DeploymentSettings, NavigationAndDownloadSettingsAreOptional)
{
    QTemporaryDir dir;
    const auto defaults = DeploymentSettings::load(write(dir, kGood));
    EXPECT_EQ(defaults.signatureMaxAgeMs, 60000);
    EXPECT_EQ(defaults.maxDownloadBytes, qint64(2) * 1024 * 1024 * 1024);
    EXPECT_TRUE(defaults.signInDomains.isEmpty());
    const auto given = DeploymentSettings::load(write(
        dir, QByteArray(kGood).replace("}", ",\"signatureMaxAgeMs\":30000,\"maxDownloadBytes\":1048576,"
                                            "\"signInDomains\":[\"idp.example\",\"login.other.example\"]}")));
    EXPECT_EQ(given.signatureMaxAgeMs, 30000);
    EXPECT_EQ(given.maxDownloadBytes, 1048576);
    EXPECT_EQ(given.signInDomains, (QStringList{QStringLiteral("idp.example"), QStringLiteral("login.other.example")}));
}

// Unset follows the desktop; an empty list turns spell-checking off.
TEST(DeploymentSettings, SpellCheckLanguagesAreOptionalAndMayBeEmpty)
{
    QTemporaryDir dir;
    EXPECT_FALSE(DeploymentSettings::load(write(dir, kGood)).spellCheckLanguages.has_value());
    const auto off = DeploymentSettings::load(write(dir, QByteArray(kGood).replace("}", ",\"spellCheckLanguages\":[]}")));
    ASSERT_TRUE(off.spellCheckLanguages.has_value());
    EXPECT_TRUE(off.spellCheckLanguages->isEmpty());
    const auto given = DeploymentSettings::load(
        write(dir, QByteArray(kGood).replace("}", ",\"spellCheckLanguages\":[\"en_US\",\"de-DE\",\"fr\"]}")));
    EXPECT_EQ(given.spellCheckLanguages,
              (QStringList{QStringLiteral("en_US"), QStringLiteral("de-DE"), QStringLiteral("fr")}));
}

struct HostCase {
    const char *name;
    QByteArray given;
    const char *ascii;
};

void PrintTo(const HostCase &c, std::ostream *os)
{
    *os << c.name;
}

class InternationalDomains : public testing::TestWithParam<HostCase> {};

// Either form is a host name; the settings hold the ASCII form the policy compares with.
TEST_P(InternationalDomains, AreAcceptedInEitherFormAndHeldInAscii)
{
    const HostCase &c = GetParam();
    QTemporaryDir dir;
    const QByteArray domain = "\"" + c.given + "\"";
    const auto settings = DeploymentSettings::load(write(
        dir, QByteArray(kGood)
                 .replace("\"app.localhost\"", domain)
                 .replace("\"video.localhost\"", domain)
                 .replace("}", ",\"signInDomains\":[" + domain + "]}")));
    const QString ascii = QString::fromLatin1(c.ascii);
    EXPECT_EQ(settings.serviceDomain, ascii);
    EXPECT_EQ(settings.videoSiteDomain, ascii);
    EXPECT_EQ(settings.signInDomains, QStringList{ascii});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, InternationalDomains,
    testing::Values(HostCase{"ascii", "xn--bcher-kva.de", "xn--bcher-kva.de"},
                    HostCase{"unicode", "bücher.example", "xn--bcher-kva.example"},
                    HostCase{"unicode_whitelisted_tld", "bücher.de", "xn--bcher-kva.de"},
                    HostCase{"upper_case", "Login.BÜCHER.de", "login.xn--bcher-kva.de"},
                    HostCase{"plain", "App.Localhost", "app.localhost"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeploymentSettings, IdentityIsOptional)
{
    QTemporaryDir dir;
    const auto plain = DeploymentSettings::load(write(dir, kGood));
    EXPECT_TRUE(plain.appId.isEmpty());
    EXPECT_TRUE(plain.appName.isEmpty());
    EXPECT_TRUE(plain.icon.isEmpty());

    const auto branded = DeploymentSettings::load(write(
        dir, QByteArray(kGood).replace("}", R"(,"appId":"com.acme.Desk","appName":"Acme Desk – Büro","icon":"icon.png"})")));
    EXPECT_EQ(branded.appId, QStringLiteral("com.acme.Desk"));
    EXPECT_EQ(branded.appName, QStringLiteral("Acme Desk – Büro"));
    EXPECT_EQ(branded.icon, QStringLiteral("icon.png"));
}

TEST(AppIdentity, ValidIdsAreReverseDnsNamesThatSuitEveryUse)
{
    for (const char *good : {"com.acme.Desk", "io.lumivane.Lumivane", "org.example_corp.App2", "a.b"})
        EXPECT_EQ(appIdProblem(QString::fromLatin1(good)), std::nullopt) << good;
    const QString tooLong = QStringLiteral("com.") + QString(252, u'a');
    for (const QString &bad : {QString(), QStringLiteral("Desk"), QStringLiteral("com..Desk"), QStringLiteral("com.acme."),
                               QStringLiteral("com.1acme.Desk"), QStringLiteral("com.acme-corp.Desk"), QStringLiteral("com.acme/x.Desk"),
                               QStringLiteral("com.acme.Dësk"), QStringLiteral("com.acme.De sk"), tooLong})
        EXPECT_NE(appIdProblem(bad), std::nullopt) << bad.toStdString();
    EXPECT_EQ(packageNameForAppId(QStringLiteral("com.Acme_Corp.Desk")), QStringLiteral("com.acme-corp.desk"));
}

TEST(InstallPaths, ABrandedLauncherFindsItsOwnDataDirectory)
{
    struct Case {
        const char *started;
        const char *executable;
        const char *dataDirectory;
        const char *launcherName;
    } cases[] = {
        // Plain Lumivane, and a link under another plain name: the real binary's data.
        {"/usr/bin/lumivane", "/usr/bin/lumivane", "/usr/share/lumivane", ""},
        {"/usr/local/bin/lumivane", "/opt/lv/bin/lumivane", "/opt/lv/share/lumivane", ""},
        {"/usr/local/bin/lv", "/opt/lv/bin/lumivane", "/opt/lv/share/lumivane", ""},
        // A link named after an application id: that id's data, beside the link.
        {"/usr/bin/com.acme.Desk", "/usr/bin/lumivane", "/usr/share/com.acme.Desk", "com.acme.Desk"},
        {"/opt/acme/bin/com.acme.Desk", "/usr/bin/lumivane", "/opt/acme/share/com.acme.Desk", "com.acme.Desk"},
        {"/usr/bin/com.acme-x.Desk", "/usr/bin/lumivane", "/usr/share/lumivane", ""},
    };
    for (const auto &c : cases) {
        const Installation found = installationFor(QString::fromLatin1(c.started), QString::fromLatin1(c.executable));
        EXPECT_EQ(found.dataDirectory, QString::fromLatin1(c.dataDirectory)) << c.started;
        EXPECT_EQ(found.launcherName, QString::fromLatin1(c.launcherName)) << c.started;
        // Restart goes through the same door: the link, not the binary behind it.
        EXPECT_EQ(found.startedPath, QString::fromLatin1(c.started)) << c.started;
    }
}

struct EntryCase {
    const char *name;
    QByteArray entry; // empty: no entry file
    QString expected;
};

void PrintTo(const EntryCase &c, std::ostream *out)
{
    *out << c.name;
}

class BrandEntryName : public testing::TestWithParam<EntryCase> {};

// A user who may not read a brand's settings still meets it by its menu name.
TEST_P(BrandEntryName, ComesFromItsDesktopEntry)
{
    const EntryCase &c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("share/applications")));
    if (!c.entry.isEmpty()) {
        QFile file(root.filePath(QStringLiteral("share/applications/com.acme.Desk.desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.entry);
    }
    const Installation brand{root.filePath(QStringLiteral("share/com.acme.Desk")), QStringLiteral("com.acme.Desk"),
                             QString()};
    EXPECT_EQ(desktopEntryName(brand), c.expected);
    // Plain Lumivane has no brand entry to look for.
    EXPECT_EQ(desktopEntryName({root.filePath(QStringLiteral("share/lumivane")), QString(), QString()}), QString());
}

std::vector<EntryCase> entryRows()
{
    return {
        {"plain", "[Desktop Entry]\nType=Application\nName=Acme Desk\nExec=com.acme.Desk\n", QStringLiteral("Acme Desk")},
        {"escapes and spaces", "# made by hand\n[Desktop Entry]\nName[de]=Acme Tisch\nName = Acme\\sDesk \\\\ Co\n",
         QStringLiteral("Acme Desk \\ Co")},
        {"another group first", "[Desktop Action New]\nName=New window\n[Desktop Entry]\nName=Acme Desk\n",
         QStringLiteral("Acme Desk")},
        {"only another group", "[Desktop Action New]\nName=New window\n", QString()},
        {"no entry", QByteArray(), QString()},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, BrandEntryName, testing::ValuesIn(entryRows()), RowName());

TEST(InstallPaths, DataDirectorySitsBesideBin)
{
    EXPECT_EQ(dataDirectoryForExecutableDir(QStringLiteral("/usr/bin")), QStringLiteral("/usr/share/lumivane"));
    EXPECT_EQ(dataDirectoryForExecutableDir(QStringLiteral("/opt/x/build/bin")), QStringLiteral("/opt/x/build/share/lumivane"));
}

} // namespace
