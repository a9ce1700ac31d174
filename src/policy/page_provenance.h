#pragma once

#include "policy/launch_rules.h"
#include "policy/site_rules.h"

#include <QHash>
#include <QList>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace lumivane {

// Who started a request or a history entry.
enum class Requester {
    App,       // the application: its own loads, and the user's Back, Forward and Reload
    Service,   // a page of the service, or a sign-in provider's page in its own flow
    OtherSite, // a document of any other origin
    Opaque,    // a document without an origin of its own (sandboxed, data:), or nobody known
};

// How the engine offered a main-frame navigation.
enum class Offer {
    AppLoad,     // the application's own load (the engine calls it typed)
    LoadForPage, // a load the application makes for another page, which must not pass for its own
    Reload,
    HistoryMove,
    Redirect,    // a server's, the application's signing one, or a script's location.replace()
    PageStarted, // a link, a form or a script of some document
};

// A request on its way out, as the interceptor sees it.
struct OutgoingRequest {
    QUrl url;
    QUrl initiator; // empty for the application's loads, history moves and opaque documents
    bool mainFrame = false;
    QUrl mainFrameShows;
};

struct RequestVerdict {
    Requester requester = Requester::Opaque;
    PagePart part;              // the part of the page that asked
    bool mayBeSigned = false;   // signed when it is a service page that needs a signature
    bool refuseMove = false;    // a main-frame move nobody of that part clicked for
    bool launch = false;        // a launch deferred to here: hand it to the desktop now
    bool launchRefused = false; // the same, without a click of the part that asked
};

// The part of the page a document of `initiator`'s origin belongs to: the
// page's own document (the origin it shows, or the service's), or a frame of
// another origin; none (opaque) when the initiator is empty.
PagePart askingPart(const QUrl &initiator, const QUrl &mainFrameShows, const ServiceDomains &domains);

// Everything a page knows of who asked for what: one record per page, read and
// written only through these verbs. No engine type appears here.
//
// The engine calls in this order for one navigation:
//   1. mainFrameOffered()   acceptNavigationRequest, main frame, not a redirect:
//                           Reload and history moves take the record of the
//                           entry they go to
//      started()            the engine reports that the main frame started
//                           loading an address (just after step 1 on Qt 6.4,
//                           before it by 6.8's source; never for a server's
//                           redirect)
//      redirectOffered()    acceptNavigationRequest, a redirect of any frame
//      launchOffered()      acceptNavigationRequest, an http(s) address the
//                           policy hands to the desktop: decided in step 2
//   2. requestLeaving()     the request interceptor, once per page or frame
//                           request and again for each redirect, before
//                           anything is sent; the engine names the initiator here
//      signedRedirect()     step 2 sent the request on to a signed address; the
//                           engine then offers it as a redirect (step 1)
//   3. shown()              the main frame shows an address: a navigation
//                           committed (loaded or failed), or a same-document move
//      failed()             the main frame shows the engine's error page for it
// downloadRequester() may be asked at any time after step 2.
class PageProvenance {
public:
    using Clock = UserActivation::Clock;
    explicit PageProvenance(Clock clock = {});

    UserActivation &activation() { return m_activation; }

    // The user pressed Back, Forward or Reload in the window: the next such move is theirs.
    void appHistoryStep() { m_appStep = true; }
    // The application is about to load `url` for another page: it must not pass for its own.
    void loadingForPage(const QUrl &url);
    // This page is a new window the engine opened on a click of its opener (in
    // whatever part of it): its first move needs no click of its own.
    void openedOnAClick() { m_openedOnAClick = true; }

    // Step 1. False when the move must not happen: a page's script walking the
    // history without a click on the page's own document.
    bool mainFrameOffered(const QUrl &url, Offer offer);
    enum class Redirect {
        Own,    // the application's signing redirect
        Server, // a server's answer to a request under way: it continues that chain
        Client, // a script sent the main frame on (location.replace(), the error page's
                // Reload): a navigation of its own, whoever asked
    };
    void started(const QUrl &url);
    // Step 1. A server's redirect is noted for takeServerRedirect().
    Redirect redirectOffered(const QUrl &url, bool mainFrame);
    // Whether the chain the main frame is loading may be signed.
    bool chainMayBeSigned() const { return m_chain.entry.mayBeSigned; }
    void launchOffered(const QUrl &url);
    // Step 2.
    RequestVerdict requestLeaving(const OutgoingRequest &request, const ServiceDomains &domains);
    // A server's redirect under way: the interceptor leaves it as it is, since
    // the engine fails a load that is sent on twice.
    bool takeServerRedirect(const QUrl &url);
    // Whether what was taken for a server's redirect to `url` was then reported
    // as a new load of its own (a page's move, offered like a redirect while the
    // chain was under way): nobody may sign it for the chain.
    bool takeMisreadRedirect(const QUrl &url);
    void signedRedirect(const QUrl &to);
    // Step 3.
    void shown(const QUrl &url);
    void failed(const QUrl &url);

    // The part of the page whose request for `url` turned into a download;
    // nothing when no request of this page for it is known.
    std::optional<PagePart> downloadRequester(const QUrl &url) const;
    // Whether the entry at `url` was opened by the application or the service,
    // so that a reload or history move may sign it again.
    bool isTrustedEntry(const QUrl &url) const;

    // More than a page asks for between two downloads; beyond it the oldest is forgotten.
    static constexpr qsizetype kRememberedRequests = 512;

private:
    struct Entry {
        Requester requester = Requester::Opaque;
        bool mayBeSigned = false;
    };
    struct Chain {
        QUrl url;            // where it is now, through its redirects
        QUrl first;          // the address it was offered for
        Entry entry;
        bool known = false;  // who started it is known before its request leaves
        bool left = false;   // its request is under way
        bool shown = false;  // it has committed
        bool reported = false; // the engine has reported its start
    };

    std::optional<Entry> entryAt(const QUrl &url) const;
    void beginChain(const QUrl &key, Entry entry, bool known);

    UserActivation m_activation;
    bool m_appStep = false;
    bool m_openedOnAClick = false;
    Chain m_chain;
    Entry m_document; // the record of what the main frame shows now
    QUrl m_started;   // the latest address the main frame started loading
    QUrl m_failed;    // the address whose error page the main frame shows
    QList<std::pair<QUrl, Entry>> m_entries;      // newest last
    QList<std::pair<QUrl, PagePart>> m_requests;  // newest last
    QList<QUrl> m_forPages;
    QList<QUrl> m_ownRedirects;
    QList<QUrl> m_serverRedirects;
    QList<QUrl> m_misreadRedirects;
    QList<QUrl> m_launches;
};

} // namespace lumivane
