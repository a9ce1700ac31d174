#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

namespace lumivane {

// What may go to the desktop: http, https and mailto only, a mailto without
// the parameters that attach local files. Anything else gives an empty URL.
QUrl launchableAddress(const QUrl &url);

// A part of the page: its own document (with the frames it can see into), or
// a frame of another origin, named by that origin ("scheme://host[:port]"); a
// frame without an origin of its own (sandboxed, data:) has an empty one.
struct PagePart {
    enum class Kind { Page, Frame };
    Kind kind = Kind::Page;
    QString origin;

    static PagePart page() { return {}; }
    static PagePart frame(const QString &origin) { return {Kind::Frame, origin}; }
    bool operator==(const PagePart &) const = default;
};

// The origin text of an address, as pages write it ("https://host", "http://host:8080").
QString originText(const QUrl &url);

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
    void userActed(const PagePart &where = PagePart::page());
    // Where the latest gesture landed, once that is known.
    void locate(const PagePart &where);
    // True (and the gesture is used up) when `who` may launch or download now.
    bool spendFor(const PagePart &who);
    // True (and the gesture is used up) when the engine itself vouches for the
    // part that asked (a new window the asking frame's own click opened).
    bool spendAny();
    bool isActive() const;
    bool isActiveFor(const PagePart &who) const;

private:
    std::int64_t now() const;

    Clock m_clock;
    std::int64_t m_actedAt = 0;
    bool m_active = false;
    PagePart m_where;
};

} // namespace lumivane
