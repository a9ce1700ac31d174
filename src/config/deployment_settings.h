#pragma once

#include "core/secret.h"

#include <QString>
#include <QStringList>
#include <optional>

class QJsonObject;

namespace lumivane {

// Values supplied with an installation in deployment.json. The first two
// are secrets: no error text ever carries a value from this file.
struct DeploymentSettings {
    Secret configPassphrase;
    Secret keyPartAuthorization;
    // Host names in their ASCII form ("xn--bcher-kva.de" for "bücher.de"), lower case.
    QString serviceDomain;
    QString videoSiteDomain;
    QString podcastSiteDomain;
    // Optional; bounds the whole key-part request, not only its silences.
    int keyPartTimeoutMs = 30000;
    // Optional; a service page asked for again with an older signature is signed afresh.
    qint64 signatureMaxAgeMs = 60000;
    // Optional; hosts (with their subdomains) of sign-in providers kept inside the window.
    QStringList signInDomains;
    // Optional; the one proxy for the pages and the key part (http:// or
    // socks5://), in place of the environment's, and the hosts reached directly.
    QString proxy;
    QStringList proxyBypass;
    // Optional; the spell-checking languages (en_US or en-US), an empty list
    // to turn spell-checking off. Unset: the desktop's language.
    std::optional<QStringList> spellCheckLanguages;
    // Optional; the largest single download.
    qint64 maxDownloadBytes = qint64(2) * 1024 * 1024 * 1024;
    // Optional identity of a branded installation. Empty: the application is
    // plain Lumivane, with the data folder and lock it always had.
    QString appId; // reverse-DNS, see app_identity.h
    QString appName; // caption, dialogs and menu entry
    QString icon; // file name of the window icon in assets/images, beside the logo
    // Fields this version does not know, one line each with the nearest known
    // name. Start-up warns and goes on, so a newer settings file still starts.
    QStringList unknownFields;

    // Raises Error with a one-line message naming the file and the field.
    static DeploymentSettings load(const QString &path);
    // The same checks on settings already read; `source` names them in errors.
    static DeploymentSettings fromJson(const QJsonObject &object, const QString &source);
    // The optional settings a deployer may add, checked as they are read.
    static const QStringList &optionalFields();
    // Every field this version reads.
    static const QStringList &knownFields();
};

} // namespace lumivane
