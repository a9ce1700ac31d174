#include "browser/signing_interceptor.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "policy/navigation_policy.h"

namespace lumivane {

SigningInterceptor::SigningInterceptor(const PageContext &context, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_context(context)
{
}

void SigningInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame && type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return;
    QUrl sentTo = info.requestUrl();
    if (onFrameRequest)
        onFrameRequest(sentTo, info.initiator());
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && mayMoveWindow && !mayMoveWindow(info.initiator())) {
        DiagnosticLog::write(QStringLiteral("Refused a page of another site moving the window to ")
                             + sentTo.toString(QUrl::FullyEncoded));
        QUrl dropTarget = sentTo;
        dropTarget.setFragment(QStringLiteral("refused"));
        if (onWindowMoveRefused)
            onWindowMoveRefused(dropTarget);
        info.redirect(dropTarget);
        return;
    }
    PageRequest request;
    request.url = sentTo;
    request.initiator = info.initiator();
    request.mainFrame = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    // The engine keeps a request's initiator across its redirects; the page
    // carries "the application started it" across them.
    request.appStarted = request.mainFrame && request.initiator.isEmpty() && isAppStarted && isAppStarted(sentTo);
    request.mainFrameShows = mainFrameShows ? mainFrameShows() : QUrl();
    // A server's redirect goes on as it is: a main-frame one the page has
    // already replaced if it needed a signature (SecurePage), a frame's stays unsigned.
    if (isServerRedirect && isServerRedirect(sentTo)) {
        if (request.mainFrame && onMainFrameRequest)
            onMainFrameRequest(sentTo, info.requestMethod());
        return;
    }
    try {
        const PageRequestSigning signing =
            signPageRequest(request, m_context.domains, *m_context.signer, m_context.signatureMaxAgeMs);
        if (request.mainFrame)
            m_mainFrameSpeaks = signing.speaksForService;
        if (signing.sendTo) {
            info.redirect(*signing.sendTo);
            sentTo = *signing.sendTo;
            if (onSigned)
                onSigned(sentTo);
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
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame && onMainFrameRequest)
        onMainFrameRequest(sentTo, info.requestMethod());
}

} // namespace lumivane
