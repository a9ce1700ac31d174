// resign-hop --port N --secrets FILE [--runs N] --out FILE
//
// In one process, the application's window against the reference service on
// 127.0.0.1:N: sends the page to an unsigned service address (the policy
// cancels it and loads a freshly signed one) and, alternately, to an address
// signed beforehand, and times each from the script call to the signed page's
// load. FILE holds the service's secrets ({"sk", "appKeyPart"}); it is read,
// never printed. Writes the times in milliseconds as JSON to --out.

#include "window/my_app.h"
#include "core/crypto.h"
#include "core/secret.h"
#include "browser/browser_environment.h"
#include "browser/secure_page.h"
#include "window/secure_web_view.h"
#include "browser/url_launcher.h"
#include "desktop/downloads/download_saver.h"
#include "security/url_signer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

using namespace lumivane;

namespace {

class NoLauncher : public UrlLauncher {
public:
    bool canLaunch(const QUrl &) override { return true; }
    void launch(const QUrl &) override {}
};

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "resign-hop: %s\n", qPrintable(message));
    std::exit(1);
}

Secret sessionKeyFrom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read %1").arg(path));
    QByteArray raw = file.readAll();
    const QJsonObject secrets = QJsonDocument::fromJson(raw).object();
    raw.fill('\0');
    QByteArray key = (secrets.value(QStringLiteral("appKeyPart")).toString()
                      + secrets.value(QStringLiteral("sk")).toString().trimmed())
                         .toUtf8();
    Secret secret(key);
    key.fill('\0');
    return secret;
}

// Runs the event loop (never sleeping, which would starve the engine) until
// `done` holds or the time is up.
bool spin(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    int runs = 50;
    QString secretsFile;
    QString outFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (option == "--port")
            port = value.toInt();
        else if (option == "--runs")
            runs = value.toInt();
        else if (option == "--secrets")
            secretsFile = value;
        else if (option == "--out")
            outFile = value;
        else
            die(QStringLiteral("unknown option %1").arg(QString::fromStdString(option)));
    }
    if (port <= 0 || runs <= 0 || secretsFile.isEmpty() || outFile.isEmpty())
        die(QStringLiteral("usage: resign-hop --port N --secrets FILE [--runs N] --out FILE"));

    // The application's own start-up choices.
    QCoreApplication::setApplicationName(QString::fromLatin1(MyApp::kTitle));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    prepareEngineRendering();
    static int qtArgc = 1;
    QApplication application(qtArgc, argv);

    QTemporaryDir userData;
    QWebEngineProfile *profile = createBrowserEnvironment(userData.filePath(QStringLiteral("webview_data")),
                                                          userData.filePath(QStringLiteral("Downloads")));
    const QString origin = QStringLiteral("http://app.localhost:%1").arg(port);
    const UrlSigner signer(sessionKeyFrom(secretsFile));

    NoLauncher launcher;
    WindowContext context;
    context.page.profile = profile;
    context.page.domains = {QStringLiteral("app.localhost"), QStringLiteral("video.localhost"),
                            QStringLiteral("podcasts.localhost"), {}, QUrl(origin)};
    context.page.launcher = &launcher;
    context.page.signer = &signer;
    MyApp window(context, origin + QStringLiteral("/hop/start.html"));
    window.show();
    auto *screen = qobject_cast<SecureWebView *>(window.screenStack()->widget(0));
    SecurePage *page = screen ? screen->webViewController() : nullptr;
    if (!page)
        die(QStringLiteral("no browser control (no session key?)"));

    // Stamps the first successful load of the awaited path that carries a signature.
    QElapsedTimer clock;
    clock.start();
    QString awaited = QStringLiteral("/hop/start.html");
    qint64 loadedAt = -1;
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [&](bool ok) {
        const QUrl url = page->url();
        if (ok && loadedAt < 0 && url.path() == awaited && url.query().contains(QLatin1String("token=")))
            loadedAt = clock.nsecsElapsed();
    });
    if (!spin([&] { return loadedAt >= 0; }, 60000))
        die(QStringLiteral("the start page did not load"));
    spin([] { return false; }, 500); // let the first paint and the page scripts finish

    const QString target = QStringLiteral("/hop/p.html");
    const auto hop = [&](bool presigned) -> double {
        const QString address = presigned ? signer.generateSecureUrl(origin + target) : target;
        const QString script = QStringLiteral("window.location.href = \"%1\";").arg(address);
        awaited = target;
        loadedAt = -1;
        const qint64 start = clock.nsecsElapsed();
        page->runJavaScript(script);
        if (!spin([&] { return loadedAt >= 0; }, 30000))
            die(QStringLiteral("a hop did not finish"));
        const double ms = double(loadedAt - start) / 1e6;
        spin([] { return false; }, 100); // the page scripts after the load
        return ms;
    };

    constexpr int kWarmUp = 5;
    QJsonArray unsignedTimes;
    QJsonArray signedTimes;
    for (int i = 0; i < kWarmUp + runs; ++i) {
        // Alternating, and swapping which goes first, keeps drift out of the difference.
        const bool signedFirst = i % 2 == 1;
        const double a = hop(signedFirst);
        const double b = hop(!signedFirst);
        if (i < kWarmUp)
            continue;
        signedTimes.append(signedFirst ? a : b);
        unsignedTimes.append(signedFirst ? b : a);
    }

    QFile out(outFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        die(QStringLiteral("cannot write %1").arg(outFile));
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("unsigned_ms"), unsignedTimes},
                                        {QStringLiteral("signed_ms"), signedTimes},
                                        {QStringLiteral("warm_up"), kWarmUp}})
                  .toJson());
    return 0;
}
