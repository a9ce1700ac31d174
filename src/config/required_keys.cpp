#include "config/required_keys.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <limits>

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

QString addressLine(const QString &key, const QString &why)
{
    return QStringLiteral("%1 must be an absolute http or https address (https://HOST/...): %2").arg(key, why);
}

// A whole number written without fraction that 64 bits cannot hold: the
// parser keeps it as a real (or as text, beyond a double's range), yet the
// deployer wrote digits.
bool isOutOfRangeInteger(const ConfigValue &value)
{
    if (const auto *real = std::get_if<double>(&value))
        return std::trunc(*real) == *real && std::fabs(*real) >= 0x1p63;
    static const QRegularExpression digits(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const auto *text = std::get_if<QString>(&value);
    return text && digits.match(*text).hasMatch();
}

constexpr std::pair<const char *, Wanted> kRequired[] = {
    {"WEB_URL", Wanted::WebAddress},
    {"LOGOUT_ENDPOINT", Wanted::WebAddress},
    {"A_P_K", Wanted::Integer},
};

std::optional<QString> problemWith(const ConfigMap &map, const QString &key, Wanted wanted)
{
    const auto value = map.value(key);
    if (!value)
        return QStringLiteral("%1 is missing").arg(key);
    const ConfigType type = wanted == Wanted::Integer ? ConfigType::Integer : ConfigType::Text;
    if (wanted == Wanted::Integer && isOutOfRangeInteger(*value))
        return QStringLiteral("%1 is out of range: an integer must lie between %2 and %3")
            .arg(key)
            .arg(std::numeric_limits<std::int64_t>::min())
            .arg(std::numeric_limits<std::int64_t>::max());
    if (typeOf(*value) != type)
        return QStringLiteral("%1 must be %2, not %3").arg(key, described(type), typeName(typeOf(*value)));
    if (wanted == Wanted::WebAddress) {
        if (const auto why = addressProblem(std::get<QString>(*value)))
            return addressLine(key, *why);
    }
    return std::nullopt;
}

} // namespace

QStringList requiredKeyProblems(const ConfigMap &map)
{
    QStringList problems;
    for (const auto &[key, wanted] : kRequired) {
        if (auto problem = problemWith(map, QLatin1String(key), wanted))
            problems << *problem;
    }
    return problems;
}

QStringList addressProblems(const ConfigMap &map)
{
    QStringList problems;
    for (const auto &[key, wanted] : kRequired) {
        const auto value = map.value(QLatin1String(key));
        if (wanted != Wanted::WebAddress || !value || typeOf(*value) != ConfigType::Text)
            continue;
        if (const auto why = addressProblem(std::get<QString>(*value)))
            problems << addressLine(QLatin1String(key), *why);
    }
    return problems;
}

} // namespace lumivane
