#pragma once

#include <QString>

class QWebEnginePage;

namespace lumivane {

// The script run in every page after it has loaded. Links are left as the
// page made them: pages read their targets, and no link target is shown.
const QString &copyMenuScript();
// Reads it now, so a script missing from the build is reported at start
// (one warning line) rather than when the first page has loaded.
void loadPageScripts();
// Runs it in `page`, in its own script world, where the page cannot
// replace the functions it calls.
void runPageScripts(QWebEnginePage *page);

} // namespace lumivane
