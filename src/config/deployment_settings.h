#pragma once

#include "core/secret.h"

#include <QString>

namespace lumivane {

// Values supplied with an installation in deployment.json. The first two
// are secrets: no error text ever carries a value from this file.
struct DeploymentSettings {
    Secret configPassphrase;
    Secret keyPartAuthorization;
    QString serviceDomain;
    QString videoSiteDomain;
    QString podcastSiteDomain;
    // Optional; bounds the whole key-part request, not only its silences.
    int keyPartTimeoutMs = 30000;

    // Raises Error with a one-line message naming the file and the field.
    static DeploymentSettings load(const QString &path);
};

} // namespace lumivane
