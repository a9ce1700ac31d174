#pragma once

#include <QUrl>
#include <cstdint>
#include <functional>

namespace lumivane {

// What may go to the desktop: http, https and mailto only, a mailto without
// the parameters that attach local files. Anything else gives an empty URL.
QUrl launchableAddress(const QUrl &url);

// Pages may hand things to the desktop (launches, downloads) and move the
// window only on the user's behalf: a click or key press in the window counts
// for a few seconds, like the engine's own user activation, and a launch
// spends it.
class UserActivation {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds, any epoch
    static constexpr std::int64_t kLifetimeMs = 5000;

    explicit UserActivation(Clock clock = {});

    void userActed();
    // True (and the gesture is used up) when a launch may happen now.
    bool spendForLaunch();
    bool isActive() const;

private:
    std::int64_t now() const;

    Clock m_clock;
    std::int64_t m_actedAt = 0;
    bool m_active = false;
};

} // namespace lumivane
