#pragma once

#include "config/config_value.h"
#include "config/env_loader.h"
#include "core/secret.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace lumivane {

// Holds the decrypted configuration text for the life of the process and
// answers typed reads. Every read parses the text again; reads never fail.
// Name fixed by the service's contract (docs/deviations.md).
class EnvReader {
public:
    void load(const EnvLoader<QByteArray> &loader, const Secret &passphrase);
    // Name fixed by the service's contract (docs/deviations.md).
    ConfigMap toJson() const;
    // Keys given more than once in the loaded text (see duplicateKeyProblems).
    QStringList duplicateKeys() const;
    std::optional<ConfigValue> read(const QString &key, std::optional<ConfigType> type = std::nullopt) const;
    bool isLoaded() const { return m_text.has_value(); }
    // Why the last load failed (no value from the configuration in it), or empty.
    const QString &loadError() const { return m_loadError; }

private:
    std::optional<Secret> m_text;
    QString m_loadError;
};

// Process-wide facade over one EnvReader.
// Name fixed by the service's contract (docs/deviations.md).
class Env {
public:
    // Name fixed by the service's contract (docs/deviations.md).
    static EnvReader &instance();
    static void load(const EnvLoader<QByteArray> &loader, const Secret &passphrase) { instance().load(loader, passphrase); }
    static std::optional<ConfigValue> read(const QString &key, std::optional<ConfigType> type = std::nullopt)
    {
        return instance().read(key, type);
    }
    static std::optional<QString> readText(const QString &key);
    static std::optional<std::int64_t> readInteger(const QString &key);
};

} // namespace lumivane
