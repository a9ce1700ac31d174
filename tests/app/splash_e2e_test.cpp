#include "app_fixture.h"
#include "restart_steps.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Start-up on a real (virtual) X display while the key part is slow to come:
// the splash is what shows, and what a second start brings forward.
class Splash : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run";
        // Longer than any test waits: start-up stays at the key part throughout.
        m_service = std::make_unique<RefService>(QStringList{QStringLiteral("--key-delay-ms"), QStringLiteral("120000")});
        InstallTree::Deployment deployment;
        deployment.keyPartTimeoutMs = 110000;
        deploy(*m_service, deployment);
        QProcessEnvironment display;
        display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_run = std::make_unique<AppRun>(m_tree, display);
    }

    int keyPartFetches() const { return int(keyPartRequests(m_service->journal()).size()); }

    std::unique_ptr<RefService> m_service;
};

// One property of an X window, as xprop prints it.
QString xprop(const QString &window, const QString &property)
{
    QProcess tool;
    tool.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, property});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

const QString kSplashCaption = QStringLiteral("Starting Lumivane");

// The splash is the desktop's launch screen, not the window: no window with
// content exists while the key part is awaited. Quit on it ends the run.
TEST_F(Splash, ShowsWhileTheKeyPartIsAwaitedAndQuitEndsTheRun)
{
    const QString splash = windowCaptioned(kSplashCaption);
    ASSERT_FALSE(splash.isEmpty()) << m_run->errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return keyPartFetches() == 1; }, 30000)) << m_run->errorText().toStdString();
    EXPECT_TRUE(xprop(splash, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(QStringLiteral("_NET_WM_WINDOW_TYPE_SPLASH")));
    EXPECT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Lumivane$")})
                    .isEmpty())
        << "the window showed before start-up ended";

    // Quit comes with the host after a few seconds, and has the keyboard.
    // Waiting for the exit lets the process's end be noticed.
    ASSERT_TRUE(pressReturnUntil(splash, [&] { return m_run->waitForExit(500) != -1; })) << "Quit did not end the run";
    EXPECT_EQ(m_run->waitForExit(), 0) << m_run->errorText().toStdString();
    // Giving up is not an error of the key part.
    for (const QString &line : m_run->lines())
        EXPECT_FALSE(line.startsWith(QStringLiteral("Error: "))) << line.toStdString();
}

TEST_F(Splash, ASecondStartBringsItForward)
{
    const QString splash = windowCaptioned(kSplashCaption);
    ASSERT_FALSE(splash.isEmpty()) << m_run->errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return keyPartFetches() == 1; }, 30000)) << m_run->errorText().toStdString();
    // Showing it did not take the keyboard from whatever the user works in.
    ASSERT_NE(xdotool({QStringLiteral("getwindowfocus")}), splash);

    AppRun second(m_tree);
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.errorText().contains(QStringLiteral("Lumivane is already running and still starting")))
        << second.errorText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return xdotool({QStringLiteral("getwindowfocus")}) == splash; }, 30000))
        << "the splash did not come forward";
    EXPECT_TRUE(m_run->isRunning());
}

using SplashHandOver = AppTest;

// The window takes over from the splash, here with its key-failure screen.
TEST_F(SplashHandOver, TheSplashGoesWhenTheWindowShows)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run";
    RefService service({QStringLiteral("--key-status"), QStringLiteral("500")});
    deploy(service);
    QProcessEnvironment display;
    display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_run = std::make_unique<AppRun>(m_tree, display);
    ASSERT_FALSE(windowCaptioned(QStringLiteral("Lumivane")).isEmpty()) << m_run->errorText().toStdString();
    EXPECT_TRUE(waitUntil(
        [] {
            return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                            QLatin1Char('^') + kSplashCaption + QLatin1Char('$')})
                .isEmpty();
        },
        30000))
        << "the splash stayed after the window showed";
}

} // namespace
