#pragma once

#include "policy/site_rules.h"

#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace lumivane {

class UrlSigner;

// Name fixed by the service's contract (docs/deviations.md).
enum class NavigationDecision { Allow, Cancel };

struct NavigationRequest {
    std::optional<QString> url;
    std::optional<bool> userGesture; // the engine gives none: absent counts as no
    bool linkActivation = false;
    bool mainFrame = false;
    // The engine must send this request itself, so a missing signature is added
    // to it on its way out instead of loading a new address: form submissions,
    // history moves and reloads (only the engine can resend a body or keep a
    // history entry), and navigations nobody clicked for (the request then
    // tells which page started it, and one from another site is stopped).
    bool signInFlight = false;
};

struct NavigationOutcome {
    enum class Effect { None, LaunchExternal, LoadSigned, SignInFlight };

    NavigationDecision decision = NavigationDecision::Cancel;
    Effect effect = Effect::None;
    QUrl target; // what to launch or load, per effect
};

using CanLaunch = std::function<bool(const QUrl &)>;
using SignAddress = std::function<QString(const QString &)>;

// Decides one navigation: allow, refuse, hand it to the desktop, or replace it
// with a freshly signed address. Writes its console lines as it goes (signing
// writes its own lines in between, so the order is the true one). Raises the
// signing error when there is no session key.
NavigationOutcome decideNavigation(const NavigationRequest &request, const ServiceDomains &domains,
                                   const CanLaunch &canLaunch, const SignAddress &sign);

// A page request about to be sent: the address to send it to instead when it is a
// service page whose signature is missing or older than `maxAgeMs`. Writes the
// signing lines; raises the signing error when there is no session key.
std::optional<QUrl> resignedPageAddress(const QUrl &url, const ServiceDomains &domains, const UrlSigner &signer,
                                        std::int64_t maxAgeMs);

// Whether a page of `initiator`'s origin speaks for the service, so that its
// requests may carry a signature: the service's own pages (on an address a
// signature may go to), or a sign-in provider's page for a request of the main
// frame while that frame shows the same provider (its own flow returning to the
// service). A provider's frame inside another page speaks for nobody.
bool speaksForService(const QUrl &initiator, const ServiceDomains &domains, bool mainFrame, const QUrl &mainFrameShows);

// A page or frame request on its way out, as the page's interceptor sees it.
struct PageRequest {
    QUrl url;
    // The origin of the document that started it; empty for the application's
    // own loads and history moves, and also for documents of an opaque origin
    // (sandboxed frames, data: pages), so emptiness alone proves nothing.
    QUrl initiator;
    bool mainFrame = false;
    // The page's record vouches for this main-frame request: the application's
    // own load, or a reload or history move of an entry the application or the
    // service opened (or a redirect in such a chain).
    bool recordVouches = false;
    QUrl mainFrameShows;
};

struct PageRequestSigning {
    std::optional<QUrl> sendTo; // the freshly signed address to send it to instead
    bool leftUnsigned = false;  // it needed a signature, but its initiator does not speak for the service
    bool speaksForService = false; // the application or the service's own page started it
};

// Signs a page request only when the page's record vouches for it or its
// initiator speaks for the service; any other request goes out exactly as the page made it.
PageRequestSigning signPageRequest(const PageRequest &request, const ServiceDomains &domains, const UrlSigner &signer,
                                   std::int64_t maxAgeMs);

} // namespace lumivane
