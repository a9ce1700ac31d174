#include "browser/page_settings.h"

#include <QWebEngineSettings>

namespace lumivane {

// The engine has no link previews, so there is no such setting to turn off.
void applyPageSettings(QWebEngineSettings *settings)
{
    // A video's fullscreen button needs it; the window follows the page's requests.
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // The page decides on every new window itself: without a click none opens.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // They concern only pages loaded from file addresses; the service's pages are remote.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
}

} // namespace lumivane
