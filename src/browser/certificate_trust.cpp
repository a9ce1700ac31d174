#include "browser/certificate_trust.h"

#include "core/diagnostic_log.h"
#include "security/system_trust.h"

#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

namespace lumivane {
namespace {

// Chromium's network error numbers for the engine's error page, so that it
// names what the system store found rather than what the engine's own store did.
int netErrorOf(ChainVerdict verdict)
{
    switch (verdict) {
    case ChainVerdict::Expired:
        return -201; // ERR_CERT_DATE_INVALID
    case ChainVerdict::WrongName:
        return -200; // ERR_CERT_COMMON_NAME_INVALID
    case ChainVerdict::UnknownAuthority:
        return -202; // ERR_CERT_AUTHORITY_INVALID
    default:
        return -207; // ERR_CERT_INVALID
    }
}

QUrl keyOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

CertificateTrust::CertificateTrust(QWebEnginePage *page, const ServiceDomains &domains)
    : QObject(page), m_domains(domains)
{
    connect(page, &QWebEnginePage::certificateError, this, &CertificateTrust::onCertificateError);
}

int CertificateTrust::refusalFor(const QUrl &url) const
{
    return m_refusedCode != 0 && keyOf(url) == m_refusedUrl ? m_refusedCode : 0;
}

void CertificateTrust::onCertificateError(const QWebEngineCertificateError &error)
{
    // The signal hands over a copy that shares the engine's decision.
    QWebEngineCertificateError answer = error;
    const QUrl url = error.url();
    const QString host = url.host();
    ChainVerdict verdict = ChainVerdict::Unusable;
    if (isInsideAddress(url, m_domains)) {
        QList<QByteArray> chain;
        for (const QSslCertificate &certificate : error.certificateChain())
            chain << certificate.toDer();
        verdict = verifyWithSystemStore(chain, host);
    }
    if (verdict == ChainVerdict::Trusted && error.isOverridable()) {
        m_refusedCode = 0;
        DiagnosticLog::write(QStringLiteral("Certificate of %1 verified by the system's CA store").arg(host));
        answer.acceptCertificate();
        return;
    }
    m_refusedUrl = keyOf(url);
    m_refusedCode = isInsideAddress(url, m_domains) ? netErrorOf(verdict) : error.type();
    DiagnosticLog::write(QStringLiteral("Refused the certificate of %1: %2").arg(host, error.description()));
    answer.rejectCertificate();
}

} // namespace lumivane
