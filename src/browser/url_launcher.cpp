#include "browser/url_launcher.h"

#include "core/diagnostic_log.h"
#include "policy/launch_rules.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace lumivane {

bool DesktopUrlLauncher::canLaunch(const QUrl &url)
{
    // Only schemes every desktop opens with its browser or mail program: no
    // question to the desktop's handler list, so nothing here can block.
    static const bool hasOpener = !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
    return hasOpener && !launchableAddress(url).isEmpty();
}

void DesktopUrlLauncher::launch(const QUrl &url)
{
    if (!QDesktopServices::openUrl(url))
        DiagnosticLog::write(QStringLiteral("The desktop could not open ") + url.toString(QUrl::FullyEncoded));
}

} // namespace lumivane
