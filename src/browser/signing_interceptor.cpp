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
    try {
        if (const auto fresh = resignedPageAddress(info.requestUrl(), m_context.domains, *m_context.signer,
                                                   m_context.signatureMaxAgeMs))
        {
            info.redirect(*fresh);
            sentTo = *fresh;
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
