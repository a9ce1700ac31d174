#pragma once

#include "policy/site_rules.h"

#include <QString>
#include <cstdint>
#include <functional>

class QWebEnginePage;
class QWebEngineProfile;

namespace lumivane {

class PermissionStore;
class UrlLauncher;
class UrlSigner;

// What every page of the window shares, wired once at start-up: the browser
// profile, the site rules, the desktop launcher and the signer.
struct PageContext {
    QWebEngineProfile *profile = nullptr;
    ServiceDomains domains;
    UrlLauncher *launcher = nullptr;
    const UrlSigner *signer = nullptr;
    // Older signatures are renewed when a page is asked for again.
    std::int64_t signatureMaxAgeMs = 60000;
    // The user's answers to permission requests; without it every request is asked anew.
    PermissionStore *permissions = nullptr;
    // What the desktop adds to every page of the window, pop-ups included
    // (permission prompts, for one); run once as each page is made.
    std::function<void(QWebEnginePage *page, const PageContext &context)> preparePage;
    // Named in captions and in the key-failure screen.
    QString appName = QStringLiteral("Lumivane");
};

} // namespace lumivane
