#include "window/crash_recovery.h"

#include <QTimer>
#include <algorithm>

namespace lumivane {

void CrashRecovery::pageProcessEnded()
{
    if (m_pending)
        return;
    const qint64 wait = m_sinceRecovery.isValid() ? kIntervalMs - m_sinceRecovery.elapsed() : 0;
    m_pending = true;
    QTimer::singleShot(std::max<qint64>(0, wait), this, [this] {
        m_pending = false;
        m_sinceRecovery.start();
        m_rebuild();
    });
}

} // namespace lumivane
