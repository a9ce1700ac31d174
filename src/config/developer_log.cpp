#include "config/developer_log.h"

Q_LOGGING_CATEGORY(DeveloperLog, "lumivane.developer", QtInfoMsg)

namespace lumivane {

void writeDeveloperLog(const QString &message)
{
    qCDebug(DeveloperLog).noquote() << message;
}

} // namespace lumivane
