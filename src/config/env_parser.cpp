#include "config/env_parser.h"

#include "config/developer_log.h"
#include "core/wipe.h"

#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>

namespace lumivane {
namespace {

std::optional<std::int64_t> parseInteger(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QByteArray digits = text.toLatin1();
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(digits.constData(), &end, 10);
    const bool whole = errno != ERANGE && end == digits.constData() + digits.size();
    wipe(digits); // A_P_K is such a number
    if (!whole)
        return std::nullopt;
    return std::int64_t(value);
}

std::optional<double> parseReal(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("\\A[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

ConfigValue classify(const QString &text)
{
    if (auto integer = parseInteger(text))
        return *integer;
    if (auto real = parseReal(text))
        return *real;
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return text;
}

// The key of a KEY=VALUE line, or nullopt for a comment or a line without "=".
std::optional<QStringView> keyOf(QStringView line)
{
    if (line.trimmed().startsWith(QLatin1Char('#')))
        return std::nullopt;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return std::nullopt;
    return line.left(equals).trimmed();
}

} // namespace

QStringList duplicateKeyProblems(QStringView text)
{
    QStringList problems;
    QHash<QString, qsizetype> firstLine;
    const QList<QStringView> lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto key = keyOf(lines[i]);
        if (!key)
            continue;
        const QString name = key->toString();
        const auto found = firstLine.constFind(name);
        if (found == firstLine.constEnd()) {
            firstLine.insert(name, i + 1);
            continue;
        }
        problems << QStringLiteral("duplicate key %1 on line %2 (first on line %3; the later line wins)")
                        .arg(name.isEmpty() ? QStringLiteral("\"\"") : name)
                        .arg(i + 1)
                        .arg(*found);
    }
    return problems;
}

ConfigMap EnvParser::output() const
{
    ConfigMap map;
    // Views into the text, so the lines leave no copies behind; a value is
    // copied once, and wiped unless it is kept as text in the map.
    const QList<QStringView> lines = QStringView(m_text).trimmed().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        try {
            const auto keyView = keyOf(line);
            if (!keyView)
                continue;
            const QString key = keyView->toString();
            QString valueText = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed().toString();
            ConfigValue value = classify(valueText);
            if (!std::holds_alternative<QString>(value))
                wipe(valueText);
            map.insert(key, std::move(value));
        } catch (const std::exception &error) {
            // Error::what() is already its text form.
            writeDeveloperLog(QStringLiteral("\x1b[1mEnvReader:\x1b[31m Parsing failed on line %1\x1b[0m \U0001F4A5\n")
                                  .arg(i + 1) + QString::fromUtf8(error.what()));
        }
    }
    return map;
}

} // namespace lumivane
