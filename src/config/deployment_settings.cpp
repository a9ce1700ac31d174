#include "config/deployment_settings.h"

#include "config/app_identity.h"
#include "config/field_names.h"
#include "core/error.h"
#include "core/regular_file.h"
#include "core/secret_json.h"
#include "core/wipe.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonParseError>
#include <QUrl>

#include <climits>
#include <functional>
#include <optional>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

qint64 optionalPositive(const QJsonObject &object, const QString &path, const char *field, qint64 fallback,
                        qint64 max = qint64(1) << 53)
{
    const QJsonValue value = object.value(QLatin1String(field));
    if (value.isUndefined())
        return fallback;
    const double number = value.toDouble(0);
    if (value.isDouble() && number > double(max))
        throw Error(QStringLiteral("%1: the field \"%2\" must be at most %3").arg(path, QLatin1String(field)).arg(max));
    if (!value.isDouble() || number < 1 || number != double(qint64(number)))
        throw Error(QStringLiteral("%1: the field \"%2\" must be a positive whole number").arg(path, QLatin1String(field)));
    return qint64(number);
}

// A bare host name in its ASCII form (international labels as "xn--", lower
// case), whichever form it was given in; empty when it is none. A scheme,
// port, path or wildcard here would never match an address's host.
QString asciiHostName(const QString &host)
{
    if (host.isEmpty() || host.contains(QLatin1Char('*')))
        return {};
    const QString ascii = QString::fromLatin1(QUrl::toAce(host));
    if (ascii.isEmpty() || QUrl(QStringLiteral("https://") + host).host(QUrl::EncodeUnicode) != ascii)
        return {};
    return ascii;
}

QString requiredHost(const QJsonObject &object, const QString &path, const char *field)
{
    const QString host = requiredText(object, path, field);
    const QString ascii = asciiHostName(host);
    if (ascii.isEmpty())
        throw Error(QStringLiteral("%1: the field \"%2\" holds \"%3\", which is not a host name")
                        .arg(path, QLatin1String(field), host));
    return ascii;
}

// The items of an optional list field, each checked by `itemOf` (which raises with the field's name).
QStringList optionalList(const QJsonObject &object, const QString &path, const char *field, const QString &what,
                         const std::function<QString(const QJsonValue &item, const QString &name)> &itemOf)
{
    const QJsonValue value = object.value(QLatin1String(field));
    if (value.isUndefined())
        return {};
    const QString name = QLatin1String(field);
    if (!value.isArray())
        throw Error(QStringLiteral("%1: the field \"%2\" must be a list of %3").arg(path, name, what));
    QStringList items;
    for (const QJsonValue &item : value.toArray())
        items << itemOf(item, name);
    return items;
}

QStringList optionalHostList(const QJsonObject &object, const QString &path, const char *field)
{
    return optionalList(object, path, field, QStringLiteral("host names"), [&](const QJsonValue &item, const QString &name) {
        const QString host = item.toString();
        const QString ascii = item.isString() ? asciiHostName(host) : QString();
        if (ascii.isEmpty())
            throw Error(QStringLiteral("%1: the field \"%2\" holds \"%3\", which is not a host name")
                            .arg(path, name, item.isString() ? host : QStringLiteral("a non-text value")));
        return ascii;
    });
}

// Bypass entries as no_proxy holds them: names, ".suffix", "*.suffix", addresses, "*".
QStringList optionalBypassList(const QJsonObject &object, const QString &path, const char *field)
{
    return optionalList(object, path, field, QStringLiteral("host names"), [&](const QJsonValue &item, const QString &name) {
        const QString entry = item.toString();
        if (!item.isString() || entry.isEmpty() || entry.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9.*:\\[\\]_-]"))))
            throw Error(QStringLiteral("%1: the field \"%2\" holds an entry that is not a host name, a .suffix or an address")
                            .arg(path, name));
        return entry;
    });
}

// Languages as Hunspell's dictionaries are named: en, en_US, en-US, pt_BR.
std::optional<QStringList> optionalLanguageList(const QJsonObject &object, const QString &path, const char *field)
{
    if (!object.contains(QLatin1String(field)))
        return std::nullopt;
    static const QRegularExpression language(QStringLiteral("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$"));
    return optionalList(object, path, field, QStringLiteral("language codes such as \"en_US\""),
                        [&](const QJsonValue &item, const QString &name) {
                            const QString code = item.toString();
                            if (!item.isString() || !language.match(code).hasMatch())
                                throw Error(QStringLiteral("%1: the field \"%2\" holds %3, which is not a language code such as \"en_US\"")
                                                .arg(path, name, item.isString() ? QStringLiteral("\"%1\"").arg(code) : QStringLiteral("a non-text value")));
                            return code;
                        });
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

// The group a branded package gives its settings to, when that group may read
// the file and this process is not in it: what the user has to ask for.
std::optional<QString> groupToJoin(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !(status.st_mode & S_IRGRP)
        || (status.st_mode & S_IROTH))
        return std::nullopt;
    if (::getegid() == status.st_gid)
        return std::nullopt;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? size_t(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (const gid_t id : groups) {
            if (id == status.st_gid)
                return std::nullopt;
        }
    }
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group *found = nullptr;
    if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString::number(status.st_gid);
    return QString::fromLocal8Bit(found->gr_name);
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
        // Said so that a user, not only an administrator, knows what to do.
        if (const auto group = groupToJoin(path))
            throw Error(QStringLiteral("only members of the group %1 may use this application: ask your administrator "
                                       "to add you to it, then log in again (%2: %3)")
                            .arg(*group, path, file.reason));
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
    return fromJson(document.object(), path);
}

const QStringList &DeploymentSettings::optionalFields()
{
    static const QStringList fields{QStringLiteral("keyPartTimeoutMs"), QStringLiteral("signatureMaxAgeMs"),
                                    QStringLiteral("maxDownloadBytes"), QStringLiteral("signInDomains"),
                                    QStringLiteral("proxy"), QStringLiteral("proxyBypass"),
                                    QStringLiteral("spellCheckLanguages")};
    return fields;
}

const QStringList &DeploymentSettings::knownFields()
{
    static const QStringList fields = QStringList{QStringLiteral("configPassphrase"), QStringLiteral("keyPartAuthorization"),
                                                  QStringLiteral("serviceDomain"),    QStringLiteral("videoSiteDomain"),
                                                  QStringLiteral("podcastSiteDomain"), QStringLiteral("appId"),
                                                  QStringLiteral("appName"),          QStringLiteral("icon")}
        + optionalFields();
    return fields;
}

DeploymentSettings DeploymentSettings::fromJson(const QJsonObject &object, const QString &path)
{
    DeploymentSettings settings;
    settings.unknownFields = unknownFieldProblems(object, knownFields(), path);
    settings.configPassphrase = requiredSecret(object, path, "configPassphrase");
    settings.keyPartAuthorization = requiredSecret(object, path, "keyPartAuthorization");
    settings.serviceDomain = requiredHost(object, path, "serviceDomain");
    settings.videoSiteDomain = requiredHost(object, path, "videoSiteDomain");
    settings.podcastSiteDomain = requiredHost(object, path, "podcastSiteDomain");
    settings.keyPartTimeoutMs = int(optionalPositive(object, path, "keyPartTimeoutMs", settings.keyPartTimeoutMs, INT_MAX));
    settings.signatureMaxAgeMs = optionalPositive(object, path, "signatureMaxAgeMs", settings.signatureMaxAgeMs);
    settings.maxDownloadBytes = optionalPositive(object, path, "maxDownloadBytes", settings.maxDownloadBytes);
    settings.signInDomains = optionalHostList(object, path, "signInDomains");
    settings.proxy = optionalText(object, path, "proxy");
    settings.proxyBypass = optionalBypassList(object, path, "proxyBypass");
    settings.spellCheckLanguages = optionalLanguageList(object, path, "spellCheckLanguages");
    readIdentity(object, path, settings);
    return settings;
}

} // namespace lumivane
