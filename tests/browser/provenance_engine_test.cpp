// Who asked decides: signatures, window moves, launches and downloads follow
// the page and the part of it that asked, in the real engine.
#include "engine_fixture.h"

#include "browser/second_window.h"
#include "browser/secure_page.h"
#include "window/my_app.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QUrlQuery>
#include <QWebEngineView>

#include <ostream>

using namespace lumivane;

namespace {

const QString kApp = QStringLiteral("app.localhost");

// The signature the service saw on each request for `path` since journal entry `from`.
QStringList signaturesOf(const QString &path, qsizetype from)
{
    QStringList found;
    const QJsonArray journal = EngineWorld::get().service().journal();
    for (qsizetype i = from; i < journal.size(); ++i) {
        const QJsonObject e = journal.at(i).toObject();
        if (e.value(QStringLiteral("host")).toString() == kApp && e.value(QStringLiteral("path")).toString() == path)
            found << e.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + e.value(QStringLiteral("signature")).toString();
    }
    return found;
}

qsizetype journalSize()
{
    return EngineWorld::get().service().journal().size();
}

class ProvenanceTest : public ScreenTest {
protected:
    bool open(const QString &path)
    {
        navigateByScript(path);
        return waitForLoad(path.section(QLatin1Char('?'), 0, 0));
    }
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(view()->focusProxy(), key, modifiers);
    }
    QString saved() const { return QDir(EngineWorld::get().downloadFolder()).filePath(QStringLiteral("mine.txt")); }
    // The user clicks the sandboxed frame of the service's form page, whose
    // form (sent with `method`) takes the window to `lands`; true once the
    // window shows it.
    bool sendFormFromSandboxedFrame(const QString &method, const QString &lands, qsizetype from)
    {
        return open(QStringLiteral("/no-store/prov-form.html?") + method)
            && waitUntil([&] { return js(QStringLiteral("document.readyState === 'complete'")).toBool(); })
            && clickUntil(centerOf(QStringLiteral("#frame")), Qt::LeftButton, [&] { return !signaturesOf(lands, from).isEmpty(); })
            && waitUntil([&] { return path() == lands && !page()->isLoading(); });
    }
};

enum class Act { Move, Launch, Download };

struct FrameCase {
    const char *kind; // the frame: another site, a sign-in provider, sandboxed, data:
    Act act;
};

const char *actName(Act act)
{
    return act == Act::Move ? "move" : act == Act::Launch ? "launch" : "download";
}

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.kind << ' ' << actName(c.act);
}

class FrameActs : public ProvenanceTest, public testing::WithParamInterface<FrameCase> {
protected:
    // The line that says the frame's latest try was refused.
    QString refusal() const
    {
        switch (GetParam().act) {
        case Act::Move:
            return QStringLiteral("Refused a page of another site moving the window to ");
        case Act::Launch:
            return QStringLiteral("Refused to hand to the desktop without a click: ");
        case Act::Download:
            return QStringLiteral("Download failed: mine.txt: refused");
        }
        return {};
    }
    bool happened() const
    {
        switch (GetParam().act) {
        case Act::Move:
            return path() == QLatin1String("/inner.html");
        case Act::Launch:
            return !m_launcher.launched.isEmpty();
        case Act::Download:
            return QFile::exists(saved());
        }
        return false;
    }
};

// A frame that keeps trying gets nowhere, before or after a click on the
// service's own button; a click inside it lets it do its act, once.
TEST_P(FrameActs, OnlyAClickInTheFrameLetsItAct)
{
    QFile::remove(saved());
    ASSERT_TRUE(open(QStringLiteral("/prov.html?kind=%1&act=%2").arg(QLatin1String(GetParam().kind), QLatin1String(actName(GetParam().act)))));
    ASSERT_FALSE(waitForLine(refusal()).isEmpty()) << "the frame tried without a click";

    ASSERT_TRUE(clickUntil(QStringLiteral("#service-button"), [] { return true; }));
    const qsizetype clicked = lineCount();
    ASSERT_FALSE(waitForLine(refusal(), clicked).isEmpty()) << "and again while the service's page had the click";
    EXPECT_FALSE(happened());
    EXPECT_EQ(path(), QStringLiteral("/prov.html"));

    const QPoint inFrame = centerOf(QStringLiteral("#frame"));
    ASSERT_TRUE(clickUntil(inFrame, Qt::LeftButton, [&] { return happened(); }));
    if (GetParam().act == Act::Launch) {
        // The frame keeps trying: the one click bought one launch.
        const qsizetype after = lineCount();
        ASSERT_FALSE(waitForLine(refusal(), after).isEmpty());
        EXPECT_EQ(m_launcher.launched.size(), 1);
        EXPECT_EQ(m_launcher.launched.first().path(), QStringLiteral("/phish-7"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FrameActs,
                         testing::Values(FrameCase{"other", Act::Move}, FrameCase{"other", Act::Launch},
                                         FrameCase{"other", Act::Download}, FrameCase{"provider", Act::Move},
                                         FrameCase{"provider", Act::Launch}, FrameCase{"sandboxed", Act::Move},
                                         FrameCase{"sandboxed", Act::Launch}, FrameCase{"sandboxed", Act::Download},
                                         FrameCase{"data", Act::Move}, FrameCase{"data", Act::Launch}),
                         [](const testing::TestParamInfo<FrameCase> &info) {
                             return std::string(info.param.kind) + '_' + actName(info.param.act);
                         });

class ServiceActs : public ProvenanceTest, public testing::WithParamInterface<const char *> {};

// The service's own page does each act on its own click, as before.
TEST_P(ServiceActs, TheServicesOwnClickStillWorks)
{
    QFile::remove(saved());
    const QString act = QLatin1String(GetParam());
    ASSERT_TRUE(open(QStringLiteral("/own-acts.html?act=") + act));
    const std::function<bool()> done = [&] {
        if (act == QLatin1String("move"))
            return path() == QLatin1String("/inner.html");
        if (act == QLatin1String("download"))
            return QFile::exists(saved());
        return !m_launcher.launched.isEmpty();
    };
    ASSERT_TRUE(clickUntil(QStringLiteral("#service-button"), done)) << linesSince(0).join(QLatin1Char('\n')).toStdString();
    if (act == QLatin1String("move")) {
        EXPECT_EQ(signaturesOf(QStringLiteral("/inner.html"), 0).last(), QStringLiteral("GET valid"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ServiceActs, testing::Values("move", "launch", "download", "mail"));

// A frame without an origin that sends the window elsewhere while the window's
// own navigation is still under way gets no signature for it: the engine may
// offer its move as a redirect, like a server's answer to that navigation.
TEST_F(ProvenanceTest, AFramesMoveWhileTheWindowLoadsIsNotTakenForTheServersRedirect)
{
    const QString pay = EngineWorld::get().url(kApp, QStringLiteral("/no-store/b.html?amount=1000"));
    QFile page(EngineWorld::get().sitePath() + QStringLiteral("/race.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(QStringLiteral(
                   "<!doctype html><title>race</title><button id=\"go\" style=\"width:200px;height:60px\">Go</button>"
                   "<iframe id=\"frame\" sandbox=\"allow-scripts allow-top-navigation\" srcdoc=\"<script>onmessage=function(){"
                   "setTimeout(function(){top.location.replace('%1')},400)}</script>\"></iframe>"
                   "<script>document.getElementById('go').onclick=function(){"
                   "document.getElementById('frame').contentWindow.postMessage('go','*');"
                   "location.href='/slow/2500/inner.html';};</script>")
                   .arg(pay)
                   .toUtf8());
    page.close();
    ASSERT_TRUE(open(QStringLiteral("/race.html")));
    ASSERT_TRUE(waitUntil([&] { return js(QStringLiteral("document.readyState === 'complete'")).toBool(); }));
    const qsizetype from = journalSize();
    const qsizetype lines = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#go"), [&] { return !signaturesOf(QStringLiteral("/slow/2500/inner.html"), from).isEmpty(); }));
    // The frame moves 400 ms after the click, while the slow page is still on its way.
    const auto refused = [&] {
        const QString said = linesSince(lines).join(QLatin1Char('\n'));
        return said.contains(QStringLiteral("Refused a page's move that came as a redirect: ") + pay)
            || said.contains(QStringLiteral("Refused a page of another site moving the window to ") + pay);
    };
    EXPECT_TRUE(waitUntil(refused)) << linesSince(lines).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !this->page()->isLoading(); }));
    EXPECT_FALSE(signaturesOf(QStringLiteral("/no-store/b.html"), from).contains(QStringLiteral("GET valid")))
        << linesSince(lines).join(QLatin1Char('\n')).toStdString();
    EXPECT_NE(path(), QStringLiteral("/no-store/b.html"));
}

// A page another origin sent the window to is never signed: not on F5, not
// when the user walks back to it.
TEST_F(ProvenanceTest, AFormAnotherOriginSentStaysUnsignedOnReload)
{
    const qsizetype from = journalSize();
    ASSERT_TRUE(sendFormFromSandboxedFrame(QStringLiteral("post"), QStringLiteral("/transfer"), from));
    EXPECT_EQ(signaturesOf(QStringLiteral("/transfer"), from), QStringList{QStringLiteral("POST invalid: missing token")});

    pressKey(Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return signaturesOf(QStringLiteral("/transfer"), from).size() == 2; }))
        << linesSince(0).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(signaturesOf(QStringLiteral("/transfer"), from).last(), QStringLiteral("POST invalid: missing token"));
}

TEST_F(ProvenanceTest, AnEntryAnotherOriginOpenedStaysUnsignedWhenTheUserWalksBackToIt)
{
    const qsizetype from = journalSize();
    ASSERT_TRUE(sendFormFromSandboxedFrame(QStringLiteral("get"), QStringLiteral("/no-store/b.html"), from));
    EXPECT_EQ(signaturesOf(QStringLiteral("/no-store/b.html"), from), QStringList{QStringLiteral("GET invalid: missing token")});

    // Back to the service's page (signed again), then Forward to the other origin's entry (not).
    const qsizetype back = journalSize();
    pressKey(Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return !signaturesOf(QStringLiteral("/no-store/prov-form.html"), back).isEmpty(); }));
    EXPECT_EQ(signaturesOf(QStringLiteral("/no-store/prov-form.html"), back).last(), QStringLiteral("GET valid"));
    ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/no-store/prov-form.html") && !page()->isLoading(); }));
    pressKey(Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return !signaturesOf(QStringLiteral("/no-store/b.html"), back).isEmpty(); }));
    EXPECT_EQ(signaturesOf(QStringLiteral("/no-store/b.html"), back).last(), QStringLiteral("GET invalid: missing token"));
    // And F5 there.
    ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/no-store/b.html") && !page()->isLoading(); }));
    pressKey(Qt::Key_F5);
    ASSERT_TRUE(waitUntil([&] { return signaturesOf(QStringLiteral("/no-store/b.html"), back).size() == 2; }));
    EXPECT_EQ(signaturesOf(QStringLiteral("/no-store/b.html"), back).last(), QStringLiteral("GET invalid: missing token"));
}

TEST_F(ProvenanceTest, AWindowAnotherSitesFrameOpenedStaysUnsignedOnReload)
{
    const qsizetype from = journalSize();
    ASSERT_TRUE(open(QStringLiteral("/prov-open.html")));
    ASSERT_TRUE(clickUntil(centerOf(QStringLiteral("#frame")), Qt::LeftButton,
                           [&] { return !signaturesOf(QStringLiteral("/inner.html"), from).isEmpty(); }));
    // It opens beside the window, which stays where it was.
    QPointer<SecondWindow> window;
    ASSERT_TRUE(waitUntil([&] {
        const auto windows = SecondWindow::windowsOf(page());
        window = windows.isEmpty() ? nullptr : windows.first();
        return window && window->isVisible() && window->page()->url().path() == QLatin1String("/inner.html")
            && !window->page()->isLoading();
    }));
    EXPECT_EQ(path(), QStringLiteral("/prov-open.html"));
    window->page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(waitUntil([&] { return signaturesOf(QStringLiteral("/inner.html"), from).size() == 2; }));
    EXPECT_EQ(signaturesOf(QStringLiteral("/inner.html"), from),
              (QStringList{QStringLiteral("GET invalid: missing token"), QStringLiteral("GET invalid: missing token")}));
}

// A frame's history.back() walks the window's history only after a click on
// the page itself; the user's own Back always does.
TEST_F(ProvenanceTest, AFramesHistoryMoveNeedsAClickOnThePage)
{
    ASSERT_TRUE(open(QStringLiteral("/no-store/a.html")));
    ASSERT_TRUE(open(QStringLiteral("/prov.html?kind=other&act=back")));
    ASSERT_FALSE(waitForLine(QStringLiteral("Refused a page's history move without a click on the page: ")).isEmpty());
    EXPECT_EQ(path(), QStringLiteral("/prov.html"));
    const qsizetype from = journalSize();
    pressKey(Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/no-store/a.html"); }));
    ASSERT_TRUE(waitUntil([&] { return !signaturesOf(QStringLiteral("/no-store/a.html"), from).isEmpty(); }));
    EXPECT_EQ(signaturesOf(QStringLiteral("/no-store/a.html"), from).last(), QStringLiteral("GET valid"));
}

// Pages without a title of their own, at addresses the engine renders in
// its own way: the caption never carries the signature.
TEST_F(ProvenanceTest, CaptionsNeverShowTheSignature)
{
    const auto shown = [&](const QString &address) {
        page()->load(QUrl(EngineWorld::get().signer().generateSecureUrl(address)));
        waitUntil([&] { return !page()->isLoading() && !page()->title().isEmpty() && page()->title() != QLatin1String("start.html"); });
        return m_app->windowTitle();
    };
    const QString port = QString::number(QUrl(EngineWorld::get().startAddress()).port());
    for (const QString &address : {EngineWorld::get().url(kApp, QStringLiteral("/caption/q%22uote.html")),
                                   QStringLiteral("http://user@app.localhost:%1/untitled.html").arg(port),
                                   EngineWorld::get().url(kApp, QStringLiteral("/untitled.html?q=%22x%20y"))}) {
        const QString caption = shown(address);
        const QUrlQuery query(page()->url());
        EXPECT_FALSE(caption.contains(query.queryItemValue(QStringLiteral("timestamp")))) << caption.toStdString();
        EXPECT_FALSE(caption.contains(QLatin1String("token"))) << caption.toStdString();
        EXPECT_FALSE(page()->title().isEmpty());
    }
}

// The engine's error page has its own Reload button: it signs afresh, as F5 does.
TEST_F(ProvenanceTest, TheErrorPagesReloadButtonSignsAfresh)
{
    const QString failing = QStringLiteral("/unavailable/page.html");
    const qsizetype from = journalSize();
    page()->load(QUrl(EngineWorld::get().signer().generateSecureUrl(EngineWorld::get().url(kApp, failing))));
    ASSERT_TRUE(waitUntil([&] {
        return js(QStringLiteral("document.getElementById('reload-button') !== null")).toBool();
    })) << linesSince(0).join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(signaturesOf(failing, from), QStringList{QStringLiteral("GET valid")});
    const qint64 first = QUrlQuery(page()->url()).queryItemValue(QStringLiteral("timestamp")).toLongLong();

    // Longer than a signature may live.
    EngineWorld::get().advanceClock(61000);
    ASSERT_TRUE(clickUntil(QStringLiteral("#reload-button"), [&] { return signaturesOf(failing, from).size() == 2; }));
    EXPECT_EQ(signaturesOf(failing, from).last(), QStringLiteral("GET valid"));
    ASSERT_TRUE(waitUntil([&] {
        return QUrlQuery(page()->url()).queryItemValue(QStringLiteral("timestamp")).toLongLong() > first + 60000;
    })) << page()->url().toString().toStdString();
}

// A worker of the service's page would answer its navigations before they can
// be signed: it is declined, and the page's links stay signed.
TEST_F(ProvenanceTest, ServiceWorkersOfTheServiceAreDeclinedAndLinksStaySigned)
{
    ASSERT_TRUE(open(QStringLiteral("/sw.html")));
    EXPECT_FALSE(waitForLine(QStringLiteral("Declined a service worker of the service: ")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return page()->title() == QLatin1String("worker declined"); })) << page()->title().toStdString();
    const qsizetype from = journalSize();
    ASSERT_TRUE(clickUntil(QStringLiteral("#next"), [&] { return !signaturesOf(QStringLiteral("/inner.html"), from).isEmpty(); }));
    EXPECT_EQ(signaturesOf(QStringLiteral("/inner.html"), from).last(), QStringLiteral("GET valid"));
}

} // namespace
