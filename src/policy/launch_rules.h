#pragma once

#include <QUrl>
#include <cstdint>
#include <functional>

namespace lumivane {

// What may go to the desktop: http, https and mailto only, a mailto without
// the parameters that attach local files. Anything else gives an empty URL.
QUrl launchableAddress(const QUrl &url);

// Where a click or key press landed: in the page's own document (or a frame
// of it the page can see into), or inside a frame of another origin.
enum class GestureTarget { Page, Frame };

// Pages may hand things to the desktop (launches, downloads) and move the
// window only on the user's behalf: a click or key press in the window counts
// for a few seconds, like the engine's own user activation, for the part of
// the page it landed in, and one launch or download spends it.
class UserActivation {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds, any epoch
    static constexpr std::int64_t kLifetimeMs = 5000;

    explicit UserActivation(Clock clock = {});

    // A gesture counts for the page until it is known to have landed in a frame.
    void userActed(GestureTarget where = GestureTarget::Page);
    // Where the latest gesture landed, once that is known.
    void locate(GestureTarget where);
    // True (and the gesture is used up) when a launch may happen now.
    bool spendForLaunch();
    // True (and the gesture is used up) when `who` may start a download now.
    bool spendFor(GestureTarget who);
    bool isActive() const;
    bool isActiveFor(GestureTarget who) const;

private:
    std::int64_t now() const;

    Clock m_clock;
    std::int64_t m_actedAt = 0;
    bool m_active = false;
    GestureTarget m_where = GestureTarget::Page;
};

} // namespace lumivane
