#include "config/config_value.h"

namespace lumivane {

ConfigType typeOf(const ConfigValue &value)
{
    return static_cast<ConfigType>(value.index());
}

QString typeName(ConfigType type)
{
    switch (type) {
    case ConfigType::Integer:
        return QStringLiteral("integer");
    case ConfigType::Real:
        return QStringLiteral("real");
    case ConfigType::Boolean:
        return QStringLiteral("boolean");
    case ConfigType::Text:
        break;
    }
    return QStringLiteral("text");
}

void ConfigMap::insert(const QString &key, ConfigValue value)
{
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

std::optional<ConfigValue> ConfigMap::value(const QString &key) const
{
    for (const auto &entry : m_entries) {
        if (entry.first == key)
            return entry.second;
    }
    return std::nullopt;
}

} // namespace lumivane
