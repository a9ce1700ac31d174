// What pages and frames of other sites cannot do to the window: take it over,
// drive the desktop launcher, drop files, tamper with the page scripts or
// forge console lines.
#include "engine_fixture.h"

#include "window/my_app.h"
#include "core/diagnostic_log.h"
#include "desktop/downloads/download_saver.h"
#include "browser/secure_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <algorithm>
#include <memory>

using namespace lumivane;

namespace {

class HostilePageTest : public ScreenTest {
protected:
    bool open(const QString &path)
    {
        navigateByScript(path);
        return waitForLoad(path);
    }
    void settle(int ms) { waitUntil([] { return false; }, ms); }
    bool anyLineStartsWith(const QString &prefix, qsizetype from = 0) { return !waitForLine(prefix, from, 3000).isEmpty(); }
    // Selects an element's text from the page scripts' own world, where the page's overrides do not reach.
    void selectText(const QString &id)
    {
        const auto done = std::make_shared<bool>(false);
        page()->runJavaScript(QStringLiteral("var r=document.createRange();r.selectNodeContents(document.getElementById('%1'));"
                                             "window.getSelection().removeAllRanges();window.getSelection().addRange(r);true")
                                  .arg(id),
                              QWebEngineScript::ApplicationWorld, [done](const QVariant &) { *done = true; });
        waitUntil([&] { return *done; });
    }
};

TEST_F(HostilePageTest, FrameOfAnotherSiteCannotTakeOverTheWindowLaunchOrDownload)
{
    const qsizetype from = lineCount();
    ASSERT_TRUE(open(QStringLiteral("/hostile-frame.html")));
    // The frame sends itself to a service page: it goes there, inside the frame, unsigned as the frame asked.
    ASSERT_TRUE(waitUntil([&] { return journalPaths(QStringLiteral("app.localhost")).contains(QStringLiteral("/frame.html invalid: missing token")); }))
        << journalPaths(QStringLiteral("app.localhost")).join(QLatin1Char(' ')).toStdString();
    settle(500);
    EXPECT_EQ(path(), QStringLiteral("/hostile-frame.html"));
    EXPECT_FALSE(page()->url().hasQuery() && page()->url().query().contains(QStringLiteral("from=top")));
    EXPECT_TRUE(m_launcher.launched.isEmpty());
    EXPECT_TRUE(anyLineStartsWith(QStringLiteral("Refused a new window without a click: "), from));
    EXPECT_TRUE(anyLineStartsWith(QStringLiteral("Download failed: evil.desktop: refused"), from));
    EXPECT_FALSE(QFile::exists(QDir(EngineWorld::get().downloadFolder()).filePath(QStringLiteral("evil.desktop"))));
    EXPECT_FALSE(journalPaths(QStringLiteral("app.localhost")).contains(QStringLiteral("/inner.html valid")))
        << "no signed page was opened for the frame";
}

// What the journal of the service shows for `path` on the service's host: "<method> <signature>" per request.
// Only entries from `from` on count: the service lives as long as the test binary.
QStringList serviceRequests(const QString &path, qsizetype from)
{
    QStringList found;
    const QJsonArray journal = EngineWorld::get().service().journal();
    for (qsizetype i = from; i < journal.size(); ++i) {
        const QJsonObject e = journal.at(i).toObject();
        if (e.value(QStringLiteral("host")).toString() == QLatin1String("app.localhost")
            && e.value(QStringLiteral("path")).toString() == path)
            found << e.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + e.value(QStringLiteral("signature")).toString();
    }
    return found;
}

TEST_F(HostilePageTest, OnlyTheServicesOwnPagesGetSignaturesAndOnlyTheirOwnClicksCount)
{
    const QString evilOrigin = QUrl(EngineWorld::get().url(QStringLiteral("evil.localhost"), QStringLiteral("/"))).adjusted(QUrl::RemovePath).toString();
    const qsizetype from = lineCount();
    const qsizetype sent = EngineWorld::get().service().journal().size();
    const auto serviceRequests = [sent](const QString &path) { return ::serviceRequests(path, sent); };
    ASSERT_TRUE(open(QStringLiteral("/trust.html")));
    // The other site's frame makes its requests to the service: they arrive as it made them.
    const QStringList paths{QStringLiteral("/transfer"), QStringLiteral("/nested-by-foreign.html"),
                            QStringLiteral("/moved-here.html"), QStringLiteral("/fetched.html")};
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(paths.begin(), paths.end(), [&](const QString &p) { return !serviceRequests(p).isEmpty(); });
    }));
    const QString unsigned_ = QStringLiteral(" invalid: missing token");
    EXPECT_EQ(serviceRequests(QStringLiteral("/transfer")), QStringList{QStringLiteral("POST") + unsigned_}) << "a form post";
    EXPECT_EQ(serviceRequests(QStringLiteral("/nested-by-foreign.html")), QStringList{QStringLiteral("GET") + unsigned_}) << "a frame";
    EXPECT_EQ(serviceRequests(QStringLiteral("/moved-here.html")), QStringList{QStringLiteral("GET") + unsigned_})
        << "a frame sent on by its own site's redirect";
    EXPECT_EQ(serviceRequests(QStringLiteral("/fetched.html")), QStringList{QStringLiteral("GET") + unsigned_}) << "a fetch";
    EXPECT_EQ(linesSince(from).filter(QStringLiteral("Not signing service requests started by ") + evilOrigin).size(), 1)
        << linesSince(from).join(QLatin1Char('\n')).toStdString();
    // The service's own frame posts its own form: signed.
    ASSERT_TRUE(waitUntil([&] { return !serviceRequests(QStringLiteral("/own-save")).isEmpty(); }));
    EXPECT_EQ(serviceRequests(QStringLiteral("/own-save")), QStringList{QStringLiteral("POST valid")});

    // A click on the service's own button arms the service's page, not the frame.
    const qsizetype clicked = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#service-button"), [] { return true; }));
    settle(1500);
    EXPECT_EQ(path(), QStringLiteral("/trust.html"));
    EXPECT_TRUE(serviceRequests(QStringLiteral("/inner.html")).isEmpty()) << "the window never went there";
    EXPECT_TRUE(linesSince(clicked).filter(QStringLiteral("Downloaded ")).isEmpty())
        << linesSince(clicked).join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(linesSince(clicked).filter(QStringLiteral("Download failed: report")).isEmpty());
}

TEST_F(HostilePageTest, AFrameOfAnotherSiteMayDownloadAfterAClickInsideIt)
{
    ASSERT_TRUE(open(QStringLiteral("/trust-quiet.html")));
    const QString saved = QDir(EngineWorld::get().downloadFolder()).filePath(QStringLiteral("mine.txt"));
    QFile::remove(saved);
    const QPoint inFrame = centerOf(QStringLiteral("#evil"));
    ASSERT_TRUE(clickUntil(inFrame, Qt::LeftButton, [&] { return QFile::exists(saved); }));
    settle(300);
    EXPECT_EQ(path(), QStringLiteral("/trust-quiet.html"));
}

// A download whose page the engine cannot name (that page went away as it
// started; before Qt 6.7 asking for it could crash) is decided by the page
// that asked for the address; an address no page asked for is refused, click
// or not, unless it is the service's own.
TEST_F(HostilePageTest, ADownloadNoPageAskedForIsRefusedEvenAfterAClick)
{
    ASSERT_TRUE(open(QStringLiteral("/trust-quiet.html")));
    const QUrl service(EngineWorld::get().url(QStringLiteral("app.localhost"), QStringLiteral("/download/mine.txt")));
    const QUrl neverAsked(EngineWorld::get().url(QStringLiteral("evil.localhost"), QStringLiteral("/download/mine.txt")));
    EXPECT_TRUE(SecurePage::mayDownloadForSomePage(service)) << "the service's own file";
    EXPECT_FALSE(SecurePage::mayDownloadForSomePage(neverAsked)) << "no click yet";
    // Beside the frame, on the service's page.
    const qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QPoint(600, 400), Qt::LeftButton, [] { return true; }));
    EXPECT_FALSE(SecurePage::mayDownloadForSomePage(neverAsked)) << "a click counts for whoever asked, and nobody did";
    EXPECT_FALSE(waitForLine(QStringLiteral("Refused a download no page of the window asked for: "), from).isEmpty());
}

TEST_F(HostilePageTest, OneLaunchPerClickAndOnlyBrowserOrMailAddresses)
{
    ASSERT_TRUE(open(QStringLiteral("/opener.html")));
    // One click, a hundred scripted windows to another site: one launch.
    ASSERT_TRUE(clickUntil(QStringLiteral("#tab-other"), [&] { return !m_launcher.launched.isEmpty(); }));
    settle(1500);
    EXPECT_EQ(m_launcher.launched.size(), 1);
    m_launcher.launched.clear();

    ASSERT_TRUE(open(QStringLiteral("/launches.html")));
    ASSERT_TRUE(clickUntil(QStringLiteral("#mail"), [&] { return !m_launcher.launched.isEmpty(); }));
    EXPECT_EQ(m_launcher.launched.takeFirst(), QUrl(QStringLiteral("mailto:someone@example.org?subject=Hi")));

    const qsizetype from = lineCount();
    ASSERT_TRUE(clickUntil(QStringLiteral("#smb"), [&] {
        return !waitForLine(QStringLiteral("Refused to hand to the desktop: smb://server/share"), from, 200).isEmpty();
    }));
    settle(300);
    EXPECT_TRUE(m_launcher.launched.isEmpty());
}

TEST_F(HostilePageTest, ParallelDownloadsOfOneNameGiveTwoFiles)
{
    const qsizetype from = lineCount();
    js(QStringLiteral("for (var i = 0; i < 2; ++i) { var a = document.createElement('a'); a.href = '/download/report.txt';"
                      "a.download = 'report.txt'; document.body.appendChild(a); a.click(); } true"));
    ASSERT_TRUE(waitUntil([&] {
        return linesSince(from).filter(QStringLiteral("Downloaded ")).size() == 2;
    })) << linesSince(from).join(QLatin1Char('\n')).toStdString();
    const QDir folder(EngineWorld::get().downloadFolder());
    for (const QString &name : {QStringLiteral("report.txt"), QStringLiteral("report (1).txt")}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.readAll(), QByteArray("a report\n")) << name.toStdString();
    }
}

TEST_F(HostilePageTest, PageThatReplacesGetSelectionStillCopiesTheRealSelection)
{
    ASSERT_TRUE(open(QStringLiteral("/selection.html")));
    const QPoint text = centerOf(QStringLiteral("#text"));
    selectText(QStringLiteral("text"));
    const QString menus = QStringLiteral("document.querySelectorAll('#custom-context-menu').length");
    ASSERT_TRUE(clickUntil(text, Qt::RightButton, [&] { return js(menus).toInt() == 1; }));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_TRUE(clickUntil(QStringLiteral("#custom-context-menu div"),
                           [] { return QGuiApplication::clipboard()->text() != QLatin1String("before"); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Select this text"));
}

TEST_F(HostilePageTest, ConsoleMessagesStayOneLine)
{
    const qsizetype from = lineCount();
    ASSERT_TRUE(open(QStringLiteral("/forged.html")));
    EXPECT_EQ(waitForLine(QStringLiteral("console message"), from),
              QStringLiteral("console messageone\\nError: forged\\u001b[2J"));
    for (const QString &line : linesSince(from))
        EXPECT_FALSE(line.startsWith(QStringLiteral("Error: "))) << line.toStdString();
}

TEST_F(HostilePageTest, EmptyWindowsLeaveNoHiddenPagesBehind)
{
    const auto pages = [] {
        qsizetype count = 0;
        for (QWidget *window : QApplication::topLevelWidgets())
            count += window->findChildren<QWebEnginePage *>().size();
        return count;
    };
    const qsizetype before = pages();
    const qsizetype from = lineCount();
    js(QStringLiteral("for (var i = 0; i < 100; ++i) window.open(''); true"));
    ASSERT_TRUE(waitUntil([&] { return linesSince(from).filter(QStringLiteral("Refused a new window")).size() == 100; }, 30000));
    // One with a click: nothing to show, so nothing stays.
    js(QStringLiteral("var b=document.createElement('button');b.id='empty-window';b.textContent='open';"
                      "b.onclick=function(){window.open('');};document.body.prepend(b);true"));
    ASSERT_TRUE(clickUntil(QStringLiteral("#empty-window"), [] { return true; }));
    settle(500);
    EXPECT_EQ(pages(), before);
}

TEST(DownloadLimit, ALargerDownloadIsRefusedWithAClearLine)
{
    QTemporaryDir folder;
    QWebEngineProfile profile; // off the record: nothing of it stays
    DownloadSaver saver(&profile, folder.path(), 4);
    QWebEnginePage page(&profile);
    QStringList lines;
    DiagnosticLog::Capture capture([&](const QString &line) { lines << line; });
    page.load(QUrl(EngineWorld::get().url(QStringLiteral("files.localhost"), QStringLiteral("/download/report.txt"))));
    ASSERT_TRUE(waitUntil([&] { return !lines.filter(QStringLiteral("Download failed: ")).isEmpty(); }))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Download failed: ")).first(),
              QStringLiteral("Download failed: report.txt: larger than the limit of 4 bytes"));
    // The partial file may go a moment after the report: the engine cleans up on its own file thread.
    EXPECT_TRUE(waitUntil([&] { return QDir(folder.path()).entryList(QDir::Files).isEmpty(); }))
        << QDir(folder.path()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
}

} // namespace
