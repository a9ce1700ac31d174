#include "screen/navigation_policy.h"

#include "core/diagnostic_log.h"
#include "security/security_util.h"

#include <QUrlQuery>

namespace lumivane {
namespace {

NavigationOutcome decided(NavigationDecision decision)
{
    NavigationOutcome outcome;
    outcome.decision = decision;
    return outcome;
}

NavigationOutcome launchIfPossible(const QUrl &url, bool canOpen)
{
    NavigationOutcome outcome = decided(NavigationDecision::Cancel);
    if (canOpen) {
        outcome.effect = NavigationOutcome::Effect::LaunchExternal;
        outcome.target = url;
    }
    return outcome;
}

} // namespace

bool isServiceHost(const QString &host, const QString &serviceDomain)
{
    return host.compare(serviceDomain, Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1Char('.') + serviceDomain, Qt::CaseInsensitive);
}

NavigationOutcome decideNavigation(const NavigationRequest &request, const ServiceDomains &domains,
                                   const std::function<bool(const QUrl &)> &canLaunch)
{
    const QString address = request.url.value_or(QString());
    const QUrl url(address);
    // An absent address is the empty text and goes through the steps; text that
    // is no URL at all is refused without a word.
    if (!address.isEmpty() && !url.isValid())
        return decided(NavigationDecision::Cancel);

    DiagnosticLog::write(QStringLiteral("Intercepted URL: ") + address);

    if (address.contains(QLatin1String("????"))) {
        DiagnosticLog::write(QStringLiteral("Detected loop in URL: ") + address);
        return decided(NavigationDecision::Cancel);
    }
    if (address.contains(domains.video + QLatin1String("/embed"))) {
        DiagnosticLog::write(QStringLiteral("Loading YouTube embed URL: ") + address);
        return decided(NavigationDecision::Allow);
    }

    const bool userDirected = request.userGesture.value_or(false) || request.linkActivation || request.mainFrame;
    if (userDirected) {
        if (address.contains(domains.video) || address.contains(domains.podcast)
            || address.contains(QLatin1String("about:blank"))) {
            const bool canOpen = canLaunch(url);
            DiagnosticLog::write((canOpen ? QStringLiteral("Opening external URL: ") : QStringLiteral("Cannot launch URL: "))
                                 + address);
            return launchIfPossible(url, canOpen);
        }
        if (!address.contains(domains.service))
            return launchIfPossible(url, canLaunch(url));
    }

    const QUrlQuery query(url);
    const QString action = query.queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
    const bool logout = action == QLatin1String("logout");
    if (action == QLatin1String("login"))
        return decided(NavigationDecision::Allow);

    const bool signedAlready =
        query.hasQueryItem(QStringLiteral("token")) && query.hasQueryItem(QStringLiteral("timestamp"));
    if (isServiceHost(url.host(), domains.service) && !signedAlready && !logout) {
        const QString base = SecurityUtil::extractBaseUrlBeforeToken(address);
        // The cut at the first "token=" can fall inside the user info and so change the
        // host; a signature must never be sent anywhere but the service.
        if (!isServiceHost(QUrl(base).host(), domains.service))
            return decided(NavigationDecision::Cancel);
        const QString signedAddress = SecurityUtil::generateSecureUrl(base);
        DiagnosticLog::write(QStringLiteral("Redirecting to secure URL: ") + signedAddress);
        NavigationOutcome outcome = decided(NavigationDecision::Cancel);
        outcome.effect = NavigationOutcome::Effect::LoadSigned;
        outcome.target = QUrl(signedAddress);
        return outcome;
    }

    DiagnosticLog::write(logout ? QStringLiteral("Allowing logout action") : QStringLiteral("Allowing URL: ") + address);
    return decided(NavigationDecision::Allow);
}

} // namespace lumivane
