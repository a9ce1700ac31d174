#include "app/startup.h"

#include "app/graceful_exit.h"
#include "app/identity.h"
#include "app/my_app.h"
#include "app/single_instance.h"
#include "config/deployment_settings.h"
#include "config/env.h"
#include "config/install_paths.h"
#include "core/diagnostic_log.h"
#include "core/error.h"
#include "screen/browser_environment.h"
#include "screen/download_saver.h"
#include "screen/url_launcher.h"
#include "security/security_util.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

namespace lumivane {
namespace {

// Steps that cannot be skipped: one line on the console and, where somebody
// can see it, a message box.
constexpr qint64 kMaxAssetSize = 1024 * 1024;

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
    QFile file(path);
    if (!file.exists())
        throw Error(QStringLiteral("the configuration asset is missing: %1").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read the configuration asset %1: %2").arg(path, file.errorString()));
    // A configuration is a few lines; anything this large is not one.
    if (file.size() > kMaxAssetSize)
        throw Error(QStringLiteral("the configuration asset %1 is larger than 1 MiB").arg(path));
    return file.readAll();
}

QString applicationSupportFolder()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty() || !QDir().mkpath(support))
        throw Error(QStringLiteral("no application data folder could be created (looked for %1)")
                        .arg(support.isEmpty() ? QStringLiteral("the per-user data location") : support));
    return support;
}

} // namespace

int runLumivane(int argc, char **argv)
{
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

    QString support;
    try {
        support = applicationSupportFolder();
    } catch (const Error &error) {
        return fail(error.message(), title);
    }
    SingleInstance instance(support);
    if (!instance.claim()) {
        const QByteArray line = title.toUtf8() + " is already running; its window was brought to the front.\n";
        std::fputs(line.constData(), stderr);
        return 0;
    }
    QWebEngineProfile *profile = nullptr;
    try {
        profile = createBrowserEnvironment(support + QStringLiteral("/webview_data"), DownloadSaver::defaultDirectory(),
                                           settings.maxDownloadBytes);
    } catch (const Error &error) {
        return fail(error.message(), title);
    }

    try {
        SecurityUtil::initializeSessionKey({settings.keyPartAuthorization, settings.keyPartTimeoutMs});
    } catch (const Error &error) {
        DiagnosticLog::write(QStringLiteral("Error: ") + error.text());
    }

    // Everything the window needs is wired here, once.
    const QString startAddress = Env::readText(QStringLiteral("WEB_URL")).value_or(QStringLiteral("null"));
    DesktopUrlLauncher launcher;
    PageContext context;
    context.profile = profile;
    context.domains = {settings.serviceDomain, settings.videoSiteDomain, settings.podcastSiteDomain,
                       settings.signInDomains, QUrl(startAddress)};
    context.launcher = &launcher;
    context.signer = &SecurityUtil::signer();
    context.signatureMaxAgeMs = settings.signatureMaxAgeMs;
    MyApp app(context, startAddress, title);
    app.show();
    instance.setWindow(&app);
    quitGracefullyOnTermination();
    return application.exec();
}

} // namespace lumivane
