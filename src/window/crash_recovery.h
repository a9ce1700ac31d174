#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

namespace lumivane {

// A crashed page would leave a dead control: a new one is built, but at most
// once every ten seconds so that a page that always crashes cannot loop.
class CrashRecovery : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMs = 10000;

    CrashRecovery(std::function<void()> rebuild, QObject *parent = nullptr)
        : QObject(parent), m_rebuild(std::move(rebuild))
    {
    }

    void pageProcessEnded();

private:
    std::function<void()> m_rebuild;
    QElapsedTimer m_sinceRecovery;
    bool m_pending = false;
};

} // namespace lumivane
