#include "browser/service_worker_gate.h"

#include "core/diagnostic_log.h"

#include <QWebEngineProfile>
#include <utility>

namespace lumivane {

ServiceWorkerGate::ServiceWorkerGate(ServiceDomains domains, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_domains(std::move(domains))
{
}

void ServiceWorkerGate::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // The engine asks only the profile's interceptor for a worker's script.
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeServiceWorker
        || !isServiceAddress(info.requestUrl(), m_domains))
        return;
    info.block(true);
    // A page asks once per load at most: a line each time says why its worker never starts.
    DiagnosticLog::write(QStringLiteral("Declined a service worker of the service: ")
                         + info.requestUrl().toString(QUrl::FullyEncoded));
}

void ServiceWorkerGate::install(QWebEngineProfile *profile, const ServiceDomains &domains)
{
    profile->setUrlRequestInterceptor(new ServiceWorkerGate(domains, profile));
}

QString ServiceWorkerGate::unregisterScript()
{
    return QStringLiteral("navigator.serviceWorker&&navigator.serviceWorker.getRegistrations()"
                          ".then(function(r){r.forEach(function(w){w.unregister();});},function(){});");
}

} // namespace lumivane
