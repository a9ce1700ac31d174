#include "config/required_keys.h"

#include <optional>

namespace lumivane {
namespace {

QString described(ConfigType type)
{
    return type == ConfigType::Integer ? QStringLiteral("an integer") : typeName(type);
}

std::optional<QString> problemWith(const ConfigMap &map, const QString &key, ConfigType wanted)
{
    const auto value = map.value(key);
    if (!value)
        return QStringLiteral("%1 is missing").arg(key);
    if (typeOf(*value) != wanted)
        return QStringLiteral("%1 must be %2, not %3").arg(key, described(wanted), typeName(typeOf(*value)));
    return std::nullopt;
}

} // namespace

QStringList requiredKeyProblems(const ConfigMap &map)
{
    QStringList problems;
    const std::pair<const char *, ConfigType> required[] = {
        {"WEB_URL", ConfigType::Text},
        {"LOGOUT_ENDPOINT", ConfigType::Text},
        {"A_P_K", ConfigType::Integer},
    };
    for (const auto &[key, type] : required) {
        if (auto problem = problemWith(map, QLatin1String(key), type))
            problems << *problem;
    }
    return problems;
}

} // namespace lumivane
