#pragma once

#include "policy/site_rules.h"

#include <QWebEngineUrlRequestInterceptor>

class QWebEngineProfile;

namespace lumivane {

// Declines service workers of the service's own pages. A worker answers the
// navigations of the pages it controls before any request interceptor is
// asked, so they would leave unsigned, and no page could tell who asked for
// them. Without a worker every navigation takes the page's own way.
class ServiceWorkerGate : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    ServiceWorkerGate(ServiceDomains domains, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // Installs the gate on `profile`, which owns it.
    static void install(QWebEngineProfile *profile, const ServiceDomains &domains);
    // Unregisters the workers a service page's origin already has (from a run
    // before the gate); run in the page scripts' world after a service page loads.
    static QString unregisterScript();

private:
    ServiceDomains m_domains;
};

} // namespace lumivane
