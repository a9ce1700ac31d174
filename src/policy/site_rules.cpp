#include "policy/site_rules.h"

namespace lumivane {

bool isServiceHost(const QString &host, const QString &domain)
{
    return host.compare(domain, Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

bool isOnSite(const QUrl &url, const QString &domain)
{
    const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    // The ASCII form: QUrl::host() shows some international names in Unicode, the settings hold "xn--".
    return !domain.isEmpty() && web && isServiceHost(url.host(QUrl::EncodeUnicode), domain);
}

bool isServiceAddress(const QUrl &url, const ServiceDomains &domains)
{
    return isOnSite(url, domains.service);
}

bool isInsideAddress(const QUrl &url, const ServiceDomains &domains)
{
    if (isOnSite(url, domains.service))
        return true;
    for (const QString &provider : domains.signIn) {
        if (isOnSite(url, provider))
            return true;
    }
    return false;
}

bool isSignableAddress(const QUrl &url, const ServiceDomains &domains)
{
    if (!isOnSite(url, domains.service))
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    // A plain-HTTP service (a local demo) only on its own scheme and port; never
    // plain HTTP to a service served over HTTPS, where a token would travel in clear.
    const QUrl &start = domains.webUrl;
    return start.isValid() && url.scheme() == start.scheme() && url.port(80) == start.port(80);
}

bool isMediaAddress(const QUrl &url, const ServiceDomains &domains)
{
    return isOnSite(url, domains.video) || isOnSite(url, domains.podcast)
        || (url.scheme() == QLatin1String("about") && url.path() == QLatin1String("blank"));
}

} // namespace lumivane
