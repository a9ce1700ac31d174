// Desktop habits of the window: find in page, zoom, printing, the window's
// place and caption, the logo, and the screen shown when no session key could be had.
#include "engine_fixture.h"

#include "window/my_app.h"
#include "desktop/downloads/download_notices.h"
#include "desktop/page_tools/find_bar.h"
#include "window/key_failure_view.h"
#include "desktop/page_tools/page_printer.h"
#include "window/secure_web_view.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace lumivane;

namespace {

std::string text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

class Desktop : public ScreenTest {
protected:
    // A window as start-up builds it, with its preferences in this test's folder.
    void openWindow(const QString &startAddress = EngineWorld::get().startAddress())
    {
        m_app.reset();
        m_lines.clear();
        WindowContext context = EngineWorld::get().context(&m_launcher);
        context.preferencesFile = m_prefs.filePath(QStringLiteral("preferences.ini"));
        context.keyPartHost = QStringLiteral("keys.example.org");
        if (m_noKey)
            context.page.signer = &m_keyless;
        m_app = std::make_unique<MyApp>(context, startAddress);
        m_app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.get()));
        activate();
    }

    // Keyboard focus needs an active window, and Xvfb has no window manager to give one.
    void activate()
    {
        m_app->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_app.get()));
    }

    void openFindPage()
    {
        const qsizetype from = navigateByScript(EngineWorld::get().url(QStringLiteral("app.localhost"), QStringLiteral("/find.html")));
        ASSERT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
        ASSERT_TRUE(waitForLoad(QStringLiteral("/find.html")));
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget();
        if (!target || !m_app->isAncestorOf(target))
            target = view()->focusProxy() ? view()->focusProxy() : view();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }

    // With LUMIVANE_SHOTS set to a folder, the window as the X server shows it
    // goes there (the pictures of the user guide).
    void shot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("LUMIVANE_SHOTS");
        if (folder.isEmpty())
            return;
        waitUntil([] { return false; }, 700);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(m_app->winId()),
                                                     folder + QLatin1Char('/') + name});
    }

    QTemporaryDir m_prefs;
    UrlSigner m_keyless;
    bool m_noKey = false;
};

TEST_F(Desktop, FindBarCountsAndWalksTheMatches)
{
    openFindPage();
    activate();
    view()->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = screen()->findBar();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->field()->hasFocus(); }));
    QTest::keyClicks(bar->field(), QStringLiteral("apple"));
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("1 of 3"); })) << bar->countText().toStdString();
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("2 of 3"); })) << bar->countText().toStdString();
    shot(QStringLiteral("find-bar.png"));
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("1 of 3"); })) << bar->countText().toStdString();
    bar->field()->selectAll();
    QTest::keyClicks(bar->field(), QStringLiteral("durian"));
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("No matches"); })) << bar->countText().toStdString();
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return bar->isHidden(); }));
}

TEST_F(Desktop, F11TogglesFullscreenAndCtrlQAsksThePageThenCloses)
{
    activate();
    view()->setFocus();
    press(Qt::Key_F11);
    EXPECT_TRUE(waitUntil([&] { return m_app->isFullScreen(); }));
    press(Qt::Key_F11);
    EXPECT_TRUE(waitUntil([&] { return !m_app->isFullScreen(); }));

    QSignalSpy left(screen(), &SecureWebView::leaveRequested);
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return left.count() == 1 && !m_app->isVisible(); }));
}

TEST_F(Desktop, ZoomIsKeptAcrossARestart)
{
    openWindow();
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html")));
    EXPECT_DOUBLE_EQ(page()->zoomFactor(), 1.0);
    view()->setFocus();
    press(Qt::Key_Equal, Qt::ControlModifier);
    press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), 1.25); })) << page()->zoomFactor();

    openWindow();
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html")));
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), 1.25); })) << page()->zoomFactor();
    // The page lays itself out for the zoom: fewer CSS pixels across.
    EXPECT_NEAR(js(QStringLiteral("window.innerWidth")).toDouble(), view()->width() / 1.25, 2.0);
    view()->setFocus();
    press(Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), 1.0); })) << page()->zoomFactor();
    press(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), 0.9); })) << page()->zoomFactor();
}

TEST_F(Desktop, WindowGeometryIsKeptAcrossARestartAndPutBackOnScreen)
{
    openWindow();
    const QRect chosen(60, 70, 700, 500);
    m_app->setGeometry(chosen);
    ASSERT_TRUE(waitUntil([&] { return m_app->geometry() == chosen; })) << text(m_app->geometry());
    openWindow();
    EXPECT_EQ(m_app->geometry(), chosen);

    // Saved on a larger desk than this one: it comes back whole on this screen.
    m_app.reset();
    {
        QSettings settings(m_prefs.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("window/geometry"), QRect(2500, 1400, 2400, 1600));
    }
    openWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(m_app->geometry())) << text(m_app->geometry()) << " on " << text(area);
    EXPECT_EQ(m_app->geometry().size(), area.size());
}

TEST_F(Desktop, PrintingToAPdfFileWritesAPdf)
{
    openFindPage();
    const QString file = m_prefs.filePath(QStringLiteral("page.pdf"));
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    QSignalSpy finished(screen()->printer(), &PagePrinter::finished);
    screen()->printer()->print(std::move(printer));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30000));
    EXPECT_TRUE(finished.first().first().toBool());
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_GT(pdf.size(), 500);
}

TEST_F(Desktop, DownloadNoticesTellWhatHappenedAndOpenTheFile)
{
    DownloadNotices *notices = screen()->downloadNotices();
    const auto download = [&](const QString &path) {
        js(QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.download = '';"
                          "document.body.appendChild(a); a.click(); true").arg(path));
    };
    download(QStringLiteral("/download/report.txt"));
    ASSERT_TRUE(waitUntil([&] { return notices->isVisible() && !notices->texts().isEmpty(); }));
    EXPECT_EQ(notices->texts().last(), QStringLiteral("Downloaded report.txt"));
    shot(QStringLiteral("download-notice.png"));

    auto *open = notices->findChild<QPushButton *>(QString(), Qt::FindChildrenRecursively);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_EQ(m_launcher.launched.size(), 1);
    EXPECT_TRUE(m_launcher.launched.first().isLocalFile());
    EXPECT_TRUE(m_launcher.launched.first().toLocalFile().endsWith(QStringLiteral("/report.txt")));
    EXPECT_TRUE(m_launcher.launched.first().toLocalFile().startsWith(EngineWorld::get().downloadFolder()));

    // A download that breaks off says why.
    download(QStringLiteral("/download/missing.txt"));
    ASSERT_TRUE(waitUntil([&] { return notices->texts().size() == 2; })) << notices->texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notices->texts().last().contains(QStringLiteral(" was not downloaded: "))) << notices->texts().last().toStdString();
}

TEST_F(Desktop, CaptionFollowsThePageTitleAndTheLogoGoesOnceThePageIsThere)
{
    EXPECT_TRUE(waitUntil([&] { return m_app->windowTitle() == QStringLiteral("start.html \u2014 Lumivane"); }))
        << m_app->windowTitle().toStdString();
    EXPECT_FALSE(screen()->logoShown());
    // A page without a title of its own is titled with its (signed) address by the engine.
    const qsizetype from = navigateByScript(EngineWorld::get().url(QStringLiteral("app.localhost"), QStringLiteral("/opaque.html")));
    ASSERT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return m_app->windowTitle() == QStringLiteral("Lumivane"); }))
        << m_app->windowTitle().toStdString();
}

TEST_F(Desktop, KeyFailureScreenNamesTheHostAndOffersRestartAndQuit)
{
    m_noKey = true;
    openWindow();
    auto *failure = m_app->findChild<KeyFailureView *>();
    ASSERT_TRUE(failure);
    const QString heading = failure->findChild<QLabel *>(QStringLiteral("keyFailureHeading"))->text();
    EXPECT_EQ(heading, QStringLiteral("Lumivane could not start a secure session with keys.example.org."));
    EXPECT_TRUE(failure->findChild<QLabel *>(QStringLiteral("keyFailureAdvice"))->text().contains(QStringLiteral("Restart")));
    EXPECT_EQ(failure->findChild<QLabel *>(QStringLiteral("keyFailureReason"))->text(),
              QStringLiteral("Reason: Session key is not initialized."));
    EXPECT_TRUE(waitUntil([&] { return failure->restartButton()->hasFocus(); }));

    QSignalSpy restart(m_app.get(), &MyApp::restartRequested);
    QTest::keyClick(failure->restartButton(), Qt::Key_Return);
    EXPECT_EQ(restart.count(), 1);

    shot(QStringLiteral("key-failure.png"));

    QTest::mouseClick(failure->quitButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }));
}

} // namespace
