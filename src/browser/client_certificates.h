#pragma once

#include "policy/site_rules.h"

class QWebEnginePage;
class QWidget;
class QWebEngineClientCertificateSelection;

namespace lumivane {

// Client certificates: when a service or sign-in host asks for one, the user
// picks from the certificates the engine offers (none picked beforehand);
// Cancel sends none. The answer holds for that host and port for the rest
// of the run, never longer. Other hosts get none.
class ClientCertificates {
public:
    static void attach(QWebEnginePage *page, const ServiceDomains &domains);
    static void answer(QWidget *parent, QWebEngineClientCertificateSelection selection, const ServiceDomains &domains);
};

} // namespace lumivane
