// lumivane-config package as a deployer runs it, without root: every bad
// input is one line naming the file and the problem, with nothing written;
// a good folder gives one mode-0600 package and nothing else.

#include "tool_runner.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>

namespace {

// Both test secrets contain the word SECRET, and PackageRefuses searches the tool's error output
// for that word. A new value has to keep it, or a leaked secret would no longer be noticed.
const QByteArray kPassphrase = "pp-SECRET-5d0c2e";
const QByteArray kAuthorization = "Bearer auth-SECRET-9a41";

// Encodes a plain image in memory, so each test picks the exact size it needs: 256x256 is accepted
// as an icon, 256x200 is refused as not square and 64x64 as too small.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A QImage made from a size alone has uninitialised pixels, so it is filled before it is
    // encoded.
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The accepted brand that the other brands here are derived from. Later tests spell out values
// that follow from it, such as com.acme.desk_1.2.0_all.deb from the appId in lower case and the
// version, so a change here has to be carried into them.
QJsonObject goodBrand()
{
    return {{QStringLiteral("appId"), QStringLiteral("com.acme.Desk")},
            {QStringLiteral("appName"), QStringLiteral("Acme Desk")},
            {QStringLiteral("version"), QStringLiteral("1.2.0")},
            {QStringLiteral("group"), QStringLiteral("acme-desk")},
            {QStringLiteral("serviceDomain"), QStringLiteral("svc.example")},
            {QStringLiteral("videoSiteDomain"), QStringLiteral("youtube.com")},
            {QStringLiteral("podcastSiteDomain"), QStringLiteral("podcasts.apple.com")}};
}

// A deployer's folder and an empty output folder beside it.
class PackageFolder {
public:
    // Builds a complete folder that the tool accepts; a test then overwrites or removes just what
    // it is about. The two folders are created first because opening a QFile for writing does not
    // create missing parent folders.
    PackageFolder()
    {
        QDir().mkpath(folder());
        QDir().mkpath(out());
        brand(goodBrand());
        file("config.txt", "WEB_URL=https://svc.example/home\nA_P_K=1234567890\nLOGOUT_ENDPOINT=https://svc.example/k\n");
        // The secret files end in a newline, as an editor would leave them, while the last test
        // expects the packaged values to equal the constants without it. That covers the removal
        // of the line ending.
        file("passphrase.txt", kPassphrase + '\n');
        file("authorization.txt", kAuthorization + '\n');
        file("icon.png", png(256, 256));
        file("logo.png", png(120, 40));
    }

    QString folder() const { return m_dir.filePath(QStringLiteral("acme")); }
    QString out() const { return m_dir.filePath(QStringLiteral("out")); }
    QString path(const char *name) const { return folder() + QLatin1Char('/') + QLatin1String(name); }
    // Creates the named input or replaces its whole content, so a later call for the same name
    // wins over the constructor's. It returns void because ASSERT_TRUE can only be used in a void
    // function. A failed assertion marks the test as failed but leaves only this helper; the
    // calling test carries on.
    void file(const char *name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Private, as the deployer's guide makes them (umask 077).
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        // Written after the mode is narrowed, so the content is at no moment in a file that others
        // may read. The QFile destructor flushes and closes it on return.
        f.write(bytes);
    }
    void brand(const QJsonObject &object) const { file("brand.json", QJsonDocument(object).toJson()); }
    // Hidden entries are included so that a leftover dot file counts as output, and the "." and
    // ".." entries are left out so that an untouched folder gives an empty list. A folder that
    // does not exist also lists as empty, which the NoOutputFolder case relies on.
    QStringList outEntries() const
    {
        return QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    // Deletes the whole tree when the PackageFolder goes out of scope. Paths taken from it are
    // good only while the object lives, and no test sees files of another.
    QTemporaryDir m_dir;
};

// One way to break a good folder and the refusal it must cause. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct BadInput {
    const char *name;
    // Runs after the constructor has written everything, so it needs to change only the one thing
    // under test.
    std::function<void(PackageFolder &)> spoil;
    const char *file; // the file the message names
    // A fragment of the message, searched for anywhere in it, so the wording around it can change
    // without breaking the case.
    const char *expected;
};

// Gives the good brand with one field replaced, added or, for QJsonValue::Undefined, removed. A
// JSON null is a different value: it would be stored in the field and would not remove it.
QJsonObject brandWith(const char *field, const QJsonValue &value)
{
    QJsonObject object = goodBrand();
    if (value.isUndefined())
        object.remove(QLatin1String(field));
    else
        object.insert(QLatin1String(field), value);
    return object;
}

class PackageRefuses : public testing::TestWithParam<BadInput> {};

TEST_P(PackageRefuses, BadInputWithOneLineAndWritesNothing)
{
    PackageFolder folder;
    // Has to come before the run, since the tool reads the folder as the deployer left it.
    GetParam().spoil(folder);
    const ToolRun run = runTool({QStringLiteral("package"), folder.folder(), QStringLiteral("-o"), folder.out()});
    // Bad input exits with 1, which keeps it apart from the wrong command lines that exit with 2
    // in UsageErrorsExitWithTwo.
    expectOneErrorLine(run, 1);
    const QString message = QString::fromUtf8(run.err);
    EXPECT_TRUE(message.contains(QLatin1String(GetParam().file))) << message.toStdString();
    EXPECT_TRUE(message.contains(QLatin1String(GetParam().expected))) << message.toStdString();
    // The secrets are in the folder in nearly every case, and SecretInBrandFile even puts the pass
    // phrase in a brand field. The message may name the field or file but must not quote the
    // value.
    EXPECT_FALSE(run.err.contains("SECRET")) << message.toStdString();
    EXPECT_EQ(folder.outEntries(), QStringList());
}

// Each entry spoils one thing, so the expected message can be traced to it. EmptyPassphrase holds
// a lone newline, which must count as empty just as the zero-byte authorization file does.
// ConfigurationNotUtf8 uses the bytes 0xFF and 0xFE, which occur nowhere in valid UTF-8. The
// function at the end takes the test name from the entry, so a failure shows "NoIcon" and not an
// index.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PackageRefuses,
    testing::Values(
        BadInput{"NoBrandFile", [](PackageFolder &f) { QFile::remove(f.path("brand.json")); }, "brand.json", "is missing"},
        BadInput{"BrandNotJson", [](PackageFolder &f) { f.file("brand.json", "{appId"); }, "brand.json", "invalid JSON"},
        BadInput{"NoAppId", [](PackageFolder &f) { f.brand(brandWith("appId", QJsonValue::Undefined)); }, "brand.json",
                 "\"appId\" is missing"},
        BadInput{"AppIdNotReverseDns", [](PackageFolder &f) { f.brand(brandWith("appId", QStringLiteral("Desk"))); },
                 "brand.json", "\"appId\" must be reverse-DNS"},
        BadInput{"AppIdWithHyphen", [](PackageFolder &f) { f.brand(brandWith("appId", QStringLiteral("com.acme-x.Desk"))); },
                 "brand.json", "\"appId\" contains \"-\""},
        BadInput{"TwoLineName", [](PackageFolder &f) { f.brand(brandWith("appName", QStringLiteral("Acme\nDesk"))); },
                 "brand.json", "\"appName\" must be one line"},
        BadInput{"BadVersion", [](PackageFolder &f) { f.brand(brandWith("version", QStringLiteral("v1 beta"))); },
                 "brand.json", "\"version\" must start with a digit"},
        BadInput{"NoGroup", [](PackageFolder &f) { f.brand(brandWith("group", QJsonValue::Undefined)); }, "brand.json",
                 "\"group\" is missing"},
        BadInput{"GroupOfEveryone", [](PackageFolder &f) { f.brand(brandWith("group", QStringLiteral("users"))); },
                 "brand.json", "must not be \"users\""},
        BadInput{"SecretInBrandFile",
                 [](PackageFolder &f) { f.brand(brandWith("configPassphrase", QString::fromLatin1(kPassphrase))); },
                 "brand.json", "\"configPassphrase\" does not belong here"},
        BadInput{"BadTimeout", [](PackageFolder &f) { f.brand(brandWith("keyPartTimeoutMs", -5)); }, "brand.json",
                 "\"keyPartTimeoutMs\" must be a positive whole number"},
        BadInput{"MisspeltOptionalField", [](PackageFolder &f) { f.brand(brandWith("maxDownloadByte", 10)); },
                 "brand.json", "unknown field maxDownloadByte (did you mean maxDownloadBytes?)"},
        BadInput{"FieldOfAnotherFile", [](PackageFolder &f) { f.brand(brandWith("icon", QStringLiteral("icon.png"))); },
                 "brand.json", "unknown field icon"},
        BadInput{"DuplicateKey",
                 [](PackageFolder &f) {
                     f.file("config.txt", "WEB_URL=https://svc.example/home\nA_P_K=1234567890\n"
                                          "LOGOUT_ENDPOINT=https://svc.example/k\nA_P_K=1234567891\n");
                 },
                 "config.txt", "duplicate key A_P_K on line 4 (first on line 2; the later line wins)"},
        BadInput{"HomepageNotAnAddress", [](PackageFolder &f) { f.brand(brandWith("homepage", QStringLiteral("desk.acme.example"))); },
                 "brand.json", "\"homepage\" must be an absolute https:// address"},
        BadInput{"NoConfiguration", [](PackageFolder &f) { QFile::remove(f.path("config.txt")); }, "config.txt", "is missing"},
        BadInput{"ConfigurationWithoutKeyPart",
                 [](PackageFolder &f) { f.file("config.txt", "WEB_URL=https://svc.example/\nLOGOUT_ENDPOINT=https://svc.example/k\n"); },
                 "config.txt", "A_P_K is missing"},
        BadInput{"StartAddressWithoutScheme",
                 [](PackageFolder &f) {
                     // By the general URL syntax the part before the first colon is a scheme, and
                     // "app.localhost" is a well-formed one. A check that some scheme is present
                     // would let this through; it has to be http or https.
                     f.file("config.txt", "WEB_URL=app.localhost:18347/start\nA_P_K=1234567890\n"
                                          "LOGOUT_ENDPOINT=https://svc.example/k\n");
                 },
                 "config.txt", "WEB_URL must be an absolute http or https address"},
        BadInput{"KeyAddressWithoutHost",
                 [](PackageFolder &f) {
                     // Three slashes leave the host empty: the scheme is https and the path is /k.
                     // The scheme alone is therefore not enough to make the address absolute.
                     f.file("config.txt", "WEB_URL=https://svc.example/home\nA_P_K=1234567890\nLOGOUT_ENDPOINT=https:///k\n");
                 },
                 "config.txt", "LOGOUT_ENDPOINT must be an absolute http or https address"},
        BadInput{"ConfigurationNotUtf8", [](PackageFolder &f) { f.file("config.txt", "WEB_URL=\xff\xfe\n"); }, "config.txt",
                 "not valid UTF-8"},
        BadInput{"NoPassphrase", [](PackageFolder &f) { QFile::remove(f.path("passphrase.txt")); }, "passphrase.txt",
                 "is missing"},
        BadInput{"EmptyPassphrase", [](PackageFolder &f) { f.file("passphrase.txt", "\n"); }, "passphrase.txt", "is empty"},
        BadInput{"EmptyAuthorization", [](PackageFolder &f) { f.file("authorization.txt", ""); }, "authorization.txt",
                 "is empty"},
        BadInput{"AuthorizationOnTwoLines",
                 [](PackageFolder &f) { f.file("authorization.txt", kAuthorization + "\nX-Other: SECRET\n"); },
                 "authorization.txt", "must hold one line"},
        BadInput{"NoIcon", [](PackageFolder &f) { QFile::remove(f.path("icon.png")); }, "icon.png", "is missing"},
        BadInput{"IconNotSquare", [](PackageFolder &f) { f.file("icon.png", png(256, 200)); }, "icon.png", "must be square"},
        BadInput{"IconTooSmall", [](PackageFolder &f) { f.file("icon.png", png(64, 64)); }, "icon.png", "at least 256x256"},
        BadInput{"LogoNotPng", [](PackageFolder &f) { f.file("logo.png", "GIF89a not a png"); }, "logo.png",
                 "is not a PNG image"},
        BadInput{"NoOutputFolder", [](PackageFolder &f) { QDir(f.out()).removeRecursively(); }, "out",
                 "does not exist"}),
    [](const auto &info) { return std::string(info.param.name); });

// Found together, told together: one line each, before anything is written.
TEST(Package, EveryUnknownFieldIsOneLine)
{
    PackageFolder folder;
    // Differs from signInDomains only in the case of one letter, so a suggestion is expected. The
    // "theme" field added next resembles no known field and must be reported without one.
    QJsonObject brand = brandWith("signinDomains", QJsonArray{QStringLiteral("idp.example")});
    brand.insert(QStringLiteral("theme"), QStringLiteral("dark"));
    folder.brand(brand);
    const ToolRun run = runTool({QStringLiteral("package"), folder.folder(), QStringLiteral("-o"), folder.out()});
    // The exit code and both streams are checked directly, because expectOneErrorLine is for a
    // single line and two are expected here.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    const QByteArray path = folder.path("brand.json").toUtf8();
    // QJsonObject keeps its fields sorted.
    EXPECT_EQ(run.err, "lumivane-config: " + path + ": unknown field signinDomains (did you mean signInDomains?)\n"
                       "lumivane-config: " + path + ": unknown field theme\n");
    EXPECT_EQ(folder.outEntries(), QStringList());
}

struct DebianCase {
    const char *name;
    // The whole brand and not just the changed fields, since the test also reads the version from
    // it to check the changelog.
    QJsonObject brand;
    const char *changelog; // its name under /usr/share/doc/<package>, before ".gz"
    const char *homepage; // nullptr: the record names none
};

// GoogleTest finds this by the type's namespace, so it has to stay in the same one as DebianCase.
// Without it, failure output would show the struct as raw bytes.
void PrintTo(const DebianCase &c, std::ostream *os)
{
    *os << c.name;
}

// Values long enough to force folding: the name has 58 characters and the service domain 54, so a
// line holding both would pass the limit of 80 columns.
QJsonObject longBrand()
{
    QJsonObject brand = goodBrand();
    brand.insert(QStringLiteral("appName"), QStringLiteral("Acme Service Desk for Tickets, Chat and the Knowledge Base"));
    brand.insert(QStringLiteral("serviceDomain"), QStringLiteral("tickets-and-chat.service-desk.acme-corporation.example"));
    // A plus sign is allowed in a Debian version, and without a hyphen the version has no Debian
    // revision. The package counts as native, so its changelog is called "changelog" and not
    // "changelog.Debian".
    brand.insert(QStringLiteral("version"), QStringLiteral("1.2.0+acme3"));
    brand.insert(QStringLiteral("homepage"), QStringLiteral("https://desk.acme.example/about"));
    return brand;
}

class PackageDebianFiles : public testing::TestWithParam<DebianCase> {};

// What lintian asks of every package, whatever the names: a copyright file, a
// compressed changelog, descriptions within 80
// columns; and a home page only when the deployer named one.
TEST_P(PackageDebianFiles, CopyrightChangelogShortLinesAndTheDeployersHomepage)
{
    const DebianCase &c = GetParam();
    PackageFolder folder;
    folder.brand(c.brand);
    const ToolRun run = runTool({QStringLiteral("package"), folder.folder(), QStringLiteral("-o"), folder.out()});
    // Fatal, because everything below needs the package file.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // On success the tool prints the package's path and a newline, so the trimmed output is the
    // path to open.
    const QString deb = QString::fromUtf8(run.out.trimmed());
    QTemporaryDir extracted;
    QProcess dpkg;
    // Raw extraction also unpacks the control files into a DEBIAN folder, where DEBIAN/control is
    // read below. The plain extraction in the last test leaves them out.
    dpkg.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--raw-extract"), deb, extracted.path()});
    // A dpkg-deb that cannot be started makes waitForFinished return false, so a machine without
    // it fails the test and does not skip it.
    ASSERT_TRUE(dpkg.waitForFinished(60000) && dpkg.exitCode() == 0) << dpkg.readAllStandardError().toStdString();
    // A file that is missing or cannot be opened reads as empty bytes, so the checks for expected
    // content below fail on it.
    const auto read = [&](const QString &name) {
        QFile file(extracted.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // The Debian package name is the appId in lower case, com.acme.Desk becoming com.acme.desk,
    // because Debian allows no capitals there. Paths that belong to the application itself, such
    // as the metainfo file, keep the capital. Both brands share this appId, so the path can be
    // fixed.
    const QString doc = QStringLiteral("usr/share/doc/com.acme.desk/");
    const QByteArray copyright = read(doc + QStringLiteral("copyright"));
    EXPECT_TRUE(copyright.contains("Copyright ")) << copyright.toStdString();
    const QByteArray changelog = read(doc + QLatin1String(c.changelog) + QStringLiteral(".gz"));
    // 1f 8b are the two bytes every gzip file starts with. The check is fatal because the next
    // step decompresses the file.
    ASSERT_TRUE(changelog.startsWith("\x1f\x8b")) << c.changelog;
    QProcess gunzip;
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), extracted.filePath(doc + QLatin1String(c.changelog) + QStringLiteral(".gz"))});
    ASSERT_TRUE(gunzip.waitForFinished(60000));
    const QByteArray changes = gunzip.readAllStandardOutput();
    EXPECT_TRUE(changes.startsWith("com.acme.desk (" + c.brand.value(QStringLiteral("version")).toString().toUtf8() + ") "))
        << changes.toStdString();
    // The closing line of a Debian changelog entry: a space, two hyphens, the maintainer, exactly
    // two spaces and the date. The maintainer part cannot cross a newline, so all of it has to be
    // on one line, the last in the file. The day needs two digits and the zone must be +0000.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\n -- [^\n]+  [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} \\+0000\n$"))
                    .match(QString::fromUtf8(changes))
                    .hasMatch())
        << changes.toStdString();

    for (const QByteArray &file : {read(QStringLiteral("DEBIAN/control")), copyright, changes}) {
        for (const QByteArray &line : file.split('\n')) {
            // The changelog's closing line and the Maintainer field each have to stay on one line
            // however long the name is, so they are exempt. Other lines are decoded before they
            // are measured, so an accented letter counts as one column and not as two bytes.
            if (!line.startsWith(" -- ") && !line.startsWith("Maintainer: "))
                EXPECT_LE(QString::fromUtf8(line).size(), 80) << line.toStdString();
        }
    }
    const QByteArray record = read(QStringLiteral("usr/share/metainfo/com.acme.Desk.metainfo.xml"));
    // With a home page the exact element must be present. Without one no url element of any type
    // may appear, so an empty or made-up address would fail too.
    if (c.homepage)
        EXPECT_TRUE(record.contains(QByteArray("<url type=\"homepage\">") + c.homepage + "</url>")) << record.toStdString();
    else
        EXPECT_FALSE(record.contains("<url")) << record.toStdString();
}

// The two brands cover both branches of the home page check and both short and long names. A null
// homepage selects the branch that expects no address.
INSTANTIATE_TEST_SUITE_P(
    Brands, PackageDebianFiles,
    testing::Values(DebianCase{"NativeVersionWithoutHomepage", goodBrand(), "changelog", nullptr},
                    DebianCase{"LongNamesAndHomepage", longBrand(), "changelog",
                               "https://desk.acme.example/about"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Package, UsageErrorsExitWithTwo)
{
    PackageFolder folder;
    // The first command line names no folder, the second has an option used with the open command,
    // and the third names two folders. The folder and the pass phrase file are good, so the
    // complaint can only be about the arguments.
    for (const QStringList &args : {QStringList{QStringLiteral("package")},
                                    QStringList{QStringLiteral("package"), QStringLiteral("--passphrase-file"),
                                                folder.path("passphrase.txt"), folder.folder()},
                                    QStringList{QStringLiteral("package"), folder.folder(), folder.folder()}}) {
        const ToolRun run = runTool(args);
        expectOneErrorLine(run, 2);
    }
    EXPECT_EQ(folder.outEntries(), QStringList());
}

TEST(Package, BuildsOnePrivatePackageWithSealedConfigurationAndLeavesNothingElse)
{
    PackageFolder folder;
    const ToolRun run = runTool({QStringLiteral("package"), folder.folder(), QStringLiteral("-o"), folder.out()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Package name, version and architecture joined by underscores, as Debian names its files. The
    // architecture "all" marks a package that is the same on every machine.
    const QString deb = folder.out() + QStringLiteral("/com.acme.desk_1.2.0_all.deb");
    // Compared whole, so that a script can take the output as the path with nothing else mixed in.
    EXPECT_EQ(QString::fromUtf8(run.out), deb + QLatin1Char('\n'));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // The list includes hidden entries, so a working file left beside the package would show up
    // here.
    EXPECT_EQ(folder.outEntries(), QStringList{QStringLiteral("com.acme.desk_1.2.0_all.deb")});
    // Qt also reports what the current user may do, in the ReadUser and WriteUser bits, and that
    // depends on who runs the test. With these masked out, the rest must be exactly owner read and
    // write, mode 0600.
    EXPECT_EQ(QFile::permissions(deb) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);

    QTemporaryDir extracted;
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), deb, extracted.path()});
    ASSERT_TRUE(dpkg.waitForFinished(60000) && dpkg.exitCode() == 0) << dpkg.readAllStandardError().toStdString();
    const auto read = [&](const QString &name) {
        QFile file(extracted.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The configuration is sealed with the pass phrase and opens again with it.
    const QByteArray sealed = read(QStringLiteral("etc/com.acme.Desk/config.env"));
    // The key name would be readable if the text had been packed as it is. The round trip below
    // then shows that the content is intact.
    EXPECT_FALSE(sealed.contains("A_P_K"));
    const QString passphraseFile = folder.path("passphrase.txt");
    // The sealed bytes are handed to runTool and "-" stands where a file name would. The pass
    // phrase comes from the same file that package read, so both commands have to treat its line
    // ending alike.
    const ToolRun opened =
        runTool({QStringLiteral("open"), QStringLiteral("--passphrase-file"), passphraseFile, QStringLiteral("-")}, sealed);
    // Only the first two lines are compared; the opened text may go on after them. If opening
    // failed, the output would not match and the tool's error is printed.
    EXPECT_TRUE(opened.out.startsWith("WEB_URL=https://svc.example/home\nA_P_K=1234567890\n")) << opened.err.toStdString();

    // The settings the application reads: the secrets from their files, the identity, the domains.
    const QJsonObject settings = QJsonDocument::fromJson(read(QStringLiteral("etc/com.acme.Desk/deployment.json"))).object();
    // Equal to the constant without the newline that ends passphrase.txt, so the line ending must
    // not reach the application.
    EXPECT_EQ(settings.value(QStringLiteral("configPassphrase")).toString().toUtf8(), kPassphrase);
    EXPECT_EQ(settings.value(QStringLiteral("keyPartAuthorization")).toString().toUtf8(), kAuthorization);
    EXPECT_EQ(settings.value(QStringLiteral("appId")).toString(), QStringLiteral("com.acme.Desk"));
    EXPECT_EQ(settings.value(QStringLiteral("appName")).toString(), QStringLiteral("Acme Desk"));
    EXPECT_EQ(settings.value(QStringLiteral("icon")).toString(), QStringLiteral("icon.png"));
    EXPECT_EQ(settings.value(QStringLiteral("serviceDomain")).toString(), QStringLiteral("svc.example"));
    // Both files give access to the secrets, one holding the pass phrase that opens the other, so
    // other users must not be able to read either. Group access is not tested here.
    for (const char *secret : {"etc/com.acme.Desk/deployment.json", "etc/com.acme.Desk/config.env"})
        EXPECT_EQ(QFileInfo(extracted.filePath(QLatin1String(secret))).permissions() & QFile::ReadOther, 0) << secret;

    // The launcher and the data folder lead the shared binary to this brand's files.
    EXPECT_EQ(QFileInfo(extracted.filePath(QStringLiteral("usr/bin/com.acme.Desk"))).symLinkTarget(),
              extracted.filePath(QStringLiteral("usr/bin/lumivane")));
    // These links lead to absolute paths under /etc, so the stored target is compared as it is,
    // without the extraction folder in front. The launcher above is a relative link, which Qt
    // resolves against the folder it was extracted to.
    EXPECT_EQ(QFile::symLinkTarget(extracted.filePath(QStringLiteral("usr/share/com.acme.Desk/deployment.json"))),
              QStringLiteral("/etc/com.acme.Desk/deployment.json"));
    EXPECT_EQ(QFile::symLinkTarget(extracted.filePath(QStringLiteral("usr/share/com.acme.Desk/assets/env/.env"))),
              QStringLiteral("/etc/com.acme.Desk/config.env"));
    // The source icon is 256x256, so the smaller sizes are scaled down and none has to be
    // enlarged. A missing or undecodable file loads as a null image of size 0x0 and fails the
    // comparison.
    for (int size : {48, 64, 128, 256})
        EXPECT_EQ(QImage(extracted.filePath(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/com.acme.Desk.png").arg(size))).size(),
                  QSize(size, size));
    // Folders keep their usual modes, whatever the deployer's umask.
    EXPECT_EQ(QFileInfo(extracted.filePath(QStringLiteral("usr/share"))).permissions() & QFile::ExeOther, QFile::ExeOther);
}

} // namespace
