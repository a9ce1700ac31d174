// Web applications in the window: forms keep their method and body, history
// and reloads renew old signatures, pop-ups keep their opener, routers keep
// their clicks, and a page with a draft is asked once before it is left.
#include "engine_fixture.h"

#include "window/my_app.h"
#include "browser/popup_window.h"
#include "browser/secure_page.h"
#include "window/secure_web_view.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineHistory>
#include <QWebEngineView>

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
    // The main window shows `path`, signed, and has finished loading it.
    bool waitForSignedLoad(const QString &path)
    {
        return waitUntil([&] {
            const QUrl shown = page()->url();
            return shown.path() == path && QUrlQuery(shown).hasQueryItem(QStringLiteral("token"))
                && m_lines.contains(QStringLiteral("Page finished loading: ") + shown.toString(QUrl::FullyEncoded));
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
        }) && waitUntil([&] {
            return js(QStringLiteral("document.querySelector('a,button') === null || "
                                     "document.querySelector('[data-href],button') !== null"))
                .toBool();
        });
    }
};

TEST_F(WebAppTest, PostedFormArrivesWholeAndSigned)
{
    ASSERT_TRUE(open(QStringLiteral("/form.html")));
    const qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#send"), [] { return !requestsFor(QStringLiteral("/save")).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/save"); }));
    const QList<QJsonObject> posts = requestsFor(QStringLiteral("/save"));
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
    js(QStringLiteral("attach(); document.getElementById('upload').requestSubmit(); true"));
    ASSERT_TRUE(waitUntil([] { return !requestsFor(QStringLiteral("/upload")).isEmpty(); }));
    const QList<QJsonObject> posts = requestsFor(QStringLiteral("/upload"));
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

    // Without window features the one window shows it: signed, or a logout unsigned.
    ASSERT_TRUE(clickUntil(QStringLiteral("#tab-service"), [&] { return path() == QLatin1String("/inner.html"); }));
    ASSERT_TRUE(waitForSignedLoad(QStringLiteral("/inner.html")));

    ASSERT_TRUE(open(QStringLiteral("/opener.html")));
    qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#tab-logout"), [&] { return path() == QLatin1String("/inner.html"); }));
    EXPECT_FALSE(waitForLine(QStringLiteral("Allowing logout action"), from).isEmpty());
    EXPECT_EQ(QUrlQuery(page()->url()).queryItemValue(QStringLiteral("action")), QStringLiteral("logout"));

    // A target=_blank link the page added after the link script ran.
    ASSERT_TRUE(open(QStringLiteral("/opener.html")));
    js(QStringLiteral("var a=document.createElement('a');a.id='late';a.target='_blank';a.href='/no-store/b.html';"
                      "a.textContent='late';a.style.display='block';document.body.prepend(a);true"));
    ASSERT_TRUE(clickUntil(QStringLiteral("#late"), [&] { return path() == QLatin1String("/no-store/b.html"); }));
    EXPECT_TRUE(waitForSignedLoad(QStringLiteral("/no-store/b.html")));
    EXPECT_EQ(openPopup(), nullptr);
}

TEST_F(WebAppTest, RouterLinksStayInThePageAndLinksWorkFromTheKeyboard)
{
    ASSERT_TRUE(open(QStringLiteral("/router.html")));
    const qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#route"), [&] { return js(QStringLiteral("document.title")).toString() == QLatin1String("routed"); }));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(linesSince(from).join(QLatin1Char('\n')).contains(QStringLiteral("/inner.html"))) << "no navigation";
    EXPECT_EQ(path(), QStringLiteral("/router.html"));

    // Rewritten links keep their place for the keyboard and screen readers.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#plain').getAttribute('tabindex')")).toString(), QStringLiteral("0"));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#plain').getAttribute('role')")).toString(), QStringLiteral("link"));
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
    ASSERT_TRUE(clickUntil(QStringLiteral("#text"), [] { return true; }));
    waitUntil([] { return false; }, 200);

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

} // namespace
