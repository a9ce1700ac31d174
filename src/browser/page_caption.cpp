#include "browser/page_caption.h"

namespace lumivane {

QString pageOwnTitle(const QString &title, const QUrl &url)
{
    if (title.isEmpty())
        return {};
    for (const QString &address : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()}) {
        const QString bare = address.mid(address.indexOf(QLatin1String("://")) + 3);
        if (address.startsWith(title) || (bare.startsWith(title) && title.startsWith(url.host())))
            return {};
    }
    return title;
}

QString windowCaption(const QString &ownTitle, const QString &appName)
{
    return ownTitle.isEmpty() ? appName : ownTitle + QStringLiteral(" \u2014 ") + appName;
}

} // namespace lumivane
