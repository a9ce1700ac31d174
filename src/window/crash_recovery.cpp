#include "window/crash_recovery.h"

#include <QTimer>
#include <algorithm>

namespace lumivane {

CrashRecovery::Step CrashRecovery::pageProcessEnded(bool pageShown)
{
    const bool again = m_sinceCrash.isValid() && m_sinceCrash.elapsed() < kRepeatMs;
    m_sinceCrash.start();
    if (pageShown && !again && !m_pending) {
        // Out of the engine's report first: the page is still tearing down its renderer.
        QTimer::singleShot(0, this, [this] { m_actions.reload(); });
        return Step::Reload;
    }
    if (m_pending)
        return Step::Rebuild;
    const qint64 wait = m_sinceRebuild.isValid() ? kIntervalMs - m_sinceRebuild.elapsed() : 0;
    m_pending = true;
    QTimer::singleShot(std::max<qint64>(0, wait), this, [this] {
        m_pending = false;
        m_sinceRebuild.start();
        m_actions.rebuild();
    });
    return Step::Rebuild;
}

} // namespace lumivane
