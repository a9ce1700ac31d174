#pragma once

namespace lumivane {

// Runs start-up in order and then the application's event loop. Returns the
// process exit status: 1 when a step that cannot be skipped fails.
int runLumivane(int argc, char **argv);

} // namespace lumivane
