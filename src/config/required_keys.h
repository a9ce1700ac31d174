#pragma once

#include "config/config_value.h"

#include <QStringList>

namespace lumivane {

// The keys the application needs (WEB_URL and LOGOUT_ENDPOINT as text,
// A_P_K as an integer): one line per key that is missing or of another type,
// naming the key and the types, never a value. Empty when all are fine.
QStringList requiredKeyProblems(const ConfigMap &map);

} // namespace lumivane
