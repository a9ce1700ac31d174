#pragma once

namespace lumivane {

// SIGTERM and SIGINT (a session ending, Ctrl+C) close the application the way
// closing its window does, so the engine writes its cookies and storage out.
void quitGracefullyOnTermination();

} // namespace lumivane
