// The Debian package end to end, as a deployer meets it: cpack builds it,
// apt-get installs it, the desktop files validate, a deployment laid into
// /usr/share/lumivane with the packaged lumivane-config opens a signed page
// of the reference service, and purging leaves the machine as it was.

#include "install_tree.h"
#include "app_run.h"
#include "machine.h"
#include "ref_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace {

const QString kPackage = QStringLiteral("lumivane");
const QString kAppId = QStringLiteral("io.lumivane.Lumivane");
// The macro must expand to a string literal, because QStringLiteral builds the string at compile
// time.
const QString kVersion = QStringLiteral(LUMIVANE_PROJECT_VERSION);
const QString kMaintainer = QStringLiteral("Lumivane developers <dev@lumivane.invalid>");
const QString kApp = QStringLiteral("/usr/bin/lumivane");
const QString kConfigTool = QStringLiteral("/usr/bin/lumivane-config");
const QString kDataDir = QStringLiteral("/usr/share/lumivane");
// Built from kAppId, so it has to stay below it: constants in one file are initialized in the
// order they are written. The same holds for kPackagedFiles and the paths it lists.
const QString kDesktopEntry = QStringLiteral("/usr/share/applications/") + kAppId + QStringLiteral(".desktop");
const QString kIcon = QStringLiteral("/usr/share/icons/hicolor/256x256/apps/") + kAppId + QStringLiteral(".png");
// Not shipped: the plain application has no record of its own (see checkDesktopIntegration).
const QString kMetainfo = QStringLiteral("/usr/share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml");
// Goes into the sealed configuration as A_P_K, and into m_secrets as a value that no output may
// show.
const QString kApk = QStringLiteral("4815162342");

// Every regular file the package may hold; nothing of a deployment's own.
const QStringList kPackagedFiles = {
    kApp,
    kConfigTool,
    kDataDir + QStringLiteral("/assets/images/logo_t.png"),
    kDataDir + QStringLiteral("/deployment.example.json"),
    kDesktopEntry,
    kIcon,
    QStringLiteral("/usr/share/doc/lumivane/changelog.gz"),
    QStringLiteral("/usr/share/doc/lumivane/copyright"),
};

QByteArray readAll(const QString &path)
{
    // A missing or unreadable file gives an empty array. The callers need no check of their own:
    // parsing it yields no keys or a size of {0, 0}, and their expectations then fail.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "Key: value" lines, as dpkg-deb --field prints them.
std::map<QString, QString> controlFields(const QString &text)
{
    std::map<QString, QString> fields;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Only the first colon separates, so "Version: 1:2.0" keeps "1:2.0" as its value. Lines
        // that begin with a space continue the field above, such as a long description, and are
        // skipped even if they contain a colon.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && !line.startsWith(QLatin1Char(' ')))
            fields[line.left(colon)] = line.mid(colon + 1).trimmed();
    }
    return fields;
}

// The package names in a Depends field, without versions or alternatives.
QStringList dependencyNames(const QString &depends)
{
    QStringList names;
    // Every alternative gets an entry of its own, cut at the first space and then at the first
    // colon: "libc6 (>= 2.38), foo | bar:any" gives libc6, foo and bar.
    for (const QString &clause : depends.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        for (const QString &alternative : clause.split(QLatin1Char('|')))
            names << alternative.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
    }
    return names;
}

// The keys of the [Desktop Entry] group.
std::map<QString, QString> desktopEntry(const QString &text)
{
    std::map<QString, QString> keys;
    bool inEntry = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Each group header switches collecting on or off. Other groups, such as desktop actions,
        // may have their own Exec or Icon, which would otherwise overwrite the main ones.
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inEntry && eq > 0 && !line.startsWith(QLatin1Char('#')))
            keys[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return keys;
}

// Width and height from a PNG's header chunk, or {0, 0}.
std::pair<int, int> pngSize(const QByteArray &png)
{
    // The 24 bytes are the signature (8), the chunk length (4), its type (4), the width (4) and
    // the height (4). The size is tested first, so the indexing below stays inside the array.
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n") || png.mid(12, 4) != "IHDR")
        return {0, 0};
    const auto be32 = [&](int at) {
        // PNG numbers are big-endian: 00 00 01 00 becomes 1 << 8 = 256. Without the uchar casts, a
        // byte of 0x80 or more could be sign-extended and spoil the bits above it.
        return int((uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) | uchar(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

// Holds the state that the steps of one end-to-end run hand to each other. SetUp() finds the
// architecture, buildPackage() uses it to name m_deb, install() installs that file, and deploy()
// adds the settings that runDeployedApp() needs. The steps therefore work only in the order the
// test calls them. Whatever changes the system outside the temporary folders is announced to
// m_restorer first.
class Package : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip here also skips the test body. The restorer is still destroyed, but with nothing
        // announced it changes nothing.
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing a package needs root; run this test as root (as CI does)";
        // Unlike lacking root, a missing tool is a failure, so a badly prepared machine cannot
        // pass for a skipped test.
        for (const char *tool : {"apt-get", "dpkg", "dpkg-query", "dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate",
                                 "appstreamcli", "lintian"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing (scripts/install-deps installs it)";
        }
        // The test installs and then purges "lumivane"; it must not take an
        // existing installation away with it.
        if (packageState(kPackage) != PackageState::Absent || QFileInfo::exists(kDataDir) || QFileInfo::exists(kApp)
            || QFileInfo::exists(kConfigTool)) {
            GTEST_SKIP() << "Lumivane is installed on this machine already (see dpkg -l lumivane and " << kDataDir.toStdString()
                         << "); the test leaves an existing installation alone";
        }
        // The output ends in a newline, hence the trim: the name becomes part of the package's
        // file name and is compared with its Architecture field.
        const CommandResult arch = runCommand(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        ASSERT_TRUE(arch.succeeded()) << arch.describe();
        m_architecture = arch.output.trimmed();
    }

    // cpack as a deployer runs it, into a folder apt's unprivileged
    // download user can read.
    void buildPackage()
    {
        ASSERT_TRUE(m_packageDir.isValid());
        // QTemporaryDir creates its folder with mode 0700; this widens it to 0755.
        QFile::setPermissions(m_packageDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        const CommandResult cpack = runCommand(QStringLiteral(LUMIVANE_CPACK_COMMAND),
                                               {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                                QStringLiteral(LUMIVANE_CPACK_CONFIG), QStringLiteral("-B"), m_packageDir.path()});
        ASSERT_TRUE(cpack.succeeded()) << cpack.describe();
        // The name must match what cpack produces exactly, in the form
        // lumivane_<version>_<architecture>.deb. On a mismatch the message lists the .deb files
        // that are there instead.
        m_deb = m_packageDir.filePath(QStringLiteral("lumivane_%1_%2.deb").arg(kVersion, m_architecture));
        ASSERT_TRUE(QFileInfo::exists(m_deb)) << "cpack made: "
                                              << QDir(m_packageDir.path()).entryList({QStringLiteral("*.deb")}).join(u' ').toStdString();
    }

    void checkPackageContents()
    {
        const CommandResult fields = runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_deb});
        ASSERT_TRUE(fields.succeeded()) << fields.describe();
        // Not const, because operator[] on a map inserts a missing key. An absent field then reads
        // as an empty string and fails its comparison.
        auto control = controlFields(fields.output);
        EXPECT_EQ(control[QStringLiteral("Package")], kPackage);
        EXPECT_EQ(control[QStringLiteral("Version")], kVersion);
        EXPECT_EQ(control[QStringLiteral("Architecture")], m_architecture);
        EXPECT_EQ(control[QStringLiteral("Maintainer")], kMaintainer);
        const QStringList depends = dependencyNames(control[QStringLiteral("Depends")]);
        // The engine's helper process is found by path at run time, so no
        // linked library needs its package; the others show dpkg-shlibdeps ran.
        // Debian 13's 64-bit time transition renamed some of them (libqt6core6t64, libssl3t64).
        for (const char *name : {"libqt6webenginecore6-bin", "libqt6webenginecore6", "libqt6core6", "libssl3", "libc6"})
            EXPECT_TRUE(depends.contains(QLatin1String(name)) || depends.contains(QLatin1String(name) + QLatin1String("t64")))
                << name << " missing from Depends: " << control[QStringLiteral("Depends")].toStdString();

        const CommandResult contents = runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_deb});
        ASSERT_TRUE(contents.succeeded()) << contents.describe();
        QStringList files;
        for (const QString &line : contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Folders are left out, since kPackagedFiles lists files only.
            if (line.startsWith(QLatin1Char('d')))
                continue;
            // Mode, owner, size, date, time, path; paths here hold no spaces.
            QString path = line.section(QLatin1Char(' '), -1);
            // Drops just the dot: "./usr/bin/lumivane" becomes "/usr/bin/lumivane", the form used
            // in kPackagedFiles.
            if (path.startsWith(QLatin1String("./")))
                path.remove(0, 1);
            files << path;
        }
        // Both lists are sorted because the archive's order does not matter. Comparing them whole
        // catches an extra file as well as a missing one.
        files.sort();
        QStringList expected = kPackagedFiles;
        // The spelling dictionaries the build converted from those installed here.
        for (const QString &name : QDir(QStringLiteral(LUMIVANE_DICTIONARIES_BUILD_DIR)).entryList({QStringLiteral("*.bdic")}, QDir::Files))
            expected << kDataDir + QStringLiteral("/qtwebengine_dictionaries/") + name;
        expected.sort();
        EXPECT_EQ(files, expected);
    }

    // Debian's own checks: warnings may stay (no manual page), errors may not.
    void checkLintian()
    {
        const CommandResult lintian = runCommand(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb});
        // The text is split first, so "^" matches at the start of each line. The verdict rests on
        // these lines and on lintian having run to its end, not on its exit status.
        const QStringList errors = lintian.output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^E: ")));
        EXPECT_TRUE(lintian.finished) << lintian.describe();
        EXPECT_TRUE(errors.isEmpty()) << lintian.describe();
    }

    void install()
    {
        // Comes before apt-get, so that a failed or partial installation is purged too.
        m_restorer.willInstallPackage();
        const CommandResult apt = runCommand(QStringLiteral("apt-get"),
                                             {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("--no-install-recommends"), m_deb},
                                             {QStringLiteral("DEBIAN_FRONTEND=noninteractive")});
        // A zero exit status alone is not enough; dpkg must also report the package as fully
        // installed, not just unpacked.
        ASSERT_TRUE(apt.succeeded()) << apt.describe();
        ASSERT_EQ(packageState(kPackage), PackageState::Installed);
    }

    void checkDesktopIntegration()
    {
        const CommandResult desktop = runCommand(QStringLiteral("desktop-file-validate"), {kDesktopEntry});
        // The validator can print warnings and still exit with 0, so its output has to be empty as
        // well.
        EXPECT_TRUE(desktop.succeeded() && desktop.output.trimmed().isEmpty()) << desktop.describe();

        // The pieces name each other: entry → program and icon, record → entry.
        auto entry = desktopEntry(QString::fromUtf8(readAll(kDesktopEntry)));
        EXPECT_EQ(entry[QStringLiteral("Exec")], QStringLiteral("lumivane"));
        EXPECT_TRUE(QFileInfo(kApp).isExecutable());
        EXPECT_EQ(entry[QStringLiteral("Icon")], kAppId);
        // Qt names the X11 window class after the application name.
        EXPECT_EQ(entry[QStringLiteral("StartupWMClass")], QStringLiteral("Lumivane"));
        EXPECT_EQ(pngSize(readAll(kIcon)), std::make_pair(256, 256)) << kIcon.toStdString();

        // Without a deployment it cannot start, so neither menus nor software
        // centres offer it: the entry is hidden and there is no AppStream record.
        EXPECT_EQ(entry[QStringLiteral("NoDisplay")], QStringLiteral("true"));
        EXPECT_FALSE(QFileInfo::exists(kMetainfo));

        // The example names every field the application requires.
        const QJsonObject example =
            QJsonDocument::fromJson(readAll(kDataDir + QStringLiteral("/deployment.example.json"))).object();
        // A field missing from the example gives an undefined value, which is not a string, so
        // absence and a wrong type both fail here. If the file is not valid JSON, the object is
        // empty and every field fails.
        for (const char *field : {"configPassphrase", "keyPartAuthorization", "serviceDomain", "videoSiteDomain", "podcastSiteDomain"})
            EXPECT_TRUE(example.value(QLatin1String(field)).isString()) << field;
        // Qt reports every JSON number as a double, whole numbers included.
        EXPECT_TRUE(example.value(QLatin1String("keyPartTimeoutMs")).isDouble());
    }

    // Has to run after install() and before deploy(), which writes the very file whose absence is
    // tested here.
    void checkMissingDeploymentIsNamed()
    {
        QTemporaryDir home;
        AppRun run(kApp, home.path());
        EXPECT_EQ(run.waitForExit(120000), 1) << run.errorText().toStdString();
        // An exact comparison: any further text on the error output makes it fail.
        EXPECT_EQ(run.errorText().trimmed(), QStringLiteral("Lumivane cannot start: ") + kDataDir
                                                 + QStringLiteral("/deployment.json: the deployment settings file is missing"));
    }

    // What a deployer does: seal the configuration with the packaged tool
    // and write deployment.json, both readable by root only.
    void deploy(const RefService &service)
    {
        // The passphrase and the plain configuration stay in this temporary folder, outside the
        // data folder, and go away with the fixture.
        ASSERT_TRUE(m_secretsDir.isValid());
        const QString passphraseFile = m_secretsDir.filePath(QStringLiteral("passphrase"));
        const QString configFile = m_secretsDir.filePath(QStringLiteral("config.txt"));
        // writePrivateFile() returns an error text, so comparing it with an empty string prints
        // the reason when it fails.
        ASSERT_EQ(writePrivateFile(passphraseFile, m_deployment.passphrase.toUtf8() + '\n'), QString());
        const QString configuration = QStringLiteral("WEB_URL=%1\nA_P_K=%2\nLOGOUT_ENDPOINT=%3\n")
                                          .arg(service.url(QStringLiteral("app.localhost"), QStringLiteral("/home")), kApk,
                                               service.url(QStringLiteral("127.0.0.1"), QStringLiteral("/key-part")));
        ASSERT_EQ(writePrivateFile(configFile, configuration.toUtf8()), QString());

        const QString envDir = kDataDir + QStringLiteral("/assets/env");
        const QString env = envDir + QStringLiteral("/.env");
        // Announced before the file inside it. The restorer works backwards: deployment.json, then
        // .env, then this folder, which is empty by then and can be removed.
        m_restorer.willCreateDirectory(envDir);
        ASSERT_TRUE(QDir().mkpath(envDir));
        m_restorer.willCreateFile(env);
        const CommandResult seal = runCommand(kConfigTool, {QStringLiteral("seal"), QStringLiteral("--passphrase-file"), passphraseFile,
                                                            configFile, QStringLiteral("-o"), env});
        ASSERT_TRUE(seal.succeeded()) << seal.describe();
        // Checked even though sealing worked: the tool reads the passphrase and the plain values,
        // and must print none of them.
        expectNoSecrets(seal.output, m_secrets);
        // Here the mode is the tool's doing, as the test never sets it.
        EXPECT_EQ(fileMode(env), 0600);
        // Opens the sealed file again with the same passphrase, which shows that it can be read
        // back. The output must name all three keys without showing any secret value.
        const CommandResult check =
            runCommand(kConfigTool, {QStringLiteral("check"), QStringLiteral("--passphrase-file"), passphraseFile, env});
        EXPECT_TRUE(check.succeeded()) << check.describe();
        for (const char *key : {"WEB_URL: ", "A_P_K: ", "LOGOUT_ENDPOINT: "})
            EXPECT_TRUE(check.output.contains(QLatin1String(key))) << check.describe();
        expectNoSecrets(check.output, m_secrets);

        const QString deploymentFile = kDataDir + QStringLiteral("/deployment.json");
        // keyPartTimeoutMs, which the example contains, is left out, so the application is run
        // without it.
        const QJsonObject settings{{QStringLiteral("configPassphrase"), m_deployment.passphrase},
                                   {QStringLiteral("keyPartAuthorization"), m_deployment.authorization},
                                   {QStringLiteral("serviceDomain"), m_deployment.serviceDomain},
                                   {QStringLiteral("videoSiteDomain"), m_deployment.videoSiteDomain},
                                   {QStringLiteral("podcastSiteDomain"), m_deployment.podcastSiteDomain}};
        m_restorer.willCreateFile(deploymentFile);
        ASSERT_EQ(writePrivateFile(deploymentFile, QJsonDocument(settings).toJson()), QString());
        EXPECT_EQ(fileMode(deploymentFile), 0600);
    }

    void runDeployedApp(const RefService &service)
    {
        // A fresh home folder, so nothing from the earlier run without a deployment carries over.
        QTemporaryDir home;
        AppRun run(kApp, home.path());
        // Waits up to three minutes for the page. An empty result means that the line never came,
        // and the application's whole output is then shown.
        const QString loaded = run.waitForLine(QStringLiteral("Page finished loading: "), 180000);
        ASSERT_FALSE(loaded.isEmpty()) << run.lines().join(u'\n').toStdString() << '\n' << run.errorText().toStdString();
        EXPECT_TRUE(loaded.contains(service.url(QStringLiteral("app.localhost"), QStringLiteral("/home")))) << loaded.toStdString();

        // This starting value appears in the failure message if /home is missing from the journal.
        QString homeSignature = QStringLiteral("never requested");
        bool keyPartAuthorized = false;
        for (const auto &item : service.journal()) {
            const QJsonObject entry = item.toObject();
            const QString path = entry.value(QStringLiteral("path")).toString();
            // A later entry for the same path overwrites an earlier one, so the last request to
            // each path decides.
            if (path == QLatin1String("/home"))
                homeSignature = entry.value(QStringLiteral("signature")).toString();
            if (path == QLatin1String("/key-part"))
                keyPartAuthorized = entry.value(QStringLiteral("authorization")).toBool();
        }
        EXPECT_TRUE(keyPartAuthorized);
        EXPECT_EQ(homeSignature, QStringLiteral("valid"));

        run.stop(); // SIGTERM: closes as if the window were closed
        EXPECT_EQ(run.waitForExit(30000), 0) << run.errorText().toStdString();
        // Read after the exit, so messages printed while closing are searched for errors and
        // secrets too.
        for (const QString &line : run.lines())
            EXPECT_FALSE(line.startsWith(QStringLiteral("Error: "))) << line.toStdString();
        expectNoSecrets(run.lines().join(u'\n') + run.errorText(), m_secrets);
    }

    void expectMachineRestored()
    {
        // Called here rather than left to the destructor, so that the checks below can look at the
        // result. The destructor then finds its records empty.
        const QStringList problems = m_restorer.restore();
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        EXPECT_EQ(packageState(kPackage), PackageState::Absent);
        // The data folder can only disappear with the purge if everything deploy() put into it was
        // removed beforehand.
        EXPECT_FALSE(QFileInfo::exists(kDataDir)) << kDataDir.toStdString() << " is still there";
        for (const QString &file : kPackagedFiles)
            EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString() << " is still there";
    }

    // Declared first, destroyed last: the other members' folders are gone
    // by the time it purges, and nothing it removes is used any more.
    MachineRestorer m_restorer{kPackage};
    // Holds the built .deb, which apt-get reads from here during install().
    QTemporaryDir m_packageDir;
    QTemporaryDir m_secretsDir;
    QString m_architecture;
    QString m_deb;
    InstallTree::Deployment m_deployment;
    // Filled at the start of the test, because some of the values come from the running service.
    QStringList m_secrets;
};

// An ASSERT inside a helper only returns from that helper, so each step is wrapped to stop the
// test as well; otherwise later steps would run on a package that was never built or installed.
// When a step stops it, expectMachineRestored() is not reached and the restorer's destructor
// cleans up.
TEST_F(Package, InstallsValidatesRunsTheDeploymentAndPurgesCleanly)
{
    RefService service;
    ASSERT_TRUE(service.started()) << service.output().toStdString();
    m_secrets = {m_deployment.passphrase, m_deployment.authorization, service.secrets().sk, kApk,
                 kApk + service.secrets().sk};

    ASSERT_NO_FATAL_FAILURE(buildPackage());
    ASSERT_NO_FATAL_FAILURE(checkPackageContents());
    ASSERT_NO_FATAL_FAILURE(checkLintian());
    ASSERT_NO_FATAL_FAILURE(install());
    ASSERT_NO_FATAL_FAILURE(checkDesktopIntegration());
    ASSERT_NO_FATAL_FAILURE(checkMissingDeploymentIsNamed());
    ASSERT_NO_FATAL_FAILURE(deploy(service));
    ASSERT_NO_FATAL_FAILURE(runDeployedApp(service));
    // Needs no wrapper: it uses only EXPECT checks, and no step follows it.
    expectMachineRestored();
}

} // namespace
