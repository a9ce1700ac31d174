/*
 * Decides what becomes of each main-frame and sub-frame request before it leaves; other resource
 * types pass untouched. The page's record is asked first and may end the request as a launch or a
 * refusal, both through drop(). A server redirect the record knows then passes unchanged, and the
 * rest goes to signPageRequest, after which it is redirected, left as it was or blocked. The
 * record is shared with the page and updated along the way, so the order of these steps matters.
 */
#include "browser/signing_interceptor.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "policy/navigation_policy.h"
#include "policy/page_provenance.h"

namespace lumivane {

SigningInterceptor::SigningInterceptor(const PageContext &context, PageProvenance &record, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_context(context), m_record(record)
{
}

void SigningInterceptor::drop(QWebEngineUrlRequestInfo &info, const QUrl &url)
{
    // The fragment sets the target apart from the plain address: /x becomes /x#refused. The page
    // is told before the redirect is set, so it knows the target by the time the engine asks about
    // it.
    QUrl dropTarget = url;
    dropTarget.setFragment(QStringLiteral("refused"));
    if (onDrop)
        onDrop(dropTarget);
    info.redirect(dropTarget);
}

void SigningInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame && type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return;
    QUrl sentTo = info.requestUrl();
    const bool mainFrame = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    const QUrl shows = mainFrameShows ? mainFrameShows() : QUrl();
    const RequestVerdict verdict = m_record.requestLeaving({sentTo, info.initiator(), mainFrame, shows}, m_context.domains);
    const QString address = sentTo.toString(QUrl::FullyEncoded);
    if (verdict.launch || verdict.launchRefused) {
        if (verdict.launch && onLaunch)
            onLaunch(sentTo);
        else
            DiagnosticLog::write(QStringLiteral("Refused to hand to the desktop without a click: ") + address);
        drop(info, sentTo);
        return;
    }
    if (verdict.refuseMove) {
        DiagnosticLog::write(QStringLiteral("Refused a page of another site moving the window to ") + address);
        drop(info, sentTo);
        return;
    }
    // A server's redirect goes on as it is: a main-frame one the page has
    // already replaced if it needed a signature, a frame's stays unsigned.
    if (m_record.takeServerRedirect(sentTo)) {
        // The return below skips the report at the end of the method, so the page is told here.
        if (mainFrame && onMainFrameRequest)
            onMainFrameRequest(sentTo, info.requestMethod());
        return;
    }
    PageRequest request;
    request.url = sentTo;
    request.initiator = info.initiator();
    request.mainFrame = mainFrame;
    // For a sub-frame this stays false whatever the verdict says.
    request.recordVouches = mainFrame && verdict.mayBeSigned;
    request.mainFrameShows = shows;
    try {
        const PageRequestSigning signing =
            signPageRequest(request, m_context.domains, *m_context.signer, m_context.signatureMaxAgeMs);
        if (signing.sendTo) {
            info.redirect(*signing.sendTo);
            // From here on the record and the page must see the address that really leaves, not
            // the one first asked for.
            sentTo = *signing.sendTo;
            m_record.signedRedirect(sentTo);
        } else if (signing.leftUnsigned) {
            const QString origin = request.initiator.isEmpty() ? QStringLiteral("a page without an origin of its own")
                                                               : request.initiator.toString(QUrl::FullyEncoded);
            if (!m_unsignedInitiators.contains(origin)) {
                m_unsignedInitiators.insert(origin);
                DiagnosticLog::write(QStringLiteral("Not signing service requests started by ") + origin);
            }
        }
    } catch (const Error &error) {
        // Without a session key a service page cannot be signed: it is not sent unsigned.
        DiagnosticLog::write(QStringLiteral("Error: ") + error.text());
        info.block(true);
    }
    // Also reached after a block or an unsigned pass; sentTo then still holds the address first
    // requested.
    if (mainFrame && onMainFrameRequest)
        onMainFrameRequest(sentTo, info.requestMethod());
}

} // namespace lumivane
