#include "screen/page_scripts.h"

#include <QFile>

// The scripts live in a static library, whose resources must be registered by hand.
static void registerScriptResources()
{
    Q_INIT_RESOURCE(page_scripts);
}

namespace lumivane {
namespace {

QString readResource(const QString &path)
{
    registerScriptResources();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

} // namespace

const QString &linkTargetScript()
{
    static const QString script = readResource(QStringLiteral(":/lumivane/scripts/link_targets.js"));
    return script;
}

const QString &copyMenuScript()
{
    static const QString script = readResource(QStringLiteral(":/lumivane/scripts/copy_menu.js"));
    return script;
}

} // namespace lumivane
