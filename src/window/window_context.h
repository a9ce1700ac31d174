#pragma once

#include "browser/page_context.h"
#include "security/key_part_client.h"

#include <QString>

namespace lumivane {

class DownloadSaver;

// What the window needs beyond what its pages share, wired once at start-up.
struct WindowContext {
    PageContext page;
    // Downloads of every window of the profile are told in the main window.
    DownloadSaver *downloads = nullptr;
    // Drawn under the page until it has loaded; empty or unreadable: no logo.
    QString logoFile;
    // The host the key part comes from (nothing secret), for the key-failure screen.
    QString keyPartHost;
    // Why start-up got no key part, in plain words; Kind::None when it is not known.
    KeyPartProblem keyPartProblem;
    // The INI file of the user's window and zoom choices; empty: nothing is remembered.
    QString preferencesFile;
};

} // namespace lumivane
