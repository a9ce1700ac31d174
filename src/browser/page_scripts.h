#pragma once

#include <QString>

class QWebEnginePage;

namespace lumivane {

// The two scripts run in every page after it has loaded.
const QString &linkTargetScript();
const QString &copyMenuScript();
// Reads both now, so a script missing from the build is reported at start
// (one warning line each) rather than when the first page has loaded.
void loadPageScripts();
// Runs both in `page`, in their own script world, where the page cannot
// replace the functions they call.
void runPageScripts(QWebEnginePage *page);

} // namespace lumivane
