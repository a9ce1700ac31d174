#include "config/deployment_settings.h"

#include "config/app_identity.h"
#include "core/error.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QJsonParseError>
#include <QUrl>

#include <climits>

#include <openssl/crypto.h>

namespace lumivane {
namespace {

QString requiredText(const QJsonObject &object, const QString &path, const char *field)
{
    const QString name = QLatin1String(field);
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        throw Error(QStringLiteral("%1: the field \"%2\" is missing").arg(path, name));
    if (!value.isString())
        throw Error(QStringLiteral("%1: the field \"%2\" must be a string").arg(path, name));
    if (value.toString().isEmpty())
        throw Error(QStringLiteral("%1: the field \"%2\" is empty").arg(path, name));
    return value.toString();
}

Secret requiredSecret(const QJsonObject &object, const QString &path, const char *field)
{
    QByteArray utf8 = requiredText(object, path, field).toUtf8();
    Secret secret(utf8);
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    return secret;
}

qint64 optionalPositive(const QJsonObject &object, const QString &path, const char *field, qint64 fallback,
                        qint64 max = qint64(1) << 53)
{
    const QJsonValue value = object.value(QLatin1String(field));
    if (value.isUndefined())
        return fallback;
    const double number = value.toDouble(0);
    if (!value.isDouble() || number < 1 || number > double(max) || number != double(qint64(number)))
        throw Error(QStringLiteral("%1: the field \"%2\" must be a positive whole number").arg(path, QLatin1String(field)));
    return qint64(number);
}

QStringList optionalHostList(const QJsonObject &object, const QString &path, const char *field)
{
    const QJsonValue value = object.value(QLatin1String(field));
    if (value.isUndefined())
        return {};
    const QString name = QLatin1String(field);
    if (!value.isArray())
        throw Error(QStringLiteral("%1: the field \"%2\" must be a list of host names").arg(path, name));
    QStringList hosts;
    for (const QJsonValue &item : value.toArray()) {
        const QString host = item.toString();
        // A bare host name: a scheme, port, path or wildcard here would never match.
        const bool valid = item.isString() && !host.isEmpty() && QUrl(QStringLiteral("https://") + host).host() == host.toLower()
            && !host.contains(QLatin1Char('*'));
        if (!valid)
            throw Error(QStringLiteral("%1: the field \"%2\" holds \"%3\", which is not a host name")
                            .arg(path, name, item.isString() ? host : QStringLiteral("a non-text value")));
        hosts << host;
    }
    return hosts;
}

// Empty when the field is absent; a present field must be a non-empty string.
QString optionalText(const QJsonObject &object, const QString &path, const char *field)
{
    return object.contains(QLatin1String(field)) ? requiredText(object, path, field) : QString();
}

void readIdentity(const QJsonObject &object, const QString &path, DeploymentSettings &settings)
{
    settings.appId = optionalText(object, path, "appId");
    if (!settings.appId.isEmpty()) {
        if (const auto problem = appIdProblem(settings.appId))
            throw Error(QStringLiteral("%1: the field \"appId\" %2").arg(path, *problem));
    }
    settings.appName = optionalText(object, path, "appName");
    if (settings.appName.contains(QLatin1Char('\n')) || settings.appName.contains(QLatin1Char('\r')))
        throw Error(QStringLiteral("%1: the field \"appName\" must be one line").arg(path));
    settings.icon = optionalText(object, path, "icon");
    // A bare file name, so the icon cannot come from outside the installation.
    if (settings.icon.contains(QLatin1Char('/')) || settings.icon.startsWith(QLatin1Char('.')))
        throw Error(QStringLiteral("%1: the field \"icon\" must be a file name in assets/images").arg(path));
}

} // namespace

DeploymentSettings DeploymentSettings::load(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        throw Error(QStringLiteral("%1: the deployment settings file is missing").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: cannot read the deployment settings: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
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
    settings.keyPartTimeoutMs = int(optionalPositive(object, path, "keyPartTimeoutMs", settings.keyPartTimeoutMs, INT_MAX));
    settings.signatureMaxAgeMs = optionalPositive(object, path, "signatureMaxAgeMs", settings.signatureMaxAgeMs);
    settings.maxDownloadBytes = optionalPositive(object, path, "maxDownloadBytes", settings.maxDownloadBytes);
    settings.signInDomains = optionalHostList(object, path, "signInDomains");
    readIdentity(object, path, settings);
    return settings;
}

} // namespace lumivane
