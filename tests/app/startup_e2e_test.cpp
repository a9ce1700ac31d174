/*
 * Starts the application as its own process against a local RefService and judges it from outside:
 * by the lines it prints, its exit code, the service's journal of requests and the files it
 * leaves. Each test creates a service, deploys an install tree that points to it, and only then
 * launches, since the run reads what was deployed. Runs within a test share that tree, so a later
 * run meets the cookies, downloads or lock of an earlier one. Waiting for a printed line is what
 * puts the launch and the checks in order.
 */
#include "app_fixture.h"

#include <QJsonObject>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Startup = AppTest;

TEST_F(Startup, SignedStartPageIsAcceptedByTheService)
{
    RefService service;
    deploy(service);
    AppRun &run = start();
    const QString encoded = run.waitForLine(QStringLiteral("Encoded URL: "));
    ASSERT_FALSE(encoded.isEmpty()) << run.errorText().toStdString();
    // Only the part up to the token can be compared as text; whether the token holds is read from
    // the service's verdict in the journal.
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("Encoded URL: ") + service.url(QStringLiteral("app.localhost"), QStringLiteral("/home?token="))));
    EXPECT_FALSE(run.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty());

    // Stays false if /home was never requested; with several requests the last one decides.
    bool accepted = false;
    for (const auto &entry : service.journal()) {
        const QJsonObject e = entry.toObject();
        if (e.value(QStringLiteral("path")).toString() == QLatin1String("/home"))
            accepted = e.value(QStringLiteral("signature")).toString() == QLatin1String("valid");
    }
    EXPECT_TRUE(accepted);
    for (const QString &line : run.lines())
        EXPECT_FALSE(line.startsWith(QStringLiteral("Error: "))) << line.toStdString();
}

TEST_F(Startup, CookiesAndStorageSurviveARestart)
{
    RefService service;
    deploy(service);
    // Reads the journal afresh on each call and returns the cookie of the latest /home request, so
    // the same call serves both runs.
    const auto cookieSentForHome = [&] {
        QString cookie;
        for (const auto &entry : service.journal()) {
            const QJsonObject e = entry.toObject();
            if (e.value(QStringLiteral("path")).toString() == QLatin1String("/home"))
                cookie = e.value(QStringLiteral("cookie")).toString();
        }
        return cookie;
    };
    {
        // The first run must have exited before the second starts, or the second would find it
        // running and end without loading a page.
        AppRun first(m_tree);
        ASSERT_FALSE(first.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty()) << first.errorText().toStdString();
        first.stop(); // SIGTERM: the application closes as if its window were closed
        EXPECT_EQ(first.waitForExit(), 0);
    }
    // A null QString equals an empty one, so this holds whether the journal has an empty cookie or
    // none.
    EXPECT_EQ(cookieSentForHome(), QString());
    AppRun &second = start();
    ASSERT_FALSE(second.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty());
    EXPECT_EQ(cookieSentForHome(), QStringLiteral("lumivane_visits=1"));
}

TEST_F(Startup, SecondLaunchShowsTheFirstWindowAndEnds)
{
    RefService service;
    deploy(service);
    AppRun &first = start();
    // A launch made before start-up is over gets a different message, that the first is still
    // starting.
    ASSERT_FALSE(first.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty()) << first.errorText().toStdString();

    AppRun second(m_tree);
    EXPECT_EQ(second.waitForExit(), 0);
    // Only what happened, and nothing about a window this process never opens.
    EXPECT_EQ(second.errorText().trimmed(), QStringLiteral("Lumivane is already running; it was asked to bring its window to the front."));
    EXPECT_TRUE(second.lines().isEmpty());
    EXPECT_TRUE(first.isRunning());

    int keyRequests = 0;
    // The comparison adds 1 for each matching entry. A total of 1 shows that the second launch
    // ended before asking for a key part.
    for (const auto &entry : service.journal())
        keyRequests += entry.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/key-part");
    EXPECT_EQ(keyRequests, 1);
}

TEST_F(Startup, DownloadsLandInTheDownloadsFolderUnderFreeNames)
{
    QTemporaryDir site;
    QDir(site.path()).mkpath(QStringLiteral("download"));
    QByteArray bytes;
    // i * 7 alone repeats every 256 bytes; adding i / 256 makes neighbouring blocks differ, so a
    // lost or swapped block shows. Byte 0 is 0, while byte 256 is 1793, stored as 1.
    for (int i = 0; i < 70000; ++i)
        bytes.append(char(i * 7 + i / 256));
    {
        // The inner scope closes the file, which flushes it before the service can be asked for
        // it.
        QFile file(site.filePath(QStringLiteral("download/data.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    RefService service({QStringLiteral("--site"), site.path()});
    deploy(service, {}, QStringLiteral("/download/data.bin"));
    const QString downloads = m_tree.home() + QStringLiteral("/Downloads/");
    // The first run takes data.bin; the second finds that name in use and must save beside it.
    for (const QString &name : {QStringLiteral("data.bin"), QStringLiteral("data (1).bin")}) {
        AppRun run(m_tree);
        EXPECT_EQ(run.waitForLine(QStringLiteral("Downloaded ")), QStringLiteral("Downloaded ") + downloads + name)
            << run.errorText().toStdString();
        QFile saved(downloads + name);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE so that a mismatch does not print both 70000-byte arrays.
        EXPECT_TRUE(saved.readAll() == bytes);
    }
}

TEST_F(Startup, ConfigurationSealedWithAnotherPassphraseStillOpensTheWindow)
{
    RefService service;
    deploy(service);
    // Must follow deploy(), so that this configuration is the one the run finds.
    m_tree.writeConfiguration(QStringLiteral("WEB_URL=x\n"), QStringLiteral("some other pass phrase"));
    AppRun &run = start();
    const QString error = run.waitForLine(QStringLiteral("Error: "));
    // Nothing could be read, so the key-part address is "null".
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error: Exception: Error fetching sk part: "))) << error.toStdString();
    // Unlike a missing file, an unreadable configuration does not end the process.
    expectStillRunning(run);
}

TEST_F(Startup, MissingFilesStopStartUpWithOneClearLine)
{
    RefService service;
    deploy(service);
    m_tree.removeConfiguration();
    {
        AppRun run(m_tree);
        EXPECT_EQ(run.waitForExit(), 1);
        // The whole error output is compared, so one extra line fails the test.
        EXPECT_EQ(run.errorText().trimmed(), QStringLiteral("Lumivane cannot start: the configuration asset is missing: ")
                                                 + m_tree.dataDirectory() + QStringLiteral("/assets/env/.env"));
        EXPECT_TRUE(run.lines().isEmpty());
    }
    // The configuration is still missing here, yet the message names only deployment.json: that
    // file is checked first.
    QFile::remove(m_tree.dataDirectory() + QStringLiteral("/deployment.json"));
    AppRun run(m_tree);
    EXPECT_EQ(run.waitForExit(), 1);
    EXPECT_EQ(run.errorText().trimmed(), QStringLiteral("Lumivane cannot start: ") + m_tree.dataDirectory()
                                             + QStringLiteral("/deployment.json: the deployment settings file is missing"));
}

// Under the usual umask (022) the data folder would be world-readable and
// our files 0644: they are the user's alone, and the engine's files sit in folders no one else may enter.
TEST_F(Startup, DataFolderAndFilesAreTheUsersAlone)
{
    RefService service;
    deploy(service);
    // The umask belongs to the whole process and is inherited by a child, so it is set just around
    // the launch and then put back.
    const mode_t old = ::umask(022);
    AppRun &run = start();
    ::umask(old);
    ASSERT_FALSE(run.waitForLine(QStringLiteral("Page finished loading: ")).isEmpty()) << run.errorText().toStdString();
    const auto mode = [](const QString &path) {
        struct stat info {};
        // lstat reports on a link itself, not its target, and the mask drops the file type bits. A
        // failed call yields 07777, which matches no expected mode and also fails the 0077 check
        // below, so a missing path cannot pass.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(07777);
    };
    const QString folder = supportFolder();
    // Held while the window runs, removed at exit.
    EXPECT_EQ(mode(folder + QStringLiteral("/instance.lock")), mode_t(0600));
    run.stop(); // the window is destroyed in order and saves its place
    ASSERT_EQ(run.waitForExit(), 0);

    EXPECT_EQ(mode(folder), mode_t(0700));
    EXPECT_EQ(mode(folder + QStringLiteral("/webview_data")), mode_t(0700));
    EXPECT_EQ(mode(folder + QStringLiteral("/preferences.ini")), mode_t(0600));
    // The engine writes its own files with the umask's mode (its "Visited Links" is 0644 here):
    // the two private folders above are what keep them to the user.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // isDir() follows links, so links are left out by name; their own mode bits say nothing
        // about access.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
            // 0077 keeps the group and other bits: 0700 gives 0, while 0755 would give 0055 and
            // fail.
            EXPECT_EQ(mode(path) & 0077, mode_t(0)) << path.toStdString();
        }
    }
}

} // namespace
