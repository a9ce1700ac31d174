#pragma once

#include "gate/gate_config.h"

#include <memory>

namespace lumivane::gate {

// The HTTP side: /verify for the proxy's auth request, the key-part endpoint
// and /metrics. A thread per core; checks take microseconds, so nothing waits.
class GateServer {
public:
    GateServer(GateConfig config, GateSecrets secrets);
    ~GateServer();
    GateServer(const GateServer &) = delete;
    GateServer &operator=(const GateServer &) = delete;

    // Serves on the configured address from the HTTP library's threads; port 0
    // picks a free one. Returns the port, or -1.
    int start();
    // maxConnections, or fewer when the open-files limit does not allow that many.
    int connectionLimit() const;
    void stop();

    // Takes new settings and secrets for the requests that start from now on;
    // requests under way finish with the ones they began with. The listening
    // address, the connection limit and the threads stay as they were.
    void reload(GateConfig config, GateSecrets secrets);
    // Serves one connected socket, which it then owns (the fuzz target's way in).
    bool serveSocket(int fd);
    void countFailedReload();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lumivane::gate
