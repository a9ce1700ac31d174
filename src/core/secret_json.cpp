/*
 * Turns a JSON string into a Secret by way of QString and QByteArray copies, scrubbing each stage
 * once the next one exists.
 */
#include "core/secret_json.h"

#include "core/wipe.h"

namespace lumivane {

Secret secretFromJson(const QJsonValue &value, Trim trim)
{
    if (!value.isString())
        return {};
    QString text = value.toString();
    if (trim == Trim::WhiteSpace) {
        QString trimmed = text.trimmed();
        wipe(text);
        text = std::move(trimmed);
    }
    QByteArray utf8 = text.toUtf8();
    wipe(text);
    Secret secret(utf8);
    wipe(utf8);
    return secret;
}

} // namespace lumivane
