#include "config/required_keys.h"

#include <QUrl>

#include <optional>

namespace lumivane {
namespace {

enum class Wanted { Text, Integer, WebAddress };

QString described(ConfigType type)
{
    return type == ConfigType::Integer ? QStringLiteral("an integer") : typeName(type);
}

// Read as the application reads it (QUrl's tolerant parsing), so nothing the
// window could open is refused; what it cannot open gets a reason, never the value.
std::optional<QString> addressProblem(const QString &text)
{
    const QUrl url(text);
    if (!url.isValid())
        return QStringLiteral("it cannot be read as an address");
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return QStringLiteral("it does not start with https:// or http://");
    if (url.host().isEmpty())
        return QStringLiteral("it names no host");
    return std::nullopt;
}

std::optional<QString> problemWith(const ConfigMap &map, const QString &key, Wanted wanted)
{
    const auto value = map.value(key);
    if (!value)
        return QStringLiteral("%1 is missing").arg(key);
    const ConfigType type = wanted == Wanted::Integer ? ConfigType::Integer : ConfigType::Text;
    if (typeOf(*value) != type)
        return QStringLiteral("%1 must be %2, not %3").arg(key, described(type), typeName(typeOf(*value)));
    if (wanted == Wanted::WebAddress) {
        if (const auto why = addressProblem(std::get<QString>(*value)))
            return QStringLiteral("%1 must be an absolute http or https address (https://HOST/...): %2").arg(key, *why);
    }
    return std::nullopt;
}

} // namespace

QStringList requiredKeyProblems(const ConfigMap &map)
{
    QStringList problems;
    const std::pair<const char *, Wanted> required[] = {
        {"WEB_URL", Wanted::WebAddress},
        {"LOGOUT_ENDPOINT", Wanted::WebAddress},
        {"A_P_K", Wanted::Integer},
    };
    for (const auto &[key, wanted] : required) {
        if (auto problem = problemWith(map, QLatin1String(key), wanted))
            problems << *problem;
    }
    return problems;
}

} // namespace lumivane
