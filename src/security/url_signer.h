#pragma once

#include "core/secret.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace lumivane {

// Signs page addresses with one session key and one clock. The process-wide
// signer lives in SecurityUtil; tests and tools make their own.
class UrlSigner {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds since 1970

    // Without a key every signing raises "Session key is not initialized."; without a clock the system clock is read.
    explicit UrlSigner(std::optional<Secret> sessionKey = std::nullopt, Clock clock = {});

    QString generateHmac(const QString &message) const;
    QString generateSecureUrl(const QString &address) const;
    std::int64_t now() const;
    bool hasSessionKey() const { return m_sessionKey.has_value(); }

private:
    std::optional<Secret> m_sessionKey;
    Clock m_clock;
};

// Drops the query items named "token" and "timestamp"; nothing else of the
// address changes. With none to drop it writes "extractBase Url <address>".
QString extractBaseUrlBeforeToken(const QString &address);

} // namespace lumivane
