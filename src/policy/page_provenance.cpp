#include "policy/page_provenance.h"

#include "policy/navigation_policy.h"

#include <algorithm>
#include <utility>

namespace lumivane {
namespace {

// Lists of addresses waiting for the engine's next call; a page never has many under way.
constexpr qsizetype kPending = 16;
// Chromium keeps at most 50 history entries per page; same-document moves add more addresses.
constexpr qsizetype kRememberedEntries = 256;

QUrl keyOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveFragment);
}

template<typename T>
void remember(QList<T> &list, T item, qsizetype limit)
{
    list << std::move(item);
    if (list.size() > limit)
        list.removeFirst();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return !a.host().isEmpty() && originText(a) == originText(b);
}

} // namespace

PagePart askingPart(const QUrl &initiator, const QUrl &mainFrameShows, const ServiceDomains &domains)
{
    if (sameOrigin(initiator, mainFrameShows) || isServiceAddress(initiator, domains))
        return PagePart::page();
    return PagePart::frame(originText(initiator));
}

PageProvenance::PageProvenance(Clock clock) : m_activation(std::move(clock)) {}

void PageProvenance::loadingForPage(const QUrl &url)
{
    remember(m_forPages, keyOf(url), kPending);
}

bool PageProvenance::mainFrameOffered(const QUrl &url, Offer offer)
{
    const QUrl key = keyOf(url);
    // The user's step is the next history move or reload, or none at all.
    const bool byApp = offer == Offer::Redirect ? m_appStep : std::exchange(m_appStep, false);
    switch (offer) {
    case Offer::AppLoad:
    case Offer::LoadForPage:
        if (offer == Offer::LoadForPage || m_forPages.removeOne(key))
            beginChain(key, Entry{Requester::OtherSite, false}, true);
        else
            beginChain(key, Entry{Requester::App, true}, true);
        return true;
    case Offer::Reload:
    case Offer::HistoryMove: {
        // Only the top document reloads itself, but any frame may walk the whole history.
        if (offer == Offer::HistoryMove && !byApp && !m_activation.isActiveFor(PagePart::page()))
            return false;
        // An entry first loaded unsigned, or for another page, stays so.
        beginChain(key, entryAt(key).value_or(Entry{}), true);
        return true;
    }
    case Offer::Redirect:
        redirectOffered(url, true);
        return true;
    case Offer::PageStarted:
        // Only the engine's error page is left to send the window to the address
        // it failed on: its Reload button, which the user pressed.
        if (key == m_failed)
            beginChain(key, entryAt(key).value_or(Entry{}), true);
        else
            beginChain(key, Entry{}, false);
        return true;
    }
    return true;
}

void PageProvenance::beginChain(const QUrl &key, Entry entry, bool known)
{
    // A report of its start that came before the offer is its own.
    m_chain = {key, key, entry, known, false, false, key == m_started};
    if (m_chain.reported)
        m_started.clear();
}

void PageProvenance::started(const QUrl &url)
{
    const QUrl key = keyOf(url);
    // The engine reports a navigation's start after its offer on some releases
    // and before it on others: the first report for the chain's address is the
    // chain's own, so a server's redirect back there later is not a new load.
    if (key == m_chain.first && !m_chain.reported && !m_chain.shown) {
        m_chain.reported = true;
        return;
    }
    // The engine reports no start for a server's redirect: one taken for a
    // server's and reported after its offer was a page's own move. It starts a
    // chain nobody is known to have asked for.
    if (m_serverRedirects.removeOne(key)) {
        remember(m_misreadRedirects, key, kPending);
        beginChain(key, Entry{}, false);
        m_chain.reported = true;
        return;
    }
    m_started = key;
}

PageProvenance::Redirect PageProvenance::redirectOffered(const QUrl &url, bool mainFrame)
{
    const QUrl key = keyOf(url);
    if (m_ownRedirects.removeOne(key)) {
        if (mainFrame)
            m_chain.url = key;
        return Redirect::Own;
    }
    // A server answers only a request under way, and the engine starts no new
    // load for its redirect; anything else is a script's navigation of its own.
    const bool newLoad = mainFrame && m_chain.left && !m_chain.shown && std::exchange(m_started, QUrl()) == key;
    if (mainFrame && (!m_chain.left || m_chain.shown || newLoad)) {
        // The engine's error page sends the window to the address that failed: a reload by the user.
        if (key == m_failed)
            beginChain(key, entryAt(key).value_or(Entry{}), true);
        else
            beginChain(key, Entry{}, false);
        m_chain.reported = m_chain.reported || newLoad;
        return Redirect::Client;
    }
    if (mainFrame)
        m_chain.url = key;
    remember(m_serverRedirects, key, kPending);
    return Redirect::Server;
}

void PageProvenance::launchOffered(const QUrl &url)
{
    remember(m_launches, keyOf(url), kPending);
}

bool PageProvenance::takeServerRedirect(const QUrl &url)
{
    return m_serverRedirects.removeOne(keyOf(url));
}

bool PageProvenance::takeMisreadRedirect(const QUrl &url)
{
    return m_misreadRedirects.removeOne(keyOf(url));
}

void PageProvenance::signedRedirect(const QUrl &to)
{
    remember(m_ownRedirects, keyOf(to), kPending);
}

RequestVerdict PageProvenance::requestLeaving(const OutgoingRequest &request, const ServiceDomains &domains)
{
    const QUrl key = keyOf(request.url);
    const QUrl &initiator = request.initiator;
    RequestVerdict verdict;
    const bool ofChain = request.mainFrame && key == m_chain.url;
    if (ofChain)
        m_chain.left = true;
    if (ofChain && m_chain.known) {
        verdict.requester = m_chain.entry.requester;
        verdict.mayBeSigned = m_chain.entry.mayBeSigned;
    } else if (initiator.isEmpty()) {
        // An opaque document, or a frame's history move: nobody who may sign.
        verdict.requester = Requester::Opaque;
    } else if (speaksForService(initiator, domains, request.mainFrame, request.mainFrameShows)) {
        verdict.requester = Requester::Service;
        verdict.mayBeSigned = true;
    } else {
        verdict.requester = Requester::OtherSite;
    }
    // The part of the page that asked, whose click counts.
    const bool vouched = ofChain && m_chain.known && initiator.isEmpty();
    verdict.part = vouched ? PagePart::page() : askingPart(initiator, request.mainFrameShows, domains);

    if (ofChain && !m_chain.known) {
        m_chain.entry = {verdict.requester, verdict.mayBeSigned};
        m_chain.known = true;
        // A frame of another origin (or of none) moves the window only with its own click.
        const bool openedOnAClick = std::exchange(m_openedOnAClick, false);
        verdict.refuseMove = verdict.part != PagePart::page() && !m_activation.isActiveFor(verdict.part) && !openedOnAClick;
    }
    if (m_launches.removeOne(key)) {
        verdict.launch = m_activation.spendFor(verdict.part);
        verdict.launchRefused = !verdict.launch;
    }
    remember(m_requests, std::pair{key, verdict.part}, kRememberedRequests);
    return verdict;
}

void PageProvenance::shown(const QUrl &url)
{
    const QUrl key = keyOf(url);
    if (key != m_failed)
        m_failed.clear();
    if (key == m_chain.url && !m_chain.shown) {
        m_chain.shown = true;
        // A navigation nobody could name (it never reached the network) is nobody's.
        m_document = m_chain.known ? m_chain.entry : Entry{};
    }
    // Otherwise a same-document move: the document that made it stays who it was.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e.first == key; }),
                    m_entries.end());
    remember(m_entries, std::pair{key, m_document}, kRememberedEntries);
}

void PageProvenance::failed(const QUrl &url)
{
    m_failed = keyOf(url);
}

std::optional<PagePart> PageProvenance::downloadRequester(const QUrl &url) const
{
    const QUrl key = keyOf(url);
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->first == key)
            return it->second;
    }
    return std::nullopt;
}

bool PageProvenance::isTrustedEntry(const QUrl &url) const
{
    const auto entry = entryAt(url);
    return entry && entry->mayBeSigned;
}

std::optional<PageProvenance::Entry> PageProvenance::entryAt(const QUrl &url) const
{
    const QUrl key = keyOf(url);
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        if (it->first == key)
            return it->second;
    }
    return std::nullopt;
}

} // namespace lumivane
