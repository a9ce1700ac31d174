#pragma once

#include <QString>

namespace lumivane {

// The two scripts run in every page after it has loaded.
const QString &linkTargetScript();
const QString &copyMenuScript();

} // namespace lumivane
