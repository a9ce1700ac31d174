#pragma once

#include <QString>

namespace lumivane {

// The installation's data directory (it holds assets/ and deployment.json):
// ../share/lumivane next to the running executable, in the build tree and in
// an installed tree alike. Taken from the executable's own path only, so no
// environment variable or argument can point the application elsewhere.
//
// One binary serves several branded installations: a symbolic link named
// after an application id (/usr/bin/com.acme.Desk -> lumivane) finds its data
// in ../share/com.acme.Desk beside the link. The link's path is the file the
// kernel executed (AT_EXECFN), not argv.
struct Installation {
    QString dataDirectory;
    QString launcherName; // the application id the program was started as, or empty
    // The path it was started through, links unresolved: a new run started
    // there is the same application, branded or plain.
    QString startedPath;
};

Installation locateInstallation();
// `started`: the path the program was executed by, links unresolved;
// `executable`: the real file behind it.
Installation installationFor(const QString &started, const QString &executable);

// The Name of a branded installation's desktop entry
// (<data directory>/../applications/<launcherName>.desktop), or empty. The
// entry is readable by everyone, so the application can call itself by its
// name even for a user who may not read its settings.
QString desktopEntryName(const Installation &installation);

QString installationDataDirectory();
QString dataDirectoryForExecutableDir(const QString &executableDir);

} // namespace lumivane
