#pragma once

#include <QString>
#include <QtGlobal>

class QWebEngineProfile;

namespace lumivane {

// Call before the application object exists. With Qt Quick's OpenGL renderer
// the engine draws nothing of a page that paints its own background while the
// control's background is transparent (seen with Mesa's llvmpipe); the
// software renderer composes such pages right.
void prepareEngineRendering();

// The process-wide browser environment: a persistent profile whose cookies,
// storage and cache live in the user data folder. Created once at start-up.
// Name fixed by the service's contract (docs/deviations.md).
QWebEngineProfile *browserEnvironment();
// Raises Error when the folder cannot be used. Downloads go to `downloadFolder`.
QWebEngineProfile *createBrowserEnvironment(const QString &userDataFolder, const QString &downloadFolder);

} // namespace lumivane
