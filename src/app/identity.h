#pragma once

#include <QString>

namespace lumivane {

struct DeploymentSettings;
struct Installation;

// A branded installation names itself, so that its per-user data folder, lock,
// desktop entry and window class are its own and never another
// installation's. Raises Error when the settings do not fit the launcher the
// program was started through, or name an icon that is not there.
void adoptIdentity(const DeploymentSettings &settings, const Installation &installation, const QString &settingsPath);

// The caption and the name in error lines: appName, else the launcher's name, else Lumivane.
QString displayName(const DeploymentSettings &settings, const Installation &installation);

} // namespace lumivane
