// Desktop habits of the window: find in page, zoom, full screen, printing,
// downloads, the window's place and caption, the logo, and the screen shown
// when no session key could be had.
#include "engine_fixture.h"
#include "private_bus.h"
#include "row_name.h"

#include "window/my_app.h"
#include "desktop/downloads/download_notices.h"
#include "desktop/page_tools/find_bar.h"
#include "window/key_failure_view.h"
#include "desktop/page_tools/page_printer.h"
#include "window/overlay_hint.h"
#include "window/secure_web_view.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QMessageBox>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineProfile>
#include <QWheelEvent>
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
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <vector>

using namespace lumivane;

// What "Show in folder" asks of a desktop's file manager.
class RecordingFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry for each call, holding the URIs of that call, so a test can check both how often
    // it was asked and for what.
    QList<QStringList> shown;

public slots:
    // QtDBus derives the method's signature from the parameter types: a list of strings and a
    // string. Both must stay, although the second is ignored, or a call with these two arguments
    // would no longer find the slot.
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

namespace {

// Makes a rectangle readable in a failure message: position 60,70 with size 700 by 500 gives
// "60,70 700x500".
std::string text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Serves every request as an attachment named after its path, slowly (64 KiB
// every 50 ms), so a download stays in progress while the test acts on it.
// "?chunked" leaves out the length, as a generated file would.
class SlowDownloads : public QObject {
public:
    // At 64 KiB every 50 ms this takes 128 pieces, about 6.4 seconds: long enough to cancel or
    // quit in the middle, and short enough to end by itself.
    static constexpr qint64 kSize = 8 * 1024 * 1024;

    SlowDownloads()
    {
        // No port is given, so the system picks a free one; url() asks the server which it was.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    // On the service's host, so the page may download it without a click.
    QUrl url(const QString &name, bool withLength = true) const
    {
        // The last two values go in with a single arg() call, so a percent sign followed by a
        // digit in the name would not be taken for the place of the suffix.
        return QUrl(QStringLiteral("http://app.localhost:%1/%2%3").arg(m_server.serverPort()).arg(name,
                                                                                                  withLength ? QString() : QStringLiteral("?chunked")));
    }

private:
    // Answers one request on the socket and then feeds the body from a timer. The timer is a child
    // of the socket, and the socket deletes itself on disconnect, so a cancelled download ends the
    // sending as well.
    void serve(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // peek() leaves the bytes in the buffer, so a request that arrives in pieces is looked
            // at from its start each time, until the blank line that ends the headers is there.
            // Because the bytes stay, the "answered" property is what prevents a second answer
            // when more data comes.
            const QByteArray request = socket->peek(8192);
            if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            // For "GET /big.bin?chunked HTTP/1.1" the second word is "/big.bin?chunked"; cutting
            // at the question mark and dropping the slash leaves "big.bin".
            const QByteArray target = request.split(' ').value(1);
            const QByteArray name = target.split('?').first().mid(1);
            const bool chunked = target.contains("?chunked");
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Disposition: attachment; filename=\"" + name + "\"\r\nConnection: close\r\n";
            // Without a length the body ends where the connection closes, which the Connection
            // header has announced. No chunked transfer encoding is used, despite the name of the
            // query.
            if (!chunked)
                head += "Content-Length: " + QByteArray::number(kSize) + "\r\n";
            socket->write(head + "\r\n");
            auto *timer = new QTimer(socket);
            // The count must outlive this handler, which returns long before the timer is done, so
            // the timer's lambda shares ownership of it.
            auto sent = std::make_shared<qint64>(0);
            connect(timer, &QTimer::timeout, socket, [socket, timer, sent] {
                const qint64 chunk = qMin<qint64>(64 * 1024, kSize - *sent);
                socket->write(QByteArray(chunk, 'x'));
                *sent += chunk;
                if (*sent >= kSize) {
                    timer->stop();
                    // disconnectFromHost() first sends what is still waiting to be written, so the
                    // last piece is not lost.
                    socket->disconnectFromHost();
                }
            });
            timer->start(50);
        });
    }

    QTcpServer m_server;
};

// Masks the result of permissions() down to the owner, group and other bits. Qt can also report
// bits for the current user, and these would make a plain comparison with kOwnerOnly fail.
const QFile::Permissions kAnyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// Waits until both the file and the same name with ".download" added are absent at the same
// moment, so a leftover under either name makes it fail.
bool fileIsGone(const QString &path)
{
    return waitUntil([&] { return !QFile::exists(path) && !QFile::exists(path + QStringLiteral(".download")); });
}

// Fixture for tests that act on a whole window. Its members stay the same while openWindow()
// replaces the window, so a second call within one test works as a restart with the same
// preferences. Tests that need the key failure screen set m_noKey, and where wanted
// m_keyPartProblem, before that call.
class Desktop : public ScreenTest {
protected:
    // A window as start-up builds it, with its preferences in this test's folder.
    void openWindow(const QString &startAddress = EngineWorld::get().startAddress())
    {
        // The old window must be gone before the new one is built, because both use the same
        // preferences file and the new one should find what the old one left.
        m_app.reset();
        m_lines.clear();
        WindowContext context = EngineWorld::get().context(&m_launcher);
        context.preferencesFile = m_prefs.filePath(QStringLiteral("preferences.ini"));
        context.keyPartHost = QStringLiteral("keys.example.org");
        if (m_noKey)
            context.page.signer = &m_keyless;
        context.keyPartProblem = m_keyPartProblem;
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
        // The value returned here is handed to the wait below, so that the line of an earlier page
        // load is not mistaken for this one.
        const qsizetype from = navigateByScript(EngineWorld::get().url(QStringLiteral("app.localhost"), QStringLiteral("/find.html")));
        ASSERT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
        ASSERT_TRUE(waitForLoad(QStringLiteral("/find.html")));
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to the widget that has the focus, as typed ones would. If that is missing or
        // lies outside the window, they go to the web view's focus proxy, the inner widget that
        // takes its input, or to the view itself when it has no proxy.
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
        // The condition is never true, so this simply lets 700 ms pass with the event loop
        // running, and the window can finish painting before the picture is taken.
        waitUntil([] { return false; }, 700);
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(m_app->winId()),
                                                     folder + QLatin1Char('/') + name});
    }

    QStringList rows() const { return screen()->downloadNotices()->texts(); }
    // Finds a notice by the start of its label, because the end of a progress text changes while
    // the test runs. The result is the label's parent, which also holds the buttons, or null when
    // no notice matches.
    QWidget *downloadRow(const QString &startsWith) const
    {
        for (QLabel *label : screen()->downloadNotices()->findChildren<QLabel *>()) {
            if (label->text().startsWith(startsWith))
                return label->parentWidget();
        }
        return nullptr;
    }
    // The text must match exactly, so "Open" does not find a longer caption. The row must not be
    // null; the result is null when it has no such button.
    QPushButton *button(QWidget *row, const QString &text) const
    {
        for (QPushButton *b : row->findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    // Each test gets a fixture object of its own, and with it an empty folder: preferences last
    // from one openWindow() to the next, but not into another test.
    QTemporaryDir m_prefs;
    UrlSigner m_keyless;
    bool m_noKey = false;
    KeyPartProblem m_keyPartProblem;
};

TEST_F(Desktop, FindBarCountsAndWalksTheMatches)
{
    openFindPage();
    activate();
    view()->setFocus();
    // Built at the first Ctrl+F: a window that never searches does not pay for it.
    EXPECT_EQ(screen()->findBar(), nullptr);
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return screen()->findBar() && screen()->findBar()->isVisible(); }));
    FindBar *bar = screen()->findBar();
    ASSERT_TRUE(waitUntil([&] { return bar->field()->hasFocus(); }));
    // The page has three matches for this word. Return moves from the first to the second, and
    // Shift with Return goes back, so the count reads 1, 2 and 1 of 3.
    QTest::keyClicks(bar->field(), QStringLiteral("apple"));
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("1 of 3"); })) << bar->countText().toStdString();
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("2 of 3"); })) << bar->countText().toStdString();
    shot(QStringLiteral("find-bar.png"));
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("1 of 3"); })) << bar->countText().toStdString();
    // Selecting the old term makes the typing replace it; otherwise the search would be for
    // "appledurian".
    bar->field()->selectAll();
    QTest::keyClicks(bar->field(), QStringLiteral("durian"));
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("No matches"); })) << bar->countText().toStdString();
    // A miss shows in red; the field stays the size of a search term on a wide window.
    EXPECT_TRUE(bar->showsNoMatches());
    EXPECT_LE(bar->field()->width(), FindBar::kFieldMaxWidth);
    EXPECT_LT(bar->field()->width(), m_app->width() / 2);
    bar->field()->selectAll();
    QTest::keyClicks(bar->field(), QStringLiteral("banana"));
    EXPECT_TRUE(waitUntil([&] { return bar->countText() == QLatin1String("1 of 1"); })) << bar->countText().toStdString();
    // The mark of a miss has to go again with the next term that is found.
    EXPECT_FALSE(bar->showsNoMatches());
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

    // The spy must exist before the key press, since it records only what is emitted after it was
    // made. A count of exactly 1 also rules out that one key press asks the page twice.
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
    // Covers both ways to type the shortcut: the equals key without Shift, and plus with it. The
    // two steps lead from 1.0 to 1.25, which neither a fixed step of 0.1 (1.2) nor a factor of 1.1
    // (1.21) would give.
    press(Qt::Key_Equal, Qt::ControlModifier);
    press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), 1.25); })) << page()->zoomFactor();

    openWindow();
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html")));
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), 1.25); })) << page()->zoomFactor();
    // The page lays itself out for the zoom: fewer CSS pixels across.
    EXPECT_NEAR(js(QStringLiteral("window.innerWidth")).toDouble(), view()->width() / 1.25, 2.0);
    view()->setFocus();
    // Back to 1.0 first, so that the step down has a known start and must end at 0.9.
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
    // The move has to have taken effect before the restart, or the window would be closed while it
    // still has its old place.
    ASSERT_TRUE(waitUntil([&] { return m_app->geometry() == chosen; })) << text(m_app->geometry());
    openWindow();
    EXPECT_EQ(m_app->geometry(), chosen);

    // Saved on a larger desk than this one: it comes back whole on this screen.
    m_app.reset();
    {
        // The braces matter: QSettings writes its changes to the file at the latest when it is
        // destroyed, and the next window must find them there.
        QSettings settings(m_prefs.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("window/geometry"), QRect(2500, 1400, 2400, 1600));
    }
    openWindow();
    // The stored window is 2400 wide and starts at 2500,1400. The checks expect it cut to the
    // width of the screen, which supposes a screen no wider than 2400, and resting on the bottom
    // edge.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(m_app->frameGeometry())) << text(m_app->frameGeometry()) << " on " << text(area);
    // As wide as the screen, and room left above for the title bar a desktop adds.
    EXPECT_EQ(m_app->geometry().width(), area.width());
    EXPECT_LT(m_app->geometry().height(), area.height());
    EXPECT_EQ(m_app->geometry().bottom(), area.bottom());
}

TEST_F(Desktop, PrintingToAPdfFileWritesAPdf)
{
    openFindPage();
    const QString file = m_prefs.filePath(QStringLiteral("page.pdf"));
    // print() takes over the printer, so everything is set on it beforehand, and the test keeps
    // only the file name to look at afterwards.
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    QSignalSpy finished(screen()->printer(), &PagePrinter::finished);
    screen()->printer()->print(std::move(printer));
    // The signal tells when the work is over; the file is not opened before that. Its first
    // argument says whether printing succeeded.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30000));
    EXPECT_TRUE(finished.first().first().toBool());
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_GT(pdf.size(), 500);
    // Like every file the window writes, whatever the umask.
    EXPECT_EQ(pdf.permissions() & kAnyone, kOwnerOnly);
}

TEST_F(Desktop, DownloadNoticesTellWhatHappenedAndOpenTheFile)
{
    DownloadNotices *notices = screen()->downloadNotices();
    // Clicks a link with a download attribute inside the page, so the download starts the way a
    // site would start it. The closing "true" is the value of the script.
    const auto download = [&](const QString &path) {
        js(QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.download = '';"
                          "document.body.appendChild(a); a.click(); true").arg(path));
    };
    download(QStringLiteral("/download/report.txt"));
    ASSERT_TRUE(waitUntil([&] { return notices->isVisible() && !notices->texts().isEmpty(); }));
    EXPECT_EQ(notices->texts().last(), QStringLiteral("Downloaded report.txt"));
    shot(QStringLiteral("download-notice.png"));

    // No name is given, so this finds the first push button below the notices; the check of its
    // text makes sure that it is the one meant.
    auto *open = notices->findChild<QPushButton *>(QString(), Qt::FindChildrenRecursively);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_EQ(m_launcher.launched.size(), 1);
    EXPECT_TRUE(m_launcher.launched.first().isLocalFile());
    EXPECT_TRUE(m_launcher.launched.first().toLocalFile().endsWith(QStringLiteral("/report.txt")));
    EXPECT_TRUE(m_launcher.launched.first().toLocalFile().startsWith(EngineWorld::get().downloadFolder()));
    EXPECT_EQ(QFile::permissions(m_launcher.launched.first().toLocalFile()) & kAnyone, kOwnerOnly);

    // A download that breaks off says why.
    download(QStringLiteral("/download/missing.txt"));
    // The notice of the finished download is still there, so the failure has to come as a second
    // one rather than take its place.
    ASSERT_TRUE(waitUntil([&] { return notices->texts().size() == 2; })) << notices->texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notices->texts().last().contains(QStringLiteral(" was not downloaded: "))) << notices->texts().last().toStdString();
    // The next run downloads it under the same name again.
    QFile::remove(m_launcher.launched.first().toLocalFile());
}

TEST_F(Desktop, CaptionFollowsThePageTitleAndTheLogoGoesOnceThePageIsThere)
{
    EXPECT_TRUE(waitUntil([&] { return m_app->windowTitle() == QStringLiteral("start.html \u2014 Lumivane"); }))
        << m_app->windowTitle().toStdString();
    EXPECT_FALSE(screen()->logoShown());
    // A page without a title of its own is titled with its (signed) address by the engine.
    const qsizetype from = navigateByScript(EngineWorld::get().url(QStringLiteral("app.localhost"), QStringLiteral("/opaque.html")));
    ASSERT_FALSE(waitForLine(QStringLiteral("Page finished loading: "), from).isEmpty());
    // The caption must then be the application's name alone, so that the address does not show in
    // the title bar.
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
    // The host comes from keyPartHost, which openWindow() sets. No particular problem is set in
    // this test, so the reason below is the general one for a missing session key.
    EXPECT_EQ(heading, QStringLiteral("Lumivane could not start a secure session with keys.example.org."));
    EXPECT_TRUE(failure->findChild<QLabel *>(QStringLiteral("keyFailureAdvice"))->text().contains(QStringLiteral("Restart")));
    EXPECT_EQ(failure->findChild<QLabel *>(QStringLiteral("keyFailureReason"))->text(),
              QStringLiteral("Reason: Session key is not initialized."));
    EXPECT_TRUE(waitUntil([&] { return failure->restartButton()->hasFocus(); }));

    // Asking for a restart only emits the signal. The window stays open, which is why the Quit
    // button can still be tried afterwards.
    QSignalSpy restart(m_app.get(), &MyApp::restartRequested);
    QTest::keyClick(failure->restartButton(), Qt::Key_Return);
    EXPECT_EQ(restart.count(), 1);

    QTest::mouseClick(failure->quitButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }));
}

// One way for the key part to fail, with what the screen must then show. restartDefault decides
// three things together: which button is the default one, which one has the focus, and whether the
// advice says to press Restart.
struct KeyFailureCase {
    const char *name;
    KeyPartProblem problem;
    const char *advised; // a phrase the advice holds
    bool restartDefault;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const KeyFailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class KeyFailureScreen : public Desktop, public testing::WithParamInterface<KeyFailureCase> {};

// Each way the key part can fail is named on the screen in plain words, and
// only a service that did not answer makes it advise checking the network.
// Enter presses Restart only where a new run can help; where the installation
// is wrong it presses Quit.
TEST_P(KeyFailureScreen, SaysWhatWentWrong)
{
    const KeyFailureCase &c = GetParam();
    m_noKey = true;
    m_keyPartProblem = c.problem;
    openWindow();
    auto *failure = m_app->findChild<KeyFailureView *>();
    ASSERT_TRUE(failure);
    const QString reason = failure->findChild<QLabel *>(QStringLiteral("keyFailureReason"))->text();
    const QString advice = failure->findChild<QLabel *>(QStringLiteral("keyFailureAdvice"))->text();
    EXPECT_EQ(reason, QStringLiteral("Reason: ") + c.problem.reason);
    // A known problem must replace the general text about the session key, not be added to it.
    EXPECT_FALSE(reason.contains(QLatin1String("not initialized")));
    EXPECT_TRUE(advice.contains(QLatin1String(c.advised))) << advice.toStdString();
    // Compares two booleans, so the advice about the network must appear in the rows that name it
    // and be absent from the others. The string_view makes this a comparison of the text and not
    // of two pointers.
    EXPECT_EQ(advice.contains(QLatin1String("connected to the network")),
              std::string_view(c.advised) == "connected to the network")
        << advice.toStdString();
    EXPECT_EQ(advice.contains(QLatin1String("press Restart")), c.restartDefault) << advice.toStdString();
    EXPECT_TRUE(failure->restartButton()->isVisible());
    EXPECT_EQ(failure->restartButton()->isDefault(), c.restartDefault);
    EXPECT_EQ(failure->quitButton()->isDefault(), !c.restartDefault);
    QPushButton *pressed = c.restartDefault ? failure->restartButton() : failure->quitButton();
    EXPECT_TRUE(waitUntil([&] { return pressed->hasFocus(); }));
    if (c.problem.kind == KeyPartProblem::Kind::ServiceFault)
        shot(QStringLiteral("key-failure.png"));

    QSignalSpy restart(m_app.get(), &MyApp::restartRequested);
    // The key goes to whatever has the focus, not to a chosen button, so this shows what Enter
    // really does on this screen.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(restart.count(), c.restartDefault ? 1 : 0);
    // Where Restart is not the default, Enter must have pressed Quit, which closes the window
    // without a request to restart.
    if (!c.restartDefault) {
        EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }));
    }
}

std::vector<KeyFailureCase> keyFailureCases()
{
    using Kind = KeyPartProblem::Kind;
    // Built by hand with an address as its third value, because the advice for this kind is
    // expected to repeat the address that needs checking.
    KeyPartProblem htmlPage{Kind::NotKeyPart, QStringLiteral("the answer is not a key part (the answer is not JSON: "
                                                             "illegal value at offset 0)"),
                            QStringLiteral("https://keys.example.org/wrong/path")};
    // The status alone does not tell where the request went, so the address is added. A 404 counts
    // as a wrong address in the installation, with Quit as the default, whereas a 500 may pass and
    // makes Restart the default.
    KeyPartProblem notFound = problemOfStatus(404);
    notFound.address = QStringLiteral("https://keys.example.org/key-prat");
    return {
        {"500", problemOfStatus(500), "press Restart in a while", true},
        {"401", problemOfStatus(401), "Restarting will not help", false},
        {"refused", problemOfNoAnswer(QNetworkReply::ConnectionRefusedError, QStringLiteral("keys.example.org"), 8443, false, 30000),
         "connected to the network", true},
        {"time-out", problemOfNoAnswer(QNetworkReply::OperationCanceledError, QStringLiteral("keys.example.org"), -1, true, 30000),
         "connected to the network", true},
        {"an HTML page", htmlPage, "check the key-part address (LOGOUT_ENDPOINT in its configuration), "
                                   "https://keys.example.org/wrong/path.", false},
        {"404", notFound, "check the key-part address (LOGOUT_ENDPOINT in its configuration), "
                          "https://keys.example.org/key-prat.", false},
        {"no key-part address",
         {Kind::BadAddress, QStringLiteral("the installation's key-part address is missing or not an address")},
         "check its configuration", false},
        {"configuration unopened",
         {Kind::Unopened, QStringLiteral("configPassphrase in /x/deployment.json ends with a line break that the pass "
                                         "phrase of the configuration does not have")},
         "check the pass phrase (configPassphrase in its deployment settings)", false},
    };
}
// GoogleTest accepts only letters, digits and underscores in the names of parameterized tests, and
// rows are called things like "an HTML page", so RowName supplies the names.
INSTANTIATE_TEST_SUITE_P(Rows, KeyFailureScreen, testing::ValuesIn(keyFailureCases()), RowName());

TEST_F(Desktop, EscapeLeavesF11FullScreenAndAHintSaysHow)
{
    activate();
    view()->setFocus();
    press(Qt::Key_F11);
    ASSERT_TRUE(waitUntil([&] { return m_app->isFullScreen(); }));
    OverlayHint *hint = screen()->fullScreenHint();
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains(QLatin1String("Esc")) && hint->text().contains(QLatin1String("F11")))
        << hint->text().toStdString();
    // It goes by itself.
    EXPECT_TRUE(waitUntil([&] { return hint->isHidden(); }, 10000));
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !m_app->isFullScreen(); }));
    // Escape is the page's again once the window is back.
    press(Qt::Key_F11);
    ASSERT_TRUE(waitUntil([&] { return m_app->isFullScreen(); }));
    press(Qt::Key_F11);
    // Leaving full screen has to take the hint away too, since its text would no longer be true.
    EXPECT_TRUE(waitUntil([&] { return !m_app->isFullScreen() && hint->isHidden(); }));
}

TEST_F(Desktop, WheelZoomIsKeptAndTheKeysStepFromIt)
{
    openWindow();
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html")));
    ASSERT_DOUBLE_EQ(page()->zoomFactor(), 1.0);
    // An event sent straight to the view would miss the inner widget that takes the input, so the
    // focus proxy is preferred here as in press().
    QWidget *target = view()->focusProxy() ? view()->focusProxy() : view();
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const auto wheel = [&] {
        // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user; with
        // Ctrl held it means zooming in.
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const QString prefs = m_prefs.filePath(QStringLiteral("preferences.ini"));
    // Opens the file anew on each call, so it tells what has been stored and not only what the
    // window holds in memory.
    const auto stored = [&] { return QSettings(prefs, QSettings::IniFormat).value(QStringLiteral("page/zoomFactor")).toDouble(); };
    // The condition itself turns the wheel: each time it is tried and the zoom is still at most
    // 1.05, it sends another notch. A notch that comes before the page is ready for it is thus
    // simply repeated.
    ASSERT_TRUE(waitUntil([&] {
        if (page()->zoomFactor() > 1.05)
            return true;
        wheel();
        return false;
    })) << page()->zoomFactor();
    EXPECT_TRUE(waitUntil([&] { return qAbs(stored() - page()->zoomFactor()) < 0.01; })) << stored() << " " << page()->zoomFactor();
    ASSERT_NE(screen()->zoomHint(), nullptr);
    EXPECT_TRUE(screen()->zoomHint()->isVisible());
    // The hint shows whole percents: a stored factor of 1.1 has to read "Zoom 110%".
    EXPECT_EQ(screen()->zoomHint()->text(), QStringLiteral("Zoom %1%").arg(qRound(stored() * 100)));

    // Ctrl+plus goes on from where the wheel left it, not from 100%.
    const double wheeled = stored();
    // The stored factor is kept in a variable before the key press, because stored() reads the
    // file again and would afterwards give the new value.
    view()->setFocus();
    press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return page()->zoomFactor() > wheeled + 0.01; })) << page()->zoomFactor();
    EXPECT_GT(stored(), wheeled);
    EXPECT_EQ(screen()->zoomHint()->text(), QStringLiteral("Zoom %1%").arg(qRound(page()->zoomFactor() * 100)));
    openWindow();
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(page()->zoomFactor(), stored()); })) << page()->zoomFactor();
}

TEST_F(Desktop, ProgressNamesTheSizeAndTheTimeLeft)
{
    // The time left follows from the average speed so far. In the first row 1572864 bytes in 3
    // seconds are 524288 a second, and the missing 8912896 bytes need 17 seconds more. In the
    // second the speed is the same and 198 seconds remain, shown as 3 minutes. Sizes count in
    // steps of 1024.
    const struct {
        // With nothing received there is no speed to reckon with, so the time is left out. A total
        // of 0 means that the size is not known, and then only the received amount is named.
        qint64 received, total, elapsedMs;
        const char *text;
    } cases[] = {
        {1572864, 10485760, 3000, "Downloading big.bin: 1.5 MB of 10.0 MB, 17 seconds left"},
        {1048576, 104857600, 2000, "Downloading big.bin: 1.0 MB of 100.0 MB, 3 minutes left"},
        {0, 10485760, 200, "Downloading big.bin: 0 bytes of 10.0 MB"},
        {2048, 0, 5000, "Downloading big.bin: 2.0 kB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DownloadNotices::progressText(QStringLiteral("big.bin"), c.received, c.total, c.elapsedMs), QString::fromUtf8(c.text));
}

TEST_F(Desktop, CancelTakesTheProgressRowAwayWithItsFile)
{
    SlowDownloads server;
    page()->download(server.url(QStringLiteral("cancel-me.bin")));
    const QString file = EngineWorld::get().downloadFolder() + QStringLiteral("/cancel-me.bin");
    QWidget *row = nullptr;
    // The assignment inside the condition keeps the row as soon as it appears, so the Cancel
    // button can be looked up in it later.
    ASSERT_TRUE(waitUntil([&] { return (row = downloadRow(QStringLiteral("Downloading cancel-me.bin: "))) != nullptr; }))
        << rows().join(QLatin1Char('|')).toStdString();
    // Size and time left once some has arrived.
    EXPECT_TRUE(waitUntil([&] {
        // The comma after the size is there only when a time follows, so this waits for the longer
        // form of the text.
        const QString text = rows().join(QLatin1Char('|'));
        return text.contains(QLatin1String(" of 8.0 MB, ")) && text.contains(QLatin1String(" left"));
    })) << rows().join(QLatin1Char('|')).toStdString();
    shot(QStringLiteral("download-progress.png"));
    QTest::mouseClick(button(row, QStringLiteral("Cancel")), Qt::LeftButton);
    // The row must vanish altogether; a notice about a cancelled download would still contain the
    // name and fail here.
    EXPECT_TRUE(waitUntil([&] { return rows().filter(QStringLiteral("cancel-me.bin")).isEmpty(); }))
        << rows().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(fileIsGone(file));
}

TEST_F(Desktop, QuittingDuringADownloadAsksFirst)
{
    SlowDownloads server;
    // This context is made only to reach the saver. It is the same one the window's page downloads
    // through, as the wait for inProgress() shows.
    DownloadSaver *saver = EngineWorld::get().context(&m_launcher).downloads;
    page()->download(server.url(QStringLiteral("quit-me.bin")));
    ASSERT_TRUE(waitUntil([&] { return saver->inProgress() == 1; }));
    const QString file = EngineWorld::get().downloadFolder() + QStringLiteral("/quit-me.bin");

    // Wait: the window and the download stay.
    answerDialogs(QStringLiteral("Wait"));
    view()->setFocus();
    press(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return m_dialogTitles.size() == 1; }));
    // Nothing can be waited for when nothing should happen, so the test gives a wrongly closing
    // window 300 ms to show itself.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(m_app->isVisible());
    EXPECT_EQ(saver->inProgress(), 1);

    // Quit anyway: the download is cancelled, nothing half-written stays, the window closes.
    answerDialogs(QStringLiteral("Quit anyway"));
    // Closing the window directly must ask as well, just as Ctrl+Q did; the second dialog title
    // proves that it does.
    m_app->close();
    ASSERT_TRUE(waitUntil([&] { return m_dialogTitles.size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return !m_app->isVisible(); }));
    EXPECT_EQ(saver->inProgress(), 0);
    EXPECT_TRUE(fileIsGone(file));
}

// A file the reference service announces at `bytes` but sends only slowly
// (a first piece, then a trickle): it never finishes by itself.
QUrl announced(qint64 bytes, const QString &name)
{
    // A size of 1 << 30 with the name "big.bin" gives the path /announced/1073741824/big.bin, so
    // the service learns from the address what to announce.
    return QUrl(EngineWorld::get().url(QStringLiteral("files.localhost"),
                                       QStringLiteral("/announced/%1/%2").arg(bytes).arg(name)));
}

// The limit stops a download whether or not its size was announced; the
// notice says so and names the site's file, and nothing is left on disk. An
// announced size over the limit is refused before the transfer: the service
// sends far less than the limit, so only an up-front refusal ends it.
struct LimitCase {
    const char *name;
    // The two cases reach the limit by different ways: one by the announced size alone, the other
    // by counting what has arrived.
    bool announcedBySlowService; // else the slow local server without a length
    friend void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }
};

class SizeLimit : public Desktop, public testing::WithParamInterface<LimitCase> {};

TEST_P(SizeLimit, StopsADownloadAndTheNoticeSaysWhy)
{
    QTemporaryDir folder;
    // A file of that name already there: the download would have gone to "big (1).bin".
    QFile(folder.filePath(QStringLiteral("big.bin"))).open(QIODevice::WriteOnly);
    // The test has its own profile and saver, so the small limit does not touch the window's
    // downloads. The order of declaration matters: locals are destroyed in reverse, and a page has
    // to go before its profile.
    QWebEngineProfile profile;
    DownloadSaver saver(&profile, folder.path(), 1024 * 1024);
    DownloadNotices notices(&saver, &m_launcher);
    QWebEnginePage limited(&profile);
    // Without a length the limit of 1 MiB is reached after 16 pieces of 64 KiB, and the 17th goes
    // over it, less than a second after the start. The 8 MiB are never sent in full.
    SlowDownloads server;
    QSignalSpy failed(&saver, &DownloadSaver::failed);
    limited.download(GetParam().announcedBySlowService ? announced(qint64(1) << 30, QStringLiteral("big.bin"))
                                                       : server.url(QStringLiteral("big.bin"), false));
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }, 30000)) << notices.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(notices.texts().last(), QStringLiteral("big.bin was not downloaded: larger than the limit of 1.0 MB"));
    EXPECT_TRUE(fileIsGone(folder.filePath(QStringLiteral("big (1).bin"))));
    // Only the file that was there before may remain, and no partial file under some other name
    // either.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeLimit,
                         testing::Values(LimitCase{"Announced", true}, LimitCase{"Unknown", false}),
                         [](const testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

// A running download keeps its progress and Cancel in view: newer notices
// push out only older finished ones, and its row has nothing to close it by.
TEST_F(Desktop, ARunningDownloadKeepsItsRowWhenNewerNoticesCome)
{
    QTemporaryDir folder;
    QWebEngineProfile profile;
    DownloadSaver saver(&profile, folder.path(), 1024 * 1024);
    DownloadNotices notices(&saver, &m_launcher);
    QWebEnginePage page(&profile);
    // 1000000 bytes stay under the limit of 1048576, so this download is accepted, and since the
    // service only trickles it goes on for the whole test.
    page.download(announced(1000 * 1000, QStringLiteral("running.bin")));
    // Looks the row up anew each time instead of keeping a pointer, so the checks hold even if the
    // notices are rebuilt in between.
    const auto runningRow = [&]() -> QWidget * {
        for (QLabel *label : notices.findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("Downloading running.bin")))
                return label->parentWidget();
        }
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return runningRow() != nullptr; })) << notices.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(runningRow()->findChildren<QToolButton *>().isEmpty());

    QSignalSpy failed(&saver, &DownloadSaver::failed);
    // Each of these announces 1 GiB and is refused. With the running one that makes six notices,
    // of which four may stay: the running one in first place and the three newest refusals.
    for (int i = 1; i <= 5; ++i)
        page.download(announced(qint64(1) << 30, QStringLiteral("refused-%1.bin").arg(i)));
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 5; }, 30000)) << notices.texts().join(QLatin1Char('|')).toStdString();
    const QStringList texts = notices.texts();
    ASSERT_EQ(texts.size(), 4) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.first().startsWith(QLatin1String("Downloading running.bin"))) << texts.join(QLatin1Char('|')).toStdString();
    // The refusals end in the order the engine learns each size (Qt 6.8 may
    // swap neighbours): the newest row is the last one refused.
    const QString lastRefused = failed.last().first().toString();
    EXPECT_TRUE(texts.last().startsWith(lastRefused + QLatin1String(" was not downloaded"))) << texts.join(QLatin1Char('|')).toStdString();
    // Starts at 1 because row 0 is the running download, checked above.
    for (qsizetype row = 1; row < texts.size(); ++row)
        EXPECT_TRUE(texts.at(row).contains(QLatin1String(".bin was not downloaded"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(saver.inProgress(), 1);

    // Cancel must still work after the other notices were pushed out, and it has to leave the
    // folder empty.
    QTest::mouseClick(button(runningRow(), QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return runningRow() == nullptr && saver.inProgress() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return QDir(folder.path()).entryList(QDir::Files).isEmpty(); }))
        << QDir(folder.path()).entryList(QDir::Files).join(QLatin1Char('|')).toStdString();
}

// Finished notices go by themselves, but not the one the mouse is over.
TEST_F(Desktop, FinishedNoticesExpireUnlessTheMouseIsOverThem)
{
    QTemporaryDir folder;
    QWebEngineProfile profile;
    DownloadSaver saver(&profile, folder.path(), 1024 * 1024);
    // The last argument is the time in milliseconds after which a finished notice goes, short here
    // so that the test need not wait long.
    DownloadNotices notices(&saver, &m_launcher, nullptr, 1500);
    QWebEnginePage page(&profile);
    const auto row = [&](const QString &name) -> QWidget * {
        for (QLabel *label : notices.findChildren<QLabel *>()) {
            if (label->text().startsWith(name))
                return label->parentWidget();
        }
        return nullptr;
    };
    page.download(announced(qint64(1) << 30, QStringLiteral("held.bin")));
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("held.bin")) != nullptr; }));
    // The event is sent by hand, so the result does not depend on where the real pointer is. It
    // has to come before the notice's 1500 ms are over.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row(QStringLiteral("held.bin")), &enter);
    // Started after the held one, so it would be the later of the two to expire. Once it has gone,
    // the other can only still be there because of the mouse.
    page.download(announced(qint64(1) << 30, QStringLiteral("passing.bin")));
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("passing.bin")) != nullptr; }));

    // The other notice has gone by itself; the one under the mouse stays until it leaves.
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("passing.bin")) == nullptr; }));
    ASSERT_NE(row(QStringLiteral("held.bin")), nullptr);
    EXPECT_EQ(notices.texts().size(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row(QStringLiteral("held.bin")), &leave);
    // When the last notice goes, the widget that holds them has to hide as well.
    EXPECT_TRUE(waitUntil([&] { return notices.texts().isEmpty() && notices.isHidden(); }));
}

// Ending the application with a download running (SIGTERM does not ask)
// leaves no half file under the name the user would look for.
TEST_F(Desktop, ADownloadRunningAtTheEndLeavesNothingBehind)
{
    QTemporaryDir folder;
    QWebEngineProfile profile;
    // Held by pointer so that the test can destroy the saver while the profile and the page still
    // exist; this stands for the end of the application.
    auto saver = std::make_unique<DownloadSaver>(&profile, folder.path(), DownloadSaver::kDefaultMaxBytes);
    QWebEnginePage page(&profile);
    SlowDownloads server;
    page.download(server.url(QStringLiteral("unfinished.bin")));
    // Waits for the file itself too. Without it there would be nothing to clean up, and the last
    // check would pass without proving anything.
    ASSERT_TRUE(waitUntil([&] { return saver->inProgress() == 1 && QFile::exists(folder.filePath(QStringLiteral("unfinished.bin"))); }));
    saver.reset();
    EXPECT_TRUE(fileIsGone(folder.filePath(QStringLiteral("unfinished.bin"))));
}

// "Show in folder" asks the desktop's file manager to select the file, and
// opens the folder itself when no file manager answers.
TEST_F(Desktop, ShowInFolderSelectsTheFileThroughTheFileManager)
{
    // A bus of the test's own keeps the desktop's real file manager out of it. Two named
    // connections are opened on it: one plays the file manager, the other is the window's.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection serverConnection = bus.connect(QStringLiteral("file-manager"));
    RecordingFileManager manager;
    ASSERT_TRUE(serverConnection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                                QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is registered, so whoever finds the service also finds
    // the object behind it.
    ASSERT_TRUE(serverConnection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    DownloadNotices *notices = screen()->downloadNotices();
    notices->setFileManagerBus(bus.connect(QStringLiteral("window")));

    {
        // Puts the file where the site serves it from. The block closes it, and so writes it out,
        // before the page asks for it.
        QFile offered(EngineWorld::get().sitePath() + QStringLiteral("/download/shown.txt"));
        ASSERT_TRUE(offered.open(QIODevice::WriteOnly));
        offered.write("shown\n");
    }
    js(QStringLiteral("var a = document.createElement('a'); a.href = '/download/shown.txt'; a.download = '';"
                      "document.body.appendChild(a); a.click(); true"));
    QWidget *row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = downloadRow(QStringLiteral("Downloaded "))) != nullptr; }));
    // Takes the name from the notice instead of assuming "shown.txt", since a file left in the
    // folder could have led to another one.
    const QString path = rows().last().mid(QStringLiteral("Downloaded ").size());
    QSignalSpy shown(notices, &DownloadNotices::shownInFolder);
    QTest::mouseClick(button(row, QStringLiteral("Show in folder")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }));
    EXPECT_TRUE(shown.first().first().toBool());
    ASSERT_EQ(manager.shown.size(), 1);
    ASSERT_EQ(manager.shown.first().size(), 1);
    const QUrl selected(manager.shown.first().first());
    EXPECT_TRUE(selected.isLocalFile());
    EXPECT_EQ(selected.toLocalFile(), EngineWorld::get().downloadFolder() + QLatin1Char('/') + path);
    // The file manager has done the work, so nothing may have been opened through the launcher in
    // addition.
    EXPECT_TRUE(m_launcher.launched.isEmpty());

    // Nobody answers: the folder opens instead.
    ASSERT_TRUE(serverConnection.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    QTest::mouseClick(button(row, QStringLiteral("Show in folder")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 2; }));
    // The signal's argument tells the two ways apart: true when the file manager answered, false
    // when the folder was opened instead.
    EXPECT_FALSE(shown.last().first().toBool());
    ASSERT_EQ(m_launcher.launched.size(), 1);
    EXPECT_EQ(m_launcher.launched.first(), QUrl::fromLocalFile(EngineWorld::get().downloadFolder()));
    // Qt keeps named connections in a table of its own until they are dropped by name, so both are
    // removed before the bus goes away.
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("window"));
    QFile::remove(EngineWorld::get().downloadFolder() + QLatin1Char('/') + path);
}

TEST_F(Desktop, PrintDialogOffersThePageTitleAsThePdfName)
{
    openFindPage();
    js(QStringLiteral("document.title = 'Fruit: a list'; true"));
    QString offered;
    // The call below does not return while the dialog is open, so the test acts from a timer that
    // runs in the dialog's own event loop. It looks every 20 ms, reads the file name once there is
    // a modal dialog, and rejects it, which lets the call return.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("filename")))
            offered = field->text();
        // Rejecting also ends a dialog without the field; offered then stays empty and the check
        // fails instead of the test hanging.
        static_cast<QDialog *>(dialog)->reject();
    });
    look.start(20);
    screen()->printer()->askAndPrint();
    // The colon in the title has become an underscore, because it is not allowed in file names
    // everywhere.
    EXPECT_TRUE(offered.endsWith(QStringLiteral("/Fruit_ a list.pdf"))) << offered.toStdString();
}

TEST(PrintToPdf, SuggestsThePageTitleAsTheFileName)
{
    // Each of the nine characters that some file system forbids becomes one underscore. Runs of
    // white space shrink to a single space and vanish at the ends. Leading dots go, as they would
    // hide the file. If nothing is left, the result is empty, without a bare ".pdf".
    const struct {
        const char *title;
        const char *file;
    } cases[] = {
        {"Quarterly report", "Quarterly report.pdf"},
        {"Invoice 2026.12", "Invoice 2026.12.pdf"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j.pdf"},
        {"  many   spaces\tand\nbreaks  ", "many spaces and breaks.pdf"},
        {"..hidden", "hidden.pdf"},
        {"", ""},
        {"...", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PagePrinter::pdfFileName(QString::fromUtf8(c.title)), QString::fromUtf8(c.file)) << c.title;
    // A long title is cut to 100 characters before the ending is added, so 300 give a name of 104.
    EXPECT_EQ(PagePrinter::pdfFileName(QString(300, QLatin1Char('x'))), QString(100, QLatin1Char('x')) + QStringLiteral(".pdf"));
}

} // namespace

#include "desktop_engine_test.moc"
