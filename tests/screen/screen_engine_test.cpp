#include "engine_fixture.h"

#include "app/my_app.h"
#include "screen/secure_page.h"
#include "screen/secure_web_view.h"
#include "security/security_util.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEngineView>

using namespace lumivane;

namespace {

const QString kApp = QStringLiteral("app.localhost");

TEST_F(ScreenTest, StartPageIsSignedAcceptedAndShowsTheLogoThroughIt)
{
    const QString encoded = waitForLine(QStringLiteral("Encoded URL: "));
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("Encoded URL: ") + EngineWorld::get().startAddress() + QStringLiteral("?token=")));
    EXPECT_TRUE(journalPaths(kApp).contains(QStringLiteral("/start.html valid")));
    EXPECT_EQ(m_app->windowTitle(), QStringLiteral("Lumivane"));

    // The page has no background and nothing in the middle: the logo must show there.
    waitUntil([] { return false; }, 500);
    const QImage shot = m_app->screen()->grabWindow(m_app->winId()).toImage();
    const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    EXPECT_NEAR(centre.red(), 245, 12);
    EXPECT_NEAR(centre.green(), 200, 12);
    EXPECT_NEAR(centre.blue(), 60, 12);
    const QColor corner = shot.pixelColor(shot.width() - 5, shot.height() - 5);
    EXPECT_EQ(corner, QColor(Qt::white));
}

TEST_F(ScreenTest, ClickOnUnsignedServiceLinkLandsOnAFreshlySignedAddress)
{
    const qsizetype from = lineCount();
    click(centerOf(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    const QString inner = EngineWorld::get().url(kApp, QStringLiteral("/inner.html"));
    const QStringList lines = linesSince(from);
    ASSERT_TRUE(lines.contains(QStringLiteral("Intercepted URL: ") + inner)) << lines.join(QLatin1Char(10)).toStdString();
    const QString redirect = waitForLine(QStringLiteral("Redirecting to secure URL: "), from);
    EXPECT_TRUE(redirect.startsWith(QStringLiteral("Redirecting to secure URL: ") + inner + QStringLiteral("?token=")));
    const QString signedAddress = redirect.mid(27);
    EXPECT_FALSE(waitForLine(QStringLiteral("Allowing URL: ") + signedAddress, from).isEmpty()) << lines.join(QLatin1Char(10)).toStdString();
    EXPECT_EQ(page()->url(), QUrl(signedAddress));
    EXPECT_TRUE(journalPaths(kApp).contains(QStringLiteral("/inner.html valid")));
}

TEST_F(ScreenTest, BackWalksHistoryThenLeavesAndClosesTheWindow)
{
    click(centerOf(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    QTest::keyClick(view()->focusProxy(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return path() == QLatin1String("/start.html"); }, 10000)) << path().toStdString();
    EXPECT_TRUE(m_app->isVisible());

    QTest::keyClick(view()->focusProxy(), Qt::Key_Back);
    EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }, 5000));
    EXPECT_EQ(m_app->screenStack()->count(), 0);
}

TEST_F(ScreenTest, MouseBackButtonGoesBack)
{
    click(centerOf(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    QTest::mouseClick(view()->focusProxy(), Qt::BackButton, {}, QPoint(300, 300));
    EXPECT_TRUE(waitUntil([&] { return path() == QLatin1String("/start.html"); }, 10000)) << path().toStdString();
}

TEST_F(ScreenTest, ConsoleAndErrorReportsBecomeLines)
{
    qsizetype from = navigateByScript(QStringLiteral("/console.html"));
    EXPECT_EQ(waitForLine(QStringLiteral("console message"), from), QStringLiteral("console messagehi"));

    from = navigateByScript(QStringLiteral("/missing.html"));
    const QString http = waitForLine(QStringLiteral("HTTP error on "), from);
    EXPECT_TRUE(http.startsWith(QStringLiteral("HTTP error on ") + EngineWorld::get().url(kApp, QStringLiteral("/missing.html?token="))))
        << http.toStdString();

    from = navigateByScript(QStringLiteral("http://app.localhost:1/"));
    const QString failed = waitForLine(QStringLiteral("Failed to load "), from);
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Failed to load http://app.localhost:1/?token="))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral(" (Error code: "))) << failed.toStdString();
}

TEST_F(ScreenTest, RebuildLoadsANewlySignedStartAddressInANewControl)
{
    const QString first = waitForLine(QStringLiteral("Encoded URL: "));
    click(centerOf(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    const QWebEnginePage *before = page();
    waitUntil([] { return false; }, 5); // a later millisecond, so a new timestamp
    const qsizetype from = lineCount();
    screen()->rebuild();
    EXPECT_NE(page(), before);
    const QString second = waitForLine(QStringLiteral("Encoded URL: "), from);
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html")));
    EXPECT_FALSE(page()->history()->canGoBack());
}

} // namespace

int main(int argc, char **argv)
{
    // The engine cannot start its sandbox as root; only the test harness turns it off.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new EngineWorld);
    return RUN_ALL_TESTS();
}
