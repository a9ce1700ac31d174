#pragma once

#include "config/config_value.h"

#include <QStringList>

namespace lumivane {

// The keys the application needs (WEB_URL and LOGOUT_ENDPOINT as absolute
// http or https addresses with a host, A_P_K as an integer): one line per key
// that is missing, of another type or no such address, naming the key and the
// reason, never a value. Empty when all are fine. lumivane-config's check and
// package commands and the application's start-up all report these lines.
QStringList requiredKeyProblems(const ConfigMap &map);

} // namespace lumivane
