#pragma once

#include <QString>
#include <QUrl>

namespace lumivane {

// The page's own title, or empty when it has none: the engine titles a page
// without a <title> with its address, and a signed address must never reach
// a task bar.
QString pageOwnTitle(const QString &title, const QUrl &url);
// What a window of the application is captioned: "<title> — <appName>", or
// the application's name while the page has no title of its own.
QString windowCaption(const QString &ownTitle, const QString &appName);

} // namespace lumivane
