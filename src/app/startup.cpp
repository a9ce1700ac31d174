#include "app/startup.h"

#include "app/graceful_exit.h"
#include "app/identity.h"
#include "app/proxy_setup.h"
#include "app/single_instance.h"
#include "app/startup_splash.h"
#include "browser/browser_environment.h"
#include "browser/network_prompts.h"
#include "browser/page_scripts.h"
#include "browser/secure_page.h"
#include "browser/service_worker_gate.h"
#include "browser/spell_check.h"
#include "browser/url_launcher.h"
#include "config/deployment_settings.h"
#include "config/env.h"
#include "config/env_encryption.h"
#include "config/install_paths.h"
#include "config/required_keys.h"
#include "core/diagnostic_log.h"
#include "core/error.h"
#include "core/private_files.h"
#include "core/regular_file.h"
#include "desktop/downloads/download_saver.h"
#include "desktop/notifications/desktop_notifier.h"
#include "desktop/permissions/page_permissions.h"
#include "policy/permission_store.h"
#include "security/security_util.h"
#include "window/my_app.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace lumivane {
namespace {

// A configuration is a few lines; anything this large is not one.
constexpr qint64 kMaxAssetSize = 1024 * 1024;

// Steps that cannot be skipped: one line on the console and, where somebody
// can see it, a message box.
int fail(const QString &message, const QString &title = QString::fromLatin1(MyApp::kTitle))
{
    const QByteArray line = title.toUtf8() + " cannot start: " + message.toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, title, title + QStringLiteral(" cannot start.\n\n") + message);
    return 1;
}

QByteArray readConfigurationAsset(const QString &path)
{
    FileContents file = readRegularFile(path, kMaxAssetSize);
    switch (file.problem) {
    case FileProblem::None:
        break;
    case FileProblem::Missing:
        throw Error(QStringLiteral("the configuration asset is missing: %1").arg(path));
    case FileProblem::NotRegularFile:
        throw Error(QStringLiteral("the configuration asset %1 is not a regular file").arg(path));
    case FileProblem::TooLarge:
        throw Error(QStringLiteral("the configuration asset %1 is larger than 1 MiB").arg(path));
    case FileProblem::Unreadable:
        throw Error(QStringLiteral("cannot read the configuration asset %1: %2").arg(path, file.reason));
    }
    return std::move(file.bytes);
}

// Start-up goes on with what it has, as before; these lines only say why the
// key part or the home page will fail. They name keys and types, never values.
// Why the configuration could not be opened; empty when it was.
struct Unopened {
    QString reason;
    bool strayLineBreak = false; // the pass phrase opens it without its final line break
};

void warnAboutConfiguration(const DeploymentSettings &settings, const Unopened &unopened)
{
    // A field of a newer version, or a slip: named, then ignored.
    for (const QString &field : settings.unknownFields)
        DiagnosticLog::warning(field);
    const EnvReader &reader = Env::instance();
    if (!reader.isLoaded()) {
        DiagnosticLog::warning(unopened.strayLineBreak
                                   ? QStringLiteral("the configuration cannot be decrypted: %1; it stays empty").arg(unopened.reason)
                                   : QStringLiteral("the configuration cannot be decrypted (%1); it stays empty")
                                         .arg(reader.loadError()));
        return;
    }
    for (const QString &problem : reader.duplicateKeys() + requiredKeyProblems(reader.toJson()))
        DiagnosticLog::warning(QStringLiteral("in the configuration, ") + problem);
}

// Why the configuration could not be opened, in words for the console and
// the window. A pass phrase that opens it once a final line break is dropped
// (an editor's newline inside the JSON string) is named as such; nothing of
// either is shown.
Unopened unopenedReason(const DeploymentSettings &settings, const QByteArray &asset, const QString &settingsFile)
{
    const std::string_view phrase = settings.configPassphrase.view();
    const std::size_t lineBreak = phrase.ends_with("\r\n") ? 2 : phrase.ends_with('\n') ? 1 : 0;
    if (lineBreak > 0) {
        try {
            EnvEncryption(Secret(phrase.substr(0, phrase.size() - lineBreak))).decrypt(asset);
            return {QStringLiteral("configPassphrase in %1 ends with a line break that the configuration's pass phrase "
                                   "does not have")
                        .arg(settingsFile),
                    true};
        } catch (const Error &) {
            // Not that either: the general reason below.
        }
    }
    return {QStringLiteral("the configuration could not be opened with configPassphrase from %1 (%2)")
                .arg(settingsFile, Env::instance().loadError())};
}

QString applicationSupportFolder()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Cookies, storage and preferences are the user's alone, whatever the umask.
    if (support.isEmpty() || !makePrivateFolder(support))
        throw Error(QStringLiteral("no application data folder could be created (looked for %1)")
                        .arg(support.isEmpty() ? QStringLiteral("the per-user data location") : support));
    return support;
}

// A second start ends here, with what it has to say; nullopt: this process goes on.
std::optional<int> answerOfAnotherRun(SingleInstance::Claim claim, const QString &title)
{
    const auto say = [&title](const char *what) {
        std::fputs((title + QLatin1String(what)).toUtf8().constData(), stderr);
    };
    switch (claim) {
    case SingleInstance::Claim::OtherAsked:
        say(" is already running; it was asked to bring its window to the front.\n");
        return 0;
    case SingleInstance::Claim::OtherStarting:
        say(" is already running and still starting; its window will open when it is ready.\n");
        return 0;
    case SingleInstance::Claim::OtherSilent:
        say(" is already running but did not answer; no window was brought to the front.\n");
        return 1;
    default:
        return std::nullopt;
    }
}

// Only the process that will show the window reports on what it shows.
void warnAboutWhatTheWindowLacks(const SingleInstance &instance, const DeploymentSettings &settings,
                                 const Unopened &unopened)
{
    warnAboutConfiguration(settings, unopened);
    loadPageScripts();
    if (!instance.serveProblem().isEmpty())
        DiagnosticLog::warning(instance.serveProblem() + QStringLiteral("; a second start cannot bring this window to the front"));
}

// The desktop's launch feedback ends with the first window shown, and the
// engine's start and the key part can take many seconds: the splash is
// shown, and painted, before either begins. `quit` runs when the user gives up waiting.
std::unique_ptr<StartupSplash> showSplash(const QString &title, const QString &logoFile, SingleInstance &instance,
                                          std::function<void()> quit)
{
    auto splash = std::make_unique<StartupSplash>(title, logoFile);
    QObject::connect(splash.get(), &StartupSplash::quitRequested, splash.get(), std::move(quit));
    splash->show();
    instance.setSplash(splash.get());
    QWindow *window = splash->windowHandle();
    if (window && !window->isExposed()) {
        // Bounded: a desktop that never exposes it must not hold start-up.
        QEventLoop exposed;
        QTimer::singleShot(500, &exposed, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &exposed, [&] {
            if (window->isExposed())
                exposed.quit();
        });
        poll.start(10);
        exposed.exec(QEventLoop::ExcludeUserInputEvents);
        // The first paint follows the exposure.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return splash;
}

// Runs the window until the event loop ends; true when the user asked for a new run.
bool runWindow(QApplication &application, const WindowContext &context, const QString &startAddress,
               const QString &title, DesktopNotifier &notifier, SingleInstance &instance,
               std::unique_ptr<StartupSplash> &splash, int &status)
{
    bool restart = false;
    MyApp app(context, startAddress, title);
    notifier.onActivated = [&app] {
        app.setWindowState(app.windowState() & ~Qt::WindowMinimized);
        app.show();
        app.raise();
        app.activateWindow();
    };
    QObject::connect(&app, &MyApp::restartRequested, &app, [&restart] {
        restart = true;
        QCoreApplication::quit();
    });
    app.show();
    // The window (its page or its key-failure screen) takes over from the splash.
    splash.reset();
    instance.setWindow(&app);
    quitGracefullyOnTermination();
    status = application.exec();
    notifier.onActivated = {};
    return restart;
}

// A new run fetches the key part again (one attempt per run). It can only
// claim the data folder once this run has let go of it. This run showed no
// page, so its engine has nothing left to write there. It is started through
// the path this run was started through: the executable behind a branded
// launcher is plain Lumivane, which would look for another installation.
int startAgain(SingleInstance &instance, const QString &title, const Installation &installation)
{
    instance.release();
    const QString program = installation.startedPath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                : installation.startedPath;
    if (!QProcess::startDetached(program, {})) {
        DiagnosticLog::warning(QStringLiteral("could not start %1 again from %2").arg(title, program));
        return 1;
    }
    return 0;
}

} // namespace

int runLumivane(int argc, char **argv)
{
    // A console that went away (a restarted run outlives the reader of the
    // first run's output) must not end the application at its next line.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication::setApplicationName(QString::fromLatin1(MyApp::kTitle));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    prepareEngineRendering();
    // The engine reports its graphics set-up at every start; users need not see it.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // The application takes no arguments; only the program name reaches Qt.
    static int qtArgc = 1;
    QApplication application(qtArgc, argv);
    // Lets desktops (Wayland above all) tie the window to its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.lumivane.Lumivane"));
    Q_UNUSED(argc);

    DeploymentSettings settings;
    QByteArray asset;
    const Installation installation = locateInstallation();
    try {
        const QString settingsPath = installation.dataDirectory + QStringLiteral("/deployment.json");
        settings = DeploymentSettings::load(settingsPath);
        adoptIdentity(settings, installation, settingsPath);
        asset = readConfigurationAsset(installation.dataDirectory + QStringLiteral("/assets/env/.env"));
    } catch (const Error &error) {
        return fail(error.message(), displayName(settings, installation));
    }
    const QString title = displayName(settings, installation);

    Env::load(EnvStringLoader(asset), settings.configPassphrase);
    const Unopened unopened = Env::instance().isLoaded()
        ? Unopened{}
        : unopenedReason(settings, asset, installation.dataDirectory + QStringLiteral("/deployment.json"));

    QString support;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<StartupSplash> splash;
    bool quitWhileStarting = false;
    QWebEngineProfile *profile = nullptr;
    try {
        support = applicationSupportFolder();
        instance = std::make_unique<SingleInstance>(support);
        if (const auto answered = answerOfAnotherRun(instance->claim(), title))
            return *answered;
        splash = showSplash(title, installation.dataDirectory + QStringLiteral("/assets/images/logo_t.png"), *instance,
                            [&quitWhileStarting] {
                                quitWhileStarting = true;
                                // Ends the wait for the key part too: every running event loop returns.
                                QCoreApplication::exit(0);
                            });
        // An address the window cannot open would only give a blank window.
        if (const QStringList bad = addressProblems(Env::instance().toJson()); !bad.isEmpty())
            throw Error(QStringLiteral("in the configuration, ") + bad.join(QStringLiteral("; ")));
        warnAboutWhatTheWindowLacks(*instance, settings, unopened);
        // One proxy for the pages and the key part, decided before the engine starts.
        useProxy(chooseProxy(settings.proxy, settings.proxyBypass,
                             QUrl(Env::readText(QStringLiteral("WEB_URL")).value_or(QString())),
                             [](const char *name) { return qEnvironmentVariable(name); }));
        makePrivateFolder(support + QStringLiteral("/webview_data"));
        profile = createBrowserEnvironment(support + QStringLiteral("/webview_data"), DownloadSaver::defaultDirectory());
        const SpellCheckChoice spelling = chooseSpellCheckLanguages(
            settings.spellCheckLanguages, QLocale::system().name(), dictionariesIn(engineDictionaryFolder()));
        for (const QString &problem : spelling.problems)
            DiagnosticLog::warning(problem);
        applySpellCheck(profile, spelling);
    } catch (const Error &error) {
        splash.reset();
        return fail(error.message(), title);
    }

    const QString keyPartHost = QUrl(Env::readText(QStringLiteral("LOGOUT_ENDPOINT")).value_or(QString())).host();
    splash->setWaitingFor(keyPartHost);
    KeyPartProblem keyPartProblem;
    try {
        SecurityUtil::initializeSessionKey(
            {settings.keyPartAuthorization, settings.keyPartTimeoutMs,
             [](const QString &host, const QString &realm, QAuthenticator *authenticator) {
                 return NetworkPrompts::ask(nullptr, host, realm, true, authenticator);
             }});
    } catch (const KeyPartError &error) {
        if (!quitWhileStarting)
            DiagnosticLog::write(QStringLiteral("Error: ") + error.text());
        keyPartProblem = error.problem();
    } catch (const Error &error) {
        if (!quitWhileStarting)
            DiagnosticLog::write(QStringLiteral("Error: ") + error.text());
    }
    // The user gave up waiting: no window was shown and nothing is kept.
    if (quitWhileStarting)
        return 0;

    // Without its configuration the key part fails for want of an address;
    // the true reason is the pass phrase, which the installation has to put right.
    if (!Env::instance().isLoaded())
        keyPartProblem = {KeyPartProblem::Kind::Unopened, unopened.reason};

    // Everything the window needs is wired here, once.
    const QString startAddress = Env::readText(QStringLiteral("WEB_URL")).value_or(QStringLiteral("null"));
    DesktopUrlLauncher launcher;
    // Permission answers live next to the browser data.
    PermissionStore permissions(support + QStringLiteral("/permissions.json"));
    DownloadSaver downloads(profile, DownloadSaver::defaultDirectory(), settings.maxDownloadBytes, pageMayDownload);
    DesktopNotifier notifier(QDBusConnection::sessionBus(), title);
    notifier.presentFor(profile);

    WindowContext context;
    PageContext &pages = context.page;
    pages.profile = profile;
    pages.domains = {settings.serviceDomain, settings.videoSiteDomain, settings.podcastSiteDomain,
                     settings.signInDomains, QUrl(startAddress)};
    ServiceWorkerGate::install(profile, pages.domains);
    pages.launcher = &launcher;
    pages.signer = &SecurityUtil::signer();
    pages.signatureMaxAgeMs = settings.signatureMaxAgeMs;
    pages.appName = title;
    pages.permissions = &permissions;
    pages.preparePage = preparePagePermissions;
    context.downloads = &downloads;
    context.logoFile = installation.dataDirectory + QStringLiteral("/assets/images/logo_t.png");
    context.keyPartHost = keyPartHost;
    context.keyPartProblem = keyPartProblem;
    context.preferencesFile = support + QStringLiteral("/preferences.ini");

    int status = 0;
    if (!runWindow(application, context, startAddress, title, notifier, *instance, splash, status))
        return status;
    return startAgain(*instance, title, installation);
}

} // namespace lumivane
