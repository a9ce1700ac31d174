// Two branded applications from two deployer folders, as deployers build
// them with `lumivane-config package` on top of the installed lumivane
// package: both install, validate and run at the same time against their own
// reference services with their own data folders and locks; an upgrade keeps
// the deployer's configuration; purging leaves the machine as it was.

#include "app_run.h"
#include "install_tree.h"
#include "machine.h"
#include "ref_service.h"
#include "restart_steps.h"

#include "config/env_encryption.h"
#include "core/secret.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLumivane = QStringLiteral("lumivane");
// Used twice as an expectation: in the file name CPack must produce, and in the "lumivane (>=
// version)" dependency each brand package must declare.
const QString kVersion = QStringLiteral(LUMIVANE_PROJECT_VERSION);
const QString kConfigTool = QStringLiteral("/usr/bin/lumivane-config");
// Both brands share this value. It goes into the A_P_K line of the sealed configuration and into
// the secrets of each reference service, so the two sides agree.
const QString kApk = QStringLiteral("4815162342");

// One brand as the test expects it to end up on the machine. The package name is written out
// instead of computed from appId, so the packaging tool's conversion is checked against an
// independent value.
struct Brand {
    QString appId;
    QString packageName;
    QString appName;
    QString group;
    QString host;
    RefServiceSecrets secrets;
    QString passphrase;
    QColor color;

    // These paths are expectations built from appId alone. They serve in the absence checks of
    // SetUp, the checks after installation and the final check that nothing remains.
    QString etc() const { return QStringLiteral("/etc/") + appId; }
    QString launcher() const { return QStringLiteral("/usr/bin/") + appId; }
    QString share() const { return QStringLiteral("/usr/share/") + appId; }
    QString desktopFile() const { return QStringLiteral("/usr/share/applications/%1.desktop").arg(appId); }
    QString metainfoFile() const { return QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(appId); }
    // Texts that must not show up in the output of the tool or the application. The last entry
    // joins two values, so a leak of the combined string is searched for as well.
    QStringList secretTexts() const
    {
        return {passphrase, secrets.authorization, secrets.sk, kApk + secrets.sk};
    }
};

Brand acme()
{
    return {QStringLiteral("com.acme.Desk"), QStringLiteral("com.acme.desk"), QStringLiteral("Acme Desk"),
            QStringLiteral("acme-desk"), QStringLiteral("app.localhost"),
            RefServiceSecrets{QStringLiteral("auth-acme-51c0e9"), QStringLiteral("sk-acme-77d1"), kApk},
            QStringLiteral("pp-acme-0b3e8c1f"), QColor(200, 40, 40)};
}

// This host differs from the first brand's, so its reference service is started with
// --service-host, while the first brand's service runs without arguments.
Brand bolt()
{
    // The underscore shows the id becoming a valid Debian package name.
    return {QStringLiteral("org.bolt_works.Board"), QStringLiteral("org.bolt-works.board"), QStringLiteral("Bolt Board"),
            QStringLiteral("bolt-board"), QStringLiteral("board.localhost"),
            RefServiceSecrets{QStringLiteral("auth-bolt-93a2f4"), QStringLiteral("sk-bolt-4e60"), kApk},
            QStringLiteral("pp-bolt-6d2a90c4"), QColor(40, 40, 200)};
}

// A file that cannot be opened reads as empty, so callers that need real content must check for
// that themselves.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pngOf(const QColor &color, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Returns an empty string when the path cannot be examined, and the number as text when the group
// id has no name. Neither equals a brand's group name, so comparisons in the checks fail as they
// should.
QString groupOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // getgrgid returns a pointer into storage that later calls may overwrite, so the name is
    // copied into a QString at once.
    const group *entry = ::getgrgid(status.st_gid);
    return entry ? QString::fromUtf8(entry->gr_name) : QString::number(status.st_gid);
}

// Gives an empty string when dpkg-query fails, for example for a package dpkg does not know.
QString installedVersion(const QString &package)
{
    const CommandResult query =
        runCommand(QStringLiteral("dpkg-query"), {QStringLiteral("--show"), QStringLiteral("--showformat=${Version}"), package});
    return query.succeeded() ? query.output.trimmed() : QString();
}

// The packages are passed as full paths: apt-get takes an argument with a slash as a local file,
// not as a package name to look up. The noninteractive frontend keeps configuration questions from
// blocking the run.
CommandResult aptInstall(const QStringList &debs, const QStringList &extra = {})
{
    return runCommand(QStringLiteral("apt-get"),
                      QStringList{QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("--no-install-recommends")} + extra
                          + debs,
                      {QStringLiteral("DEBIAN_FRONTEND=noninteractive")});
}

// Holds the state shared by the steps of one long test. The step methods build on each other's
// effects on the machine, so they are not independent and their order in the test body matters.
class BrandPackages : public testing::Test {
protected:
    // An unsuitable machine (no root, or something already installed) skips the test, while a
    // missing tool or a service that does not start fails it. Either way the test body does not
    // run.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing a package needs root; run this test as root (as CI does)";
        for (const char *tool : {"apt-get", "dpkg", "dpkg-query", "dpkg-deb", "desktop-file-validate", "appstreamcli", "groupdel",
                                 "lintian", "xdotool"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is missing";
        // Nothing this test installs and purges may be there before it.
        if (packageState(kLumivane) != PackageState::Absent || QFileInfo::exists(QStringLiteral("/usr/share/lumivane")))
            GTEST_SKIP() << "Lumivane is installed on this machine already; the test leaves it alone";
        // Looks beyond the package state, because a configuration folder left by a removed package
        // or a group of the same name would spoil the later checks and could belong to someone
        // else.
        for (const Brand &brand : m_brands) {
            if (packageState(brand.packageName) != PackageState::Absent || QFileInfo::exists(brand.etc())
                || QFileInfo::exists(brand.share()) || groupExists(brand.group))
                GTEST_SKIP() << brand.appId.toStdString() << " is on this machine already; the test leaves it alone";
        }
        // The architecture is part of the package file name: with output "amd64" the expected file
        // is lumivane_<version>_amd64.deb.
        const CommandResult arch = runCommand(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        ASSERT_TRUE(arch.succeeded()) << arch.describe();
        ASSERT_TRUE(m_work.isValid());
        // apt's unprivileged download user reads the packages from here.
        QFile::setPermissions(m_work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        m_lumivaneDeb = m_work.filePath(QStringLiteral("lumivane_%1_%2.deb").arg(kVersion, arch.output.trimmed()));
        // The order matters: m_services[i] must serve m_brands[i], since writeFolder and runBoth
        // pair them by index.
        m_services.push_back(std::make_unique<RefService>(QStringList{}, m_brands[0].secrets));
        m_services.push_back(std::make_unique<RefService>(
            QStringList{QStringLiteral("--service-host"), m_brands[1].host}, m_brands[1].secrets));
        for (const auto &service : m_services)
            ASSERT_TRUE(service->started()) << service->output().toStdString();
    }

    void installLumivane()
    {
        const CommandResult cpack = runCommand(QStringLiteral(LUMIVANE_CPACK_COMMAND),
                                               {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                                QStringLiteral(LUMIVANE_CPACK_CONFIG), QStringLiteral("-B"), m_work.path()});
        ASSERT_TRUE(cpack.succeeded()) << cpack.describe();
        // The name was predicted in SetUp, so a different version or architecture in the built
        // package is caught here, before apt is given a missing path.
        ASSERT_TRUE(QFileInfo::exists(m_lumivaneDeb)) << cpack.describe();
        // Announced before apt runs, so that an installation failing halfway is already known to
        // the restorer.
        m_restoreLumivane.willInstallPackage();
        const CommandResult apt = aptInstall({m_lumivaneDeb});
        ASSERT_TRUE(apt.succeeded()) << apt.describe();
    }

    // The deployer's folder: plain settings, the three secret files, the images.
    QString writeFolder(const Brand &brand, int index, const QString &version)
    {
        // The version is part of the folder name, for example com.acme.Desk-1.0, so packing 1.1
        // later starts from a fresh folder.
        const QString folder = m_deployers.filePath(brand.appId + QLatin1Char('-') + version);
        EXPECT_TRUE(QDir().mkpath(folder));
        const QJsonObject settings{{QStringLiteral("appId"), brand.appId},
                                   {QStringLiteral("appName"), brand.appName},
                                   {QStringLiteral("version"), version},
                                   {QStringLiteral("group"), brand.group},
                                   {QStringLiteral("serviceDomain"), brand.host},
                                   {QStringLiteral("videoSiteDomain"), QStringLiteral("video.localhost")},
                                   {QStringLiteral("podcastSiteDomain"), QStringLiteral("podcasts.localhost")}};
        const RefService &service = *m_services[std::size_t(index)];
        // The three-argument form of arg() replaces all markers in one pass, so a percent sequence
        // inside a URL or value is not taken for another marker.
        const QString configuration = QStringLiteral("WEB_URL=%1\nA_P_K=%2\nLOGOUT_ENDPOINT=%3\n")
                                          .arg(service.url(brand.host, QStringLiteral("/home")), kApk,
                                               service.url(QStringLiteral("127.0.0.1"), QStringLiteral("/key-part")));
        // Passphrase and authorization end in a newline here, as a text editor would leave them.
        // restartStartsTheSameBrand seals with the passphrase without it, so the newline must not
        // count as part of the secret.
        const std::pair<const char *, QByteArray> files[] = {
            {"brand.json", QJsonDocument(settings).toJson()},
            {"config.txt", configuration.toUtf8()},
            {"passphrase.txt", brand.passphrase.toUtf8() + '\n'},
            {"authorization.txt", brand.secrets.authorization.toUtf8() + '\n'},
            {"icon.png", pngOf(brand.color, 512)},
            {"logo.png", pngOf(brand.color, 64)},
        };
        // An empty string from writePrivateFile is the expected success result; any other text
        // appears in the failure message.
        for (const auto &[name, bytes] : files)
            EXPECT_EQ(writePrivateFile(folder + QLatin1Char('/') + QLatin1String(name), bytes), QString());
        return folder;
    }

    // Builds the package with the installed tool; returns the .deb.
    QString pack(const Brand &brand, int index, const QString &version)
    {
        const QString folder = writeFolder(brand, index, version);
        const QString out = m_work.filePath(brand.appId + QStringLiteral("-out-") + version);
        EXPECT_TRUE(QDir().mkpath(out));
        // Gives the output folder the same open mode as m_work, so that apt's download user can
        // enter it too.
        QFile::setPermissions(out, QFile::permissions(m_work.path()));
        const CommandResult run = runCommand(kConfigTool, {QStringLiteral("package"), folder, QStringLiteral("-o"), out});
        EXPECT_TRUE(run.succeeded()) << run.describe();
        expectNoSecrets(run.output, brand.secretTexts());
        const QString deb = out + QStringLiteral("/%1_%2_all.deb").arg(brand.packageName, version);
        // The tool's whole output must be the path of the package, for example ending in
        // com.acme.desk_1.0_all.deb. Any further line of output fails this comparison.
        EXPECT_EQ(run.output.trimmed(), deb);
        // Only the package is left behind, readable by its owner alone.
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QFileInfo(deb).fileName()});
        EXPECT_EQ(fileMode(deb), 0600);
        return deb;
    }

    void checkPackage(const Brand &brand, const QString &deb)
    {
        // dpkg protects local edits just for files listed as conffiles, so
        // upgradeKeepsConfiguration depends on both files being in this list. The comparison also
        // fixes their order.
        const CommandResult conffiles =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), deb, QStringLiteral("conffiles")});
        ASSERT_TRUE(conffiles.succeeded()) << conffiles.describe();
        EXPECT_EQ(conffiles.output.split(u'\n', Qt::SkipEmptyParts),
                  (QStringList{brand.etc() + QStringLiteral("/deployment.json"), brand.etc() + QStringLiteral("/config.env")}));
        const CommandResult depends = runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
        EXPECT_TRUE(depends.output.contains(QStringLiteral("lumivane (>= %1)").arg(kVersion))) << depends.describe();

        // The plain configuration text is nowhere in the package; only its sealed form.
        QTemporaryDir extracted;
        const CommandResult x = runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), deb, extracted.path()});
        ASSERT_TRUE(x.succeeded()) << x.describe();
        const CommandResult grep = runCommand(QStringLiteral("grep"), {QStringLiteral("-rl"), QStringLiteral("A_P_K"), extracted.path()});
        // grep exits with 1 when it finds nothing, 0 on a match and 2 on an error. Asking for
        // exactly 1 keeps a failed search from passing as a clean result.
        EXPECT_EQ(grep.exitCode, 1) << grep.describe();
        // The modes must be right inside the archive already. The group is left to checkInstalled,
        // because SetUp made sure that it does not exist yet.
        EXPECT_EQ(fileMode(extracted.filePath(QStringLiteral("etc/%1/deployment.json").arg(brand.appId))), 0640);
        EXPECT_EQ(fileMode(extracted.filePath(QStringLiteral("etc/%1/config.env").arg(brand.appId))), 0640);
    }

    void checkInstalled(const Brand &brand)
    {
        ASSERT_EQ(packageState(brand.packageName), PackageState::Installed);
        for (const char *name : {"deployment.json", "config.env"}) {
            const QString path = brand.etc() + QLatin1Char('/') + QLatin1String(name);
            EXPECT_EQ(fileMode(path), 0640) << path.toStdString();
            EXPECT_EQ(groupOf(path), brand.group) << path.toStdString();
        }
        // Each launcher is a link to the one shared executable, so the brands differ in the name
        // they are started by and not in their program file.
        EXPECT_EQ(QFileInfo(brand.launcher()).symLinkTarget(), QStringLiteral("/usr/bin/lumivane"));
        // The folder supplied a single 512 pixel icon, so these sizes must have been scaled from
        // it. A missing or unreadable file loads as an image of size 0x0 and fails the comparison.
        for (int size : {48, 64, 128, 256}) {
            const QImage icon(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(brand.appId));
            EXPECT_EQ(icon.size(), QSize(size, size)) << size;
        }
        const CommandResult desktop = runCommand(QStringLiteral("desktop-file-validate"), {brand.desktopFile()});
        // The validator can print warnings and still exit with 0, so the output must be empty as
        // well.
        EXPECT_TRUE(desktop.succeeded() && desktop.output.trimmed().isEmpty()) << desktop.describe();
        const CommandResult appstream =
            runCommand(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), brand.metainfoFile()});
        // AppStream 1.0 advises a home page, which these brands do not name.
        const QStringList advice = appstream.output.split(u'\n').filter(QRegularExpression(QStringLiteral("^[EW]: ")));
        // Passes when the validator succeeds, or when its single error or warning is the missing
        // home page. A second finding next to that one fails.
        EXPECT_TRUE(appstream.succeeded()
                    || (advice.size() == 1 && advice.first().contains(QLatin1String("url-homepage-missing"))))
            << appstream.describe();
        // Each expected line is compared together with its newline, so Exec=com.acme.Desk does not
        // match a longer command that starts the same way.
        const QString entry = QString::fromUtf8(readAll(brand.desktopFile()));
        for (const QString &line : {QStringLiteral("Name=") + brand.appName, QStringLiteral("Exec=") + brand.appId,
                                    QStringLiteral("Icon=") + brand.appId, QStringLiteral("StartupWMClass=") + brand.appId})
            EXPECT_TRUE(entry.contains(line + QLatin1Char('\n'))) << line.toStdString() << " not in\n" << entry.toStdString();
    }

    // A user outside the group meets the application by its menu name and is
    // told what to ask for, as docs/deploying.md shows.
    void outsiderIsToldWhatToAskFor(const Brand &brand)
    {
        // The user nobody is in neither brand's group and has no usable home or display, hence the
        // HOME and the offscreen platform set through env.
        const CommandResult run = runCommand(
            QStringLiteral("runuser"),
            {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), QStringLiteral("env"),
             QStringLiteral("HOME=/tmp"), QStringLiteral("QT_QPA_PLATFORM=offscreen"), brand.launcher()});
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        // The message must appear as a complete line. For the first brand it begins "Acme Desk
        // cannot start: only members of the group acme-desk", and the path it names is the one
        // under /usr/share, not /etc.
        const QString expected = QStringLiteral("%1 cannot start: only members of the group %2 may use this application: ask "
                                                "your administrator to add you to it, then log in again (%3/deployment.json: "
                                                "Permission denied)")
                                     .arg(brand.appName, brand.group, brand.share());
        EXPECT_TRUE(run.output.split(u'\n').contains(expected)) << run.describe();
        expectNoSecrets(run.output, brand.secretTexts());
    }

    // Both brands run with the same home, so appId is what keeps their data apart.
    QString dataFolder(const Brand &brand) const { return m_home.filePath(QStringLiteral(".local/share/") + brand.appId); }

    // Both applications at once, from one user's home.
    void runBoth()
    {
        // Both processes are started before either is waited for, so their startups overlap and a
        // shared lock or data folder would show.
        std::vector<std::unique_ptr<AppRun>> runs;
        for (const Brand &brand : m_brands)
            runs.push_back(std::make_unique<AppRun>(brand.launcher(), m_home.path()));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const Brand &brand = m_brands[i];
            const RefService &service = *m_services[i];
            // Allows up to three minutes for the page. An empty result means the line did not
            // come, and the output of the run is then printed to explain why.
            const QString loaded = runs[i]->waitForLine(QStringLiteral("Page finished loading: "), 180000);
            ASSERT_FALSE(loaded.isEmpty()) << brand.appId.toStdString() << '\n'
                                           << runs[i]->lines().join(u'\n').toStdString() << '\n'
                                           << runs[i]->errorText().toStdString();
            EXPECT_TRUE(loaded.contains(service.url(brand.host, QStringLiteral("/home")))) << loaded.toStdString();
            // The start value ends up in the failure message if /home was not requested at all.
            // With several requests the last one counts.
            QString signature = QStringLiteral("never requested");
            for (const auto &item : service.journal()) {
                const QJsonObject entry = item.toObject();
                if (entry.value(QStringLiteral("path")).toString() == QLatin1String("/home"))
                    signature = entry.value(QStringLiteral("signature")).toString();
            }
            EXPECT_EQ(signature, QStringLiteral("valid")) << brand.appId.toStdString();
        }
        // Both run now, each holding the lock in its own data folder.
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_TRUE(runs[i]->isRunning()) << m_brands[i].appId.toStdString() << runs[i]->errorText().toStdString();
            EXPECT_TRUE(QFileInfo::exists(dataFolder(m_brands[i]) + QStringLiteral("/instance.lock")));
            EXPECT_TRUE(QFileInfo(dataFolder(m_brands[i]) + QStringLiteral("/webview_data")).isDir());
        }
        // This is the folder of the unbranded application; its presence would mean that a run lost
        // its brand.
        EXPECT_FALSE(QFileInfo::exists(m_home.filePath(QStringLiteral(".local/share/Lumivane"))));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            runs[i]->stop();
            EXPECT_EQ(runs[i]->waitForExit(30000), 0) << runs[i]->errorText().toStdString();
            // Each run is searched for the secrets of both brands, so one brand's values leaking
            // into the other's output are found too.
            for (const Brand &brand : m_brands)
                expectNoSecrets(runs[i]->lines().join(u'\n') + runs[i]->errorText(), brand.secretTexts());
        }
    }

    // After a key-part failure the window offers Restart; the run it starts is
    // the same brand (its launcher, settings, authorization and data folder),
    // not the plain application behind the launcher's link.
    void restartStartsTheSameBrand()
    {
        // The Restart button is pressed by a simulated key, which needs a real X display; the
        // offscreen platform would not receive it.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run: Restart is pressed on a real display";
        const Brand &brand = m_brands[1];
        // A separate service with the same secrets that answers key-part requests with status 500.
        // The regular service of this brand stays as it is.
        RefService failing({QStringLiteral("--service-host"), brand.host, QStringLiteral("--key-status"), QStringLiteral("500")},
                           brand.secrets);
        ASSERT_TRUE(failing.started()) << failing.output().toStdString();
        // The installed configuration, sealed again by hand to point at the failing service.
        const QString configuration = QStringLiteral("WEB_URL=%1\nA_P_K=%2\nLOGOUT_ENDPOINT=%3\n")
                                          .arg(failing.url(brand.host, QStringLiteral("/home")), kApk,
                                               failing.url(QStringLiteral("127.0.0.1"), QStringLiteral("/key-part")));
        {
            // This replaces the installed config.env of the second brand for the rest of the test.
            // upgradeKeepsConfiguration works on the first brand, so it is not affected. The block
            // closes the file, and so writes it out, before the application starts.
            QFile sealed(brand.etc() + QStringLiteral("/config.env"));
            ASSERT_TRUE(sealed.open(QIODevice::WriteOnly | QIODevice::Truncate)); // keeps its mode and group
            sealed.write(lumivane::EnvEncryption(lumivane::Secret(brand.passphrase.toUtf8())).encrypt(configuration.toUtf8()));
        }

        QProcessEnvironment display;
        display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        AppRun run(brand.launcher(), m_home.path(), display);
        ASSERT_FALSE(run.waitForLine(QStringLiteral("Error: "), 180000).isEmpty()) << run.errorText().toStdString();
        // The process id of the first run, kept so that the restarted run can be told apart from
        // it.
        const qint64 first = lockHolder(dataFolder(brand));
        ASSERT_GT(first, 0);
        const QString window = windowCaptioned(brand.appName);
        ASSERT_FALSE(window.isEmpty());
        // Each check waits up to two seconds for the exit; -1 stands for a run that has not ended
        // yet.
        ASSERT_TRUE(pressReturnUntil(window, [&] { return run.waitForExit(2000) != -1 || !run.isRunning(); }))
            << "Restart did not end the first run";
        EXPECT_EQ(run.waitForExit(), 0) << run.errorText().toStdString();

        // Plain Lumivane would stop before any of this: it has no deployment of its own.
        qint64 second = 0;
        // Waits for three things together: a lock holder, one that is not the first run, and two
        // key-part requests in the journal, one from each run. If the first run was 4100, reading
        // 4100 again just after its exit keeps the wait going.
        EXPECT_TRUE(waitUntil([&] {
            second = lockHolder(dataFolder(brand));
            return second > 0 && second != first && keyPartRequests(failing.journal()).size() == 2;
        }, 120000)) << "no new run of " << brand.appId.toStdString() << "; lock held by " << second << "; the first run said: "
                    << run.errorText().toStdString();
        for (const QJsonObject &request : keyPartRequests(failing.journal()))
            EXPECT_TRUE(request.value(QStringLiteral("authorization")).toBool()) << "sent without the brand's authorization";
        if (second > 0 && second != first) {
            // The exe link resolves the launcher to the shared executable and so cannot tell the
            // brands apart. The brand is shown by the lock in its data folder and by the
            // authorization sent.
            EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(second)), QStringLiteral("/usr/bin/lumivane"));
            ::kill(pid_t(second), SIGTERM);
            // The second run was started by the application and not by this test, so there is no
            // AppRun to wait on. Its /proc entry disappears when it is gone, which should happen
            // before its package is purged.
            waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(second)); }, 15000);
        }
        expectNoSecrets(run.lines().join(u'\n') + run.errorText(), brand.secretTexts());
    }

    // Debian's own checks: warnings may stay (no manual page, the secrets'
    // 0640), errors may not.
    void checkLintian(const QString &deb)
    {
        // A limit of 0 lifts lintian's cap on repeated tags, so no error line is left out of the
        // output examined below.
        const CommandResult lintian =
            runCommand(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb});
        // Asks whether lintian ran to its end, not whether it exited with 0, since its exit status
        // can reflect findings. The verdict comes from the lines starting with "E: ".
        EXPECT_TRUE(lintian.finished) << lintian.describe();
        EXPECT_TRUE(lintian.output.split(u'\n').filter(QRegularExpression(QStringLiteral("^E: "))).isEmpty())
            << lintian.describe();
    }

    // A deployer's local change survives reinstalling lumivane and upgrading the brand.
    void upgradeKeepsConfiguration()
    {
        const Brand &brand = m_brands[0];
        const QString settingsPath = brand.etc() + QStringLiteral("/deployment.json");
        // A missing or malformed file gives an empty object, which the next check stops on before
        // anything is written back.
        QJsonObject settings = QJsonDocument::fromJson(readAll(settingsPath)).object();
        ASSERT_FALSE(settings.isEmpty());
        // writeFolder does not set this key, so the edited file differs from what either package
        // version ships.
        settings.insert(QStringLiteral("keyPartTimeoutMs"), 20000);
        const QByteArray edited = QJsonDocument(settings).toJson();
        {
            QFile file(settingsPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(edited);
        }
        const QByteArray sealed = readAll(brand.etc() + QStringLiteral("/config.env"));

        // The same version is installed already, so without --reinstall apt would leave the
        // package as it is.
        const CommandResult reinstall = aptInstall({m_lumivaneDeb}, {QStringLiteral("--reinstall")});
        ASSERT_TRUE(reinstall.succeeded()) << reinstall.describe();
        EXPECT_EQ(readAll(settingsPath), edited);
        EXPECT_EQ(readAll(brand.etc() + QStringLiteral("/config.env")), sealed);

        // The new package comes from a fresh folder without the edit, so dpkg meets a conffile
        // changed locally and has to choose. --force-confold makes it keep the installed file
        // without asking.
        const QString next = pack(brand, 0, QStringLiteral("1.1"));
        const CommandResult upgrade = aptInstall({next}, {QStringLiteral("-o"), QStringLiteral("Dpkg::Options::=--force-confold")});
        ASSERT_TRUE(upgrade.succeeded()) << upgrade.describe();
        EXPECT_EQ(installedVersion(brand.packageName), QStringLiteral("1.1"));
        EXPECT_EQ(readAll(settingsPath), edited) << "the upgrade replaced the deployer's deployment.json";
        EXPECT_EQ(fileMode(settingsPath), 0640);
        EXPECT_EQ(groupOf(settingsPath), brand.group);
    }

    void expectMachineRestored()
    {
        // Restoring here, and not just on destruction, lets the test report what went wrong. The
        // brands go first because they depend on the base package.
        QStringList problems;
        for (MachineRestorer *restorer : {&m_restoreBrands[1], &m_restoreBrands[0], &m_restoreLumivane})
            problems << restorer->restore();
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        EXPECT_EQ(packageState(kLumivane), PackageState::Absent);
        for (const Brand &brand : m_brands) {
            EXPECT_EQ(packageState(brand.packageName), PackageState::Absent);
            // exists() follows links and is false for a dangling one. The launcher would be just
            // that once its target is purged, so isSymLink() is asked as well.
            for (const QString &path : {brand.etc(), brand.share(), brand.launcher(), brand.desktopFile(), brand.metainfoFile()})
                EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << path.toStdString() << " is still there";
            EXPECT_FALSE(groupExists(brand.group)) << brand.group.toStdString();
        }
    }

    // Must stay declared before m_restoreBrands, whose initializers read the package names from
    // it; members are initialized in declaration order.
    const Brand m_brands[2] = {acme(), bolt()};
    // Destroyed last to first: the brands are purged before the package they depend on.
    MachineRestorer m_restoreLumivane{kLumivane};
    MachineRestorer m_restoreBrands[2] = {MachineRestorer{m_brands[0].packageName}, MachineRestorer{m_brands[1].packageName}};
    QTemporaryDir m_work;
    // Holds the passphrase and authorization files in plain text. Unlike m_work it keeps the
    // owner-only mode that QTemporaryDir creates.
    QTemporaryDir m_deployers;
    QTemporaryDir m_home;
    QString m_lumivaneDeb;
    std::vector<std::unique_ptr<RefService>> m_services;
};

// ASSERT macros inside a step return from that step alone, so ASSERT_NO_FATAL_FAILURE is needed to
// end the whole test when one fails.
TEST_F(BrandPackages, TwoBrandsInstallRunSideBySideKeepTheirConfigurationAndPurgeCleanly)
{
    ASSERT_NO_FATAL_FAILURE(installLumivane());
    ASSERT_NO_FATAL_FAILURE(checkLintian(m_lumivaneDeb));
    QStringList debs;
    for (int i = 0; i < 2; ++i) {
        const QString deb = pack(m_brands[i], i, QStringLiteral("1.0"));
        // pack returns a value, so it cannot use ASSERT and merely records failures. This check
        // stops the test before a faulty or missing package is used.
        ASSERT_FALSE(testing::Test::HasFailure());
        ASSERT_NO_FATAL_FAILURE(checkPackage(m_brands[i], deb));
        ASSERT_NO_FATAL_FAILURE(checkLintian(deb));
        debs << deb;
        // Both brands are registered in this loop, before the single apt call below installs them
        // together.
        m_restoreBrands[i].willInstallPackage();
        m_restoreBrands[i].mayCreateGroup(m_brands[i].group);
    }
    const CommandResult apt = aptInstall(debs);
    ASSERT_TRUE(apt.succeeded()) << apt.describe();
    for (const Brand &brand : m_brands)
        ASSERT_NO_FATAL_FAILURE(checkInstalled(brand));
    ASSERT_NO_FATAL_FAILURE(outsiderIsToldWhatToAskFor(m_brands[0]));
    ASSERT_NO_FATAL_FAILURE(runBoth());
    // Must come after runBoth, which needs the second brand's original configuration; this step
    // points it at a failing service.
    ASSERT_NO_FATAL_FAILURE(restartStartsTheSameBrand());
    ASSERT_NO_FATAL_FAILURE(upgradeKeepsConfiguration());
    expectMachineRestored();
}

} // namespace
