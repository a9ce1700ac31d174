#pragma once

#include "core/secret.h"

#include <QImage>
#include <QJsonObject>
#include <QString>

// A deployer's folder for `lumivane-config package`, read and checked as a
// whole before anything is written. The folder holds:
//   brand.json         appId, appName, version, group, the three domains;
//                      optional summary, maintainer, homepage and the optional deployment settings
//   config.txt         the plain KEY=VALUE configuration
//   passphrase.txt     the pass phrase to seal it with
//   authorization.txt  the key-part endpoint's Authorization value
//   icon.png           square, at least 256x256
//   logo.png           shown behind the page until it paints
namespace lumivane::configtool {

struct BrandInputs {
    QString appId;
    QString packageName;
    QString appName;
    QString version;
    QString group;
    QString summary;
    QString maintainer;
    QString homepage; // empty: the AppStream record names none
    QString serviceDomain;
    QString videoSiteDomain;
    QString podcastSiteDomain;
    QJsonObject optionalSettings; // passed on to deployment.json as given, checked like it
    Secret configuration;
    Secret passphrase;
    Secret authorization;
    QImage icon;
    QByteArray logoPng;
};

// Raises lumivane::Error with one line naming the file and the problem.
BrandInputs readBrandFolder(const QString &folder);

} // namespace lumivane::configtool
