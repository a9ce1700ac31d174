#pragma once

#include "config/proxy_rule.h"

namespace lumivane {

// Hands `choice` to both halves through Qt's application proxy factory: the
// key-part request asks it per address, and the engine (which follows Qt's
// application proxy whenever the system configuration is not in use) reads
// the one proxy it gives for no address in particular. Call before the
// engine's profile is made.
void useProxy(const ProxyChoice &choice);

} // namespace lumivane
