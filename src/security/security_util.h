#pragma once

#include "core/secret.h"
#include "security/key_part_client.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace lumivane {

// Session key and signed page addresses. Process-wide state, written once at
// start-up and only read afterwards.
class SecurityUtil {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds since 1970

    struct Endpoint {
        Secret authorization;
        int timeoutMs = 30000;
    };

    // Fetches the server key part from LOGOUT_ENDPOINT (it signs nobody
    // out). Sets the app key part from A_P_K first, even when the fetch fails.
    static Secret logout(const Endpoint &endpoint);
    // Session key = app key part + server key part. Raises what logout raises.
    static void initializeSessionKey(const Endpoint &endpoint);

    static QString generateHmac(const QString &message);
    static QString generateSecureUrl(const QString &address);
    static QString extractBaseUrlBeforeToken(const QString &address);

    static bool hasSessionKey();
    // For tests and tools that sign without a service.
    static void setSessionKey(std::optional<Secret> key);
    static void setClock(Clock clock);
};

} // namespace lumivane
