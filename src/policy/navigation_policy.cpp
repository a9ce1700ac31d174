/*
 * Decides what happens to a navigation: let it load, cancel it, hand it to the desktop, or replace
 * it with a signed address. decideNavigation() walks an ordered list of rules in which the first
 * match wins, and takes launching and signing as callbacks. signPageRequest() handles requests by
 * who started them, and gets a fresh address from resignedPageAddress() only when the initiator
 * may have one. Both paths cut an address back with extractBaseUrlBeforeToken() and check the
 * remainder again before it is signed.
 */
#include "policy/navigation_policy.h"

#include "core/diagnostic_log.h"
#include "security/url_signer.h"

#include <QUrlQuery>

namespace lumivane {
namespace {

NavigationOutcome decided(NavigationDecision decision, NavigationOutcome::Effect effect = NavigationOutcome::Effect::None,
                          const QUrl &target = {})
{
    return {decision, effect, target};
}

// The navigation is cancelled in the window either way; `canOpen` only decides whether the caller
// is also told to launch the address.
NavigationOutcome launchIfPossible(const QUrl &url, bool canOpen)
{
    return canOpen ? decided(NavigationDecision::Cancel, NavigationOutcome::Effect::LaunchExternal, url)
                   : decided(NavigationDecision::Cancel);
}

QString actionOf(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
}

// `present` needs both the token and the timestamp parameter. `timestamp` stays empty when its
// text is not a whole number, and needsSignature() then asks for a new signature.
struct Signature {
    bool present = false;
    std::optional<std::int64_t> timestamp;
};

Signature signatureOf(const QUrl &url)
{
    const QUrlQuery query(url);
    const QString timestampKey = QStringLiteral("timestamp");
    Signature signature;
    signature.present = query.hasQueryItem(QStringLiteral("token")) && query.hasQueryItem(timestampKey);
    bool ok = false;
    const qlonglong value = query.queryItemValue(timestampKey).toLongLong(&ok);
    if (ok)
        signature.timestamp = value;
    return signature;
}

} // namespace

// The order of the steps matters, as each return hides the rules below it. Launching is settled
// before signing, so a user-directed address outside the service never reaches the signer.
NavigationOutcome decideNavigation(const NavigationRequest &request, const ServiceDomains &domains,
                                   const CanLaunch &canLaunch, const SignAddress &sign)
{
    const QString address = request.url.value_or(QString());
    const QUrl url(address);
    // An absent address is the empty text and goes through the steps; text that
    // is no URL at all is refused without a word.
    if (!address.isEmpty() && !url.isValid())
        return decided(NavigationDecision::Cancel);

    DiagnosticLog::write(QStringLiteral("Intercepted URL: ") + address);

    // Tested ahead of the launch and signing steps, so an address with four question marks in a
    // row is neither opened elsewhere nor signed once more.
    if (address.contains(QLatin1String("????"))) {
        DiagnosticLog::write(QStringLiteral("Detected loop in URL: ") + address);
        return decided(NavigationDecision::Cancel);
    }
    // Comes before the user-directed step, so an embedded player loads in place without canLaunch
    // being asked.
    if (isOnSite(url, domains.video) && url.path().startsWith(QLatin1String("/embed"))) {
        DiagnosticLog::write(QStringLiteral("Loading YouTube embed URL: ") + address);
        return decided(NavigationDecision::Allow);
    }

    // One of the three is enough, and an unknown gesture counts as none. A frame that loads by
    // itself, without gesture or link, skips the launch rules and goes on to the ones below.
    const bool userDirected = request.userGesture.value_or(false) || request.linkActivation || request.mainFrame;
    if (userDirected) {
        if (isMediaAddress(url, domains)) {
            const bool canOpen = canLaunch(url);
            DiagnosticLog::write((canOpen ? QStringLiteral("Opening external URL: ") : QStringLiteral("Cannot launch URL: "))
                                 + address);
            return launchIfPossible(url, canOpen);
        }
        if (!isInsideAddress(url, domains))
            return launchIfPossible(url, canLaunch(url));
    }

    const QString action = actionOf(url);
    // Logout only skips the signing step and is allowed at the end, whereas login is allowed at
    // once.
    const bool logout = action == QLatin1String("logout");
    if (action == QLatin1String("login"))
        return decided(NavigationDecision::Allow);

    // Only the presence of a signature counts here; its age is judged in needsSignature(). An
    // address that already has both parameters passes, which keeps a signed page from being
    // redirected again.
    if (isSignableAddress(url, domains) && !signatureOf(url).present && !logout) {
        // A frame is signed where it is, never by taking over the whole window.
        if (request.signInFlight || !request.mainFrame)
            return decided(NavigationDecision::Allow, NavigationOutcome::Effect::SignInFlight);
        const QString base = extractBaseUrlBeforeToken(address);
        // A signature must never be sent anywhere but the service.
        if (!isSignableAddress(QUrl(base), domains))
            return decided(NavigationDecision::Cancel);
        const QString signedAddress = sign(base);
        DiagnosticLog::write(QStringLiteral("Redirecting to secure URL: ") + signedAddress);
        // The original load is cancelled because the signed address replaces it; letting both go
        // ahead would load the page twice.
        return decided(NavigationDecision::Cancel, NavigationOutcome::Effect::LoadSigned, QUrl(signedAddress));
    }

    // The address is joined only to the second text, so a logout is logged without it.
    DiagnosticLog::write(logout ? QStringLiteral("Allowing logout action") : QStringLiteral("Allowing URL: ") + address);
    return decided(NavigationDecision::Allow);
}

namespace {

// Tells whether an address of the service lacks a signature that is recent enough. With a maxAgeMs
// of 60000 and a timestamp of 100000, it returns false at 150000 (age 50000) and true at 170000
// (age 70000). Login and logout addresses are exempt, as in decideNavigation().
bool needsSignature(const QUrl &url, const ServiceDomains &domains, std::int64_t now, std::int64_t maxAgeMs)
{
    if (!isSignableAddress(url, domains))
        return false;
    const QString action = actionOf(url);
    if (action == QLatin1String("login") || action == QLatin1String("logout"))
        return false;
    const Signature signature = signatureOf(url);
    return !(signature.present && signature.timestamp && now - *signature.timestamp <= maxAgeMs);
}

bool sameSite(const QUrl &a, const QUrl &b, const QString &domain)
{
    return isOnSite(a, domain) && isOnSite(b, domain);
}

} // namespace

// Gives the address to load instead, or nothing when the present one should stand. Nothing is also
// the result when the part before the token is not a signable address by itself.
std::optional<QUrl> resignedPageAddress(const QUrl &url, const ServiceDomains &domains, const UrlSigner &signer,
                                        std::int64_t maxAgeMs)
{
    if (!needsSignature(url, domains, signer.now(), maxAgeMs))
        return std::nullopt;
    const QString base = extractBaseUrlBeforeToken(url.toString(QUrl::FullyEncoded));
    if (!isSignableAddress(QUrl(base), domains))
        return std::nullopt;
    const QString signedAddress = signer.generateSecureUrl(base);
    DiagnosticLog::write(QStringLiteral("Redirecting to secure URL: ") + signedAddress);
    return QUrl(signedAddress);
}

bool speaksForService(const QUrl &initiator, const ServiceDomains &domains, bool mainFrame, const QUrl &mainFrameShows)
{
    // An origin that could be served in clear (plain HTTP to an HTTPS service) may be anyone's.
    if (isSignableAddress(initiator, domains))
        return true;
    if (!mainFrame)
        return false;
    // A sign-in provider counts only in the main frame, over HTTPS, and while the window is
    // showing that same provider. A provider's origin that starts a request while another site is
    // shown does not qualify.
    for (const QString &provider : domains.signIn) {
        if (sameSite(initiator, mainFrameShows, provider) && initiator.scheme() == QLatin1String("https"))
            return true;
    }
    return false;
}

// Settles who is asking before anything is signed. The record can vouch for main-frame requests
// only; otherwise a non-empty initiator has to pass speaksForService().
PageRequestSigning signPageRequest(const PageRequest &request, const ServiceDomains &domains, const UrlSigner &signer,
                                   std::int64_t maxAgeMs)
{
    PageRequestSigning result;
    // An empty initiator is the application's, a history move's or an opaque
    // document's: only the record can tell which.
    const bool trusted = (request.mainFrame && request.recordVouches)
        || (!request.initiator.isEmpty() && speaksForService(request.initiator, domains, request.mainFrame, request.mainFrameShows));
    result.speaksForService = trusted;
    if (!trusted) {
        // Reports that a signature was due but withheld, so the caller can tell this from a
        // request that needed none; `sendTo` stays empty in both cases.
        result.leftUnsigned = needsSignature(request.url, domains, signer.now(), maxAgeMs);
        return result;
    }
    result.sendTo = resignedPageAddress(request.url, domains, signer, maxAgeMs);
    return result;
}

} // namespace lumivane
