#include "engine_fixture.h"

#include "install_tree.h"

#include "browser/browser_environment.h"
#include "browser/secure_page.h"
#include "browser/service_worker_gate.h"
#include "config/install_paths.h"
#include "core/diagnostic_log.h"
#include "desktop/downloads/download_saver.h"
#include "desktop/permissions/page_permissions.h"
#include "window/my_app.h"
#include "window/secure_web_view.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QFile>
#include <QTime>
#include <QTimer>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <iostream>
#include <memory>

using namespace lumivane;

namespace {

EngineWorld *world = nullptr;
std::unique_ptr<DiagnosticLog::Capture> capture;
QStringList *currentLines = nullptr;

} // namespace

EngineWorld &EngineWorld::get()
{
    return *world;
}

void EngineWorld::SetUp()
{
    // The site's pages live in the fixture, a static library: nothing else refers to them.
    Q_INIT_RESOURCE(site);
    world = this;
    m_service = std::make_unique<RefService>(QStringList{QStringLiteral("--site"), m_site.path()});
    ASSERT_TRUE(m_service->started()) << m_service->output().toStdString();
    ASSERT_NO_FATAL_FAILURE(writeSite());

    m_profile = createBrowserEnvironment(m_userData.path() + QStringLiteral("/webview_data"), downloadFolder());
    ServiceWorkerGate::install(m_profile, context(nullptr).page.domains);
    m_downloads = std::make_unique<DownloadSaver>(m_profile, downloadFolder(), DownloadSaver::kDefaultMaxBytes,
                                                  pageMayDownload);
    const auto &s = m_service->secrets();
    m_signer = std::make_unique<UrlSigner>(Secret((s.appKeyPart + s.sk).toUtf8()),
                                           [this] { return QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs; });

    capture = std::make_unique<DiagnosticLog::Capture>([](const QString &line) {
        if (currentLines)
            *currentLines << line;
        if (qEnvironmentVariableIsSet("LUMIVANE_TEST_VERBOSE"))
            std::cerr << QTime::currentTime().toString(QStringLiteral("mm:ss.zzz")).toStdString() << ' ' << line.toStdString() << std::endl;
    });
}

WindowContext EngineWorld::context(UrlLauncher *launcher) const
{
    WindowContext context;
    PageContext &pages = context.page;
    pages.profile = m_profile;
    pages.domains = {QStringLiteral("app.localhost"), QStringLiteral("video.localhost"),
                     QStringLiteral("podcasts.localhost"), {QStringLiteral("signin.localhost")}, QUrl(startAddress())};
    pages.launcher = launcher;
    pages.signer = m_signer.get();
    pages.preparePage = preparePagePermissions;
    context.downloads = m_downloads.get();
    context.logoFile = installationDataDirectory() + QStringLiteral("/assets/images/logo_t.png");
    return context;
}

void EngineWorld::TearDown()
{
    capture.reset();
    m_downloads.reset();
    m_service.reset();
}

void EngineWorld::writeSite()
{
    const QByteArray port = QByteArray::number(m_service->port());
    const QString root = QStringLiteral(":/site/");
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString name = files.next().mid(root.size());
        QFile resource(files.filePath());
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << name.toStdString();
        ASSERT_TRUE(QDir(m_site.path()).mkpath(QFileInfo(name).path())) << name.toStdString();
        QFile file(m_site.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        ASSERT_TRUE(file.write(resource.readAll().replace("PORT", port)) >= 0) << name.toStdString();
    }
}

void ScreenTest::SetUp()
{
    currentLines = &m_lines;
    EngineWorld::get().resetClock();
    m_app = std::make_unique<MyApp>(EngineWorld::get().context(&m_launcher), EngineWorld::get().startAddress());
    m_app->resize(800, 600);
    m_app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.get()));
    // The window's keys are live in the active window only, and Xvfb has no
    // window manager to make it active.
    m_app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_app.get()));
    ASSERT_TRUE(waitForLoad(QStringLiteral("/start.html"))) << m_lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(waitForFirstFrame());
}

void ScreenTest::TearDown()
{
    const auto &secrets = EngineWorld::get().service().secrets();
    expectNoSecrets(m_lines.join(QLatin1Char('\n')), {secrets.sk, secrets.authorization, secrets.appKeyPart + secrets.sk});
    if (HasFailure() || qEnvironmentVariableIsSet("LUMIVANE_TEST_VERBOSE"))
        std::cerr << "Console lines:\n  " << m_lines.join(QStringLiteral("\n  ")).toStdString() << std::endl;
    // Closing the window asks the page first; a test's window just goes.
    m_app.reset();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            window->close();
    }
    currentLines = nullptr;
}

SecureWebView *ScreenTest::screen() const
{
    return qobject_cast<SecureWebView *>(m_app->screenStack()->widget(0));
}

QWebEnginePage *ScreenTest::page() const
{
    return screen() ? screen()->webViewController() : nullptr;
}

QWebEngineView *ScreenTest::view() const
{
    return screen()->view();
}

QString ScreenTest::waitForLine(const QString &prefix, qsizetype from, int timeoutMs)
{
    QString found;
    waitUntil(
        [&] {
            for (qsizetype i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].startsWith(prefix)) {
                    found = m_lines[i];
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool ScreenTest::waitForLoad(const QString &pathPrefix, int timeoutMs)
{
    const qsizetype from = 0;
    return waitUntil(
        [&] {
            for (qsizetype i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].startsWith(QStringLiteral("Page finished loading: "))
                    && QUrl(m_lines[i].mid(23)).path().startsWith(pathPrefix) && path().startsWith(pathPrefix))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool ScreenTest::waitForFirstFrame(int timeoutMs)
{
    // The engine records the page's first paint when the display compositor
    // has presented that frame, not when the page drew it.
    return waitUntil(
        [&] {
            return js(QStringLiteral("document.readyState === 'complete' && "
                                     "performance.getEntriesByName('first-paint').length > 0"))
                .toBool();
        },
        timeoutMs);
}

QVariant ScreenTest::js(const QString &script)
{
    // The answer may come after the wait has given up: it must not land in a finished frame.
    struct Answer {
        QVariant value;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    page()->runJavaScript(script, [answer](const QVariant &value) {
        answer->value = value;
        answer->done = true;
    });
    waitUntil([&] { return answer->done; }, 30000);
    return answer->value;
}

QPoint ScreenTest::centerOf(const QString &selector)
{
    const QVariantList box =
        js(QStringLiteral("(function(){var r=document.querySelector(%1).getBoundingClientRect();"
                          "return [r.left + r.width/2, r.top + r.height/2];})()")
               .arg(QLatin1Char('"') + selector + QLatin1Char('"')))
            .toList();
    return box.size() == 2 ? QPoint(int(box[0].toDouble()), int(box[1].toDouble())) : QPoint(-1, -1);
}

void ScreenTest::click(const QPoint &at, Qt::MouseButton button)
{
    QWidget *target = view()->focusProxy();
    QTest::mouseMove(target, at);
    waitUntil([] { return false; }, 30);
    QTest::mouseClick(target, button, {}, at);
}

bool ScreenTest::clickUntil(const QString &selector, const std::function<bool()> &happened)
{
    return clickUntil(centerOf(selector), Qt::LeftButton, happened);
}

bool ScreenTest::clickUntil(const QPoint &at, Qt::MouseButton button, const std::function<bool()> &happened)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        click(at, button);
        if (waitUntil(happened, 3000))
            return true;
    }
    return false;
}

bool ScreenTest::clickLink(const QString &selector)
{
    const qsizetype from = lineCount();
    return clickUntil(selector, [this, from] {
        for (qsizetype i = from; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(QStringLiteral("Intercepted URL: ")))
                return true;
        }
        return false;
    });
}

qsizetype ScreenTest::navigateByScript(const QString &address)
{
    const qsizetype from = m_lines.size();
    page()->runJavaScript(QStringLiteral("window.location.href = %1;").arg(QLatin1Char('"') + address + QLatin1Char('"')));
    return from;
}

QString ScreenTest::path() const
{
    return page() ? page()->url().path() : QString();
}

QStringList ScreenTest::journalPaths(const QString &host)
{
    QStringList paths;
    for (const auto &entry : EngineWorld::get().service().journal()) {
        const QJsonObject e = entry.toObject();
        if (e.value(QStringLiteral("host")).toString() == host)
            paths << e.value(QStringLiteral("path")).toString() + QLatin1Char(' ') + e.value(QStringLiteral("signature")).toString();
    }
    return paths;
}

void ScreenTest::answerDialogs(const QString &button)
{
    delete m_dialogAnswerer;
    auto *timer = new QTimer(m_app.get());
    m_dialogAnswerer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [this, button] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        m_dialogTitles << box->windowTitle();
        for (QAbstractButton *b : box->buttons()) {
            if (b->text().remove(QLatin1Char('&')) == button) {
                b->click();
                return;
            }
        }
        box->reject();
    });
    timer->start(20);
}
