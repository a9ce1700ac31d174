#pragma once

#include "core/secret.h"
#include "security/key_part_client.h"
#include "security/url_signer.h"

#include <QString>

namespace lumivane {

// The process-wide session key and the signer built on it. Start-up writes
// them once; afterwards they are only read, and start-up hands `signer()` to
// whatever signs.
// Name fixed by the service's contract (docs/deviations.md).
class SecurityUtil {
public:
    struct Endpoint {
        Secret authorization;
        int timeoutMs = 30000;
        std::function<bool(const QString &, const QString &, QAuthenticator *)> askProxyPassword;
    };

    // Fetches the server key part from LOGOUT_ENDPOINT (it signs nobody
    // out). Sets the app key part from A_P_K first, even when the fetch fails.
    // Raises KeyPartError: "Error fetching sk part: " + the inner error's text.
    // Name fixed by the service's contract (docs/deviations.md).
    static Secret logout(const Endpoint &endpoint);
    // Session key = app key part + server key part. Raises what logout raises.
    static void initializeSessionKey(const Endpoint &endpoint);

    static const UrlSigner &signer();
    static QString generateHmac(const QString &message);
    static QString generateSecureUrl(const QString &address);
    // The free extractBaseUrlBeforeToken under the contract's name; code
    // without the process-wide state calls that one.
    static QString extractBaseUrlBeforeToken(const QString &address);
};

} // namespace lumivane
