#pragma once

#include "config/env_encryption.h"
#include "core/secret.h"

#include <QByteArray>

namespace lumivane {

// A source of the encrypted configuration. Generic over the raw source kind;
// the application only uses text.
// Name fixed by the service's contract (docs/deviations.md).
template <typename Raw>
class EnvLoader {
public:
    virtual ~EnvLoader() = default;
    Raw raw;
    // The decrypted configuration text; raises what decryption raises.
    virtual Secret data(const Secret &passphrase) const = 0;
};

// Name fixed by the service's contract (docs/deviations.md).
class EnvStringLoader : public EnvLoader<QByteArray> {
public:
    explicit EnvStringLoader(QByteArray containerText = {}) { raw = std::move(containerText); }
    Secret data(const Secret &passphrase) const override { return EnvEncryption(passphrase).decrypt(raw); }
};

} // namespace lumivane
