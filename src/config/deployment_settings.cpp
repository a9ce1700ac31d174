#include "config/deployment_settings.h"

#include "core/error.h"
#include "core/regular_file.h"
#include "core/secret_json.h"
#include "core/wipe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace lumivane {
namespace {

// Deployment files are a few hundred bytes; the cap keeps a stray device or
// huge file from filling memory.
constexpr qint64 kMaxSettingsSize = 1024 * 1024;

QJsonValue requiredString(const QJsonObject &object, const QString &path, const char *field)
{
    const QString name = QLatin1String(field);
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        throw Error(QStringLiteral("%1: the field \"%2\" is missing").arg(path, name));
    if (!value.isString())
        throw Error(QStringLiteral("%1: the field \"%2\" must be a string").arg(path, name));
    return value;
}

[[noreturn]] void emptyField(const QString &path, const char *field)
{
    throw Error(QStringLiteral("%1: the field \"%2\" is empty").arg(path, QLatin1String(field)));
}

QString requiredText(const QJsonObject &object, const QString &path, const char *field)
{
    QString text = requiredString(object, path, field).toString();
    if (text.isEmpty())
        emptyField(path, field);
    return text;
}

Secret requiredSecret(const QJsonObject &object, const QString &path, const char *field)
{
    Secret secret = secretFromJson(requiredString(object, path, field));
    if (secret.empty())
        emptyField(path, field);
    return secret;
}

QByteArray readSettingsFile(const QString &path)
{
    FileContents file = readRegularFile(path, kMaxSettingsSize);
    switch (file.problem) {
    case FileProblem::None:
        break;
    case FileProblem::Missing:
        throw Error(QStringLiteral("%1: the deployment settings file is missing").arg(path));
    case FileProblem::NotRegularFile:
        throw Error(QStringLiteral("%1: the deployment settings file is not a regular file").arg(path));
    case FileProblem::TooLarge:
        throw Error(QStringLiteral("%1: the deployment settings file is larger than 1 MiB").arg(path));
    case FileProblem::Unreadable:
        throw Error(QStringLiteral("%1: cannot read the deployment settings: %2").arg(path, file.reason));
    }
    return std::move(file.bytes);
}

} // namespace

DeploymentSettings DeploymentSettings::load(const QString &path)
{
    QByteArray bytes = readSettingsFile(path);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    wipe(bytes);
    if (parseError.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("%1: invalid JSON at offset %2: %3")
                        .arg(path)
                        .arg(parseError.offset)
                        .arg(parseError.errorString()));
    if (!document.isObject())
        throw Error(QStringLiteral("%1: expected a JSON object").arg(path));
    const QJsonObject object = document.object();

    DeploymentSettings settings;
    settings.configPassphrase = requiredSecret(object, path, "configPassphrase");
    settings.keyPartAuthorization = requiredSecret(object, path, "keyPartAuthorization");
    settings.serviceDomain = requiredText(object, path, "serviceDomain");
    settings.videoSiteDomain = requiredText(object, path, "videoSiteDomain");
    settings.podcastSiteDomain = requiredText(object, path, "podcastSiteDomain");
    const QJsonValue timeout = object.value(QLatin1String("keyPartTimeoutMs"));
    if (!timeout.isUndefined()) {
        const int ms = timeout.toInt(0);
        if (!timeout.isDouble() || ms <= 0 || double(ms) != timeout.toDouble())
            throw Error(QStringLiteral("%1: the field \"keyPartTimeoutMs\" must be a positive whole number").arg(path));
        settings.keyPartTimeoutMs = ms;
    }
    return settings;
}

} // namespace lumivane
