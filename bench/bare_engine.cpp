// bare-engine [--software] [--persistent DIR] URL
//
// One Qt WebEngine window of the application's size on the default profile
// (off the record), loading URL: what any application built on this engine
// pays before doing anything of its own. --software makes the same
// scene-graph choice as the application (prepareEngineRendering);
// --persistent DIR uses a profile set up as the application's is
// (createBrowserEnvironment), to tell the engine's cost of keeping cookies
// and cache on disk from the cost of our own code.

#include <QApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    bool software = false;
    const char *persistent = nullptr;
    const char *address = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--software") == 0)
            software = true;
        else if (std::strcmp(argv[i], "--persistent") == 0 && i + 1 < argc)
            persistent = argv[++i];
        else
            address = argv[i];
    }
    if (!address) {
        std::fputs("usage: bare-engine [--software] [--persistent DIR] URL\n", stderr);
        return 2;
    }

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The engine's set-up report would be the only other output; the application hides it too.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // Only the program name reaches Qt, as in the application, so no
    // argument can change the engine's set-up.
    static int qtArgc = 1;
    QApplication application(qtArgc, argv);

    QWebEngineView view;
    if (persistent) {
        const QString folder = QString::fromLocal8Bit(persistent);
        auto *profile = new QWebEngineProfile(QStringLiteral("Lumivane"), &application);
        profile->setPersistentStoragePath(folder);
        profile->setCachePath(folder + QStringLiteral("/cache"));
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        view.setPage(new QWebEnginePage(profile, &view));
    }
    view.resize(1024, 768);
    QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&view](bool) {
        const QByteArray line = "Page finished loading: " + view.url().toEncoded() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    });
    view.load(QUrl::fromUserInput(QString::fromLocal8Bit(address)));
    view.show();
    return application.exec();
}
