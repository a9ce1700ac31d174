/*
 * Turns a brand folder into one BrandInputs, or throws an Error whose text names the path at
 * fault. readBrandFolder reads brand.json, config.txt, passphrase.txt, authorization.txt, icon.png
 * and logo.png in that order, and the first file that fails ends the run. Plain settings go
 * through readBrandFile, which checks field by field and ends by running the application's own
 * settings check over the result. The secret files are kept as Secret values, and the two images
 * are decoded before they are accepted.
 */
#include "brand_inputs.h"

#include "config_tool.h"
#include "config/required_keys.h"
#include "core/wipe.h"
#include "config/app_identity.h"
#include "config/deployment_settings.h"
#include "config/env_encryption.h"
#include "config/env_parser.h"
#include "config/field_names.h"
#include "core/error.h"
#include "tool_io.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/crypto.h>

namespace lumivane::configtool {
namespace {

// In pixels, for one side; the icon must be square, so testing the width is enough.
constexpr int kMinIconSize = 256;
// 8 × 1,048,576 = 8,388,608 bytes; a file of exactly this size still passes.
constexpr qint64 kMaxImageBytes = 8 << 20;

// Returns the value exactly as written. Stray spaces are refused, not trimmed: " Acme" is an
// error, so what the deployer sees in the file is what gets used.
QString requiredText(const QJsonObject &object, const QString &path, const char *field)
{
    const QJsonValue value = object.value(QLatin1String(field));
    // Undefined means the key is absent. A JSON null counts as present and falls to the next
    // check, as do numbers and objects.
    if (value.isUndefined())
        throw Error(QStringLiteral("%1: the field \"%2\" is missing").arg(path, QLatin1String(field)));
    if (!value.isString() || value.toString().trimmed().isEmpty())
        throw Error(QStringLiteral("%1: the field \"%2\" must be a non-empty string").arg(path, QLatin1String(field)));
    const QString text = value.toString();
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text != text.trimmed())
        throw Error(QStringLiteral("%1: the field \"%2\" must be one line without surrounding spaces")
                        .arg(path, QLatin1String(field)));
    return text;
}

// The fallback stands in only for an absent key; a field that is present but empty or null is
// still an error. The fallback itself is not checked here, so callers test the result afterwards.
QString optionalText(const QJsonObject &object, const QString &path, const char *field, const QString &fallback)
{
    return object.contains(QLatin1String(field)) ? requiredText(object, path, field) : fallback;
}

// `what` finishes the sentence that starts with the field's name, so it must read on from there,
// like "must be at most 60 characters".
void require(bool ok, const QString &path, const char *field, const char *what)
{
    if (!ok)
        throw Error(QStringLiteral("%1: the field \"%2\" %3").arg(path, QLatin1String(field), QLatin1String(what)));
}

// Fields are stored before they are checked, so a throw leaves `in` half filled. That is harmless
// only while the caller drops it on failure, as readBrandFolder does.
void readBrandFile(const QString &path, BrandInputs &in)
{
    // A folder of that name also counts as missing, because isFile() is false for it.
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("%1 is missing").arg(path));
    const Secret bytes = readFile(path);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.bytes().toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("%1: invalid JSON at offset %2: %3").arg(path).arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        throw Error(QStringLiteral("%1: expected a JSON object").arg(path));
    const QJsonObject object = document.object();
    // Secrets have files of their own, so they never sit beside plain settings.
    for (const char *secret : {"configPassphrase", "keyPartAuthorization"}) {
        // Must come before the unknown-field check, which would otherwise report these two as mere
        // unknown names and not say where they belong.
        if (object.contains(QLatin1String(secret)))
            throw Error(QStringLiteral("%1: the field \"%2\" does not belong here (it comes from its own file)")
                            .arg(path, QLatin1String(secret)));
    }

    // All at once, one line each: a misspelt optional field would otherwise be left out silently.
    static const QStringList brandFields = QStringList{QStringLiteral("appId"),
                                                       QStringLiteral("appName"),
                                                       QStringLiteral("version"),
                                                       QStringLiteral("group"),
                                                       QStringLiteral("summary"),
                                                       QStringLiteral("maintainer"),
                                                       QStringLiteral("homepage"),
                                                       QStringLiteral("serviceDomain"),
                                                       QStringLiteral("videoSiteDomain"),
                                                       QStringLiteral("podcastSiteDomain")}
        + DeploymentSettings::optionalFields();
    if (const QStringList unknown = unknownFieldProblems(object, brandFields, path); !unknown.isEmpty())
        throw Error(unknown.join(QLatin1Char('\n')));

    in.appId = requiredText(object, path, "appId");
    if (const auto problem = appIdProblem(in.appId))
        throw Error(QStringLiteral("%1: the field \"appId\" %2").arg(path, *problem));
    // Derived only once appId has passed its own check. The pattern below tests the derived name,
    // but the message blames appId, the field the deployer can change.
    in.packageName = packageNameForAppId(in.appId);
    static const QRegularExpression debianName(QStringLiteral("^[a-z0-9][a-z0-9+.-]+$"));
    require(debianName.match(in.packageName).hasMatch(), path, "appId", "must start with a letter or digit");
    in.appName = requiredText(object, path, "appName");
    require(in.appName.size() <= 60, path, "appName", "must be at most 60 characters");
    in.version = requiredText(object, path, "version");
    // No hyphen, which in a Debian version sets off the revision: 1.2.0~rc1 passes, 1.2.0-1 does
    // not. `$` would also match before a final line break, but requiredText has already refused
    // those.
    static const QRegularExpression debianVersion(QStringLiteral("^[0-9][A-Za-z0-9.+~]*$"));
    require(debianVersion.match(in.version).hasMatch(), path, "version",
            "must start with a digit and hold only letters, digits and . + ~ (like 1.2.0)");
    in.group = requiredText(object, path, "group");
    // One leading character plus up to 31 more, so at most 32.
    static const QRegularExpression groupName(QStringLiteral("^[a-z_][a-z0-9_-]{0,31}$"));
    require(groupName.match(in.group).hasMatch(), path, "group", "must be a system group name (lower case, like acme-desk)");
    require(in.group != QLatin1String("users"), path, "group", "must not be \"users\": every user could read the secrets");
    // The default sentence fits Debian's 80 columns for any name of up to 60 characters.
    const QString sentence = QStringLiteral("Open %1 in a window of its own").arg(in.appName);
    // The long sentence adds 28 characters to the name: a name of 52 gives exactly 80 and keeps
    // it, while one of 53 gives 81 and falls back to "Open" and the name.
    in.summary = optionalText(object, path, "summary", sentence.size() <= 80 ? sentence : QStringLiteral("Open %1").arg(in.appName));
    require(in.summary.size() <= 80 && !in.summary.endsWith(QLatin1Char('.')), path, "summary",
            "must be at most 80 characters and not end with a full stop");
    // Without one, an address that says it reaches nobody (.invalid), rather than root at the building machine.
    // A comma would make it two contacts, and <> would end the name early.
    const QString contactName = QString(in.appName).remove(QRegularExpression(QStringLiteral("[<>,]"))).simplified();
    // For the name "Acme, Desk" the contact becomes "Acme Desk deployer". The default then has to
    // pass the same pattern as a maintainer the deployer wrote.
    in.maintainer = optionalText(object, path, "maintainer",
                                 QStringLiteral("%1 deployer <deployer@%2.invalid>").arg(contactName, in.packageName));
    static const QRegularExpression maintainer(QStringLiteral("^[^<>,]+ <[^<>@\\s]+@[^<>\\s]+>$"));
    require(maintainer.match(in.maintainer).hasMatch(), path, "maintainer", "must read \"Name <address@example.org>\"");
    // Software centres link to it: only an address the deployer gave, never one made up.
    in.homepage = optionalText(object, path, "homepage", QString());
    // Empty here can only mean the field was absent, since optionalText refuses an empty string.
    if (!in.homepage.isEmpty()) {
        // Strict mode makes a malformed address fail, where the default tolerant mode would
        // quietly correct some mistakes.
        const QUrl url(in.homepage, QUrl::StrictMode);
        require(url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
                    && !url.host().isEmpty(),
                path, "homepage", "must be an absolute https:// address");
    }
    // These three are checked here only as single lines of text; any rule about their form is left
    // to the fromJson call at the end.
    in.serviceDomain = requiredText(object, path, "serviceDomain");
    in.videoSiteDomain = requiredText(object, path, "videoSiteDomain");
    in.podcastSiteDomain = requiredText(object, path, "podcastSiteDomain");
    // The application's own checks, on the settings as the package will install them.
    QJsonObject settings{{QStringLiteral("configPassphrase"), QStringLiteral("-")},
                         {QStringLiteral("keyPartAuthorization"), QStringLiteral("-")},
                         {QStringLiteral("serviceDomain"), in.serviceDomain},
                         {QStringLiteral("videoSiteDomain"), in.videoSiteDomain},
                         {QStringLiteral("podcastSiteDomain"), in.podcastSiteDomain}};
    // Driven by the same list as the allowed names above, so a field added to optionalFields() is
    // accepted and copied without a change here. Absent fields stay out of the map.
    for (const QString &field : DeploymentSettings::optionalFields()) {
        if (object.contains(field))
            in.optionalSettings.insert(field, object.value(field));
    }
    for (auto it = in.optionalSettings.constBegin(); it != in.optionalSettings.constEnd(); ++it)
        settings.insert(it.key(), it.value());
    // Called for its checks alone; the result is not used. The "-" values fill the places of the
    // two secrets, which are read later from their own files.
    DeploymentSettings::fromJson(settings, path);
}

Secret readAuthorization(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("%1 is missing").arg(path));
    Secret value = readFile(path);
    // Has to precede both checks below: editors usually end a file with a line break, which the
    // loop would refuse.
    dropTrailingNewline(value);
    if (value.empty())
        throw Error(QStringLiteral("%1 is empty").arg(path));
    // It goes out as one HTTP header value.
    for (const char c : value.view()) {
        // A line break inside the value would end the header early and let the rest be read as
        // another one.
        if (c == '\n' || c == '\r' || c == '\0')
            throw Error(QStringLiteral("%1 must hold one line").arg(path));
    }
    return value;
}

// Returns the bytes as read; the decoded text serves only the checks.
Secret readConfiguration(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("%1 is missing").arg(path));
    Secret text = readFile(path);
    // Tested on the raw bytes, because fromUtf8 replaces invalid sequences without an error and
    // the checks would then run on text that differs from what is returned.
    if (!text.bytes().isValidUtf8())
        throw Error(QStringLiteral("%1 is not valid UTF-8").arg(path));
    QString decoded = QString::fromUtf8(text.bytes());
    const QStringList duplicates = duplicateKeyProblems(decoded);
    const QStringList problems = requiredKeyProblems(EnvParser(decoded).output());
    // Both problem lists are ready by now. Wiping before the throws clears this plain copy on the
    // failing paths too.
    wipe(decoded);
    // When a file has both kinds of problem, only the duplicates are reported, one per line.
    if (!duplicates.isEmpty()) {
        QStringList lines;
        for (const QString &duplicate : duplicates)
            lines << QStringLiteral("%1: %2").arg(path, duplicate);
        throw Error(lines.join(QLatin1Char('\n')));
    }
    if (!problems.isEmpty())
        throw Error(QStringLiteral("%1: %2").arg(path, problems.join(QStringLiteral("; "))));
    return text;
}

// `bytes` may be null when only the image is wanted. Otherwise it receives the file's own bytes,
// not a re-encoded copy, and stays untouched if anything throws.
QImage readPng(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("%1 is missing").arg(path));
    // Comes before readAll, so an oversized file is turned down without being loaded.
    if (file.size() > kMaxImageBytes)
        throw Error(QStringLiteral("%1 is larger than 8 MiB").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    QBuffer buffer;
    buffer.setData(data);
    // The buffer needs no open() call, as QImageReader opens a closed device itself. Decoding from
    // `data` means the bytes checked are the ones handed out.
    QImageReader reader(&buffer, "png");
    QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("%1 is not a PNG image (%2)").arg(path, reader.errorString()));
    if (bytes)
        *bytes = data;
    return image;
}

} // namespace

BrandInputs readBrandFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        throw Error(QStringLiteral("%1 is not a folder").arg(folder));
    const QDir dir(folder);
    BrandInputs in;
    readBrandFile(dir.filePath(QStringLiteral("brand.json")), in);
    in.configuration = readConfiguration(dir.filePath(QStringLiteral("config.txt")));
    const QString passphrase = dir.filePath(QStringLiteral("passphrase.txt"));
    if (!QFileInfo(passphrase).isFile())
        throw Error(QStringLiteral("%1 is missing").arg(passphrase));
    // readPassphrase gets a default-built Streams, not the tool's own.
    in.passphrase = readPassphrase(passphrase, Streams{});
    in.authorization = readAuthorization(dir.filePath(QStringLiteral("authorization.txt")));
    const QString iconPath = dir.filePath(QStringLiteral("icon.png"));
    in.icon = readPng(iconPath, nullptr);
    // 256x256 passes; 512x256 and 128x128 do not. In the message one argument fills both %2
    // places, so four arguments cover five.
    if (in.icon.width() != in.icon.height() || in.icon.width() < kMinIconSize)
        throw Error(QStringLiteral("%1 must be square and at least %2x%2 pixels (it is %3x%4)")
                        .arg(iconPath)
                        .arg(kMinIconSize)
                        .arg(in.icon.width())
                        .arg(in.icon.height()));
    // The decoded image is dropped: decoding serves as the check, and only the bytes are kept.
    // Unlike the icon, the logo has no rule on shape or pixel size here.
    readPng(dir.filePath(QStringLiteral("logo.png")), &in.logoPng);
    return in;
}

} // namespace lumivane::configtool
