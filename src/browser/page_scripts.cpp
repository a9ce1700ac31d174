#include "browser/page_scripts.h"

#include "core/diagnostic_log.h"

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineScript>

// The scripts live in a static library, whose resources must be registered by hand.
static void registerScriptResources()
{
    Q_INIT_RESOURCE(page_scripts);
}

namespace lumivane {
namespace {

// A script that did not make it into the build would otherwise run as an
// empty string, and pages would quietly lose what it does.
QString readResource(const QString &path)
{
    registerScriptResources();
    QFile file(path);
    QString script;
    if (file.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(file.readAll());
    if (script.trimmed().isEmpty())
        DiagnosticLog::warning(QStringLiteral("the page script %1 is missing or empty; pages load without it").arg(path));
    return script;
}

} // namespace

const QString &copyMenuScript()
{
    static const QString script = readResource(QStringLiteral(":/lumivane/scripts/copy_menu.js"));
    return script;
}

void loadPageScripts()
{
    copyMenuScript();
}

void runPageScripts(QWebEnginePage *page)
{
    page->runJavaScript(copyMenuScript(), QWebEngineScript::ApplicationWorld);
}

} // namespace lumivane
