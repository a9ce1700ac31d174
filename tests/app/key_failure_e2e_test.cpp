#include "app_fixture.h"
#include "restart_steps.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

using KeyFailure = AppTest;

int keyPartFetches(const RefService &service)
{
    return int(keyPartRequests(service.journal()).size());
}

// Restart on the key-failure screen ends this run and starts a new one, which
// asks for the key part again; the new run holds the single-instance lock.
TEST_F(KeyFailure, RestartStartsANewRunThatFetchesTheKeyPartAgain)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run: the button is pressed on a real display";
    RefService service({QStringLiteral("--key-status"), QStringLiteral("500")});
    deploy(service);
    QProcessEnvironment display;
    display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_run = std::make_unique<AppRun>(m_tree, display);
    AppRun &run = *m_run;
    ASSERT_FALSE(run.waitForLine(QStringLiteral("Error: ")).isEmpty()) << run.errorText().toStdString();
    EXPECT_EQ(keyPartFetches(service), 1);
    const qint64 first = lockHolder(supportFolder());
    ASSERT_GT(first, 0);

    // The screen's Restart button has the keyboard focus.
    const QString window = windowCaptioned(QStringLiteral("Lumivane"));
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(pressReturnUntil(window, [&] { return run.waitForExit(2000) != -1 || !run.isRunning(); }))
        << "Restart did not end the first run";
    EXPECT_EQ(run.waitForExit(), 0) << run.errorText().toStdString();

    qint64 second = 0;
    EXPECT_TRUE(waitUntil([&] {
        second = lockHolder(supportFolder());
        return second > 0 && second != first && keyPartFetches(service) == 2;
    }, 30000)) << "no new run fetched the key part; lock held by " << second << ", fetches " << keyPartFetches(service)
         << ", first run said: " << run.errorText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(second)));
    if (second > 0 && second != first) {
        ::kill(pid_t(second), SIGTERM);
        waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(second)); }, 15000);
    }
}

// A second start while the first still waits for its key part says so,
// instead of claiming to have raised a window that is not there yet.
TEST_F(KeyFailure, SecondStartWhileTheFirstIsStartingSaysSo)
{
    RefService service({QStringLiteral("--key-delay-ms"), QStringLiteral("20000")});
    InstallTree::Deployment deployment;
    deployment.keyPartTimeoutMs = 15000;
    deploy(service, deployment);
    AppRun &first = start();
    ASSERT_TRUE(waitUntil([&] { return keyPartFetches(service) == 1; }, 30000)) << first.errorText().toStdString();

    AppRun second(m_tree);
    EXPECT_EQ(second.waitForExit(), 0);
    const QString said = second.errorText();
    EXPECT_TRUE(said.contains(QStringLiteral("Lumivane is already running and still starting"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("brought"))) << said.toStdString();
    EXPECT_TRUE(first.isRunning());
}

} // namespace
