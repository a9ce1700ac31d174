#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace lumivane {

// Which sites are which, as the deployment names them.
struct ServiceDomains {
    QString service;
    QString video;   // its "/embed" pages may load inside the window
    QString podcast;
    QStringList signIn; // sign-in providers that stay inside the window
    QUrl webUrl;        // a plain-HTTP service is signed only on this scheme and port
};

// `host` is `domain` or one of its subdomains (letter case ignored).
bool isServiceHost(const QString &host, const QString &domain);
// An http(s) page on `domain` or one of its subdomains; never for an empty
// domain. `domain` is in its ASCII form ("xn--" labels), as the settings hold it.
bool isOnSite(const QUrl &url, const QString &domain);
// An http(s) page on the service's hosts.
bool isServiceAddress(const QUrl &url, const ServiceDomains &domains);
// A page of the service or of a listed sign-in provider: it stays in the window.
bool isInsideAddress(const QUrl &url, const ServiceDomains &domains);
// A service address a signature may be sent to: https, or exactly the start address's scheme and port.
bool isSignableAddress(const QUrl &url, const ServiceDomains &domains);
// A video or podcast page, or about:blank: opened on the desktop when the user goes there.
bool isMediaAddress(const QUrl &url, const ServiceDomains &domains);

} // namespace lumivane
