// Web applications in the window: forms keep their method and body, history
// and reloads renew old signatures, pop-ups keep their opener, routers keep
// their clicks, and a page with a draft is asked once before it is left.
#include "engine_fixture.h"
#include "row_name.h"

#include "window/my_app.h"
#include "browser/popup_window.h"
#include "browser/second_window.h"
#include "browser/secure_page.h"
#include "window/secure_web_view.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <memory>
#include <ostream>
#include <vector>

using namespace lumivane;

namespace {

const QString kApp = QStringLiteral("app.localhost");

// The journal's entries for one path of the service, newest last.
QList<QJsonObject> requestsFor(const QString &path)
{
    QList<QJsonObject> found;
    for (const auto &entry : EngineWorld::get().service().journal()) {
        const QJsonObject e = entry.toObject();
        if (e.value(QStringLiteral("host")).toString() == kApp && e.value(QStringLiteral("path")).toString() == path)
            found << e;
    }
    return found;
}

// Sorted: the service lists fields by name.
QStringList formOf(const QJsonObject &entry)
{
    QStringList fields;
    for (const auto &item : entry.value(QStringLiteral("form")).toArray()) {
        const QJsonObject f = item.toObject();
        QString field = f.value(QStringLiteral("name")).toString() + QLatin1Char('=') + f.value(QStringLiteral("value")).toString();
        if (f.contains(QStringLiteral("filename")))
            field += QStringLiteral(" (") + f.value(QStringLiteral("filename")).toString() + QLatin1Char(')');
        fields << field;
    }
    fields.sort();
    return fields;
}

qint64 timestampOf(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("timestamp")).toLongLong();
}

PopupWindow *openPopup()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *popup = qobject_cast<PopupWindow *>(w); popup && popup->isVisible())
            return popup;
    }
    return nullptr;
}

class WebAppTest : public ScreenTest {
protected:
    // The window beside this one that shows `path`, loaded; null when none does in time.
    SecondWindow *windowShowing(const QString &path)
    {
        SecondWindow *found = nullptr;
        waitUntil([&] {
            for (SecondWindow *window : SecondWindow::windowsOf(page())) {
                if (window->isVisible() && window->page()->url().path() == path && !window->page()->isLoading())
                    found = window;
            }
            return found != nullptr;
        });
        return found;
    }
    bool closeAll()
    {
        for (SecondWindow *window : SecondWindow::windowsOf(page()))
            window->close();
        return waitUntil([&] { return SecondWindow::windowsOf(page()).isEmpty(); });
    }
    // The main window shows `path`, signed, and has finished loading it.
    // Only a load reported from line `from` on counts: a history move shows an
    // address that an earlier load of the same entry already reported. The
    // document must be the new one too: a navigation cancelled for its signed
    // load is reported under the signed address while the old document still
    // shows, and a script run then would race the signed load.
    bool waitForSignedLoad(const QString &path, qsizetype from = 0)
    {
        return waitUntil([&] {
            const QUrl shown = page()->url();
            return shown.path() == path && QUrlQuery(shown).hasQueryItem(QStringLiteral("token"))
                && linesSince(from).contains(QStringLiteral("Page finished loading: ") + shown.toString(QUrl::FullyEncoded))
                && js(QStringLiteral("location.pathname")).toString() == path;
        });
    }
    bool open(const QString &path)
    {
        // Only a load reported after this navigation counts: the same page
        // opened earlier in the test must not end the wait on an old document.
        const qsizetype from = navigateByScript(path);
        return waitUntil([&] {
            const QUrl shown = page()->url();
            return shown.path() == path && QUrlQuery(shown).hasQueryItem(QStringLiteral("token"))
                && linesSince(from).contains(QStringLiteral("Page finished loading: ") + shown.toString(QUrl::FullyEncoded));
        }) && waitUntil([&] { return js(QStringLiteral("document.readyState === 'complete'")).toBool(); });
    }
};

TEST_F(WebAppTest, PostedFormArrivesWholeAndSigned)
{
    ASSERT_TRUE(open(QStringLiteral("/form.html")));
    const qsizetype from = lineCount();
    const qsizetype earlier = requestsFor(QStringLiteral("/save")).size();
    ASSERT_TRUE(clickUntil(QStringLiteral("#send"), [&] { return requestsFor(QStringLiteral("/save")).size() > earlier; }));
    ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/save"); }));
    const QList<QJsonObject> posts = requestsFor(QStringLiteral("/save")).mid(earlier);
    ASSERT_EQ(posts.size(), 1) << "the body is sent once";
    EXPECT_EQ(posts[0].value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(posts[0].value(QStringLiteral("signature")).toString(), QStringLiteral("valid"));
    EXPECT_EQ(formOf(posts[0]), (QStringList{QStringLiteral("body=line one\r\nline two"), QStringLiteral("title=Hello & welcome")}));
    // The form's own query stays, the signature goes at the end.
    const QUrlQuery query(page()->url());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("draft")), QStringLiteral("1"));
    EXPECT_TRUE(query.hasQueryItem(QStringLiteral("token")));
    EXPECT_FALSE(waitForLine(QStringLiteral("Redirecting to secure URL: "), from).isEmpty());
}

TEST_F(WebAppTest, MultipartUploadArrivesWholeAndSigned)
{
    ASSERT_TRUE(open(QStringLiteral("/form.html")));
    const qsizetype earlier = requestsFor(QStringLiteral("/upload")).size();
    js(QStringLiteral("attach(); document.getElementById('upload').requestSubmit(); true"));
    ASSERT_TRUE(waitUntil([&] { return requestsFor(QStringLiteral("/upload")).size() > earlier; }));
    waitUntil([&] { return path() == QLatin1String("/upload"); });
    const QList<QJsonObject> posts = requestsFor(QStringLiteral("/upload")).mid(earlier);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value(QStringLiteral("signature")).toString(), QStringLiteral("valid"));
    EXPECT_EQ(formOf(posts[0]), (QStringList{QStringLiteral("caption=a file"), QStringLiteral("file=hello from a file\n (note.txt)")}));
}

TEST_F(WebAppTest, HistoryAndReloadRenewOldSignaturesWithoutNewEntries)
{
    ASSERT_TRUE(open(QStringLiteral("/no-store/a.html")));
    ASSERT_TRUE(clickLink(QStringLiteral("#next")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/no-store/b.html")));
    const int entries = page()->history()->count();
    const qsizetype before = requestsFor(QStringLiteral("/no-store/a.html")).size();

    // Longer than a signature may live: Back asks for a freshly signed page, once.
    EngineWorld::get().advanceClock(61000);
    QTest::keyClick(view()->focusProxy(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/no-store/a.html"); }));
    ASSERT_TRUE(waitUntil([&] { return requestsFor(QStringLiteral("/no-store/a.html")).size() == before + 1; }));
    EXPECT_EQ(requestsFor(QStringLiteral("/no-store/a.html")).last().value(QStringLiteral("signature")).toString(),
              QStringLiteral("valid"));
    EXPECT_GE(timestampOf(page()->url()), QDateTime::currentMSecsSinceEpoch() + 55000);
    EXPECT_EQ(page()->history()->count(), entries);

    // F5 after another pause: the same page, signed afresh.
    EngineWorld::get().advanceClock(61000);
    const qint64 shown = timestampOf(page()->url());
    QTest::keyClick(view()->focusProxy(), Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return timestampOf(page()->url()) > shown + 60000; }));
    EXPECT_EQ(requestsFor(QStringLiteral("/no-store/a.html")).last().value(QStringLiteral("signature")).toString(),
              QStringLiteral("valid"));

    // Forward still walks the same history.
    QTest::keyClick(view()->focusProxy(), Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/no-store/b.html"); }));
    EXPECT_EQ(requestsFor(QStringLiteral("/no-store/b.html")).last().value(QStringLiteral("signature")).toString(),
              QStringLiteral("valid"));
    EXPECT_EQ(page()->history()->count(), entries);
    EXPECT_FALSE(page()->history()->canGoForward());
}

TEST_F(WebAppTest, RedirectsAreSignedForWhoeverStartedTheChain)
{
    const auto lastSignature = [](const QString &path) {
        const QList<QJsonObject> sent = requestsFor(path);
        return sent.isEmpty() ? QString() : sent.last().value(QStringLiteral("signature")).toString();
    };
    // The application's own load, sent on by the service; then a service page's own navigation likewise.
    page()->load(QUrl(EngineWorld::get().url(kApp, QStringLiteral("/moved/app.localhost/no-store/b.html"))));
    EXPECT_TRUE(waitUntil([&] { return lastSignature(QStringLiteral("/no-store/b.html")) == QLatin1String("valid"); }));
    ASSERT_TRUE(waitForSignedLoad(QStringLiteral("/no-store/b.html")));
    navigateByScript(QStringLiteral("/moved/app.localhost/inner.html"));
    EXPECT_TRUE(waitUntil([&] { return lastSignature(QStringLiteral("/inner.html")) == QLatin1String("valid"); }));
    ASSERT_TRUE(waitForSignedLoad(QStringLiteral("/inner.html")));
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("document.title")).toString() == QLatin1String("inner.html"); }));
}

// What the engine reports as a request's initiator, which decides who is signed.
TEST_F(WebAppTest, EngineNamesTheInitiatorOfEachPageRequest)
{
    // Runs before the page's own interceptor and changes nothing, so the page works as ever.
    struct Recorder : QWebEngineUrlRequestInterceptor {
        void interceptRequest(QWebEngineUrlRequestInfo &info) override
        {
            const auto type = info.resourceType();
            if ((type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame || type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
                && info.requestUrl().host() == kApp)
                seen << info.requestUrl().path() + QLatin1Char(' ') + info.initiator().toString();
        }
        QStringList seen;
    } recorder;
    QWebEngineProfile *profile = page()->profile();
    profile->setUrlRequestInterceptor(&recorder);
    const QString origin = EngineWorld::get().url(kApp, QStringLiteral("/"));
    // Taken before the action: the engine may ask the interceptor while the action still runs.
    const auto sawNext = [&](const QString &path) {
        const qsizetype before = recorder.seen.size();
        return [&recorder, before, path] {
            for (qsizetype i = before; i < recorder.seen.size(); ++i) {
                if (recorder.seen.at(i).startsWith(path + QLatin1Char(' ')))
                    return true;
            }
            return false;
        };
    };

    auto loaded = sawNext(QStringLiteral("/no-store/a.html"));
    page()->load(QUrl(EngineWorld::get().url(kApp, QStringLiteral("/no-store/a.html"))));
    EXPECT_TRUE(waitUntil(loaded));
    ASSERT_TRUE(waitForSignedLoad(QStringLiteral("/no-store/a.html")));
    const QString typed = recorder.seen.first();
    ASSERT_TRUE(clickLink(QStringLiteral("#next")));
    ASSERT_TRUE(waitForSignedLoad(QStringLiteral("/no-store/b.html")));
    qsizetype from = lineCount();
    page()->triggerAction(QWebEnginePage::Back);
    ASSERT_TRUE(waitForSignedLoad(QStringLiteral("/no-store/a.html"), from));
    from = lineCount();
    auto reloaded = sawNext(QStringLiteral("/no-store/a.html"));
    page()->triggerAction(QWebEnginePage::Reload);
    EXPECT_TRUE(waitUntil(reloaded));
    EXPECT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.readyState === 'complete' && document.getElementById('next') !== null")).toBool();
    }));
    // A frame the service page adds, which its server sends on: the engine's own redirect.
    auto framed = sawNext(QStringLiteral("/inner.html"));
    js(QStringLiteral("var f=document.createElement('iframe');f.src='/moved/app.localhost/inner.html';document.body.append(f);true"));
    EXPECT_TRUE(waitUntil(framed));
    profile->setUrlRequestInterceptor(nullptr);

    const QStringList seen = recorder.seen.filter(QRegularExpression(QStringLiteral("^/(no-store|moved|inner)")));
    EXPECT_EQ(typed, QStringLiteral("/no-store/a.html ")) << "the application's load has none";
    EXPECT_TRUE(seen.contains(QStringLiteral("/no-store/b.html ") + origin)) << seen.join(QLatin1String(", ")).toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("/moved/app.localhost/inner.html ") + origin));
    EXPECT_TRUE(seen.contains(QStringLiteral("/inner.html ") + origin)) << "a redirect keeps the first initiator";
    EXPECT_EQ(seen.filter(QRegularExpression(QStringLiteral("^/no-store/a.html $"))).size(), 4)
        << "the application's load, its history move and reload (entries it made) have none";
}

TEST_F(WebAppTest, SignInPopupKeepsItsOpenerAndCloses)
{
    ASSERT_TRUE(open(QStringLiteral("/opener.html")));
    ASSERT_TRUE(clickUntil(QStringLiteral("#signin"), [] { return openPopup() != nullptr; }));
    PopupWindow *popup = openPopup();
    EXPECT_EQ(popup->parentWidget(), m_app.get());
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("document.title")).toString() == QLatin1String("got signed-in"); }));
    EXPECT_TRUE(waitUntil([] { return openPopup() == nullptr; })) << "window.close() closes the pop-up";
    EXPECT_TRUE(m_launcher.launched.isEmpty());
}

TEST_F(WebAppTest, NewWindowsLoadWhereTheRulesSay)
{
    ASSERT_TRUE(open(QStringLiteral("/opener.html")));
    // A pop-up of a service page: its own window, signed like any page.
    ASSERT_TRUE(clickUntil(QStringLiteral("#popup-service"), [] { return openPopup() != nullptr; }));
    PopupWindow *popup = openPopup();
    EXPECT_TRUE(waitUntil([&] {
        return popup->page()->url().path() == QLatin1String("/inner.html")
            && QUrlQuery(popup->page()->url()).hasQueryItem(QStringLiteral("token"));
    })) << popup->page()->url().toString().toStdString();
    EXPECT_EQ(requestsFor(QStringLiteral("/inner.html")).last().value(QStringLiteral("signature")).toString(),
              QStringLiteral("valid"));
    popup->close();
    ASSERT_TRUE(waitUntil([] { return openPopup() == nullptr; }));

    // Without window features a window beside this one shows it: signed, or a logout unsigned.
    const auto opensBeside = [&] { return !SecondWindow::windowsOf(page()).isEmpty(); };
    ASSERT_TRUE(clickUntil(QStringLiteral("#tab-service"), opensBeside));
    SecondWindow *tab = windowShowing(QStringLiteral("/inner.html"));
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(QUrlQuery(tab->page()->url()).hasQueryItem(QStringLiteral("token")));
    EXPECT_EQ(requestsFor(QStringLiteral("/inner.html")).last().value(QStringLiteral("signature")).toString(),
              QStringLiteral("valid"));
    EXPECT_EQ(path(), QStringLiteral("/opener.html"));
    ASSERT_TRUE(closeAll());

    qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#tab-logout"), opensBeside));
    EXPECT_FALSE(waitForLine(QStringLiteral("Allowing logout action"), from).isEmpty());
    tab = windowShowing(QStringLiteral("/inner.html"));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(QUrlQuery(tab->page()->url()).queryItemValue(QStringLiteral("action")), QStringLiteral("logout"));
    EXPECT_FALSE(linesSince(from).filter(QRegularExpression(QStringLiteral("^Page finished loading: .*action=logout"))).isEmpty());
    ASSERT_TRUE(closeAll());

    // A target=_blank link the page added after the link script ran.
    js(QStringLiteral("var a=document.createElement('a');a.id='late';a.target='_blank';a.href='/no-store/b.html';"
                      "a.textContent='late';a.style.display='block';document.body.prepend(a);true"));
    ASSERT_TRUE(clickUntil(QStringLiteral("#late"), opensBeside));
    tab = windowShowing(QStringLiteral("/no-store/b.html"));
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(QUrlQuery(tab->page()->url()).hasQueryItem(QStringLiteral("token")));
    EXPECT_EQ(path(), QStringLiteral("/opener.html"));
    EXPECT_EQ(openPopup(), nullptr);
}

TEST_F(WebAppTest, PagesReadTheirLinksTargetsAndTheirClicksStillNavigate)
{
    for (const QString &id : {QStringLiteral("tab-a"), QStringLiteral("tab-late")}) {
        ASSERT_TRUE(open(QStringLiteral("/links.html")));
        // One the page adds after it has loaded.
        js(QStringLiteral("var a=document.createElement('a');a.className='tab';a.id='tab-late';a.href='/inner.html';"
                          "a.textContent='late';document.body.append(a);true"));
        EXPECT_EQ(js(QStringLiteral("document.getElementById('%1').getAttribute('href')").arg(id)).toString(),
                  QStringLiteral("/inner.html"));
        ASSERT_TRUE(clickUntil(QLatin1Char('#') + id, [&] { return path() == QLatin1String("/inner.html"); }));
        ASSERT_TRUE(waitForSignedLoad(QStringLiteral("/inner.html")));
        EXPECT_EQ(QUrlQuery(page()->url()).queryItemValue(QStringLiteral("via")), id);
    }
}

struct WindowCase {
    const char *name;
    const char *button;
    QString lands; // path
    bool beside;   // in a window of its own (an address known at once), or here (an empty window filled in later)
};

void PrintTo(const WindowCase &c, std::ostream *out)
{
    *out << c.button;
}

class WindowsWithoutFeatures : public WebAppTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(WindowsWithoutFeatures, ShowInTheWindowAsTheOpenerWentThere)
{
    const WindowCase &c = GetParam();
    const QString windows = QStringLiteral("/windows.html");
    const QString referer = EngineWorld::get().url(kApp, windows);
    ASSERT_TRUE(open(windows));
    const qsizetype from = lineCount();
    const int before = int(requestsFor(c.lands).size());
    QWebEnginePage *shows = page();
    if (c.beside) {
        ASSERT_TRUE(clickUntil(QString::fromLatin1(c.button), [&] { return !SecondWindow::windowsOf(page()).isEmpty(); }));
        SecondWindow *tab = windowShowing(c.lands);
        ASSERT_NE(tab, nullptr);
        shows = tab->page();
        EXPECT_EQ(path(), windows) << "the opener stays";
        EXPECT_EQ(shows->history()->count(), 1) << "a history of its own";
    } else {
        ASSERT_TRUE(clickUntil(QString::fromLatin1(c.button), [&] { return path() == c.lands; }));
        ASSERT_TRUE(waitForSignedLoad(c.lands));
        EXPECT_EQ(page()->history()->backItem().url().path(), windows) << "Back returns to the opener";
    }
    const QJsonObject sent = requestsFor(c.lands).last();
    EXPECT_EQ(int(requestsFor(c.lands).size()), before + 1) << "one request, from the window";
    EXPECT_EQ(sent.value(QStringLiteral("signature")).toString(), QStringLiteral("valid"));
    EXPECT_TRUE(sent.value(QStringLiteral("referer")).toString().startsWith(referer))
        << sent.value(QStringLiteral("referer")).toString().toStdString();
    EXPECT_NE(shows->title(), QStringLiteral("Forbidden"));
    EXPECT_FALSE(linesSince(from).join(QLatin1Char('\n')).contains(QStringLiteral("about:blank#blocked")));
    EXPECT_EQ(openPopup(), nullptr);
    ASSERT_TRUE(closeAll());
    EXPECT_TRUE(m_launcher.launched.isEmpty());
}

std::vector<WindowCase> windowCases()
{
    return {
        {"empty then set", "#empty-then-set", QStringLiteral("/no-store/b.html"), false},
        {"empty after a fetch", "#empty-after-fetch", QStringLiteral("/no-store/a.html"), false},
        {"written then set", "#write-then-set", QStringLiteral("/inner.html"), false},
        {"blank target on the service", "#blank-service", QStringLiteral("/no-store/b.html"), true},
        // The server refuses requests that do not come from one of its pages.
        {"needs the referer", "#needs-referer", QStringLiteral("/from-page/doc.html"), true},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, WindowsWithoutFeatures, testing::ValuesIn(windowCases()), RowName());

TEST_F(WebAppTest, AWindowThatIsADownloadKeepsThePageAndAnEmptyWindowLeavesNoTrace)
{
    ASSERT_TRUE(open(QStringLiteral("/windows.html")));
    const QString shown = page()->url().toString();
    const qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#attachment"),
                           [&] { return !linesSince(from).filter(QStringLiteral("Downloaded ")).isEmpty(); }))
        << linesSince(from).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page()->url().toString(), shown);
    EXPECT_TRUE(waitUntil([&] { return SecondWindow::windowsOf(page()).isEmpty(); })) << "no window is left for it";
    const int ticks = js(QStringLiteral("window.ticks")).toInt();
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("window.ticks")).toInt() > ticks + 2; })) << "the page still runs";

    // An empty window the script closes again: the script sees it closed, nothing else happens.
    ASSERT_TRUE(clickUntil(QStringLiteral("#empty-closed"),
                           [&] { return js(QStringLiteral("document.title")).toString() == QLatin1String("closed true"); }));
    EXPECT_EQ(page()->url().toString(), shown);
    EXPECT_EQ(openPopup(), nullptr);
    EXPECT_TRUE(linesSince(from).filter(QStringLiteral("about:blank")).isEmpty());
}

TEST_F(WebAppTest, PopupWithoutTitleNeverShowsItsAddress)
{
    ASSERT_TRUE(open(QStringLiteral("/windows.html")));
    ASSERT_TRUE(clickUntil(QStringLiteral("#popup-untitled"), [] { return openPopup() != nullptr; }));
    PopupWindow *popup = openPopup();
    ASSERT_TRUE(waitUntil([&] { return popup->page()->url().path() == QLatin1String("/untitled.html"); }));
    ASSERT_TRUE(waitUntil([&] { return !popup->page()->title().isEmpty(); }));
    EXPECT_EQ(popup->windowTitle(), EngineWorld::get().context(&m_launcher).page.appName)
        << popup->windowTitle().toStdString() << " / page title " << popup->page()->title().toStdString();
}

TEST_F(WebAppTest, RouterLinksStayInThePageAndLinksWorkFromTheKeyboard)
{
    ASSERT_TRUE(open(QStringLiteral("/router.html")));
    const qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#route"), [&] { return js(QStringLiteral("document.title")).toString() == QLatin1String("routed"); }));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(linesSince(from).join(QLatin1Char('\n')).contains(QStringLiteral("/inner.html"))) << "no navigation";
    EXPECT_EQ(path(), QStringLiteral("/router.html"));

    // Links are links for the keyboard.
    js(QStringLiteral("document.querySelector('#plain').focus(); true"));
    QTest::keyClick(view()->focusProxy(), Qt::Key_Return);
    EXPECT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
}

TEST_F(WebAppTest, LeavingADraftAsksOnceAndDialogsNameTheOriginOnly)
{
    ASSERT_TRUE(open(QStringLiteral("/draft.html")));
    const QString origin = QUrl(EngineWorld::get().startAddress()).adjusted(QUrl::RemovePath).toString();
    // The engine asks about leaving only after the user has done something in the page.
    answerDialogs(QStringLiteral("OK"));
    ASSERT_TRUE(clickUntil(QStringLiteral("#alert"), [&] { return !m_dialogTitles.isEmpty(); }));
    EXPECT_EQ(m_dialogTitles, QStringList{origin});

    m_dialogTitles.clear();
    answerDialogs(QStringLiteral("Leave"));
    ASSERT_TRUE(clickLink(QStringLiteral("#away")));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/inner.html")));
    EXPECT_EQ(m_dialogTitles, QStringList{origin}) << "one question for the link and its signed replacement";
    EXPECT_TRUE(QUrlQuery(page()->url()).hasQueryItem(QStringLiteral("token")));
}

TEST_F(WebAppTest, ClosingTheWindowAsksTheDraftFirst)
{
    ASSERT_TRUE(open(QStringLiteral("/draft.html")));
    // The page may ask before it goes only once the user has touched it.
    ASSERT_TRUE(clickUntil(QStringLiteral("#text"),
                           [&] { return js(QStringLiteral("navigator.userActivation.hasBeenActive")).toBool(); }));

    answerDialogs(QStringLiteral("Stay"));
    m_app->close();
    ASSERT_TRUE(waitUntil([&] { return !m_dialogTitles.isEmpty(); }));
    // Until the close request has settled: either the page's answer or the end of its wait.
    ASSERT_TRUE(waitUntil([&] { return !screen()->isClosePending(); }, 15000));
    EXPECT_TRUE(m_app->isVisible()) << "Stay keeps the window and the draft";

    m_dialogTitles.clear();
    answerDialogs(QStringLiteral("Leave"));
    m_app->close();
    EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }));
    EXPECT_EQ(m_dialogTitles.size(), 1);
}

// Post/redirect/get, the commonest form pattern (a wiki's login does it): the
// form is posted to the service, signed, and the service answers with a
// redirect, often back to the form's own address.
struct PrgRow {
    const char *name;
    int code;         // the service's answer to the POST
    const char *form; // "plain": the form posts to an address without a query
    const char *to;   // "same": back to the POST's address; "other": to another one
};

void PrintTo(const PrgRow &row, std::ostream *os)
{
    *os << row.name;
}

class PostRedirectGet : public WebAppTest, public testing::WithParamInterface<PrgRow> {
protected:
    static void writePage(const QString &name, const QString &html)
    {
        QFile file(EngineWorld::get().sitePath() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html.toUtf8());
    }
    // The address without its signature.
    static QString withoutSignature(QUrl url)
    {
        QUrlQuery query(url);
        query.removeAllQueryItems(QStringLiteral("token"));
        query.removeAllQueryItems(QStringLiteral("timestamp"));
        url.setQuery(query);
        return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
    }
};

TEST_P(PostRedirectGet, EndsOnTheAnswerSignedWithTheBodySentOnce)
{
    const PrgRow &row = GetParam();
    const QString posted = QLatin1String(row.form) == QLatin1String("plain") ? QStringLiteral("/prg.html") : QStringLiteral("/prg.html?id=p1");
    const QString answer = QLatin1String(row.to) == QLatin1String("other") ? posted + QStringLiteral("&done=1") : posted;
    writePage(QStringLiteral("prg.html"), QStringLiteral("<!DOCTYPE html><title>Saved</title><p id=\"result\">saved</p>"));
    writePage(QStringLiteral("prg-form.html"),
              QStringLiteral("<!DOCTYPE html><title>Form</title><form method=\"post\" action=\"%1\">"
                             "<input type=\"hidden\" name=\"answer\" value=\"%2\"><input type=\"hidden\" name=\"to\" value=\"%3\">"
                             "<input name=\"note\" value=\"hello\"><button id=\"send\" style=\"width:200px;height:60px\">Save</button></form>")
                  .arg(posted)
                  .arg(row.code)
                  .arg(QLatin1String(row.to)));
    ASSERT_TRUE(open(QStringLiteral("/prg-form.html")));
    const qsizetype before = requestsFor(QStringLiteral("/prg.html")).size();
    const qsizetype sent = lineCount();
    const auto posts = [&] {
        QList<QJsonObject> found;
        for (const QJsonObject &e : requestsFor(QStringLiteral("/prg.html")).mid(before)) {
            if (e.value(QStringLiteral("method")).toString() == QLatin1String("POST"))
                found << e;
        }
        return found;
    };
    ASSERT_TRUE(clickUntil(QStringLiteral("#send"), [&] { return !posts().isEmpty(); }));

    // The window ends on the answer's page, signed; no error page on the way.
    const QString expectedTitle = row.code == 200 ? QStringLiteral("Lumivane reference service") : QStringLiteral("Saved");
    EXPECT_TRUE(waitUntil([&] {
        const QUrl shown = page()->url();
        return shown.path() == QLatin1String("/prg.html") && QUrlQuery(shown).hasQueryItem(QStringLiteral("token"))
            && !page()->isLoading() && js(QStringLiteral("document.title")).toString() == expectedTitle;
    })) << "shows " << page()->url().toString().toStdString() << "\n" << linesSince(sent).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(linesSince(sent).filter(QStringLiteral("Failed to load")).isEmpty()) << linesSince(sent).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(withoutSignature(page()->url()), row.code == 200 ? posted : answer);

    // The body went once, signed and whole; the answer's page was asked for once, signed.
    const QList<QJsonObject> got = requestsFor(QStringLiteral("/prg.html")).mid(before);
    ASSERT_EQ(posts().size(), 1) << "the body is sent once";
    EXPECT_EQ(posts()[0].value(QStringLiteral("signature")).toString(), QStringLiteral("valid"));
    EXPECT_TRUE(formOf(posts()[0]).contains(QStringLiteral("note=hello")));
    ASSERT_EQ(got.size(), row.code == 200 ? 1 : 2);
    if (row.code != 200) {
        EXPECT_EQ(got[1].value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        EXPECT_EQ(got[1].value(QStringLiteral("signature")).toString(), QStringLiteral("valid"));
    }
}

std::vector<PrgRow> prgRows()
{
    std::vector<PrgRow> rows;
    static const char *const names[][3] = {
        {"301 back to the same address", "301 back to the same address without a query", "301 to another address"},
        {"302 back to the same address", "302 back to the same address without a query", "302 to another address"},
        {"303 back to the same address", "303 back to the same address without a query", "303 to another address"},
        {"307 back to the same address", "307 back to the same address without a query", "307 to another address"},
    };
    const int codes[] = {301, 302, 303, 307};
    for (int i = 0; i < 4; ++i) {
        rows.push_back({names[i][0], codes[i], "query", "same"});
        rows.push_back({names[i][1], codes[i], "plain", "same"});
        rows.push_back({names[i][2], codes[i], "query", "other"});
    }
    rows.push_back({"answered 200", 200, "query", "same"});
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Rows, PostRedirectGet, testing::ValuesIn(prgRows()), RowName());

} // namespace
