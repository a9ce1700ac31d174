#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lumivane {

// Name fixed by the service's contract (docs/deviations.md).
using ConfigValue = std::variant<std::int64_t, double, bool, QString>;

enum class ConfigType { Integer, Real, Boolean, Text };

ConfigType typeOf(const ConfigValue &value);
QString typeName(ConfigType type);

// Key -> value in the order keys first appeared; a repeated key keeps its
// place and takes the newer value.
// Name fixed by the service's contract (docs/deviations.md).
class ConfigMap {
public:
    void insert(const QString &key, ConfigValue value);
    std::optional<ConfigValue> value(const QString &key) const;
    const std::vector<std::pair<QString, ConfigValue>> &entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    std::vector<std::pair<QString, ConfigValue>> m_entries;
};

} // namespace lumivane
