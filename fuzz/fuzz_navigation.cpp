// The navigation decision over arbitrary addresses and request flags.
//
// Input: one flags byte, then the address.
//   bits 0-1  user gesture: 1 yes, 2 no, otherwise absent
//   bit 2     link activation
//   bit 3     main frame
//   bit 4     what the desktop launcher answers
//   bit 5     no address at all
//   bit 6     the address is raw UTF-16 instead of UTF-8
//   bit 7     the request is signed in flight (form post, history, reload, no click)
//
// Each address also goes through the renewal of page requests in flight, as
// started by the application and by pages of several origins (the address's own among them).
#include "core/diagnostic_log.h"
#include "core/error.h"
#include "policy/navigation_policy.h"
#include "security/url_signer.h"
#include "fuzz_support.h"

#include <QStringList>

using namespace lumivane;

namespace {

const ServiceDomains &domains()
{
    static const ServiceDomains instance{QStringLiteral("svc.example"), QStringLiteral("youtube.com"),
                                         QStringLiteral("podcasts.apple.com"), {QStringLiteral("idp.example")},
                                         QUrl(QStringLiteral("http://svc.example:8080/"))};
    return instance;
}

NavigationRequest requestFrom(const std::uint8_t *data, std::size_t size)
{
    const std::uint8_t flags = data[0];
    NavigationRequest request;
    if ((flags & 3) == 1 || (flags & 3) == 2)
        request.userGesture = (flags & 3) == 1;
    request.linkActivation = flags & 4;
    request.mainFrame = flags & 8;
    request.signInFlight = flags & 128;
    if (!(flags & 32))
        request.url = fuzz::textFrom(data + 1, size - 1, flags & 64);
    return request;
}

struct Run {
    NavigationOutcome outcome;
    QList<QUrl> asked; // what the launcher was asked about
};

Run decide(const NavigationRequest &request, bool launcherAnswer, const UrlSigner &signer)
{
    Run run;
    run.outcome = decideNavigation(
        request, domains(),
        [&](const QUrl &url) {
            run.asked << url;
            return launcherAnswer;
        },
        [&](const QString &address) { return signer.generateSecureUrl(address); });
    return run;
}

// A signature is a credential for the service: it may only travel to the
// service's https pages, or to the start address's own scheme and port.
bool signatureMayGoTo(const QUrl &url)
{
    return isServiceHost(url.host(), domains().service)
        && (url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && url.port(80) == 8080));
}

bool sameOutcome(const NavigationOutcome &a, const NavigationOutcome &b)
{
    return a.decision == b.decision && a.effect == b.effect && a.target == b.target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    using Effect = NavigationOutcome::Effect;
    const NavigationRequest request = requestFrom(data, size);
    const bool launcherAnswer = data[0] & 16;

    QStringList lines;
    DiagnosticLog::Capture capture([&](const QString &line) { lines << line; });

    const UrlSigner keyedSigner(Secret(fuzz::kSessionKey), [] { return fuzz::kNow; });
    const UrlSigner keylessSigner;
    const Run keyed = decide(request, launcherAnswer, keyedSigner);
    const NavigationOutcome &outcome = keyed.outcome;

    if (outcome.effect == Effect::LoadSigned) {
        const QString target = outcome.target.toString();
        FUZZ_CHECK(outcome.decision == NavigationDecision::Cancel);
        FUZZ_CHECK(target.contains(QLatin1String("token=")) && target.contains(QLatin1String("&timestamp=")));
        FUZZ_CHECK(signatureMayGoTo(outcome.target));
    }
    if (outcome.effect == Effect::SignInFlight) {
        FUZZ_CHECK(outcome.decision == NavigationDecision::Allow);
        FUZZ_CHECK(signatureMayGoTo(QUrl(request.url.value_or(QString()))));
    }
    if (outcome.effect == Effect::LaunchExternal) {
        FUZZ_CHECK(outcome.decision == NavigationDecision::Cancel);
        FUZZ_CHECK(launcherAnswer && keyed.asked.contains(outcome.target));
    }
    if (outcome.decision == NavigationDecision::Allow)
        FUZZ_CHECK(outcome.effect == Effect::None || outcome.effect == Effect::SignInFlight);
    for (const QString &line : lines)
        FUZZ_CHECK(!line.toUtf8().contains(QByteArrayView(fuzz::kSessionKey)));

    // Without a session key only signing can fail, and only with lumivane::Error;
    // every other answer is the same as with a key.
    try {
        const Run unkeyed = decide(request, launcherAnswer, keylessSigner);
        FUZZ_CHECK(outcome.effect != Effect::LoadSigned);
        FUZZ_CHECK(sameOutcome(unkeyed.outcome, outcome));
    } catch (const Error &) {
        FUZZ_CHECK(outcome.effect == Effect::LoadSigned);
    }

    // The same address as a page request on its way out: renewed only for the service.
    const QUrl url(request.url.value_or(QString()));
    lines.clear();
    const auto renewed = resignedPageAddress(url, domains(), keyedSigner, 60000);
    if (renewed) {
        FUZZ_CHECK(signatureMayGoTo(url) && signatureMayGoTo(*renewed));
        FUZZ_CHECK(renewed->host() == url.host() && renewed->scheme() == url.scheme() && renewed->port() == url.port());
        // A renewed address is fresh: asking again changes nothing.
        FUZZ_CHECK(!resignedPageAddress(*renewed, domains(), keyedSigner, 60000));
    }
    for (const QString &line : lines)
        FUZZ_CHECK(!line.toUtf8().contains(QByteArrayView(fuzz::kSessionKey)));

    // Who may have a page request signed: the application, the service's own
    // pages, and a sign-in provider's page in the main frame it shows. Never another origin.
    const QUrl ownOrigin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    const QUrl initiators[] = {QUrl(), QUrl(QStringLiteral("https://app.svc.example")), QUrl(QStringLiteral("http://svc.example:8080")),
                               QUrl(QStringLiteral("http://svc.example")), QUrl(QStringLiteral("https://evil.example")),
                               QUrl(QStringLiteral("https://svc.example.evil.example")), QUrl(QStringLiteral("https://idp.example")),
                               QUrl(QStringLiteral("null")), ownOrigin};
    for (const QUrl &initiator : initiators) {
        for (int variant = 0; variant < 4; ++variant) {
            PageRequest page;
            page.url = url;
            page.initiator = initiator;
            page.mainFrame = request.mainFrame;
            page.recordVouches = variant & 1;
            page.mainFrameShows = variant & 2 ? QUrl(QStringLiteral("https://idp.example/login")) : url;
            const PageRequestSigning signing = signPageRequest(page, domains(), keyedSigner, 60000);
            if (!signing.sendTo)
                continue;
            FUZZ_CHECK(!signing.leftUnsigned);
            FUZZ_CHECK(signatureMayGoTo(*signing.sendTo));
            const bool app = page.mainFrame && page.recordVouches;
            const bool service = signatureMayGoTo(initiator);
            const bool signInFlow = page.mainFrame && initiator.scheme() == QLatin1String("https")
                && isServiceHost(initiator.host(), QStringLiteral("idp.example"))
                && isServiceHost(page.mainFrameShows.host(), QStringLiteral("idp.example"));
            FUZZ_CHECK(app || service || signInFlow);
        }
    }
    return 0;
}
