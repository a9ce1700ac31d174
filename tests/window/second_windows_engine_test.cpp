// Windows a service page opens for a new tab: each a window of its own beside
// the main one, which stays as it was (no reload); a named one is reused, the
// opener and close() work, Ctrl+W closes one, and at most eight are open.
#include "engine_fixture.h"

#include "browser/page_caption.h"
#include "browser/second_window.h"
#include "browser/secure_page.h"
#include "window/my_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include <memory>
#include <ostream>

using namespace lumivane;

namespace {

const QString kApp = QStringLiteral("app.localhost");

// Writes one page under /tabs/, replacing any earlier copy. Both texts go through a single arg()
// call, so a percent sign in the title cannot be taken for the body's place. ASSERT_TRUE returns
// only from this function; its caller carries on.
void writePage(const QString &name, const QString &title, const QString &body)
{
    QDir(EngineWorld::get().sitePath()).mkpath(QStringLiteral("tabs"));
    QFile file(EngineWorld::get().sitePath() + QStringLiteral("/tabs/") + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("<!doctype html><html><head><meta charset='utf-8'><title>%1</title>"
                              "<style>body{margin:0;font:16px sans-serif}a,button{display:block;margin:4px;width:200px;height:28px}"
                              "</style></head><body>%2</body></html>")
                   .arg(title, body)
                   .toUtf8());
}

// The service's requests for `path`, as "GET valid", "GET invalid: …".
QStringList requestsFor(const QString &path)
{
    QStringList found;
    // Matches host and exact path and ignores the query, so a signed address with a changing token
    // still counts. The journal's order is kept, which lets callers read the newest request with
    // last().
    for (const auto &entry : EngineWorld::get().service().journal()) {
        const QJsonObject e = entry.toObject();
        if (e.value(QStringLiteral("host")).toString() == kApp && e.value(QStringLiteral("path")).toString() == path)
            found << e.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + e.value(QStringLiteral("signature")).toString();
    }
    return found;
}

// Evaluates a script in the given page, here a second window's, and waits for its value. A timeout
// gives an invalid QVariant.
QVariant runIn(QWebEnginePage *page, const QString &script)
{
    struct Answer {
        QVariant value;
        bool done = false;
    };
    // Shared with the callback, which may still arrive after the wait has given up and this
    // function has returned.
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant &value) {
        answer->value = value;
        answer->done = true;
    });
    waitUntil([&] { return answer->done; }, 30000);
    return answer->value;
}

// Starts each test on the opener page with a value planted in its memory and its request and
// history counts noted, so that a test can show afterwards that the main window neither reloaded
// nor moved.
class SecondWindowTest : public ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        // The opener's controls cover the ways to ask for a window: a plain _blank link, an
        // unnamed window.open whose handle is kept in window.child, one with the fixed name
        // 'preview', and a numbered one. The counters put a new number in each address, so n=2 or
        // i=9 tells which click it came from. An incoming message shows up as the title.
        writePage(QStringLiteral("opener.html"), QStringLiteral("Editor"),
                  QStringLiteral("<textarea style='float:right;width:260px;height:120px;margin:8px'>Hello world\n\nHow the post "
                                 "looks to its readers, beside the editor.</textarea>"
                                 "<a id='blank' target='_blank' href='/tabs/child.html?via=blank'>new tab</a>"
                                 "<button id='tab' onclick=\"window.child=window.open('/tabs/child.html?via=open')\">open</button>"
                                 "<button id='named' onclick=\"window.open('/tabs/preview.html?n='+(++window.previews),'preview')\">"
                                 "preview</button>"
                                 "<button id='numbered' onclick=\"window.open('/tabs/child.html?i='+(++window.opened))\">next</button>"
                                 "<script>window.previews=0;window.opened=0;"
                                 "window.addEventListener('message',function(e){document.title='got '+e.data;});</script>"));
        // The title reports whether window.opener is set, and the message proves that the opener
        // can be reached; its title then reads 'got hello'. The link gives the history test a
        // second page.
        writePage(QStringLiteral("child.html"), QStringLiteral("child"),
                  QStringLiteral("<p>A page of its own</p><a id='next' href='/tabs/preview.html?n=0'>next</a><script>document.title='child '+(window.opener?'with opener':'alone');"
                                 "if(window.opener)window.opener.postMessage('hello','*');</script>"));
        writePage(QStringLiteral("preview.html"), QStringLiteral("Preview: Hello world"),
                  QStringLiteral("<div style='padding:0 16px'><h1>Hello world</h1><p>How the post looks to its readers, beside the editor.</p></div>"));
    }

    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the page is used.
        ScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        navigateByScript(QStringLiteral("/tabs/opener.html"));
        ASSERT_TRUE(waitForLoad(QStringLiteral("/tabs/opener.html")));
        ASSERT_TRUE(waitUntil([&] { return js(QStringLiteral("document.readyState === 'complete'")).toBool(); }));
        // Anything the page keeps in memory is lost if it loads again.
        js(QStringLiteral("window.draft='unsaved words';true"));
        // Baselines, taken once the page has loaded. The journal may already hold loads by earlier
        // tests, so only a change in the count means a reload.
        m_openerLoads = requestsFor(QStringLiteral("/tabs/opener.html")).size();
        m_history = page()->history()->count();
    }

    QList<SecondWindow *> windows() const { return SecondWindow::windowsOf(page()); }
    // The window showing `path` (and, when given, `query`), once loaded.
    SecondWindow *windowShowing(const QString &path, const QString &query = QString())
    {
        // Looks again until a visible, loaded window matches, and returns null when none does in
        // time. The query is compared by its start because signing adds the token after it, as in
        // i=8&token=…; for the same reason i=1 would also match i=10. With several matches the
        // last in the list wins.
        SecondWindow *found = nullptr;
        waitUntil([&] {
            for (SecondWindow *window : windows()) {
                const QUrl url = window->page()->url();
                if (window->isVisible() && url.path() == path && (query.isEmpty() || url.query().startsWith(query))
                    && !window->page()->isLoading())
                    found = window;
            }
            return found != nullptr;
        });
        return found;
    }
    // One more window, opened by a click on `selector`.
    bool openOneMore(const QString &selector)
    {
        // Counts windows rather than looking for an address, so it also works when the new one
        // shows the same page as others. Exactly one more is required.
        const qsizetype before = windows().size();
        return clickUntil(selector, [&] { return windows().size() == before + 1; });
    }
    // The main window's page is still the one the test opened, never loaded again.
    void expectOpenerUntouched()
    {
        // Four separate signs: the address, the planted value, which a reload would wipe and so
        // read as empty, the requests the service saw, and the length of the history. EXPECT
        // reports all that differ.
        EXPECT_EQ(path(), QStringLiteral("/tabs/opener.html"));
        EXPECT_EQ(js(QStringLiteral("window.draft")).toString(), QStringLiteral("unsaved words"));
        EXPECT_EQ(requestsFor(QStringLiteral("/tabs/opener.html")).size(), m_openerLoads);
        EXPECT_EQ(page()->history()->count(), m_history);
    }
    QString caption(const QString &title) const
    {
        return windowCaption(title, EngineWorld::get().context(nullptr).page.appName);
    }

    // The user guide's picture: the two windows side by side on a plain desktop,
    // each under a title bar drawn with its caption (the test display has no
    // window manager to draw one).
    void saveScreenshot(SecondWindow *window, const QString &file)
    {
        // Apart on the screen, since each is grabbed from it.
        m_app->setGeometry(0, 0, 520, 300);
        window->setGeometry(560, 0, 520, 300);
        // The condition never holds, so this runs the event loop for the full half second and lets
        // both windows paint at their new size.
        waitUntil([] { return false; }, 500);
        constexpr int kMargin = 16, kBar = 26;
        const QList<QWidget *> shown{m_app.get(), window};
        // 1088 by 398: two windows of 520 and three margins of 16 across; the second window sits
        // 40 lower, so it ends at 56 + 26 + 300 = 382, one margin above the bottom edge.
        QImage canvas(kMargin + 2 * (520 + kMargin), 2 * kMargin + kBar + 300 + 40, QImage::Format_RGB32);
        canvas.fill(QColor(0x5a, 0x6a, 0x7a));
        QPainter painter(&canvas);
        for (int i = 0; i < shown.size(); ++i) {
            const QPoint at(kMargin + i * (520 + kMargin), kMargin + i * 40);
            const QRect bar(at, QSize(520, kBar));
            painter.fillRect(bar, i == 1 ? QColor(0x2b, 0x57, 0x97) : QColor(0x8a, 0x94, 0x9e));
            painter.setPen(Qt::white);
            painter.drawText(bar.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, shown[i]->windowTitle());
            painter.drawPixmap(at + QPoint(0, kBar), shown[i]->screen()->grabWindow(shown[i]->winId()));
        }
        painter.end();
        canvas.save(file);
    }

    qsizetype m_openerLoads = 0;
    int m_history = 0;
};

// One control of the opener page, the path its window must reach and the title it must end with.
struct NewTabCase {
    const char *name;
    const char *selector;
    QString lands;
    QString title; // the page's title, which tells whether it sees its opener
};

void PrintTo(const NewTabCase &c, std::ostream *os)
{
    *os << c.name;
}

class NewTabs : public SecondWindowTest, public testing::WithParamInterface<NewTabCase> {};

TEST_P(NewTabs, OpenBesideTheWindowWhichStaysAsItWas)
{
    const NewTabCase &c = GetParam();
    ASSERT_TRUE(openOneMore(QString::fromLatin1(c.selector)));
    SecondWindow *window = windowShowing(c.lands);
    ASSERT_NE(window, nullptr);
    // The page's script replaces its title, and that can reach the window after loading has ended.
    ASSERT_TRUE(waitUntil([&] { return window->page()->title() == c.title; })) << window->page()->title().toStdString();
    EXPECT_EQ(window->windowTitle(), caption(c.title));
    EXPECT_TRUE(QUrlQuery(window->page()->url()).hasQueryItem(QStringLiteral("token")));
    // The service's own verdict on the request, where the line above only shows that a token is in
    // the address.
    EXPECT_EQ(requestsFor(c.lands).last(), QStringLiteral("GET valid"));
    EXPECT_EQ(window->page()->history()->count(), 1) << "a history of its own";
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose)) << "only the main window keeps the application running";
    expectOpenerUntouched();
    EXPECT_TRUE(m_launcher.launched.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NewTabs,
    testing::Values(
        // Links to a new tab have no opener, as in browsers.
        NewTabCase{"BlankLink", "#blank", QStringLiteral("/tabs/child.html"), QStringLiteral("child alone")},
        NewTabCase{"OpenWithoutFeatures", "#tab", QStringLiteral("/tabs/child.html"), QStringLiteral("child with opener")},
        NewTabCase{"NamedTarget", "#named", QStringLiteral("/tabs/preview.html"), QStringLiteral("Preview: Hello world")}),
    [](const testing::TestParamInfo<NewTabCase> &info) { return std::string(info.param.name); });

TEST_F(SecondWindowTest, ANamedWindowIsReusedWithItsOwnHistory)
{
    ASSERT_TRUE(openOneMore(QStringLiteral("#named")));
    // QPointer turns null when the window is destroyed, so a preview that was closed and replaced
    // does not pass as reused.
    QPointer<SecondWindow> preview = windowShowing(QStringLiteral("/tabs/preview.html"), QStringLiteral("n=1"));
    ASSERT_TRUE(preview);

    if (const QString folder = qEnvironmentVariable("LUMIVANE_SCREENSHOT_DIR"); !folder.isEmpty())
        saveScreenshot(preview, folder + QStringLiteral("/second-window.png"));

    // Back in the editor, the user asks for the preview again.
    m_app->activateWindow();
    // The preview has to lose the focus first, or the check that it comes to the front would hold
    // without anything having happened.
    ASSERT_TRUE(waitUntil([&] { return m_app->isActiveWindow(); }));
    const qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#named"),
                           [&] { return preview && preview->page()->url().query().startsWith(QLatin1String("n=2")); }));
    ASSERT_NE(windowShowing(QStringLiteral("/tabs/preview.html"), QStringLiteral("n=2")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return preview->isActiveWindow(); })) << "it comes to the front";
    EXPECT_EQ(windows().size(), 1) << "the same window, as in a browser";
    EXPECT_EQ(requestsFor(QStringLiteral("/tabs/preview.html")).last(), QStringLiteral("GET valid"));
    EXPECT_TRUE(linesSince(from).filter(QStringLiteral("Refused")).isEmpty()) << linesSince(from).join(QLatin1Char('\n')).toStdString();
    // n=1 and then n=2: reuse adds an entry to the preview's history and none to the opener's.
    EXPECT_EQ(preview->page()->history()->count(), 2) << "its own history";
    expectOpenerUntouched();
}

struct CloseCase {
    const char *name;
    bool byOpener; // the opener's script closes it, or its own
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScriptClose : public SecondWindowTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(ScriptClose, TheWindowKnowsItsOpenerAndScriptsCloseIt)
{
    ASSERT_TRUE(openOneMore(QStringLiteral("#tab")));
    QPointer<SecondWindow> window = windowShowing(QStringLiteral("/tabs/child.html"));
    ASSERT_TRUE(window);
    // The new page reached its opener through window.opener.
    ASSERT_TRUE(waitUntil([&] { return js(QStringLiteral("document.title")).toString() == QLatin1String("got hello"); }));
    EXPECT_FALSE(js(QStringLiteral("window.child.closed")).toBool());
    if (GetParam().byOpener)
        js(QStringLiteral("window.child.close();true"));
    else
        runIn(window->page(), QStringLiteral("window.close();true"));
    // Closing must destroy the window, not only hide it; the opener's handle and the list of
    // windows have to follow.
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("window.child.closed")).toBool(); }));
    EXPECT_TRUE(windows().isEmpty());
    EXPECT_EQ(path(), QStringLiteral("/tabs/opener.html"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptClose, testing::Values(CloseCase{"ByItsOpener", true}, CloseCase{"ByItself", false}),
                         [](const testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.name); });

TEST_F(SecondWindowTest, AtMostEightAreOpenAndCtrlWClosesOne)
{
    // Opens i=1 to i=8. The later steps spell out 8, 9 and 10 and the log line says 8 windows, so
    // a change of kLimit needs changes there too.
    for (qsizetype i = 1; i <= SecondWindow::kLimit; ++i)
        ASSERT_TRUE(openOneMore(QStringLiteral("#numbered"))) << "window " << i;
    ASSERT_NE(windowShowing(QStringLiteral("/tabs/child.html"), QStringLiteral("i=%1").arg(SecondWindow::kLimit)), nullptr);

    // Ctrl+W in one of them closes just that one.
    QPointer<SecondWindow> last = windowShowing(QStringLiteral("/tabs/child.html"), QStringLiteral("i=8"));
    last->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return last->isActiveWindow(); }));
    // Key events go to the view's focus proxy, the child widget through which the web engine takes
    // its input.
    QTest::keyClick(last->findChild<QWebEngineView *>()->focusProxy(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return last.isNull(); }));
    // Eight less one. The next click fills the place again with i=9, and the one after it, i=10,
    // finds no room.
    EXPECT_EQ(windows().size(), SecondWindow::kLimit - 1);
    ASSERT_TRUE(m_app->isVisible());

    // Room for one more; the next after it opens in the window that asked, with a line.
    ASSERT_TRUE(openOneMore(QStringLiteral("#numbered")));
    ASSERT_NE(windowShowing(QStringLiteral("/tabs/child.html"), QStringLiteral("i=9")), nullptr);
    const qsizetype from = lineCount();
    // Success is the main window's own path changing. The opener page is gone after this, so
    // expectOpenerUntouched has no place here.
    ASSERT_TRUE(clickUntil(QStringLiteral("#numbered"), [&] { return path() == QLatin1String("/tabs/child.html"); }));
    ASSERT_TRUE(waitUntil([&] { return page()->url().query().startsWith(QLatin1String("i=10")) && !page()->isLoading(); }));
    EXPECT_FALSE(waitForLine(QStringLiteral("Showing a new window's page in this window, 8 windows are open already: "), from).isEmpty());
    EXPECT_EQ(windows().size(), SecondWindow::kLimit);
    EXPECT_EQ(requestsFor(QStringLiteral("/tabs/child.html")).last(), QStringLiteral("GET valid"));
}

TEST_F(SecondWindowTest, ItsKeysAndMouseButtonsWalkItsOwnHistory)
{
    ASSERT_TRUE(openOneMore(QStringLiteral("#tab")));
    QPointer<SecondWindow> window = windowShowing(QStringLiteral("/tabs/child.html"));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    QWidget *input = window->findChild<QWebEngineView *>()->focusProxy();
    // Asks the page for a point 8 pixels inside the link's left edge and halfway down it. No
    // answer gives an empty list, which the size check stops before box is read.
    const QVariantList box = runIn(window->page(), QStringLiteral("(function(){var r=document.getElementById('next')"
                                                                  ".getBoundingClientRect();return [r.left+8,r.top+r.height/2];})()"))
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    const QPoint link(int(box[0].toDouble()), int(box[1].toDouble()));
    // A click can be dropped before the page's first frames are on screen.
    bool followed = false;
    // Up to three clicks of three seconds each, ending as soon as the address changes, so no
    // further click lands on the page that follows.
    for (int attempt = 0; attempt < 3 && !followed; ++attempt) {
        QTest::mouseClick(input, Qt::LeftButton, {}, link);
        followed = waitUntil([&] { return window->page()->url().path() == QLatin1String("/tabs/preview.html"); }, 3000);
    }
    ASSERT_TRUE(followed);
    ASSERT_NE(windowShowing(QStringLiteral("/tabs/preview.html")), nullptr);

    // The history is child (0), preview (1). Alt+Left goes to 0, Forward to 1, Back to 0 again;
    // each windowShowing waits for the page to finish before the next input. The buttons reuse the
    // link's point just to be inside the page.
    QTest::keyClick(input, Qt::Key_Left, Qt::AltModifier);
    EXPECT_NE(windowShowing(QStringLiteral("/tabs/child.html")), nullptr) << "Alt+Left";
    QTest::mouseClick(input, Qt::ForwardButton, {}, link);
    EXPECT_NE(windowShowing(QStringLiteral("/tabs/preview.html")), nullptr) << "the mouse's Forward button";
    QTest::mouseClick(input, Qt::BackButton, {}, link);
    EXPECT_NE(windowShowing(QStringLiteral("/tabs/child.html")), nullptr) << "the mouse's Back button";
    // At its first page Back does nothing: the window stays.
    QTest::keyClick(input, Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->page()->history()->currentItemIndex(), 0);
    expectOpenerUntouched();
}

TEST_F(SecondWindowTest, TheyCloseWithTheMainWindow)
{
    ASSERT_TRUE(openOneMore(QStringLiteral("#tab")));
    QPointer<SecondWindow> window = windowShowing(QStringLiteral("/tabs/child.html"));
    ASSERT_TRUE(window);
    // Closing a second window leaves the main one as it was.
    ASSERT_TRUE(openOneMore(QStringLiteral("#named")));
    QPointer<SecondWindow> other = windowShowing(QStringLiteral("/tabs/preview.html"));
    ASSERT_TRUE(other);
    // Closes one of two, so that the survival of the other shows a single close does not spread;
    // the Ctrl+Q below must then take both the main window and the one left.
    other->close();
    ASSERT_TRUE(waitUntil([&] { return other.isNull(); }));
    EXPECT_TRUE(window);
    expectOpenerUntouched();
    // Ctrl+Q there closes the main window, and every window it opened goes with it.
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    QTest::keyClick(window->findChild<QWebEngineView *>()->focusProxy(), Qt::Key_Q, Qt::ControlModifier);
    // The main window is only hidden, as the fixture still owns it, while the second window must
    // be destroyed.
    EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

} // namespace
