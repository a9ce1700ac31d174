#pragma once

#include <QString>

namespace lumivane {

// The installation's data directory (it holds assets/ and deployment.json):
// ../share/lumivane next to the running executable, in the build tree and in
// an installed tree alike. Taken from the executable's own path only, so no
// environment variable or argument can point the application elsewhere.
QString installationDataDirectory();
QString dataDirectoryForExecutableDir(const QString &executableDir);

} // namespace lumivane
