// A branded launcher (a link named after an application id) beside plain
// Lumivane in one installation tree: each finds its own data, and the two run
// at once without sharing a data folder or a lock.

#include "app_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The launcher, the brand's data directory and its user data folder all carry this id as their
// name.
const QString kAppId = QStringLiteral("com.acme.Desk");

// Adds a brand to the installation tree that AppTest deploys. deploy() has to run before
// deployBrand(), which copies the plain installation's files.
class Identity : public AppTest {
protected:
    QString brandDirectory() const { return m_tree.root() + QStringLiteral("/share/") + kAppId; }
    QString launcher() const { return m_tree.root() + QStringLiteral("/bin/") + kAppId; }
    // For "Lumivane" this is the same folder as supportFolder().
    QString dataFolder(const QString &name) const { return m_tree.home() + QStringLiteral("/.local/share/") + name; }

    // The brand's data: the plain deployment's sealed configuration and logo,
    // its own settings and icon.
    void deployBrand(const QJsonObject &identity)
    {
        const QString images = brandDirectory() + QStringLiteral("/assets/images");
        ASSERT_TRUE(QDir().mkpath(images));
        ASSERT_TRUE(QDir().mkpath(brandDirectory() + QStringLiteral("/assets/env")));
        const QString plain = m_tree.dataDirectory();
        // The copy opens for the brand because its settings, taken from the plain ones below, keep
        // the same pass phrase. QFile::copy() does not overwrite, so the brand's directory must be
        // gone before deployBrand() is called again.
        ASSERT_TRUE(QFile::copy(plain + QStringLiteral("/assets/env/.env"), brandDirectory() + QStringLiteral("/assets/env/.env")));
        ASSERT_TRUE(QFile::copy(plain + QStringLiteral("/assets/images/logo_t.png"), images + QStringLiteral("/logo_t.png")));
        // The logo serves as the icon under a second name; a test that wants a missing icon names
        // another file.
        ASSERT_TRUE(QFile::copy(plain + QStringLiteral("/assets/images/logo_t.png"), images + QStringLiteral("/icon.png")));
        QJsonObject settings = QJsonDocument::fromJson([&] {
                                   QFile file(plain + QStringLiteral("/deployment.json"));
                                   file.open(QIODevice::ReadOnly);
                                   return file.readAll();
                               }())
                                   .object();
        // insert() replaces a value already there, so `identity` adds fields to the plain settings
        // or overrides them.
        for (auto it = identity.begin(); it != identity.end(); ++it)
            settings.insert(it.key(), it.value());
        QFile file(brandDirectory() + QStringLiteral("/deployment.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
        file.close();
        // The target is relative and resolves within bin/, so both names start the same executable
        // and only the name it is started by differs. symlink() fails when the launcher already
        // exists.
        ASSERT_EQ(::symlink("lumivane", QFile::encodeName(launcher()).constData()), 0);
    }
};

TEST_F(Identity, BrandedLauncherAndPlainLumivaneRunAtOnceWithTheirOwnDataFolders)
{
    RefService service;
    deploy(service);
    deployBrand({{QStringLiteral("appId"), kAppId}, {QStringLiteral("appName"), QStringLiteral("Acme Desk")},
                 {QStringLiteral("icon"), QStringLiteral("icon.png")}});

    AppRun &plain = start();
    // Shares the home folder with the plain run, so nothing but the id keeps their data apart.
    AppRun branded(launcher(), m_tree.home());
    // Both are started before either is waited for, so they go through start-up side by side and
    // compete for anything they share.
    for (AppRun *run : {&plain, &branded})
        ASSERT_FALSE(run->waitForLine(QStringLiteral("Page finished loading: "), 120000).isEmpty()) << run->errorText().toStdString();
    EXPECT_TRUE(plain.isRunning());
    EXPECT_TRUE(branded.isRunning()) << branded.errorText().toStdString();
    for (const QString &name : {QStringLiteral("Lumivane"), kAppId}) {
        EXPECT_TRUE(QFileInfo::exists(dataFolder(name) + QStringLiteral("/instance.lock"))) << name.toStdString();
        EXPECT_TRUE(QFileInfo(dataFolder(name) + QStringLiteral("/webview_data")).isDir()) << name.toStdString();
    }

    // A second start of the brand meets the brand, not plain Lumivane.
    AppRun again(launcher(), m_tree.home());
    // Exit code 0 means that a running instance answered; the name in the message below shows that
    // it was the brand.
    EXPECT_EQ(again.waitForExit(), 0);
    EXPECT_EQ(again.errorText().trimmed(), QStringLiteral("Acme Desk is already running; it was asked to bring its window to the front."));

    // TearDown() stops and scans only the run made by start(), so the branded one is stopped and
    // scanned here.
    branded.stop();
    EXPECT_EQ(branded.waitForExit(), 0);
    expectNoSecrets(branded.lines().join(u'\n') + branded.errorText(), m_secrets);
}

TEST_F(Identity, BadBrandedSettingsStopStartUpWithOneLine)
{
    RefService service;
    deploy(service);
    // The name in front of "cannot start" depends on the settings: the first row has a usable
    // appName and shows it, the second has none and the third an unusable one, so both show the
    // id. The third row's appId is wrong as well, yet the complaint is about appName.
    struct Case {
        QJsonObject identity;
        QString expected;
    } cases[] = {
        {{{QStringLiteral("appId"), QStringLiteral("com.other.App")}, {QStringLiteral("appName"), QStringLiteral("Acme Desk")}},
         QStringLiteral("Acme Desk cannot start: %1/deployment.json: the field \"appId\" must be com.acme.Desk, the name this "
                        "application was started as")},
        {{{QStringLiteral("appId"), kAppId}, {QStringLiteral("icon"), QStringLiteral("missing.png")}},
         QStringLiteral("com.acme.Desk cannot start: the icon file is missing: %1/assets/images/missing.png")},
        {{{QStringLiteral("appId"), QStringLiteral("com.acme")}, {QStringLiteral("appName"), QStringLiteral("Acme\nDesk")}},
         QStringLiteral("com.acme.Desk cannot start: %1/deployment.json: the field \"appName\" must be one line")},
    };
    for (const auto &c : cases) {
        // Each round builds the brand anew, because copying the files and making the link both
        // fail on what the last round left.
        QDir(brandDirectory()).removeRecursively();
        QFile::remove(launcher());
        // A fatal failure inside deployBrand() returns only from that function; this wrapper ends
        // the test too.
        ASSERT_NO_FATAL_FAILURE(deployBrand(c.identity));
        AppRun run(launcher(), m_tree.home());
        EXPECT_EQ(run.waitForExit(), 1);
        EXPECT_EQ(run.errorText().trimmed(), c.expected.arg(brandDirectory()));
        EXPECT_TRUE(run.lines().isEmpty());
        // The folder is not removed between rounds, so a start that created it would fail this
        // check in the later rounds as well.
        EXPECT_FALSE(QFileInfo::exists(dataFolder(kAppId))) << "nothing is written before the settings are good";
    }

    // With its menu entry installed, the brand calls itself by the entry's
    // name before (or without) its settings, not by its id.
    const QString applications = m_tree.root() + QStringLiteral("/share/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    // The entry's file name is the id plus ".desktop", which ties it to the launcher.
    QFile entry(applications + QStringLiteral("/com.acme.Desk.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Acme Desk\nExec=com.acme.Desk\n");
    entry.close();
    QDir(brandDirectory()).removeRecursively();
    QFile::remove(launcher());
    // The same settings as the second row above. Only the menu entry is new, and it changes the
    // name in the message from com.acme.Desk to Acme Desk.
    ASSERT_NO_FATAL_FAILURE(deployBrand({{QStringLiteral("appId"), kAppId}, {QStringLiteral("icon"), QStringLiteral("missing.png")}}));
    AppRun run(launcher(), m_tree.home());
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_EQ(run.errorText().trimmed(),
              QStringLiteral("Acme Desk cannot start: the icon file is missing: %1/assets/images/missing.png").arg(brandDirectory()));
}

} // namespace
