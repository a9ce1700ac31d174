#pragma once

#include "policy/site_rules.h"

#include <QObject>
#include <QUrl>

class QWebEngineCertificateError;
class QWebEnginePage;

namespace lumivane {

// One trust decision for the pages and the key-part request: the engine
// trusts the user's NSS database, Qt Network the system store. A chain the
// engine refuses for a service or sign-in host goes ahead only when the
// system store verifies it for that host; nothing else is ever let past, and
// the user is never asked.
class CertificateTrust : public QObject {
    Q_OBJECT
public:
    CertificateTrust(QWebEnginePage *page, const ServiceDomains &domains);

    // The engine's error code (a network error number) that says why the
    // system store refused the last chain for `url`, or 0 when it did not.
    int refusalFor(const QUrl &url) const;

private:
    void onCertificateError(const QWebEngineCertificateError &error);

    ServiceDomains m_domains;
    QUrl m_refusedUrl;
    int m_refusedCode = 0;
};

} // namespace lumivane
