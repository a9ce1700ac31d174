#pragma once

#include <QString>

class QWebEngineProfile;

namespace lumivane {

// The process-wide browser environment: a persistent profile whose cookies,
// storage and cache live in the user data folder. Created once at start-up.
QWebEngineProfile *browserEnvironment();
// Raises Error when the folder cannot be used. Downloads go to `downloadFolder`.
QWebEngineProfile *createBrowserEnvironment(const QString &userDataFolder, const QString &downloadFolder);

} // namespace lumivane
