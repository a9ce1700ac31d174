#include "engine_fixture.h"

#include "app/startup_splash.h"
#include "window/my_app.h"
#include "browser/browser_environment.h"
#include "desktop/downloads/download_saver.h"
#include "browser/secure_page.h"
#include "desktop/page_tools/find_bar.h"
#include "window/overlay_hint.h"
#include "window/secure_web_view.h"
#include "security/url_signer.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include <cctype>
#include <csignal>
#include <memory>

using namespace lumivane;

namespace {

const QString kApp = QStringLiteral("app.localhost");

// A loopback port nobody listens on.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

TEST_F(ScreenTest, StartPageIsSignedAcceptedAndNoLogoStaysBehindIt)
{
    const QString encoded = waitForLine(QStringLiteral("Encoded URL: "));
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("Encoded URL: ") + EngineWorld::get().startAddress() + QStringLiteral("?token=")));
    EXPECT_TRUE(journalPaths(kApp).contains(QStringLiteral("/start.html valid")));
    // The caption is the page's title, then the application's name.
    EXPECT_TRUE(waitUntil([&] { return m_app->windowTitle() == QStringLiteral("start.html \u2014 Lumivane"); }))
        << m_app->windowTitle().toStdString();

    // The page has no background and nothing in the middle: once it is there
    // the logo is gone, so no text of a page ever sits on it.
    waitUntil([] { return false; }, 500);
    const QImage shot = m_app->screen()->grabWindow(m_app->winId()).toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::white));
    // The page itself is painted (a blue box in its bottom-right corner) and
    // the window's background is white where neither covers it.
    EXPECT_EQ(shot.pixelColor(shot.width() - 20, shot.height() - 20), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(shot.width() - 100, shot.height() - 20), QColor(Qt::white));
}

TEST_F(ScreenTest, PageThatPaintsItsOwnBackgroundIsShown)
{
    navigateByScript(QStringLiteral("/opaque.html"));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/opaque.html")));
    QColor centre;
    EXPECT_TRUE(waitUntil([&] {
        const QImage shot = m_app->screen()->grabWindow(m_app->winId()).toImage();
        centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        return centre == QColor(0x12, 0x34, 0x56);
    }, 5000)) << centre.name().toStdString();
}

TEST_F(ScreenTest, ClickOnUnsignedServiceLinkLandsOnAFreshlySignedAddress)
{
    const qsizetype from = lineCount();
    ASSERT_TRUE(clickLink(QStringLiteral("#inner")));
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

TEST_F(ScreenTest, BackWalksHistoryAndDoesNothingAtTheFirstPage)
{
    ASSERT_TRUE(clickLink(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    QTest::keyClick(view()->focusProxy(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return path() == QLatin1String("/start.html"); }, 10000)) << path().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !page()->isLoading(); }));

    // Every desktop Back at the first page: the window stays where it is.
    const qsizetype from = lineCount();
    QTest::keyClick(view()->focusProxy(), Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(view()->focusProxy(), Qt::Key_Back);
    QTest::mouseClick(view()->focusProxy(), Qt::BackButton, {}, QPoint(300, 300));
    // A page load after them shows every one of them has been handled.
    QTest::keyClick(view()->focusProxy(), Qt::Key_F5);
    ASSERT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
    EXPECT_TRUE(m_app->isVisible());
    EXPECT_EQ(m_app->screenStack()->count(), 1);
    EXPECT_EQ(path(), QStringLiteral("/start.html"));
}

TEST_F(ScreenTest, CtrlWClosesTheWindowAsClosingItDoes)
{
    QTest::keyClick(view()->focusProxy(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }, 5000));
    EXPECT_EQ(m_app->screenStack()->count(), 0);
}

TEST_F(ScreenTest, MouseBackButtonGoesBack)
{
    ASSERT_TRUE(clickLink(QStringLiteral("#inner")));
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
    EXPECT_TRUE(http.endsWith(QStringLiteral(": Not Found"))) << http.toStdString();

    const QString closed = QStringLiteral("http://app.localhost:%1/").arg(closedPort());
    from = navigateByScript(closed);
    const QString failed = waitForLine(QStringLiteral("Failed to load "), from);
    // Another port of the service host is not the start address's: it loads, but unsigned.
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Failed to load ") + closed + QStringLiteral(": GET ") + closed))
        << failed.toStdString();
    EXPECT_TRUE(failed.endsWith(QStringLiteral(" (Error code: ConnectionErrorDomain -102: net::ERR_CONNECTION_REFUSED)")))
        << failed.toStdString();
}

TEST_F(ScreenTest, RebuildLoadsANewlySignedStartAddressInANewControl)
{
    const QString first = waitForLine(QStringLiteral("Encoded URL: "));
    ASSERT_TRUE(clickLink(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    const QWebEnginePage *before = page();
    EngineWorld::get().advanceClock(1); // a later millisecond, so a new timestamp
    const qsizetype from = lineCount();
    screen()->rebuild();
    EXPECT_NE(page(), before);
    const QString second = waitForLine(QStringLiteral("Encoded URL: "), from);
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html")));
    EXPECT_FALSE(page()->history()->canGoBack());
}

TEST_F(ScreenTest, PolicyDecisionsInTheRealEngine)
{
    const auto url = [](const char *host, const char *path) {
        return EngineWorld::get().url(QString::fromLatin1(host), QString::fromLatin1(path));
    };

    // Another site in the main frame belongs to the desktop, but only a click hands it over; the control stays.
    qsizetype from = navigateByScript(url("other.localhost", "/x.html"));
    EXPECT_EQ(waitForLine(QStringLiteral("Refused to hand to the desktop without a click: "), from),
              QStringLiteral("Refused to hand to the desktop without a click: ") + url("other.localhost", "/x.html"));
    EXPECT_TRUE(m_launcher.launched.isEmpty());
    EXPECT_EQ(path(), QStringLiteral("/start.html"));
    ASSERT_TRUE(clickLink(QStringLiteral("#other")));
    ASSERT_TRUE(waitUntil([&] { return !m_launcher.launched.isEmpty(); }));
    EXPECT_EQ(m_launcher.launched.takeFirst(), QUrl(url("other.localhost", "/x.html")));

    // A video-site link is opened outside with its own line.
    from = lineCount();
    ASSERT_TRUE(clickLink(QStringLiteral("#video")));
    EXPECT_EQ(waitForLine(QStringLiteral("Opening external URL: "), from),
              QStringLiteral("Opening external URL: ") + url("video.localhost", "/watch.html"));
    ASSERT_TRUE(waitUntil([&] { return !m_launcher.launched.isEmpty(); }));
    EXPECT_EQ(m_launcher.launched.takeFirst(), QUrl(url("video.localhost", "/watch.html")));

    // Address loops are refused.
    from = navigateByScript(url("app.localhost", "/p????"));
    EXPECT_FALSE(waitForLine(QStringLiteral("Detected loop in URL: "), from).isEmpty());

    // Logout is allowed unsigned; login without any further line.
    from = navigateByScript(QStringLiteral("/inner.html?action=logout"));
    EXPECT_FALSE(waitForLine(QStringLiteral("Allowing logout action"), from).isEmpty());
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    from = navigateByScript(QStringLiteral("/start.html?action=login"));
    const QString login = url("app.localhost", "/start.html?action=login");
    EXPECT_FALSE(waitForLine(QStringLiteral("Page finished loading: ") + login, from).isEmpty());
    EXPECT_EQ(linesSince(from), (QStringList{QStringLiteral("Intercepted URL: ") + login,
                                             QStringLiteral("Page finished loading: ") + login}));

    // A token without a timestamp is cut off and signed again.
    from = navigateByScript(QStringLiteral("/inner.html?token=stale"));
    EXPECT_TRUE(waitForLine(QStringLiteral("Redirecting to secure URL: "), from)
                    .startsWith(QStringLiteral("Redirecting to secure URL: ") + url("app.localhost", "/inner.html?token=")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    EXPECT_TRUE(journalPaths(QStringLiteral("app.localhost")).contains(QStringLiteral("/inner.html valid")));

    // An address that only mentions the service domain is another site: never inside the window.
    const QString mention = url("other.localhost", "/x.html?ref=app.localhost");
    from = navigateByScript(mention);
    EXPECT_FALSE(waitForLine(QStringLiteral("Refused to hand to the desktop without a click: ") + mention, from).isEmpty());
    EXPECT_EQ(path(), QStringLiteral("/inner.html"));
}

TEST_F(ScreenTest, FramesFromOtherSitesAndVideoEmbedsLoadInsideThePage)
{
    const qsizetype from = navigateByScript(QStringLiteral("/frames.html"));
    const QString embed = EngineWorld::get().url(QStringLiteral("video.localhost"), QStringLiteral("/embed/clip.html"));
    const QString map = EngineWorld::get().url(QStringLiteral("maps.localhost"), QStringLiteral("/frame.html"));
    EXPECT_FALSE(waitForLine(QStringLiteral("Loading YouTube embed URL: ") + embed, from).isEmpty());
    EXPECT_FALSE(waitForLine(QStringLiteral("Allowing URL: ") + map, from).isEmpty());
    EXPECT_TRUE(waitUntil([&] {
        return journalPaths(QStringLiteral("video.localhost")).contains(QStringLiteral("/embed/clip.html none"))
            && journalPaths(QStringLiteral("maps.localhost")).contains(QStringLiteral("/frame.html none"));
    }));
    EXPECT_TRUE(m_launcher.launched.isEmpty());
}

TEST_F(ScreenTest, WindowsNobodyClickedForNeverOpen)
{
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    // A link with target=_blank to another site goes to the desktop.
    ASSERT_TRUE(clickLink(QStringLiteral("#blank")));
    ASSERT_TRUE(waitUntil([&] { return !m_launcher.launched.isEmpty(); }));
    EXPECT_EQ(m_launcher.launched.takeFirst(), QUrl(EngineWorld::get().url(QStringLiteral("other.localhost"), QStringLiteral("/new.html"))));

    // Scripts that open windows without a click get nothing, whatever the address.
    qsizetype from = lineCount();
    js(QStringLiteral("window.open('%1'); true").arg(EngineWorld::get().url(QStringLiteral("other.localhost"), QStringLiteral("/popup.html"))));
    EXPECT_FALSE(waitForLine(QStringLiteral("Refused a new window without a click: "), from).isEmpty());
    from = lineCount();
    js(QStringLiteral("window.open('/inner.html', 'x', 'width=300,height=200'); true"));
    EXPECT_FALSE(waitForLine(QStringLiteral("Refused a new window without a click: "), from).isEmpty());
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(m_launcher.launched.isEmpty());
    EXPECT_EQ(path(), QStringLiteral("/start.html"));
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windowsBefore);
    // The user is told, over the page, without a dialog in the way.
    ASSERT_NE(screen()->blockedWindowHint(), nullptr);
    EXPECT_TRUE(screen()->blockedWindowHint()->isVisible());
    EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST_F(ScreenTest, LinksKeepTheirTargetsAndTheWindowShowsNone)
{
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#inner').getAttribute('href')")).toString(), QStringLiteral("/inner.html"));
    EXPECT_FALSE(js(QStringLiteral("document.querySelector('#inner').hasAttribute('data-href')")).toBool());
    EXPECT_TRUE(js(QStringLiteral("document.querySelector('#empty').hasAttribute('href')")).toBool());
    // Resting on a link shows its target nowhere: not in the caption, not as a tooltip.
    const QString caption = m_app->windowTitle();
    QTest::mouseMove(view()->focusProxy(), centerOf(QStringLiteral("#inner")));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(m_app->windowTitle(), caption);
    EXPECT_TRUE(view()->toolTip().isEmpty());
}

TEST_F(ScreenTest, ContextMenuOffersOnlyCopyForASelection)
{
    const QString menus = QStringLiteral("document.querySelectorAll('#custom-context-menu').length");
    const QPoint text = centerOf(QStringLiteral("#text"));

    // Nothing selected: no menu at all, neither the page's nor the engine's.
    // Done when the page has seen the click: the engine asks for a menu as it does.
    js(QStringLiteral("window.menuClicks=0;document.addEventListener('contextmenu',function(){window.menuClicks++;});"));
    ASSERT_TRUE(clickUntil(text, Qt::RightButton, [&] { return js(QStringLiteral("window.menuClicks")).toInt() > 0; }));
    EXPECT_EQ(js(menus).toInt(), 0);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    const auto selectText = [&] {
        js(QStringLiteral("var r = document.createRange(); r.selectNodeContents(document.getElementById('text'));"
                          "getSelection().removeAllRanges(); getSelection().addRange(r); true"));
    };
    selectText();
    ASSERT_TRUE(clickUntil(text, Qt::RightButton, [&] { return js(menus).toInt() == 1; }));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('custom-context-menu').innerText")).toString(), QStringLiteral("Copy"));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('custom-context-menu').style.left")).toString(),
              QStringLiteral("%1px").arg(text.x()));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('custom-context-menu').style.top")).toString(),
              QStringLiteral("%1px").arg(text.y()));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // A second right-click (left of the first menu, still on the selection)
    // leaves one menu, at the new place.
    EXPECT_TRUE(clickUntil(text - QPoint(30, 0), Qt::RightButton, [&] {
        return js(QStringLiteral("document.getElementById('custom-context-menu').style.left")).toString()
            == QStringLiteral("%1px").arg(text.x() - 30);
    }));
    EXPECT_EQ(js(menus).toInt(), 1);

    // Copy puts exactly the selection on the clipboard and the menu goes.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_TRUE(clickUntil(QStringLiteral("#custom-context-menu div"),
                           [] { return QGuiApplication::clipboard()->text() == QLatin1String("Select this text"); }))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return js(menus).toInt() == 0; }));

    // Any left click removes an open menu.
    selectText();
    ASSERT_TRUE(clickUntil(text, Qt::RightButton, [&] { return js(menus).toInt() == 1; }));
    EXPECT_TRUE(clickUntil(QPoint(400, 500), Qt::LeftButton, [&] { return js(menus).toInt() == 0; }));
}

TEST_F(ScreenTest, FullScreenFollowsThePageAndEscapeLeavesIt)
{
    ASSERT_TRUE(clickUntil(QStringLiteral("#full"), [&] { return m_app->isFullScreen(); }));
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("document.fullscreenElement !== null")).toBool(); }));
    QTest::keyClick(view()->focusProxy(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !m_app->isFullScreen(); }));
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("document.fullscreenElement === null")).toBool(); }));
}

// Ends the page's renderer as a crash would; the page reports it.
void killRenderer(QWebEnginePage *page)
{
    const qint64 pid = page->renderProcessPid();
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
}

qsizetype countOf(const QStringList &list, const QString &item)
{
    return list.count(item);
}

// The page the user was on comes back, signed for the service, with a word
// on why it reloaded, and the window's keys work without a click.
TEST_F(ScreenTest, CrashedPageIsReloadedInPlaceWithANoticeAndTheKeysWork)
{
    ASSERT_TRUE(clickLink(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    const qsizetype signedBefore = countOf(journalPaths(kApp), QStringLiteral("/inner.html valid"));
    const qint64 oldRenderer = page()->renderProcessPid();

    const qsizetype from = lineCount();
    killRenderer(page());
    EXPECT_FALSE(waitForLine(QStringLiteral("Page process ended: "), from).isEmpty());
    ASSERT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
    EXPECT_EQ(path(), QStringLiteral("/inner.html"));
    EXPECT_TRUE(waitUntil([&] { return countOf(journalPaths(kApp), QStringLiteral("/inner.html valid")) > signedBefore; }));
    // The same control with its history, not a new one on the start page.
    EXPECT_TRUE(page()->history()->canGoBack());
    EXPECT_NE(page()->renderProcessPid(), oldRenderer);
    ASSERT_NE(screen()->crashHint(), nullptr);
    EXPECT_TRUE(screen()->crashHint()->isVisible());
    EXPECT_EQ(screen()->crashHint()->text(), QStringLiteral("The page stopped working and was reloaded"));

    // As the keyboard sends it: to the window, which hands it to the focus.
    QTest::keyClick(m_app->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return screen()->findBar() && screen()->findBar()->isVisible(); }));
}

// A page that crashes again soon after its reload is not reloaded in a loop:
// the start page comes instead, on a new control.
TEST_F(ScreenTest, PageThatCrashesAgainAtOnceGivesWayToTheStartPage)
{
    ASSERT_TRUE(clickLink(QStringLiteral("#inner")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    qsizetype from = lineCount();
    killRenderer(page());
    ASSERT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
    ASSERT_EQ(path(), QStringLiteral("/inner.html"));
    ASSERT_TRUE(waitUntil([&] { return page()->renderProcessPid() > 0; }));

    from = lineCount();
    killRenderer(page());
    const QString encoded = waitForLine(QStringLiteral("Encoded URL: "), from);
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("Encoded URL: ") + EngineWorld::get().startAddress() + QStringLiteral("?token=")))
        << encoded.toStdString();
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html")));
    ASSERT_NE(screen()->crashHint(), nullptr);
    EXPECT_EQ(screen()->crashHint()->text(), QStringLiteral("The page stopped working again; the start page opens instead"));
    QTest::keyClick(m_app->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return screen()->findBar() && screen()->findBar()->isVisible(); }));
}

struct ZoomKey {
    const char *keys; // as xdotool names them on the X server's US layout
    double zoom;
};

void PrintTo(const ZoomKey &key, std::ostream *os)
{
    *os << key.keys;
}

class ZoomKeys : public ScreenTest, public testing::WithParamInterface<ZoomKey> {};

// Pressed on the X server's keyboard, as a user would: the desktop turns a key
// into the candidates the shortcuts are matched against (Ctrl+Shift+= is also
// Ctrl++), which a synthetic key event never shows.
TEST_P(ZoomKeys, StepTheZoomOnce)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under xvfb-run";
    view()->setFocus();
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(GetParam().keys)}), 0);
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), GetParam().zoom); })) << page()->zoomFactor();
    ASSERT_NE(screen()->zoomHint(), nullptr);
    EXPECT_TRUE(screen()->zoomHint()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Table, ZoomKeys,
                         testing::Values(ZoomKey{"ctrl+shift+equal", 1.1}, ZoomKey{"ctrl+equal", 1.1},
                                         ZoomKey{"ctrl+KP_Add", 1.1}, ZoomKey{"ctrl+minus", 0.9},
                                         ZoomKey{"ctrl+KP_Subtract", 0.9}),
                         [](const testing::TestParamInfo<ZoomKey> &info) {
                             std::string name = info.param.keys;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

TEST(Downloads, NamesNeverClashWithExistingFiles)
{
    QTemporaryDir dir;
    for (const char *existing : {"report.pdf", "report (1).pdf", "archive.tar.gz", "README", ".profile", "my.report.pdf", "100%1.txt"})
        QFile(dir.filePath(QString::fromLatin1(existing))).open(QIODevice::WriteOnly);
    const struct {
        const char *suggested;
        const char *expected;
    } cases[] = {
        {"new.txt", "new.txt"},
        {"report.pdf", "report (2).pdf"},
        {"archive.tar.gz", "archive (1).tar.gz"},
        {"my.report.pdf", "my.report (1).pdf"},
        {"README", "README (1)"},
        {".profile", ".profile (1)"},
        {"../../etc/passwd", "passwd"},
        {"", "download"},
        {"..", "download"},
        {"100%1.txt", "100%1 (1).txt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DownloadSaver::freeFileName(dir.path(), QString::fromUtf8(c.suggested)), QString::fromUtf8(c.expected))
            << c.suggested;
}

// The logo alone at first; when start-up keeps waiting, the host it waits for
// and Quit, which Return presses.
TEST(StartupSplashScreen, NamesTheHostItWaitsForAndOffersQuit)
{
    RecordingLauncher launcher;
    StartupSplash splash(QStringLiteral("Lumivane"), EngineWorld::get().context(&launcher).logoFile);
    splash.setWaitingFor(QStringLiteral("keys.example.org"));
    QSignalSpy quit(&splash, &StartupSplash::quitRequested);
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    EXPECT_EQ(splash.windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
    EXPECT_FALSE(splash.showsWaiting());
    QTest::keyClick(&splash, Qt::Key_Return);
    EXPECT_EQ(quit.count(), 0);

    ASSERT_TRUE(waitUntil([&] { return splash.showsWaiting(); }, 2 * StartupSplash::kWaitingAfterMs));
    const auto *waiting = splash.findChild<QLabel *>(QStringLiteral("startupWaiting"));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->text(), QStringLiteral("Waiting for keys.example.org\u2026"));
    EXPECT_TRUE(waiting->isVisible());
    // With LUMIVANE_SHOTS set to a folder, the picture of the user guide goes there.
    if (const QString folder = qEnvironmentVariable("LUMIVANE_SHOTS"); !folder.isEmpty()) {
        waitUntil([] { return false; }, 500);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(splash.winId()),
                                                     folder + QStringLiteral("/starting.png")});
    }
    QTest::keyClick(&splash, Qt::Key_Return);
    EXPECT_EQ(quit.count(), 1);
}

TEST(ScreenWithoutSessionKey, ShowsTheKeyFailureScreenInsteadOfThePage)
{
    RecordingLauncher launcher;
    const UrlSigner keyless;
    WindowContext context = EngineWorld::get().context(&launcher);
    context.page.signer = &keyless;
    SecureWebView screen(context, EngineWorld::get().startAddress());
    screen.resize(400, 300);
    screen.show();

    EXPECT_EQ(screen.webViewController(), nullptr);
    const QLabel *label = screen.findChild<QLabel *>(QStringLiteral("keyFailureReason"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Reason: Session key is not initialized."));
    EXPECT_TRUE(label->isVisible());
    // A back request before any control exists does nothing.
    QSignalSpy left(&screen, &SecureWebView::leaveRequested);
    QTest::keyClick(&screen, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(left.count(), 0);
}

// The fixture's wait for a page's first frame relies on this: the engine
// records a first paint when the frame is on screen, never for a view that is
// not shown.
TEST_F(ScreenTest, FirstPaintIsRecordedOnlyOnceTheFrameIsOnScreen)
{
    QWebEngineView view;
    view.resize(400, 300);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.setHtml(QStringLiteral("<p>painted</p>"));
    ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }));
    const auto painted = [&] {
        const auto answer = std::make_shared<QVariant>();
        view.page()->runJavaScript(QStringLiteral("performance.getEntriesByName('first-paint').length"),
                                   [answer](const QVariant &value) { *answer = value; });
        waitUntil([&] { return answer->isValid(); });
        return answer->toInt() > 0;
    };
    EXPECT_FALSE(painted());
    view.show();
    EXPECT_TRUE(waitUntil(painted));
}

} // namespace
