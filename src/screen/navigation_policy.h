#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace lumivane {

enum class NavigationDecision { Allow, Cancel };

struct NavigationRequest {
    std::optional<QString> url;
    std::optional<bool> userGesture; // the engine gives none: absent counts as no
    bool linkActivation = false;
    bool mainFrame = false;
};

struct ServiceDomains {
    QString service;
    QString video;   // its "/embed" pages may load inside the window
    QString podcast;
};

struct NavigationOutcome {
    enum class Effect { None, LaunchExternal, LoadSigned };

    NavigationDecision decision = NavigationDecision::Cancel;
    Effect effect = Effect::None;
    QUrl target; // what to launch or load, per effect
};

// Decides one navigation: allow, refuse, hand it to the desktop, or replace it
// with a freshly signed address. Writes its console lines as it goes (signing
// writes its own lines in between, so the order is the true one). Raises the
// signing error when there is no session key.
NavigationOutcome decideNavigation(const NavigationRequest &request, const ServiceDomains &domains,
                                   const std::function<bool(const QUrl &)> &canLaunch);

bool isServiceHost(const QString &host, const QString &serviceDomain);

} // namespace lumivane
