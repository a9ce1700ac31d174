// Permission prompts, remembered answers, the clipboard and desktop notifications,
// in the real engine with a private session bus and a recording notification server.
#include "engine_fixture.h"
#include "private_bus.h"

#include "window/my_app.h"
#include "desktop/notifications/desktop_notifier.h"
#include "desktop/permissions/capture_sign.h"
#include "desktop/permissions/page_permissions.h"
#include "desktop/permissions/site_permissions_dialog.h"
#include "window/secure_web_view.h"
#include "policy/permission_store.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace lumivane;

namespace {

// A test machine has no camera: the engine's stand-in lets a request get as far as the permission question.
[[maybe_unused]] const bool fakeCamera = [] {
    // The flag is appended after a space, so flags already in the variable survive; an unset
    // variable reads as empty and leaves just this flag. The lambda runs while statics are
    // initialised, so the setting is in place before the engine starts and reads it. The bool
    // exists to give that code somewhere to run.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");
    return true;
}();

// Returns void because ASSERT_TRUE leaves a failing function with a bare return. That ends this
// helper, not its caller, which goes on with the failure recorded. An existing file is truncated,
// so a suite that writes the same page again gets the same content.
void writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Null both when nothing modal is open and when the modal widget is some other dialog, since the
// object name has to match. The tests poll this through waitUntil, then call it again for the
// pointer.
QDialog *openPrompt()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    return dialog && dialog->objectName() == QLatin1String("permissionPrompt") ? dialog : nullptr;
}

// Counts every permission prompt as it is shown: a prompt that opens and
// closes between two looks would slip past polling.
class PromptWatcher : public QObject {
public:
    // The list belongs to the fixture and has to outlive the watcher, which writes through the
    // reference. The filter sits on the application because the prompt does not exist yet when
    // watching starts, so there is no dialog to install it on.
    PromptWatcher(QList<QPointer<QDialog>> &seen, QObject *parent) : QObject(parent), m_seen(seen)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        // A dialog shown twice counts once. When a dialog is deleted its QPointer turns null but
        // stays in the list, so the count holds, and a later dialog allocated at the same address
        // is not mistaken for the earlier one.
        if (event->type() == QEvent::Show && dialog && dialog->objectName() == QLatin1String("permissionPrompt")
            && !m_seen.contains(dialog))
            m_seen << dialog;
        // False lets the event travel on to its receiver; true would swallow it and the prompt
        // would never see its own show event.
        return false;
    }

private:
    // A reference, so what was seen stays with the fixture when openWindow deletes this watcher
    // and makes another.
    QList<QPointer<QDialog>> &m_seen;
};

// Label texts come back as they were set, markup included. That is why a test can look for the
// closing bold tag right after the site's origin.
QString promptText(QDialog *dialog)
{
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

} // namespace

// Keeps what reaches org.freedesktop.Notifications, as a desktop's notification service would show it.
class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One record for each Notify call. Of the hints just the keys are kept, for failure messages;
    // image is the size read from the picture hint and stays an invalid QSize when the call
    // carries none.
    struct Shown {
        uint id;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QStringList hints;
        QSize image;
    };
    QList<Shown> shown;
    QList<uint> closed;
    // Open to change, so a test can add "body-markup" before a notifier is connected and see how
    // the text is sent to such a server.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // Qt D-Bus sends the return value first and then each non-const reference parameter as a
    // further output, so the caller receives four strings: name, vendor, version and specification
    // version.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Lumivane tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("recording");
    }
    // The types and their order form the D-Bus signature a client calls, so the icon name and the
    // expiry time stay in the list, unnamed and unused. Dropping one would make the slot stop
    // matching the call.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        // Zero in replacesId asks for a new notification. Ids come from the number of records, so
        // the first is 1 and zero is not handed out. A replacement keeps its id but is recorded as
        // well: new gives 1, replacing 1 gives 1 again, and the next new one gets 3.
        const uint id = replacesId ? replacesId : uint(shown.size() + 1);
        QSize image;
        if (hints.contains(QStringLiteral("image-data"))) {
            // The picture is a D-Bus structure with no registered Qt type, so it arrives as a raw
            // QDBusArgument. It has to be const: the const overload of beginStructure reads, the
            // other one writes. Width and height are the first two members, and the rest is left
            // unread.
            const QDBusArgument argument = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
            int width = 0, height = 0;
            argument.beginStructure();
            argument >> width >> height;
            image = QSize(width, height);
        }
        shown << Shown{id, appName, summary, body, actions, hints.keys(), image};
        return id;
    }
    // Records the request and sends no NotificationClosed back, so a test that looks at closed
    // sees what the client asked for.
    void CloseNotification(uint id) { closed << id; }

signals:
    void NotificationClosed(uint id, uint reason);
    // A test emits this to play the user's click. ExportAllSignals puts it on the bus, so it
    // reaches the notifier the way a real desktop's signal would.
    void ActionInvoked(uint id, const QString &actionKey);
};

// What the process writes to standard error meanwhile (warning lines), kept in a file.
class StandardErrorCapture {
public:
    // Works on the file descriptor, not on a stream object, so lines written by Qt, the C library
    // or any other library in this process are caught alike. The capture lasts until text() is
    // called or the object goes out of scope.
    StandardErrorCapture()
    {
        // Text still buffered belongs to the old destination; without the flush it would end up in
        // the capture file.
        std::fflush(stderr);
        // The duplicate keeps the original destination open while descriptor 2 points at the file.
        // Once dup2 has made descriptor 2 refer to the file, the extra descriptor from open is no
        // longer needed and is closed.
        m_saved = ::dup(STDERR_FILENO);
        const QByteArray path = QFile::encodeName(m_folder.filePath(QStringLiteral("stderr")));
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    // Brings standard error back when a failed ASSERT leaves the test before text() is called.
    ~StandardErrorCapture() { restore(); }
    // Ends the capture before reading, so the last buffered lines are in the file and nothing
    // later is added. A second call reads the same text again. A file that cannot be opened gives
    // an empty string.
    QString text()
    {
        restore();
        QFile file(m_folder.filePath(QStringLiteral("stderr")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    void restore()
    {
        // A negative value means the original is already back. text() and the destructor both come
        // here, and the second call must not touch a descriptor number that may since belong to
        // something else.
        if (m_saved < 0)
            return;
        // Flushed while descriptor 2 still refers to the file; after the dup2 the remaining text
        // would go to the original destination and be missing from text().
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    // The destructor's body runs before members are destroyed, so standard error has left this
    // folder by the time it is deleted.
    QTemporaryDir m_folder;
    int m_saved = -1;
};

// Shared ground for the permission tests. The pages report each result by changing document.title,
// which the tests read from outside, and each test passes its own answer store to openWindow,
// which replaces the window made by ScreenTest::SetUp.
class PermissionsTest : public ScreenTest {
protected:
    // A derived suite that declares its own SetUpTestSuite hides this one and has to call it
    // first, since the folder and the common pages are made here.
    static void SetUpTestSuite()
    {
        const QString site = EngineWorld::get().sitePath();
        const QString port = QString::number(EngineWorld::get().service().port());
        QDir(site).mkpath(QStringLiteral("perm"));
        // The file name doubles as the first title, so a title still equal to "notify.html" means
        // that no script has reported yet. PORT is filled in at run time because the service's
        // port is known only then. Both arguments go to one arg call, so a percent sign in the
        // body is not taken for a placeholder.
        const auto page = [&](const QString &name, const QString &body) {
            writeFile(site + QStringLiteral("/perm/") + name,
                      QStringLiteral("<!doctype html><html><head><meta charset='utf-8'><title>%1</title></head>"
                                     "<body style='font:16px sans-serif;background:#fff'>%2</body></html>")
                          .arg(name, QString(body).replace(QStringLiteral("PORT"), port)));
        };
        // The service refuses requests it did not sign: the icon comes from another host, as from a CDN.
        page(QStringLiteral("notify.html"),
             QStringLiteral("<h2>Team chat</h2><p>Ask for notifications to hear of new messages.</p><script>function ask(){Notification.requestPermission()"
                            ".then(function(r){document.title='answer:'+r;});}"
                            "function notify(){var n=new Notification('Meeting',{body:'Starts in 5 minutes',icon:'http://static.localhost:PORT/perm/icon.png'});"
                            "window.shownNote=n;n.onshow=function(){document.title='shown';};"
                            "n.onclick=function(){document.title='clicked';};}</script>"));
        // The frame comes from another host and is therefore another origin. Its allow attribute
        // passes the camera on to it; without that the engine would refuse by itself and the
        // request would never reach the application.
        page(QStringLiteral("camera.html"),
             QStringLiteral("<iframe id='other' allow='camera;microphone' src='http://other.localhost:PORT/perm/camera-frame.html'></iframe>"
                            "<script>window.addEventListener('message',function(e){document.title='frame:'+e.data;});"
                            "function ownCamera(){navigator.mediaDevices.getUserMedia({video:true})"
                            ".then(function(){document.title='own:granted';},function(e){document.title='own:'+e.name;});}</script>"));
        // Asks as soon as it loads. A frame of another origin cannot set its parent's title, so it
        // posts the result and the outer page shows it with "frame:" in front.
        page(QStringLiteral("camera-frame.html"),
             QStringLiteral("<script>navigator.mediaDevices.getUserMedia({video:true})"
                            ".then(function(){parent.postMessage('granted','*');},"
                            "function(e){parent.postMessage('error:'+e.name,'*');});</script>"));
        // Called without options the request has no time limit of its own. The error code goes
        // into the title, so a timeout shows as "answer:error 3".
        page(QStringLiteral("geo.html"),
             QStringLiteral("<script>function locate(options){navigator.geolocation.getCurrentPosition("
                            "function(){document.title='answer:position';},"
                            "function(e){document.title='answer:error '+e.code;},options);}</script>"));
        // Both clipboard calls run inside onclick, so they count as the user's doing. Success and
        // failure give different titles, and a refusal names the error.
        page(QStringLiteral("copy.html"),
             QStringLiteral("<button id='copy' style='width:200px;height:40px' onclick=\"navigator.clipboard.writeText('copied from the page')"
                            ".then(function(){document.title='copied';},function(e){document.title='copy failed: '+e.name;})\">Copy</button>"
                            "<button id='paste' style='width:200px;height:40px' onclick=\"navigator.clipboard.readText()"
                            ".then(function(t){document.title='read: '+t;},function(e){document.title='read failed: '+e.name;})\">Paste</button>"));
        // The notification test expects exactly this 32 by 32 size at the server, so the two have
        // to change together.
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(QColor(0x20, 0x80, 0xe0));
        ASSERT_TRUE(icon.save(site + QStringLiteral("/perm/icon.png"), "PNG"));
    }

    void SetUp() override
    {
        ScreenTest::SetUp();
        // A child of the window, so it goes when the window goes. openWindow therefore makes a new
        // one for each window it builds.
        m_promptWatcher = new PromptWatcher(m_promptsSeen, m_app.get());
    }

    QString address(const QString &host, const QString &path) const
    {
        return EngineWorld::get().url(host, path);
    }

    // A window as start-up builds it, with these answers and this browser profile
    // (another profile is another run: the engine keeps answers for a run).
    void openWindow(const QString &startAddress, PermissionStore *store, QWebEngineProfile *profile = nullptr)
    {
        // The watcher is a child of the window destroyed next. Deleting it first stops it from
        // filtering during that teardown, and the QPointer turns null, so a repeated delete does
        // nothing.
        delete m_promptWatcher;
        m_app.reset();
        WindowContext context = EngineWorld::get().context(&m_launcher);
        context.page.permissions = store;
        context.page.appName = QStringLiteral("Acme Desk");
        // Null keeps the profile shared by the whole run, along with whatever the engine remembers
        // in it.
        if (profile)
            context.page.profile = profile;
        // Taken before the window exists, so a load reported by an earlier window cannot satisfy
        // the wait below.
        const qsizetype from = lineCount();
        m_app = std::make_unique<MyApp>(context, startAddress);
        m_app->resize(800, 600);
        m_app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.get()));
        const QUrl wanted(startAddress);
        ASSERT_TRUE(waitUntil([&] {
            for (const QString &line : linesSince(from)) {
                // The prefix "Page finished loading: " is 23 characters long, so the rest of the
                // line is the address. A shorter line gives an empty URL and fails the prefix test
                // that follows. Host and path decide the match; port, query and fragment are not
                // compared.
                const QUrl loaded(line.mid(23));
                if (line.startsWith(QStringLiteral("Page finished loading: ")) && loaded.host() == wanted.host()
                    && loaded.path() == wanted.path())
                    return true;
            }
            return false;
        })) << linesSince(from).join(QLatin1Char('\n')).toStdString();
        // Writes to the same list as its predecessor, so the count carries over from window to
        // window until a test clears m_promptsSeen.
        m_promptWatcher = new PromptWatcher(m_promptsSeen, m_app.get());
        ASSERT_TRUE(waitForFirstFrame());
    }

    QWebEngineProfile *freshProfile()
    {
        // The counter is raised here and used again for the path, so the first call gives
        // "restart1" stored under run1 and the next "restart2" under run2. The application is the
        // parent because a profile has to outlive the pages that use it, and the window is
        // destroyed later than the test's own locals.
        auto *profile = new QWebEngineProfile(QStringLiteral("restart%1").arg(++m_runs), qApp);
        profile->setPersistentStoragePath(m_userData.path() + QStringLiteral("/run%1").arg(m_runs));
        return profile;
    }

    QString title() const { return page()->title(); }
    // Matches a prefix, so a wait ends on success and on failure alike and the caller then
    // compares the full title. A title left from an earlier request matches at once, which is why
    // tests set another title before they ask a second time.
    bool waitForTitle(const QString &prefix, int timeoutMs = 15000)
    {
        return waitUntil([&] { return title().startsWith(prefix); }, timeoutMs);
    }

    // Takes "Escape", "Close" or a button's exact text. A text that fits no button does nothing,
    // and the caller's next wait for the title then runs out.
    void answer(QDialog *dialog, const QString &how)
    {
        if (how == QLatin1String("Escape")) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        if (how == QLatin1String("Close")) {
            dialog->close(); // as the window manager's close button does
            return;
        }
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == how)
                button->click();
        }
    }

    void saveScreenshot(QDialog *dialog, const QString &name)
    {
        // Pictures are taken only when the variable names a folder; otherwise the method returns
        // before the delay below and the tests lose no time.
        const QString folder = qEnvironmentVariable("LUMIVANE_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        // The condition never holds, so this is a plain half-second wait in which the window and
        // the dialog can finish painting.
        waitUntil([] { return false; }, 500);
        // The smallest rectangle around both frames: a window at 0,0 of 800 by 600 with a dialog
        // at 700,500 of 300 by 200 gives 1000 by 700. With a null dialog the window alone is
        // taken.
        const QRect area = dialog ? m_app->frameGeometry().united(dialog->frameGeometry()) : m_app->frameGeometry();
        // Window id 0 means the whole screen, so a dialog, which is a separate top-level window,
        // appears in the picture too.
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(folder + QLatin1Char('/') + name);
    }

    // New for each test, so answers files and profile storage start empty and are removed at the
    // end.
    QTemporaryDir m_userData;
    // The window owns the watcher and may delete it first; the QPointer then reads null instead of
    // dangling.
    QPointer<PromptWatcher> m_promptWatcher;
    QList<QPointer<QDialog>> m_promptsSeen;
    int m_runs = 0;
};

struct PromptCase {
    // Serves as the test's name and, in lower case, as its host: "Allow" runs on
    // allow.app.localhost. Each case thus has its own origin, and an answer the shared profile
    // remembers from one case does not settle the next.
    const char *name;
    const char *press;    // the button, Escape, or the prompt's window closed
    const char *settles;  // what the page's promise says
    // True when the answer must hold after a restart without a new prompt; false when the site has
    // to be asked again.
    bool remembered;
};

class NotificationPromptTest : public PermissionsTest, public testing::WithParamInterface<PromptCase> {};

// Two rounds on one answers file. The first gives the answer through the prompt; the second starts
// with a new store and a new profile, so what it knows can only come from the file.
TEST_P(NotificationPromptTest, SettlesThePageAsAnsweredAndIsRememberedAfterARestart)
{
    const PromptCase c = GetParam();
    const QString host = QString::fromLatin1(c.name).toLower() + QStringLiteral(".app.localhost");
    const QString start = address(host, QStringLiteral("/perm/notify.html"));
    // Removing the path leaves scheme, host and port, the form in which the prompt names a site
    // and the store keys its answers.
    const QString origin = QUrl(start).adjusted(QUrl::RemovePath).toString();
    const QString storePath = m_userData.filePath(QStringLiteral("permissions.json"));
    PermissionStore first(storePath);
    {
        openWindow(start, &first);
        js(QStringLiteral("ask()"));
        ASSERT_TRUE(waitUntil([] { return openPrompt() != nullptr; }));
        QDialog *prompt = openPrompt();
        // The application asks, naming the site and what it asks for; the page waits meanwhile.
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Acme Desk"));
        EXPECT_TRUE(promptText(prompt).contains(origin + QStringLiteral("</b> wants to show notifications")))
            << promptText(prompt).toStdString();
        // The title is still the file name, which shows that the page's promise is unsettled while
        // the prompt is open.
        EXPECT_EQ(title(), QStringLiteral("notify.html"));
        // One side is made a std::string so that the characters are compared; two plain char
        // pointers would be compared by address.
        if (c.remembered && c.settles == std::string("granted"))
            saveScreenshot(prompt, QStringLiteral("permission-prompt.png"));
        answer(prompt, QString::fromLatin1(c.press));
        ASSERT_TRUE(waitForTitle(QStringLiteral("answer:"))) << title().toStdString();
        EXPECT_EQ(title(), QStringLiteral("answer:") + QLatin1String(c.settles));
        // A single request must lead to a single prompt, including one that opened and closed
        // between two polls.
        EXPECT_EQ(m_promptsSeen.size(), 1);
    }

    // A restart: a new window, a new engine memory, the same answers file.
    PermissionStore second(storePath);
    // With the shared profile the engine could answer from its own memory of the run, and the file
    // would not be put to the test.
    openWindow(start, &second, freshProfile());
    m_promptsSeen.clear();
    js(QStringLiteral("ask()"));
    if (c.remembered) {
        ASSERT_TRUE(waitForTitle(QStringLiteral("answer:")));
        EXPECT_EQ(title(), QStringLiteral("answer:") + QLatin1String(c.settles));
        EXPECT_TRUE(m_promptsSeen.isEmpty());
    } else {
        // A dismissed prompt is no answer: the site is asked again.
        ASSERT_TRUE(waitUntil([] { return openPrompt() != nullptr; }));
        // The repeated prompt is answered too, so no modal dialog is left open when the test ends.
        // The title also proves that this second question still settles the page.
        answer(openPrompt(), QStringLiteral("Deny"));
        ASSERT_TRUE(waitForTitle(QStringLiteral("answer:")));
        EXPECT_EQ(title(), QStringLiteral("answer:denied"));
    }
}

// Escape and the closed window settle the page as denied, like Deny, but leave nothing behind for
// the next run. The lambda names each test after its case, so a failure shows "Escape" rather than
// an index.
INSTANTIATE_TEST_SUITE_P(Answers, NotificationPromptTest,
                         testing::Values(PromptCase{"Allow", "Allow", "granted", true},
                                         PromptCase{"Deny", "Deny", "denied", true},
                                         PromptCase{"Escape", "Escape", "denied", false},
                                         PromptCase{"Closed", "Close", "denied", false}),
                         [](const testing::TestParamInfo<PromptCase> &info) { return std::string(info.param.name); });

TEST_F(PermissionsTest, AnotherSitesCameraRequestIsDeniedWithoutAPrompt)
{
    PermissionStore store(m_userData.filePath(QStringLiteral("permissions.json")));
    openWindow(address(QStringLiteral("app.localhost"), QStringLiteral("/perm/camera.html")), &store);
    // The expected text stops at the colon before the port, which differs from run to run.
    const QString refused = waitForLine(QStringLiteral("Refused camera to http://other.localhost:"));
    EXPECT_TRUE(refused.endsWith(QStringLiteral(": not a page of the service"))) << refused.toStdString();
    ASSERT_TRUE(waitForTitle(QStringLiteral("frame:"))) << title().toStdString();
    // The refusal has to reach the frame's promise as an error; a request that was merely dropped
    // would leave the frame waiting and the title unchanged.
    EXPECT_EQ(title(), QStringLiteral("frame:error:NotAllowedError"));
    EXPECT_TRUE(m_promptsSeen.isEmpty());

    // The service's own page is asked about, and Deny settles its request too.
    js(QStringLiteral("ownCamera()"));
    ASSERT_TRUE(waitUntil([] { return openPrompt() != nullptr; }));
    EXPECT_TRUE(promptText(openPrompt()).contains(QStringLiteral("wants to use your camera")));
    answer(openPrompt(), QStringLiteral("Deny"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("own:")));
    EXPECT_EQ(title(), QStringLiteral("own:NotAllowedError"));
    // The answer is optional: false is a stored refusal, while an empty value would mean that the
    // site has not been answered. Comparing with optional false tells the two apart.
    EXPECT_EQ(store.answer(QStringLiteral("http://app.localhost:%1").arg(EngineWorld::get().service().port()),
                           QStringLiteral("camera")),
              std::optional<bool>(false));
}

// Where no location service answers (as on a test machine), the engine's position source
// neither answers nor fails: the page must still hear back.
TEST_F(PermissionsTest, ALocationRequestIsAlwaysAnsweredAfterAllow)
{
    PermissionStore store(m_userData.filePath(QStringLiteral("permissions.json")));
    openWindow(address(QStringLiteral("geo.app.localhost"), QStringLiteral("/perm/geo.html")), &store);
    js(QStringLiteral("locate()"));
    ASSERT_TRUE(waitUntil([] { return openPrompt() != nullptr; }));
    EXPECT_TRUE(promptText(openPrompt()).contains(QStringLiteral("wants to know your location")));
    answer(openPrompt(), QStringLiteral("Allow"));
    // A position where a location service answers; otherwise TIMEOUT (3) once the limit has passed.
    ASSERT_TRUE(waitForTitle(QStringLiteral("answer:"), PagePermissions::kLocationTimeoutMs + 20000)) << title().toStdString();
    EXPECT_TRUE(title() == QLatin1String("answer:position") || title() == QLatin1String("answer:error 3"))
        << title().toStdString();

    // A page's own limit is kept, and the remembered answer needs no prompt.
    m_promptsSeen.clear();
    // The title already starts with "answer:" from the first request, so it is changed first;
    // otherwise the wait below would succeed on the old result. A maximumAge of 0 rules out a
    // cached position.
    js(QStringLiteral("document.title='geo'; locate({timeout: 300, maximumAge: 0})"));
    // (well before our own limit would have answered)
    ASSERT_TRUE(waitForTitle(QStringLiteral("answer:"), PagePermissions::kLocationTimeoutMs / 2)) << title().toStdString();
    EXPECT_TRUE(title() == QLatin1String("answer:position") || title() == QLatin1String("answer:error 3"))
        << title().toStdString();
    EXPECT_TRUE(m_promptsSeen.isEmpty());
}

TEST_F(PermissionsTest, ACopyButtonWritesTheClipboardButThePageCannotReadIt)
{
    // No store is passed: neither copying nor the refused read depends on a remembered answer.
    openWindow(address(QStringLiteral("app.localhost"), QStringLiteral("/perm/copy.html")), nullptr);
    // A known text goes in first, so finding the page's text afterwards proves that the button
    // wrote it.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own text"));
    // Any change of title ends the clicking, a failed copy included, so the comparison that
    // follows reports the error's name instead of a timeout.
    ASSERT_TRUE(clickUntil(QStringLiteral("#copy"), [&] { return title() != QLatin1String("copy.html"); }));
    EXPECT_EQ(title(), QStringLiteral("copied"));
    // The page's promise and the system clipboard are updated separately, so the clipboard is
    // polled rather than read once.
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QLatin1String("copied from the page"); }))
        << QGuiApplication::clipboard()->text().toStdString();

    // Set again, so that a read that got through would put this text into the title and fail the
    // comparison below.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own text"));
    ASSERT_TRUE(clickUntil(QStringLiteral("#paste"), [&] { return title().startsWith(QLatin1String("read")); }));
    EXPECT_EQ(title(), QStringLiteral("read failed: NotAllowedError"));
    EXPECT_TRUE(m_promptsSeen.isEmpty());
}

// The bus, the recording server and the notifier are static: one set serves the suite, attached to
// the shared profile that openWindow uses by default.
class NotificationTest : public PermissionsTest {
protected:
    static void SetUpTestSuite()
    {
        // This method hides the one in the base class, so the pages have to be asked for
        // explicitly.
        PermissionsTest::SetUpTestSuite();
        bus = new PrivateBus;
        ASSERT_FALSE(bus->address().isEmpty());
        // Server and window get separate named connections, so calls and signals really cross the
        // bus. The same names are used to close them at the end.
        QDBusConnection serverConnection = bus->connect(QStringLiteral("notification-server"));
        ASSERT_TRUE(serverConnection.isConnected());
        server = new RecordingNotificationServer;
        ASSERT_TRUE(serverConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server,
                                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // The name is claimed after the object is registered, so a client that finds the service
        // finds its methods as well.
        ASSERT_TRUE(serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        notifier = new DesktopNotifier(bus->connect(QStringLiteral("window")), QStringLiteral("Acme Desk"));
        notifier->presentFor(EngineWorld::get().profile());
    }
    static void TearDownTestSuite()
    {
        // The profile is shared and lives on after this suite, so its presenter is replaced by an
        // empty one before the notifier behind it is deleted. The connections are then closed
        // before the server object and the bus go.
        EngineWorld::get().profile()->setNotificationPresenter({});
        delete notifier;
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("window"));
        delete server;
        delete bus;
    }

    static PrivateBus *bus;
    static RecordingNotificationServer *server;
    static DesktopNotifier *notifier;
};

PrivateBus *NotificationTest::bus = nullptr;
RecordingNotificationServer *NotificationTest::server = nullptr;
DesktopNotifier *NotificationTest::notifier = nullptr;

TEST_F(NotificationTest, AnAllowedNotificationReachesTheDesktopAndItsClickReachesThePage)
{
    PermissionStore store(m_userData.filePath(QStringLiteral("permissions.json")));
    openWindow(address(QStringLiteral("notify.app.localhost"), QStringLiteral("/perm/notify.html")), &store);
    js(QStringLiteral("ask()"));
    ASSERT_TRUE(waitUntil([] { return openPrompt() != nullptr; }));
    answer(openPrompt(), QStringLiteral("Allow"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("answer:granted")));

    bool raised = false;
    notifier->onActivated = [&raised] { raised = true; };
    js(QStringLiteral("notify()"));
    ASSERT_TRUE(waitUntil([] { return !server->shown.isEmpty(); })) << title().toStdString();
    // A copy, so the checks below do not depend on the server's list, which may grow meanwhile.
    const RecordingNotificationServer::Shown shown = server->shown.first();
    EXPECT_EQ(shown.summary, QStringLiteral("Meeting"));
    EXPECT_EQ(shown.body, QStringLiteral("Starts in 5 minutes"));
    EXPECT_EQ(shown.appName, QStringLiteral("Acme Desk"));
    // "default" is the action key a notification server reports when the notification itself is
    // clicked. Without it in the list the click could not be passed back.
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));
    // The site's icon travels with it.
    EXPECT_EQ(shown.image, QSize(32, 32)) << shown.hints.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(waitForTitle(QStringLiteral("shown")));

    // Stands in for the user's click. The signal crosses the bus to the notifier, which has to
    // find the page's notification by its id, run its onclick and call onActivated.
    emit server->ActionInvoked(shown.id, QStringLiteral("default"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("clicked")));
    EXPECT_TRUE(raised);
    // The callback refers to the local variable raised, and the notifier outlives this test, so
    // the callback is removed before the variable goes.
    notifier->onActivated = nullptr;

    // Closed by the page, it goes from the desktop too.
    js(QStringLiteral("window.shownNote.close()"));
    // The close request travels from the page through the engine and the bus, so its arrival is
    // polled.
    EXPECT_TRUE(waitUntil([&] { return server->closed.contains(shown.id); }));
}

TEST_F(PermissionsTest, WithoutANotificationServiceThereIsOneWarningAndThePageGoesOn)
{
    // A working bus on which nobody owns the notification name: the connection succeeds and the
    // calls find no receiver.
    PrivateBus emptyBus;
    ASSERT_FALSE(emptyBus.address().isEmpty());
    DesktopNotifier notifier(emptyBus.connect(QStringLiteral("no-server")), QStringLiteral("Lumivane"));
    // A profile of its own, so this notifier does not replace the presenter on the shared one.
    QWebEngineProfile *profile = freshProfile();
    notifier.presentFor(profile);
    PermissionStore store(m_userData.filePath(QStringLiteral("permissions.json")));
    const QString start = address(QStringLiteral("quiet.app.localhost"), QStringLiteral("/perm/notify.html"));
    // An answer stored beforehand lets ask() be granted without a prompt, which keeps the test on
    // the notifications themselves.
    store.remember(QUrl(start).adjusted(QUrl::RemovePath).toString(), QStringLiteral("notifications"), true);
    openWindow(start, &store, profile);
    js(QStringLiteral("ask()"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("answer:granted")));

    int dropped = 0;
    QObject::connect(&notifier, &DesktopNotifier::dropped, [&dropped] { ++dropped; });
    // Started once the window is up and the permission granted, so messages from start-up are not
    // in the text.
    StandardErrorCapture errors;
    // Each notification is offered, and each finds nobody.
    js(QStringLiteral("notify()"));
    // The first notification is seen to fail before the second is sent, so the single warning
    // cannot be explained by both having been handled together.
    ASSERT_TRUE(waitUntil([&] { return dropped == 1; }));
    js(QStringLiteral("new Notification('Second',{body:'again'}); document.title='sent'"));
    ASSERT_TRUE(waitUntil([&] { return dropped == 2; }));
    // Read after both drops, because text() ends the capture and a later warning would be missed.
    const QString text = errors.text();
    const QString warning = QStringLiteral("Lumivane: no desktop notification service answered (");
    // Two notifications were dropped, but the warning may appear once. Its start and end are
    // checked separately, since the reason between the parentheses depends on the D-Bus error.
    EXPECT_EQ(text.count(warning), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("); web notifications are not shown\n"))) << text.toStdString();
    EXPECT_TRUE(waitForTitle(QStringLiteral("sent")));
    // The profile belongs to the application and outlives this local notifier, so the presenter
    // has to be taken off before the function returns.
    profile->setNotificationPresenter({});
    QDBusConnection::disconnectFromBus(QStringLiteral("no-server"));
}

// A server that reads the body as markup gets the page's text escaped, so a
// page cannot style, link or hide parts of what the desktop shows.
TEST_F(PermissionsTest, ANotificationBodyIsEscapedForAServerThatReadsMarkup)
{
    PrivateBus markupBus;
    ASSERT_FALSE(markupBus.address().isEmpty());
    QDBusConnection serverConnection = markupBus.connect(QStringLiteral("markup-server"));
    RecordingNotificationServer markupServer;
    // Added before the notifier exists, so whenever it asks for the capabilities it learns that
    // this server reads markup.
    markupServer.capabilities << QStringLiteral("body-markup");
    ASSERT_TRUE(serverConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &markupServer,
                                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    DesktopNotifier notifier(markupBus.connect(QStringLiteral("markup-window")), QStringLiteral("Lumivane"));
    QWebEngineProfile *profile = freshProfile();
    notifier.presentFor(profile);
    PermissionStore store(m_userData.filePath(QStringLiteral("permissions.json")));
    const QString start = address(QStringLiteral("markup.app.localhost"), QStringLiteral("/perm/notify.html"));
    store.remember(QUrl(start).adjusted(QUrl::RemovePath).toString(), QStringLiteral("notifications"), true);
    openWindow(start, &store, profile);
    js(QStringLiteral("ask()"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("answer:granted")));

    // The body holds angle brackets, double quotes and an ampersand, so the comparison below shows
    // each of them escaped, and escaped once.
    js(QStringLiteral("new Notification('<i>Title</i>',{body:'<a href=\"https://evil.test\">5 & 6</a> <b>now</b>'})"));
    ASSERT_TRUE(waitUntil([&] { return !markupServer.shown.isEmpty(); }));
    EXPECT_EQ(markupServer.shown.first().body,
              QStringLiteral("&lt;a href=&quot;https://evil.test&quot;&gt;5 &amp; 6&lt;/a&gt; &lt;b&gt;now&lt;/b&gt;"));
    // The summary is plain text for every server.
    EXPECT_EQ(markupServer.shown.first().summary, QStringLiteral("<i>Title</i>"));
    profile->setNotificationPresenter({});
    QDBusConnection::disconnectFromBus(QStringLiteral("markup-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("markup-window"));
}

// The user changes a remembered answer from the window: Ctrl+Shift+P opens the
// answers, and Forget or Allow there is written at once and holds for the
// page's next request.
struct ChangeCase {
    // Names the test and, through PrintTo, the parameter in test output, where the struct's raw
    // bytes would otherwise be printed.
    const char *name;
    const char *button;
    const char *stored;  // the camera's answer in the file afterwards, empty: none
    // True when the next request must open a prompt, false when the changed answer settles it
    // silently.
    bool asksAgain;
    friend void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }
};

// A page that asks for the camera or microphone, and the helpers to change answers.
class AnswersTest : public PermissionsTest {
protected:
    static void SetUpTestSuite()
    {
        PermissionsTest::SetUpTestSuite();
        // The constraints are passed in from the test, so one page serves camera, microphone and
        // both. The stream is kept in window.stream, so it stays referenced and is not collected
        // while a test looks at the sign.
        writeFile(EngineWorld::get().sitePath() + QStringLiteral("/perm/capture.html"),
                  QStringLiteral("<!doctype html><html><head><title>capture.html</title></head>"
                                 "<body style='font:16px sans-serif;background:#fff'><h2>Team call</h2><p>Waiting for the others to join.</p>"
                                 "<script>function capture(wanted){navigator.mediaDevices.getUserMedia(wanted)"
                                 ".then(function(s){window.stream=s;document.title='own:granted';},"
                                 "function(e){document.title='own:'+e.name;});}</script></body></html>"));
    }

    // Has to match the store's key to the letter, port included; storedAnswer looks up the same
    // string in the file.
    QString origin() const
    {
        return QStringLiteral("http://app.localhost:%1").arg(EngineWorld::get().service().port());
    }

    // Keys reach the window's actions only while it is the active window.
    void pressInWindow(int key, Qt::KeyboardModifiers modifiers)
    {
        m_app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_app.get()));
        // The web view hands its focus to an inner widget of the engine, so the key goes there
        // when there is one, as a real key press would.
        QWidget *target = view()->focusProxy() ? view()->focusProxy() : view();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }

    // Reads the file anew instead of asking the store, so it proves that a change was written. The
    // file nests origin, then capability, inside "origins". A missing entry gives an empty string,
    // and a file that cannot be opened gives "unreadable", so the two are not confused.
    QString storedAnswer(const QString &path, const QString &capability) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("unreadable");
        const QJsonObject origins = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("origins")).toObject();
        return origins.value(origin()).toObject().value(capability).toString();
    }
};

class SitePermissionsTest : public AnswersTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(SitePermissionsTest, ARememberedDenyIsChangedFromTheWindow)
{
    const ChangeCase c = GetParam();
    const QString storePath = m_userData.filePath(QStringLiteral("permissions.json"));
    PermissionStore store(storePath);
    // Two answers for one origin: the camera's is changed, while the one for notifications shows
    // that a change touches nothing else.
    store.remember(origin(), QStringLiteral("camera"), false);
    store.remember(origin(), QStringLiteral("notifications"), true);
    openWindow(address(QStringLiteral("app.localhost"), QStringLiteral("/perm/capture.html")), &store);
    js(QStringLiteral("capture({video:true})"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("own:")));
    EXPECT_EQ(title(), QStringLiteral("own:NotAllowedError"));
    EXPECT_TRUE(m_promptsSeen.isEmpty());

    pressInWindow(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    SitePermissionsDialog *dialog = nullptr;
    // The dialog is created by the shortcut, so the search gives null until then. The assignment
    // inside the condition keeps the pointer for the checks that follow.
    ASSERT_TRUE(waitUntil([&] { return (dialog = m_app->findChild<SitePermissionsDialog *>()) && dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Site permissions"));
    EXPECT_EQ(dialog->lines(), (QStringList{origin() + QStringLiteral(" | Camera | Denied"),
                                           origin() + QStringLiteral(" | Notifications | Allowed")}));
    auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("answers"));
    ASSERT_NE(list, nullptr);
    // The check above fixed the order, so row 0 is the camera's answer. The buttons act on the
    // current row.
    list->setCurrentItem(list->topLevelItem(0));
    bool clicked = false;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        // A button's text may hold an ampersand marking its shortcut letter; it is taken out
        // before comparing, so "&Forget" matches "Forget".
        if (QString(button->text()).remove(QLatin1Char('&')) == QLatin1String(c.button)) {
            ASSERT_TRUE(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
            clicked = true;
        }
    }
    // Without this a button with another label would be passed over in silence and the failure
    // would show up later, in the file.
    ASSERT_TRUE(clicked);
    // Read straight after the click with no waiting, so the change has to be on disk when the
    // click returns, not when the dialog closes.
    EXPECT_EQ(storedAnswer(storePath, QStringLiteral("camera")), QLatin1String(c.stored));
    // The other answer is untouched, in the dialog and in the file.
    EXPECT_TRUE(dialog->lines().contains(origin() + QStringLiteral(" | Notifications | Allowed")));
    EXPECT_EQ(storedAnswer(storePath, QStringLiteral("notifications")), QStringLiteral("allow"));
    if (!c.asksAgain)
        saveScreenshot(dialog, QStringLiteral("site-permissions.png"));
    dialog->reject();

    // The first refusal left a title beginning with "own:", so it is replaced before asking again;
    // otherwise the waits below would accept the old result. The page is not reloaded: the change
    // must hold for the one already open.
    js(QStringLiteral("document.title = 'again'; capture({video:true})"));
    if (c.asksAgain) {
        ASSERT_TRUE(waitUntil([] { return openPrompt() != nullptr; }));
        EXPECT_TRUE(promptText(openPrompt()).contains(QStringLiteral("wants to use your camera")));
        answer(openPrompt(), QStringLiteral("Deny"));
        ASSERT_TRUE(waitForTitle(QStringLiteral("own:")));
        EXPECT_EQ(title(), QStringLiteral("own:NotAllowedError"));
        // The new refusal goes through the prompt and has to fill the entry that Forget had
        // emptied.
        EXPECT_EQ(storedAnswer(storePath, QStringLiteral("camera")), QStringLiteral("deny"));
    } else {
        ASSERT_TRUE(waitForTitle(QStringLiteral("own:")));
        EXPECT_EQ(title(), QStringLiteral("own:granted"));
        EXPECT_TRUE(m_promptsSeen.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, SitePermissionsTest,
                         testing::Values(ChangeCase{"Forget", "Forget", "", true},
                                         ChangeCase{"Allow", "Allow", "allow", false}),
                         [](const testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

// The engine keeps a notification answer for the run and tells the page so;
// a forgotten answer is asked again all the same, without a restart.
TEST_F(AnswersTest, AForgottenNotificationAnswerIsAskedAgainInTheSameRun)
{
    const QString storePath = m_userData.filePath(QStringLiteral("permissions.json"));
    PermissionStore store(storePath);
    // A stored grant answers the first request, after which the engine holds its own copy of it.
    // Forgetting therefore has to clear both the file and the engine.
    store.remember(origin(), QStringLiteral("notifications"), true);
    openWindow(address(QStringLiteral("app.localhost"), QStringLiteral("/perm/notify.html")), &store);
    js(QStringLiteral("ask()"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("answer:")));
    EXPECT_EQ(title(), QStringLiteral("answer:granted"));

    pressInWindow(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    SitePermissionsDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = m_app->findChild<SitePermissionsDialog *>()) && dialog->isVisible(); }));
    ASSERT_EQ(dialog->lines(), QStringList{origin() + QStringLiteral(" | Notifications | Allowed")});
    // No row is chosen first, unlike in the test above: with a single answer listed, Forget has to
    // act on it as the dialog opens.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (QString(button->text()).remove(QLatin1Char('&')) == QLatin1String("Forget"))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_TRUE(dialog->lines().isEmpty());
    EXPECT_EQ(storedAnswer(storePath, QStringLiteral("notifications")), QString());
    dialog->reject();
    // The page no longer hears "granted" from the engine's memory of the run.
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("Notification.permission")).toString() == QLatin1String("default"); }))
        << js(QStringLiteral("Notification.permission")).toString().toStdString();

    js(QStringLiteral("document.title = 'again'; ask()"));
    ASSERT_TRUE(waitUntil([] { return openPrompt() != nullptr; })) << title().toStdString();
    answer(openPrompt(), QStringLiteral("Deny"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("answer:")));
    EXPECT_EQ(title(), QStringLiteral("answer:denied"));
}

// While the page may use the camera or the microphone the window says so; the
// sign stays through a link within the page and goes when the page leaves.
struct CaptureCase {
    const char *name;
    // Script text pasted between the parentheses of capture(), so "{video:true}" becomes
    // capture({video:true}).
    const char *constraints;
    // The store's key for the request. Camera and microphone asked for together have a key of
    // their own and are not looked up as two answers.
    const char *capability;
    const char *sign;
    friend void PrintTo(const CaptureCase &c, std::ostream *os) { *os << c.name; }
};

class CaptureSignTest : public AnswersTest, public testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureSignTest, ShowsWhileThePageMayCaptureAndGoesWhenItLeaves)
{
    const CaptureCase c = GetParam();
    PermissionStore store(m_userData.filePath(QStringLiteral("permissions.json")));
    // Granted beforehand, so capturing starts without a prompt and the test is about the sign
    // alone.
    store.remember(origin(), QLatin1String(c.capability), true);
    openWindow(address(QStringLiteral("app.localhost"), QStringLiteral("/perm/capture.html")), &store);
    // Fetched after openWindow, because the sign belongs to the window built there; one taken
    // earlier would have gone with the old window.
    CaptureSign *sign = screen()->captureSign();
    EXPECT_TRUE(sign->text().isEmpty());
    js(QStringLiteral("capture(%1)").arg(QLatin1String(c.constraints)));
    ASSERT_TRUE(waitForTitle(QStringLiteral("own:")));
    ASSERT_EQ(title(), QStringLiteral("own:granted"));
    // The page's promise and the window's sign are updated separately, so the sign may follow the
    // title a little later.
    ASSERT_TRUE(waitUntil([&] { return !sign->text().isEmpty(); }));
    // The host is shown without its port, for example "Camera in use by app.localhost".
    EXPECT_EQ(sign->text(), QLatin1String(c.sign) + QStringLiteral(" in use by app.localhost"));
    if (c.sign == std::string("Camera"))
        saveScreenshot(nullptr, QStringLiteral("camera-in-use.png"));

    // Changing the fragment alters the address but keeps the document, and with it the stream, so
    // the sign has to stay.
    js(QStringLiteral("location.hash = 'further'; true"));
    ASSERT_TRUE(waitUntil([&] { return page()->url().fragment() == QLatin1String("further"); }));
    EXPECT_FALSE(sign->text().isEmpty());

    // The target is on the same host, so the sign has to go because the page left, not because the
    // site changed.
    navigateByScript(address(QStringLiteral("app.localhost"), QStringLiteral("/perm/notify.html")));
    EXPECT_TRUE(waitUntil([&] { return sign->text().isEmpty(); })) << sign->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return page()->url().path() == QLatin1String("/perm/notify.html"); }));
    // An empty text is not enough: the widget itself has to be hidden so that it takes no room in
    // the window.
    EXPECT_TRUE(sign->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Devices, CaptureSignTest,
                         testing::Values(CaptureCase{"Camera", "{video:true}", "camera", "Camera"},
                                         CaptureCase{"Microphone", "{audio:true}", "microphone", "Microphone"},
                                         CaptureCase{"Both", "{audio:true,video:true}", "camera-microphone",
                                                     "Camera and microphone"}),
                         [](const testing::TestParamInfo<CaptureCase> &info) { return std::string(info.param.name); });

#include "permissions_engine_test.moc"
