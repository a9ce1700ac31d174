#include "browser/page_caption.h"

#include <QUrlQuery>

namespace lumivane {
namespace {

// Whatever rendering of the address the engine titles a page with (decoded or
// not, with or without user info), it carries the signature's own values.
bool carriesSignature(const QString &title, const QUrl &url)
{
    const QUrlQuery query(url);
    for (const QString &name : {QStringLiteral("token"), QStringLiteral("timestamp")}) {
        for (const auto encoding : {QUrl::FullyDecoded, QUrl::FullyEncoded, QUrl::PrettyDecoded}) {
            const QString value = query.queryItemValue(name, encoding);
            if (value.size() >= 8 && title.contains(value))
                return true;
        }
    }
    return false;
}

} // namespace

QString pageOwnTitle(const QString &title, const QUrl &url)
{
    if (title.isEmpty() || carriesSignature(title, url))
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
