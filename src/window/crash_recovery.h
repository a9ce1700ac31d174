#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

namespace lumivane {

// After the page's renderer died, the page the user was on comes back: it is
// reloaded in place, as the user's own reload would (signed afresh through the
// page's record). A page that dies again soon after is not reloaded in a loop:
// the control is rebuilt on the start page instead, at most once every ten
// seconds, so that a page that always crashes cannot loop either.
class CrashRecovery : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMs = 10000;
    // A second crash within this time of the first is a page that keeps crashing.
    static constexpr qint64 kRepeatMs = 60000;

    enum class Step { Reload, Rebuild };

    struct Actions {
        std::function<void()> reload;  // the same page, in a new renderer
        std::function<void()> rebuild; // a new control on the start page
    };

    explicit CrashRecovery(Actions actions, QObject *parent = nullptr) : QObject(parent), m_actions(std::move(actions)) {}

    // `pageShown`: the control had an address to reload. Returns what follows.
    Step pageProcessEnded(bool pageShown);

private:
    Actions m_actions;
    QElapsedTimer m_sinceCrash;
    QElapsedTimer m_sinceRebuild;
    bool m_pending = false;
};

} // namespace lumivane
