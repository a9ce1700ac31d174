#pragma once

class QWebEngineSettings;

namespace lumivane {

// The engine settings every page of the window gets, the main page and pop-ups alike.
void applyPageSettings(QWebEngineSettings *settings);

} // namespace lumivane
