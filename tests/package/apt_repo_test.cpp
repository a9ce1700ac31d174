// A desktop that gets its branded application from the deployer's signed apt
// repository. The desktop is a fresh Debian root of this machine's release
// (debootstrap minbase, made once and kept under the build tree, copied for
// each run); its apt runs in it with chroot and fetches from nginx on
// 127.0.0.1, which serves repositories made with `lumivane-config repo`. It
// installs, upgrades keeping a user's data and an edited configuration file,
// refuses tampered and foreign repositories, and a purge keeps what
// docs/deploying.md says it keeps.

#include "machine.h"
#include "nginx_site.h"
#include "row_name.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include <unistd.h>

namespace {

// LUMIVANE_BIN_DIR and LUMIVANE_PROJECT_VERSION are string literals given on compilation, joined
// to the text beside them by the preprocessor's ordinary literal concatenation.
const QString kConfigTool = QStringLiteral(LUMIVANE_BIN_DIR "/lumivane-config");
const QString kVersion = QStringLiteral(LUMIVANE_PROJECT_VERSION);
const QString kAppId = QStringLiteral("com.acme.Desk");
// Debian package names allow no capitals, so the package is the lower-case form of kAppId.
// Installed paths such as /etc/com.acme.Desk keep the capital, so the two are not interchangeable.
const QString kPackage = QStringLiteral("com.acme.desk");
// Goes into brand.json, and is later expected as the group that owns the installed
// deployment.json. The test user alice joins it too.
const QString kGroup = QStringLiteral("acme-desk");
const QString kEvil = QStringLiteral("auth-EVIL-0d41"); // the authorization value of the attacker's build

// A file that cannot be opened reads the same as an empty one. Callers that compare with non-empty
// text still fail as they should; others check for existence first.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes in place, so a file that already exists keeps its owner and mode. The upgrade test relies
// on this when it edits deployment.json and later expects 0640 and root:acme-desk.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A plain square of the given side. The format is named in save() because a buffer has no file
// extension to derive it from.
QByteArray png(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString osRelease(const char *key)
{
    // MultilineOption lets ^ and $ match at every line, so a key is found only at the start of its
    // line. The quotes are optional: VERSION_CODENAME="bookworm" and VERSION_CODENAME=bookworm
    // both give bookworm. An absent key gives an empty string.
    const QRegularExpression line(QStringLiteral("^%1=\"?([^\"\\n]*)\"?$").arg(QLatin1String(key)), QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(readAll(QStringLiteral("/etc/os-release")))).captured(1);
}

// The main Debian archive of this machine's apt sources (one-line or deb822
// form), as scripts/test-in-root finds it.
QString debianMirror()
{
    // Order decides, since the first matching address wins: sources.list comes first, then the
    // files of sources.list.d sorted by name.
    QStringList files{QStringLiteral("/etc/apt/sources.list")};
    for (const QString &name : QDir(QStringLiteral("/etc/apt/sources.list.d"))
                                   .entryList({QStringLiteral("*.list"), QStringLiteral("*.sources")}, QDir::Files, QDir::Name))
        files << QStringLiteral("/etc/apt/sources.list.d/") + name;
    const QRegularExpression oneLine(QStringLiteral("^\\s*deb\\s+(\\[[^]]*\\]\\s+)?(\\S+)"));
    // One URIs field may hold several addresses, so its value is split at spaces below.
    const QRegularExpression deb822(QStringLiteral("^\\s*URIs:\\s*(.*)$"));
    for (const QString &file : files) {
        for (const QString &line : QString::fromUtf8(readAll(file)).split(QLatin1Char('\n'))) {
            QStringList urls;
            if (const auto m = oneLine.match(line); m.hasMatch())
                urls << m.captured(2);
            if (const auto m = deb822.match(line); m.hasMatch())
                urls << m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString &url : urls) {
                if (QRegularExpression(QStringLiteral("/debian/?$")).match(url).hasMatch())
                    return url;
            }
        }
    }
    return {};
}

// The base root: made once with debootstrap and kept, so later runs only copy it.
QString baseRoot(QString *problem)
{
    const QString release = osRelease("VERSION_CODENAME");
    // The release is part of the name, as in bookworm-base, so a machine moved to another release
    // builds a new base instead of using the old one.
    const QString base = QStringLiteral(LUMIVANE_APT_ROOTS "/%1-base").arg(release);
    const QString complete = base + QStringLiteral("/.lumivane-complete");
    // The marker is what counts, not the folder: a debootstrap that was interrupted leaves a
    // folder without it, and the next run builds again.
    if (QFileInfo::exists(complete))
        return base;
    const QString mirror = debianMirror();
    if (mirror.isEmpty()) {
        *problem = QStringLiteral("no Debian archive (…/debian) in this machine's apt sources");
        return {};
    }
    QDir().mkpath(QStringLiteral(LUMIVANE_APT_ROOTS));
    // Clears what an unfinished run left. With --one-file-system rm does not descend into anything
    // mounted inside the old root.
    runCommand(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--one-file-system"), base});
    const CommandResult made = runCommand(QStringLiteral("debootstrap"),
                                          {QStringLiteral("--variant=minbase"), release, base, mirror});
    // Only the last 3000 characters are reported, because debootstrap prints a lot and its error
    // comes at the end.
    if (!made.succeeded()) {
        *problem = QString::fromStdString(made.describe()).right(3000);
        return {};
    }
    // Packages' services must not start inside the root.
    writeAll(base + QStringLiteral("/usr/sbin/policy-rc.d"), "#!/bin/sh\nexit 101\n");
    // The script is consulted only if it is executable. Its exit status 101 is the agreed answer
    // for "action not allowed", so package scripts carry on without starting the service.
    QFile::setPermissions(base + QStringLiteral("/usr/sbin/policy-rc.d"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    // Written last, after everything else in the base is in place; any earlier and a half-made
    // base would be taken for a finished one.
    writeAll(complete, {});
    return base;
}

// Everything the tests share: the desktop's root, the keys, the packages, the
// repositories and nginx serving one of them at /desk/.
class Desktop {
public:
    // Empty until makeRoot() sets it, which tells the destructor whether there is a root to
    // delete.
    QString root;
    // Ends in a slash. It holds nginx's port, so it is known only once nginx runs, and it has to
    // be set before makeRepository() passes it to the tool.
    QString url; // what the desktop's apt source names
    QString lumivaneDeb;
    // The "evil" entry is also a 1.2.0 package, so version numbers alone cannot serve as keys.
    std::map<QString, QString> brandDebs; // "1.0.0", "1.1.0", "1.2.0", "evil": the .deb
    // The refusal tests go back to this folder when they are done. publish() alone leaves it
    // unchanged.
    QString current; // the repository folder last published in good faith

    // Prepares in order of need: nginx gives the port for the url, and makeRoot() builds a first
    // repository, which takes the url, the keys and the packages. The first step that fails fills
    // in the problem and stops the rest.
    bool prepare(QString *problem)
    {
        if (!m_work.isValid() || !m_gpg.isValid()) {
            *problem = QStringLiteral("cannot make temporary folders");
            return false;
        }
        // apt's unprivileged download user and nginx read from here.
        QFile::setPermissions(m_work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        m_nginx = std::make_unique<NginxSite>(QString(), QString());
        if (!m_nginx->ready()) {
            *problem = QStringLiteral("nginx did not start: ") + QString::fromUtf8(m_nginx->output());
            return false;
        }
        url = QStringLiteral("http://127.0.0.1:%1/desk/").arg(m_nginx->port());
        return makeKeys(problem) && makePackages(problem) && makeRoot(problem);
    }

    ~Desktop()
    {
        // This body runs before the members are destroyed, so nginx stops while the folders it
        // serves still exist, and each gpg-agent is told to quit while its home folder is still
        // there. The agents run in the background and would otherwise outlive the test.
        m_nginx.reset();
        for (const QString &home : {m_gpg.path(), m_otherGpg.path()})
            runCommand(QStringLiteral("gpgconf"), {QStringLiteral("--homedir"), home, QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
        // Deletes the copy made for this run; the base beside it stays for the next one.
        if (!root.isEmpty())
            runCommand(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--one-file-system"), root});
    }

    // Runs a command in the desktop's root, as its administrator would.
    CommandResult inRoot(const QStringList &command) const
    {
        // env -i drops the test process's environment, so the host's locale, HOME or proxy
        // settings cannot change what apt does. The noninteractive frontend keeps debconf from
        // waiting for answers.
        return runCommand(QStringLiteral("chroot"),
                          QStringList{root, QStringLiteral("/usr/bin/env"), QStringLiteral("-i"),
                                      QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
                                      QStringLiteral("LC_ALL=C.UTF-8"), QStringLiteral("HOME=/root"),
                                      QStringLiteral("DEBIAN_FRONTEND=noninteractive")}
                              + command);
    }

    // Assumes yes at prompts, as nobody is there to answer. The arguments may start with options
    // ahead of the subcommand, as the upgrade test does with -o.
    CommandResult apt(const QStringList &arguments) const
    {
        return inRoot(QStringList{QStringLiteral("apt-get"), QStringLiteral("-q"), QStringLiteral("-y")} + arguments);
    }

    QString installedVersion(const QString &package) const
    {
        const CommandResult query = inRoot({QStringLiteral("dpkg-query"), QStringLiteral("--show"),
                                            QStringLiteral("--showformat=${db:Status-Abbrev}${Version}"), package});
        // The status abbreviation takes three characters, so an installed package prints "ii
        // 1.0.0" and mid(3) leaves 1.0.0. A removed package with its configuration left prints "rc
        // 1.0.0" and counts as not installed, as does one dpkg does not know.
        const QString status = query.output.trimmed();
        return query.succeeded() && status.startsWith(QLatin1String("ii")) ? status.mid(3).trimmed() : QString();
    }

    // The version apt would install now.
    QString candidate(const QString &package) const
    {
        const CommandResult policy = inRoot({QStringLiteral("apt-cache"), QStringLiteral("policy"), package});
        // Takes the word after "Candidate:", for example 1.2.0. The result is empty if apt prints
        // no such line, which is the case for a package it does not know.
        return QRegularExpression(QStringLiteral("Candidate: (\\S+)")).match(policy.output).captured(1);
    }

    // Turns a path as the desktop sees it into one the test process can open from outside the
    // chroot. The path must start with a slash.
    QString inside(const QString &path) const { return root + path; }

    // A repository made with lumivane-config repo from lumivane and one brand build.
    QString makeRepository(const QString &label, const QString &brand, const QString &key = QStringLiteral("repo@acme.example"))
    {
        // The label names the folder, so different labels let several repositories exist side by
        // side, ready to be published in turn.
        const QString folder = m_work.filePath(QStringLiteral("repos/") + label);
        QDir().mkpath(QFileInfo(folder).path());
        const CommandResult made = runCommand(
            kConfigTool, {QStringLiteral("repo"), QStringLiteral("--key"), key, QStringLiteral("--url"), url, QStringLiteral("--name"),
                          QStringLiteral("acme"), QStringLiteral("-o"), folder, lumivaneDeb, brandDebs.at(brand)},
            {QStringLiteral("GNUPGHOME=") + (key.startsWith(QLatin1String("other")) ? m_otherGpg.path() : m_gpg.path())});
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
        // work only in void functions. A failure is recorded and the folder is returned all the
        // same. The GNUPGHOME above depends on the key's address: one starting with "other" is
        // looked up in the second key home.
        EXPECT_TRUE(made.succeeded()) << made.describe();
        return folder;
    }

    // A copy of a repository to tamper with.
    QString copyRepository(const QString &from, const QString &label)
    {
        // The label must be new in this run: cp -a into a folder that exists would put the copy
        // inside it and not in its place.
        const QString folder = m_work.filePath(QStringLiteral("repos/") + label);
        const CommandResult copied = runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), from, folder});
        EXPECT_TRUE(copied.succeeded()) << copied.describe();
        return folder;
    }

    // What nginx serves at /desk/ from now on: a link swapped in one step.
    void publish(const QString &folder)
    {
        const QString site = m_nginx->siteFolder();
        const QString next = site + QStringLiteral("/.desk-next");
        // QFile::link() refuses to replace an existing name, so a leftover link is removed first.
        QFile::remove(next);
        ASSERT_TRUE(QFile::link(folder, next));
        // rename(2) replaces the old link in a single step, which QFile::rename() would refuse to
        // do. The new link is made in the same folder so that both names are on one file system. A
        // request therefore finds either the old repository or the new one.
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(site + QStringLiteral("/desk")).constData()), 0);
    }

    // For repositories the desktop should accept; the refusal tests call publish() directly so
    // that current keeps naming a genuine one.
    void publishInGoodFaith(const QString &folder)
    {
        current = folder;
        publish(folder);
    }

    // The desktop has the branded application installed from the repository, whatever ran before.
    void ensureInstalled()
    {
        // Makes the tests independent of their order. Whatever version an earlier test left is
        // accepted, 1.0.0 or 1.1.0, so callers must ask which one it is.
        if (!installedVersion(kPackage).isEmpty())
            return;
        if (current.isEmpty())
            publishInGoodFaith(makeRepository(QStringLiteral("first"), QStringLiteral("1.0.0")));
        else
            publish(current);
        // A freshly copied root has no index of this repository, so update has to come before
        // install.
        const CommandResult update = apt({QStringLiteral("update")});
        ASSERT_TRUE(update.succeeded()) << update.describe();
        const CommandResult install = apt({QStringLiteral("install"), QStringLiteral("--no-install-recommends"), kPackage});
        ASSERT_TRUE(install.succeeded()) << install.describe();
    }

    QString otherHome() const { return m_otherGpg.path(); }

private:
    // Every call names its key home, so the keyring of whoever runs the tests is not touched. With
    // --batch gpg fails instead of asking.
    bool gpg(const QString &home, const QStringList &arguments, QString *problem)
    {
        const CommandResult run = runCommand(QStringLiteral("gpg"), QStringList{QStringLiteral("--homedir"), home, QStringLiteral("--batch")} + arguments);
        if (!run.succeeded())
            *problem = QString::fromStdString(run.describe());
        return run.succeeded();
    }

    // Keys made for the test, without pass phrase: the deployer's, and someone else's.
    bool makeKeys(QString *problem)
    {
        // Loopback mode makes gpg take the pass phrase from the option and not from a pinentry
        // dialog. --quick-gen-key stands last because the user id, algorithm, usage and expiry
        // that follow are its arguments.
        const QStringList noPassphrase{QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                                       QString(), QStringLiteral("--quick-gen-key")};
        // Two separate homes, so neither key is known to the other. Each is an Ed25519 key for
        // signing, valid for one year. makeRepository() finds them by these addresses, so the
        // addresses must stay in step with it.
        return gpg(m_gpg.path(), noPassphrase + QStringList{QStringLiteral("Acme IT <repo@acme.example>"), QStringLiteral("ed25519"),
                                                            QStringLiteral("sign"), QStringLiteral("1y")},
                   problem)
            && gpg(m_otherGpg.path(), noPassphrase + QStringList{QStringLiteral("Intruder <other@acme.example>"), QStringLiteral("ed25519"),
                                                                 QStringLiteral("sign"), QStringLiteral("1y")},
                   problem);
    }

    QString brandFolder(const QString &version, const QString &authorization)
    {
        // The genuine and the evil 1.2.0 share a version, so the suffix keeps their inputs apart:
        // acme-1.2.0 and acme-1.2.0-evil.
        const QString folder = m_work.filePath(QStringLiteral("acme-") + version + (authorization == kEvil ? QStringLiteral("-evil") : QString()));
        QDir().mkpath(folder);
        const QJsonObject brand{{QStringLiteral("appId"), kAppId},
                                {QStringLiteral("appName"), QStringLiteral("Acme Desk")},
                                {QStringLiteral("version"), version},
                                {QStringLiteral("group"), kGroup},
                                {QStringLiteral("serviceDomain"), QStringLiteral("app.localhost")},
                                {QStringLiteral("videoSiteDomain"), QStringLiteral("video.localhost")},
                                {QStringLiteral("podcastSiteDomain"), QStringLiteral("podcasts.localhost")}};
        // Between builds only the version in brand.json and the text of authorization.txt differ,
        // so the authorization value is what tells the evil package from the genuine one.
        const std::pair<const char *, QByteArray> files[] = {
            {"brand.json", QJsonDocument(brand).toJson()},
            {"config.txt", "WEB_URL=http://app.localhost:8081/home\nA_P_K=4815162342\nLOGOUT_ENDPOINT=http://127.0.0.1:8081/key-part\n"},
            {"passphrase.txt", "pp-acme-0b3e8c1f\n"},
            {"authorization.txt", authorization.toUtf8() + '\n'},
            {"icon.png", png(256)},
            {"logo.png", png(64)},
        };
        for (const auto &[name, bytes] : files)
            writePrivateFile(folder + QLatin1Char('/') + QLatin1String(name), bytes);
        return folder;
    }

    bool makePackages(QString *problem)
    {
        const CommandResult arch = runCommand(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        const QString debs = m_work.filePath(QStringLiteral("debs"));
        QDir().mkpath(debs);
        // -G overrides the generators the configuration names, so only a .deb is made, and -B sets
        // where it goes.
        const CommandResult cpack = runCommand(QStringLiteral(LUMIVANE_CPACK_COMMAND),
                                               {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                                QStringLiteral(LUMIVANE_CPACK_CONFIG), QStringLiteral("-B"), debs});
        // The file name is put together here and not read from cpack's output, for example
        // lumivane_VERSION_amd64.deb. The check for existence below catches a name that no longer
        // agrees with the packaging.
        lumivaneDeb = debs + QStringLiteral("/lumivane_%1_%2.deb").arg(kVersion, arch.output.trimmed());
        if (!cpack.succeeded() || !QFileInfo::exists(lumivaneDeb)) {
            *problem = QString::fromStdString(cpack.describe());
            return false;
        }
        // 1.0.0 and 1.1.0 get installed. 1.2.0 is kept for the refusal tests, where it must be
        // newer than whatever the desktop has, and it is built twice: genuine and evil.
        const std::pair<QString, QString> builds[] = {{QStringLiteral("1.0.0"), QStringLiteral("auth-acme-51c0e9")},
                                                      {QStringLiteral("1.1.0"), QStringLiteral("auth-acme-51c0e9")},
                                                      {QStringLiteral("1.2.0"), QStringLiteral("auth-acme-51c0e9")},
                                                      {QStringLiteral("1.2.0"), kEvil}};
        for (const auto &[version, authorization] : builds) {
            const QString label = authorization == kEvil ? QStringLiteral("evil") : version;
            // One output folder for each label, so the two 1.2.0 builds cannot overwrite each
            // other.
            const QString out = m_work.filePath(QStringLiteral("out-") + label);
            QDir().mkpath(out);
            const CommandResult packed =
                runCommand(kConfigTool, {QStringLiteral("package"), brandFolder(version, authorization), QStringLiteral("-o"), out});
            if (!packed.succeeded()) {
                *problem = QString::fromStdString(packed.describe());
                return false;
            }
            // The tool's output is taken as the path of the .deb it made; trimming removes the
            // line end.
            brandDebs[label] = packed.output.trimmed();
        }
        return true;
    }

    bool makeRoot(QString *problem)
    {
        const QString base = baseRoot(problem);
        if (base.isEmpty())
            return false;
        root = QFileInfo(base).path() + QStringLiteral("/%1-desktop").arg(osRelease("VERSION_CODENAME"));
        // A run that was killed leaves its root behind, and cp -a would then copy the base into
        // that folder instead of creating it afresh.
        runCommand(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--one-file-system"), root});
        // With --reflink=auto the copy shares blocks with the base where the file system can do
        // that, and is an ordinary copy elsewhere.
        const CommandResult copied = runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("--reflink=auto"), base, root});
        if (!copied.succeeded()) {
            *problem = QString::fromStdString(copied.describe());
            return false;
        }
        // The two files a desktop's administrator puts in place, from the repository's folder.
        const QString first = makeRepository(QStringLiteral("first"), QStringLiteral("1.0.0"));
        // Sets current, so ensureInstalled() has a genuine repository to go back to from the
        // start.
        publishInGoodFaith(first);
        QDir().mkpath(inside(QStringLiteral("/etc/apt/keyrings")));
        // The keyring comes from a repository signed with the deployer's key, so apt in this root
        // does not know the second key. QFile::copy() does not overwrite, which is fine here
        // because the root is a fresh copy.
        return QFile::copy(first + QStringLiteral("/acme.gpg"), inside(QStringLiteral("/etc/apt/keyrings/acme.gpg")))
            && QFile::copy(first + QStringLiteral("/acme.sources"), inside(QStringLiteral("/etc/apt/sources.list.d/acme.sources")));
    }

    // Holds the brand folders, the packages and the repositories. prepare() opens it to other
    // users, since a temporary folder starts out readable by its owner alone.
    QTemporaryDir m_work;
    QTemporaryDir m_gpg{QStringLiteral("/tmp/lv-gpg-XXXXXX")}; // short: gpg-agent's socket path has a limit
    QTemporaryDir m_otherGpg{QStringLiteral("/tmp/lv-gpg-XXXXXX")};
    std::unique_ptr<NginxSite> m_nginx;
};

// Stays null when the tests do not run as root or when preparing failed; AptRepository::SetUp()
// tells the two apart.
Desktop *g_desktop = nullptr;

// googletest runs this once around all the tests, so the slow work of building packages and
// copying the root is shared and not repeated for each test.
class DesktopEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (::geteuid() != 0)
            return; // each test says why it skips
        // command -v is a shell builtin, hence the sh -c. Checking first gives a message that
        // names the tool, instead of an obscure failure halfway through preparing.
        for (const char *tool : {"debootstrap", "chroot", "gpg", "gpgconf", "apt-ftparchive", "dpkg-deb", "desktop-file-validate", "appstreamcli"})
            ASSERT_EQ(runCommand(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v ") + QLatin1String(tool)}).exitCode, 0)
                << tool << " is missing (scripts/install-deps)";
        ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/sbin/nginx"))) << "nginx is missing (scripts/install-deps)";
        auto desktop = std::make_unique<Desktop>();
        QString problem;
        ASSERT_TRUE(desktop->prepare(&problem)) << problem.toStdString();
        // Ownership passes to the global only after prepare() succeeded. On failure the unique_ptr
        // destroys the desktop, which stops nginx and removes a half-made root.
        g_desktop = desktop.release();
    }
    void TearDown() override
    {
        delete g_desktop;
        g_desktop = nullptr;
    }
};

// Runs during static initialization, before main() can start the tests. googletest owns the
// environment and deletes it. The variable exists just to make the call, hence maybe_unused.
[[maybe_unused]] testing::Environment *const g_environment = testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// The files a user's application data folder holds: the zoom, the permission
// answers and the browser's storage.
const std::pair<const char *, QByteArray> kProfile[] = {
    {"preferences.ini", "[page]\nzoomFactor=1.25\n"},
    {"permissions.json", "{\"origins\": {\"http://app.localhost:8081\": {\"notifications\": \"allow\"}}}\n"},
    {"webview_data/Cookies", "cookie jar of alice\n"},
};

// A path as the desktop sees it; the test process has to pass it through inside() to reach the
// files.
QString profileFolder()
{
    return QStringLiteral("/home/alice/.local/share/") + kAppId;
}

// The desktop is one for all tests and keeps its state between them, so a test must not assume a
// fresh root.
class AptRepository : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "debootstrap and chroot need root; run this test as root (as CI does)";
        // As root a null desktop means that preparing failed, which has to count as a failure and
        // not as a skip.
        ASSERT_NE(g_desktop, nullptr);
    }
    Desktop &desktop() { return *g_desktop; }

    // A user of the application with data of their own, as the application leaves it.
    void makeUserWithProfile()
    {
        Desktop &d = desktop();
        // The root is shared, so an earlier test may have made alice already, and a second useradd
        // would fail.
        if (QFileInfo::exists(d.inside(profileFolder())))
            return;
        // useradd refuses groups that do not exist, so the branded package has to be installed
        // before this is called.
        const CommandResult user = d.inRoot({QStringLiteral("useradd"), QStringLiteral("--create-home"), QStringLiteral("--groups"), kGroup,
                                             QStringLiteral("alice")});
        ASSERT_TRUE(user.succeeded()) << user.describe();
        for (const auto &[name, bytes] : kProfile) {
            const QString path = d.inside(profileFolder() + QLatin1Char('/') + QLatin1String(name));
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(writeAll(path, bytes)) << path.toStdString();
        }
        // The files were written from outside as root, so they are handed to alice here. chown
        // runs inside the root because alice exists in its passwd file and not in the host's.
        const CommandResult own = d.inRoot({QStringLiteral("chown"), QStringLiteral("-R"), QStringLiteral("alice:alice"),
                                            QStringLiteral("/home/alice/.local")});
        ASSERT_TRUE(own.succeeded()) << own.describe();
    }

    // Compares byte for byte. A file that has gone reads as empty and fails too, since every
    // expected content has text.
    void expectProfileKept()
    {
        for (const auto &[name, bytes] : kProfile)
            EXPECT_EQ(readAll(desktop().inside(profileFolder() + QLatin1Char('/') + QLatin1String(name))), bytes) << name;
    }
};

TEST_F(AptRepository, DesktopInstallsFromItAndUpgradesKeepingTheUsersDataAndTheEditedConfiguration)
{
    Desktop &d = desktop();
    d.publishInGoodFaith(d.makeRepository(QStringLiteral("v1.0"), QStringLiteral("1.0.0")));
    const CommandResult update = d.apt({QStringLiteral("update")});
    ASSERT_TRUE(update.succeeded()) << update.describe();
    const CommandResult install = d.apt({QStringLiteral("install"), QStringLiteral("--no-install-recommends"), kPackage});
    ASSERT_TRUE(install.succeeded()) << install.describe();
    EXPECT_EQ(d.installedVersion(kPackage), QStringLiteral("1.0.0"));
    // lumivane came from the deployer's repository too, as the brand's dependency.
    EXPECT_EQ(d.installedVersion(QStringLiteral("lumivane")), kVersion);
    const CommandResult policy = d.inRoot({QStringLiteral("apt-cache"), QStringLiteral("policy"), QStringLiteral("lumivane")});
    // The url is compared without its final slash, .../desk and not .../desk/, so the match does
    // not depend on how apt prints the end. This shows that lumivane is known from this
    // repository.
    EXPECT_TRUE(policy.output.contains(d.url.chopped(1))) << policy.describe();
    const QString settings = d.inside(QStringLiteral("/etc/%1/deployment.json").arg(kAppId));
    ASSERT_TRUE(QFileInfo::exists(settings));
    // Owner reads and writes, the group reads, everyone else gets nothing.
    EXPECT_EQ(fileMode(settings), 0640);

    ASSERT_NO_FATAL_FAILURE(makeUserWithProfile());
    // The administrator changed a setting on this desktop.
    QJsonObject edited = QJsonDocument::fromJson(readAll(settings)).object();
    edited.insert(QStringLiteral("keyPartTimeoutMs"), 20000);
    // Kept so that the file can be compared byte for byte after the upgrade.
    const QByteArray editedBytes = QJsonDocument(edited).toJson();
    ASSERT_TRUE(writeAll(settings, editedBytes));

    d.publishInGoodFaith(d.makeRepository(QStringLiteral("v1.1"), QStringLiteral("1.1.0")));
    const CommandResult update2 = d.apt({QStringLiteral("update")});
    ASSERT_TRUE(update2.succeeded()) << update2.describe();
    // What docs/deploying.md tells desktops to run unattended.
    const CommandResult upgrade = d.apt({QStringLiteral("-o"), QStringLiteral("Dpkg::Options::=--force-confdef"), QStringLiteral("-o"),
                                         QStringLiteral("Dpkg::Options::=--force-confold"), QStringLiteral("upgrade")});
    // Without the two options dpkg would stop to ask about the edited file. confdef lets it take
    // its default where there is one, and confold keeps the installed file where there is none.
    ASSERT_TRUE(upgrade.succeeded()) << upgrade.describe();
    EXPECT_EQ(d.installedVersion(kPackage), QStringLiteral("1.1.0")) << upgrade.describe();
    expectProfileKept();
    EXPECT_EQ(readAll(settings), editedBytes) << "the upgrade replaced the administrator's deployment.json";
    EXPECT_EQ(fileMode(settings), 0640);
    // Asked inside the root because names come from its own passwd and group files; on the host
    // the same group number may have another name or none.
    const CommandResult owner = d.inRoot({QStringLiteral("stat"), QStringLiteral("-c"), QStringLiteral("%U:%G"),
                                          QStringLiteral("/etc/%1/deployment.json").arg(kAppId)});
    EXPECT_EQ(owner.output.trimmed(), QStringLiteral("root:") + kGroup);
}

// What an attacker between the deployer and the desktops might serve instead.
struct Attack {
    const char *name;
    // A function and not a finished folder, because the parameters are set up before the desktop
    // exists. The test calls it once the desktop is there.
    std::function<QString(Desktop &)> serve; // the folder nginx serves
    bool indexRefused; // apt keeps its previous index; otherwise it takes the index and the download fails
    const char *aptSays; // a pattern of what apt prints: Debian 12 checks with gpgv, Debian 13 with sqv
};

// Lets googletest show the case's name in its messages in place of a dump of the struct's bytes.
void PrintTo(const Attack &attack, std::ostream *os)
{
    *os << attack.name;
}

// apt-ftparchive ARGUMENTS in `folder`, its output into `file`.
bool runToFile(const QStringList &arguments, const QString &folder, const QString &file)
{
    QProcess process;
    // The folder matters because apt-ftparchive writes paths as it was given them: "pool" has to
    // come out relative to the repository for apt to find the files.
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(file, QIODevice::Truncate);
    process.start(QStringLiteral("apt-ftparchive"), arguments);
    // Allows two minutes. A program that cannot be started, crashes, runs too long or exits with
    // an error gives false.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The genuine 1.2.0 with the attacker's build in its place and the index and
// Release file made to match it, under the genuine signature.
QString tamperedRelease(Desktop &d)
{
    // Works on a copy under its own label, so the genuine repository it starts from stays intact.
    const QString folder = d.copyRepository(d.makeRepository(QStringLiteral("v1.2-for-release"), QStringLiteral("1.2.0")),
                                            QStringLiteral("tampered-release"));
    const QString deb = folder + QStringLiteral("/pool/com.acme.desk_1.2.0_all.deb");
    // QFile::copy() does not replace an existing file. The name must stay the same, as apt fetches
    // the package by the path in the index.
    QFile::remove(deb);
    EXPECT_TRUE(QFile::copy(d.brandDebs.at(QStringLiteral("evil")), deb));
    // The order matters: Packages takes its size and hashes from the swapped .deb, and Release
    // then takes its own from this new Packages. Made the other way round, Release would describe
    // the old index.
    EXPECT_TRUE(runToFile({QStringLiteral("packages"), QStringLiteral("pool")}, folder, folder + QStringLiteral("/Packages")));
    // Written beside the folder, so it does not list itself.
    EXPECT_TRUE(runToFile({QStringLiteral("release"), QStringLiteral(".")}, folder, folder + QStringLiteral(".Release")));
    const QByteArray release = readAll(folder + QStringLiteral(".Release"));
    QByteArray signedText = readAll(folder + QStringLiteral("/InRelease"));
    // InRelease is a clear-signed text: a header, a blank line, the text, then the signature
    // block. The text starts after the first blank line, hence the + 2. If none is found, indexOf
    // gives -1 and body is 1, which the check body > 2 catches.
    const qsizetype body = signedText.indexOf("\n\n") + 2;
    const qsizetype signature = signedText.indexOf("-----BEGIN PGP SIGNATURE-----");
    EXPECT_TRUE(body > 2 && signature > body);
    // Keeps the header and the signature and puts the new Release text between them, so the hash
    // the signature covers no longer agrees with the text.
    signedText = signedText.left(body) + release + signedText.mid(signature);
    EXPECT_TRUE(writeAll(folder + QStringLiteral("/InRelease"), signedText));
    // The separate Release file gets the same text, so both forms describe the same changed index.
    EXPECT_TRUE(writeAll(folder + QStringLiteral("/Release"), release));
    return folder;
}

// Takes the skip without root and the shared desktop from AptRepository and adds one Attack for
// each run.
class AptRefuses : public AptRepository, public testing::WithParamInterface<Attack> {};

TEST_P(AptRefuses, TheAttackersPackageAndKeepsTheInstalledOne)
{
    Desktop &d = desktop();
    ASSERT_NO_FATAL_FAILURE(d.ensureInstalled());
    const QString before = d.installedVersion(kPackage);
    ASSERT_FALSE(before.isEmpty());
    // The candidate check below tells the old index from the new one by version, which works only
    // if the installed version is not 1.2.0 already.
    ASSERT_NE(before, QStringLiteral("1.2.0"));

    d.publish(GetParam().serve(d));
    const CommandResult update = d.apt({QStringLiteral("update")});
    // A desktop that had the repository warns and goes on with the index it had checked before.
    EXPECT_EQ(d.candidate(kPackage), GetParam().indexRefused ? before : QStringLiteral("1.2.0")) << update.describe();
    const CommandResult install = d.apt({QStringLiteral("install"), QStringLiteral("--no-install-recommends"), kPackage});
    // With a refused index the package is already at the newest version apt knows, so install has
    // nothing to do and may succeed. Its exit code therefore says something only in the other
    // case.
    if (!GetParam().indexRefused) {
        EXPECT_NE(install.exitCode, 0) << install.describe();
    }
    // A bad signature is reported by update and a bad download by install, so the pattern is
    // looked for in both outputs together.
    const QString said = update.output + install.output;
    EXPECT_TRUE(QRegularExpression(QLatin1String(GetParam().aptSays)).match(said).hasMatch()) << update.describe() << install.describe();
    EXPECT_EQ(d.installedVersion(kPackage), before);
    // Looks at the content as well as the version: the authorization value occurs in the evil
    // build alone.
    EXPECT_FALSE(readAll(d.inside(QStringLiteral("/etc/%1/deployment.json").arg(kAppId))).contains(kEvil.toUtf8()));

    // The genuine repository again: the desktop goes on as before.
    d.publish(d.current);
    const CommandResult again = d.apt({QStringLiteral("update")});
    EXPECT_TRUE(again.succeeded()) << again.describe();
}

// The cases break the chain at different links. The first keeps the genuine signature over changed
// text, the second is consistent but signed with a key the desktop does not have, and the third
// changes only the package under a genuine index. The first two must fail in update, the last at
// the download.
INSTANTIATE_TEST_SUITE_P(
    Attacks, AptRefuses,
    testing::Values(
        Attack{"Release changed after signing", tamperedRelease, true, "BADSIG|sqv returned an error"},
        Attack{"repository signed with another key",
               [](Desktop &d) { return d.makeRepository(QStringLiteral("intruder"), QStringLiteral("evil"), QStringLiteral("other@acme.example")); },
               true, "NO_PUBKEY|sqv returned an error"},
        Attack{"package swapped after signing",
               [](Desktop &d) {
                   // Packages, Release and the signature stay as they were made, so update accepts
                   // them. The .deb then differs from the size and hashes in the index.
                   const QString folder = d.copyRepository(d.makeRepository(QStringLiteral("v1.2-for-pool"), QStringLiteral("1.2.0")),
                                                           QStringLiteral("swapped-package"));
                   const QString deb = folder + QStringLiteral("/pool/com.acme.desk_1.2.0_all.deb");
                   QFile::remove(deb);
                   EXPECT_TRUE(QFile::copy(d.brandDebs.at(QStringLiteral("evil")), deb));
                   return folder;
               },
               false, "Hash Sum mismatch|unexpected size"}),
    RowName{});

// A purge takes the deployment (its /etc and /usr/share files, the launcher)
// and leaves each user's data, the group and lumivane itself, as the guide says.
TEST_F(AptRepository, PurgeLeavesTheUsersDataTheGroupAndLumivane)
{
    Desktop &d = desktop();
    // Installing comes before making the user, since alice joins the group that the installed
    // package brings.
    ASSERT_NO_FATAL_FAILURE(d.ensureInstalled());
    ASSERT_NO_FATAL_FAILURE(makeUserWithProfile());
    const CommandResult purge = d.apt({QStringLiteral("purge"), kPackage});
    ASSERT_TRUE(purge.succeeded()) << purge.describe();
    EXPECT_TRUE(d.installedVersion(kPackage).isEmpty());
    // exists() follows links and is false for one whose target has gone, so isSymLink() is asked
    // too; otherwise a leftover dangling launcher link would pass unnoticed.
    for (const QString &path : {QStringLiteral("/etc/") + kAppId, QStringLiteral("/usr/share/") + kAppId, QStringLiteral("/usr/bin/") + kAppId,
                                QStringLiteral("/usr/share/applications/%1.desktop").arg(kAppId)})
        EXPECT_FALSE(QFileInfo::exists(d.inside(path)) || QFileInfo(d.inside(path)).isSymLink()) << path.toStdString();
    expectProfileKept();
    // Asked inside the root, because the group belongs to the desktop's own group file. Files with
    // its group number would lose their name if it went.
    EXPECT_TRUE(d.inRoot({QStringLiteral("getent"), QStringLiteral("group"), kGroup}).succeeded());
    // apt-get purge removes the package it is given; a dependency that came with it stays until
    // autoremove is run.
    EXPECT_EQ(d.installedVersion(QStringLiteral("lumivane")), kVersion);
    // The desktop's source and key stay: they are the administrator's files, not the package's.
    EXPECT_TRUE(QFileInfo::exists(d.inside(QStringLiteral("/etc/apt/sources.list.d/acme.sources"))));
    EXPECT_TRUE(QFileInfo::exists(d.inside(QStringLiteral("/etc/apt/keyrings/acme.gpg"))));
}

} // namespace
