#pragma once

#include <QLoggingCategory>

// Messages meant for developer tools only. Off by default; turn it on with the
// logging rule "lumivane.developer.debug=true".
// Name fixed by the service's contract (docs/deviations.md).
Q_DECLARE_LOGGING_CATEGORY(DeveloperLog)

namespace lumivane {
void writeDeveloperLog(const QString &message);
}
