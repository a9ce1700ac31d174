#include "config/env.h"

#include "config/developer_log.h"
#include "config/env_parser.h"
#include "core/error.h"
#include "core/wipe.h"

#include <exception>

namespace lumivane {

void EnvReader::load(const EnvLoader<QByteArray> &loader, const Secret &passphrase)
{
    try {
        m_text = loader.data(passphrase);
        m_loadError.clear();
    } catch (const Error &error) {
        m_loadError = error.message();
        writeDeveloperLog(QStringLiteral("\x1b[1mEnvReader:\x1b[31m Unable to load data\x1b[0m\n") + error.text());
    } catch (const std::exception &error) {
        m_loadError = QString::fromUtf8(error.what());
        writeDeveloperLog(QStringLiteral("\x1b[1mEnvReader:\x1b[31m Unable to load data\x1b[0m\n")
                          + QString::fromUtf8(error.what()));
    }
}

ConfigMap EnvReader::toJson() const
{
    if (!m_text)
        return {};
    QString text = QString::fromUtf8(m_text->bytes());
    ConfigMap map = EnvParser(text).output();
    // The parser is gone, so `text` holds the only reference again.
    wipe(text);
    return map;
}

QStringList EnvReader::duplicateKeys() const
{
    if (!m_text)
        return {};
    QString text = QString::fromUtf8(m_text->bytes());
    const QStringList problems = duplicateKeyProblems(text);
    wipe(text);
    return problems;
}

std::optional<ConfigValue> EnvReader::read(const QString &key, std::optional<ConfigType> type) const
{
    try {
        auto value = toJson().value(key);
        if (value && type && typeOf(*value) != *type)
            return std::nullopt;
        return value;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

EnvReader &Env::instance()
{
    static EnvReader reader;
    return reader;
}

std::optional<QString> Env::readText(const QString &key)
{
    const auto value = read(key, ConfigType::Text);
    return value ? std::optional<QString>(std::get<QString>(*value)) : std::nullopt;
}

std::optional<std::int64_t> Env::readInteger(const QString &key)
{
    const auto value = read(key, ConfigType::Integer);
    return value ? std::optional<std::int64_t>(std::get<std::int64_t>(*value)) : std::nullopt;
}

} // namespace lumivane
