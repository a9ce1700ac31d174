#pragma once

#include "screen/navigation_policy.h"

#include <QString>
#include <cstdint>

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
    // Named in captions and in the key-failure screen.
    QString appName = QStringLiteral("Lumivane");
    // The host the key part comes from (nothing secret), for the key-failure screen.
    QString keyPartHost;
    // The INI file of the user's window and zoom choices; empty: nothing is remembered.
    QString preferencesFile;
};

} // namespace lumivane
