#include "screen/secure_page.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "screen/page_scripts.h"
#include "screen/url_launcher.h"

#include <QHash>
#include <QTimer>
#include <QWebEngineLoadingInfo>

namespace lumivane {
namespace {

QString addressOf(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

QString domainName(QWebEngineLoadingInfo::ErrorDomain domain)
{
    switch (domain) {
    case QWebEngineLoadingInfo::NoErrorDomain:
        return QStringLiteral("NoErrorDomain");
    case QWebEngineLoadingInfo::InternalErrorDomain:
        return QStringLiteral("InternalErrorDomain");
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        return QStringLiteral("ConnectionErrorDomain");
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return QStringLiteral("CertificateErrorDomain");
    case QWebEngineLoadingInfo::HttpErrorDomain:
        return QStringLiteral("HttpErrorDomain");
    case QWebEngineLoadingInfo::FtpErrorDomain:
        return QStringLiteral("FtpErrorDomain");
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return QStringLiteral("DnsErrorDomain");
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return QStringLiteral("HttpStatusCodeDomain");
    }
    return QStringLiteral("UnknownErrorDomain");
}

// The engine reports the status code but not the server's reason phrase, so
// the standard phrase for the code stands in for it.
QString reasonPhrase(int status)
{
    static const QHash<int, const char *> phrases{
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {425, "Too Early"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}};
    const auto it = phrases.constFind(status);
    return it != phrases.constEnd() ? QString::fromLatin1(*it) : QStringLiteral("HTTP status %1").arg(status);
}

// Catches the first navigation of a would-be new window and hands it back to
// the one control; the page itself is never shown.
class NewWindowCatcher : public QWebEnginePage {
public:
    NewWindowCatcher(QWebEngineProfile *profile, SecurePage *owner) : QWebEnginePage(profile, owner), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (m_owner && !m_handled) {
            m_handled = true;
            m_owner->handleNavigation(url, NavigationTypeLinkClicked, true);
        }
        QTimer::singleShot(0, this, &QObject::deleteLater);
        return false;
    }

private:
    QPointer<SecurePage> m_owner;
    bool m_handled = false;
};

} // namespace

SecurePage::SecurePage(QWebEngineProfile *profile, ServiceDomains domains, UrlLauncher *launcher, QObject *parent)
    : QWebEnginePage(profile, parent), m_domains(std::move(domains)), m_launcher(launcher)
{
    connect(this, &QWebEnginePage::loadingChanged, this, &SecurePage::onLoadingChanged);
    connect(this, &QWebEnginePage::loadFinished, this, &SecurePage::onLoadFinished);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &SecurePage::onRenderProcessTerminated);
}

void SecurePage::onRenderProcessTerminated(RenderProcessTerminationStatus status, int exitCode)
{
    if (status == NormalTerminationStatus)
        return;
    const char *how = status == CrashedTerminationStatus ? "crashed"
        : status == KilledTerminationStatus              ? "killed"
                                                         : "ended abnormally";
    DiagnosticLog::write(QStringLiteral("Page process ended: %1 (exit code %2)").arg(QLatin1String(how)).arg(exitCode));
    emit pageProcessEnded();
}

bool SecurePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    return handleNavigation(url, type, isMainFrame);
}

bool SecurePage::handleNavigation(const QUrl &url, NavigationType type, bool isMainFrame)
{
    const NavigationRequest request{addressOf(url), std::nullopt, type == NavigationTypeLinkClicked, isMainFrame};
    try {
        const NavigationOutcome outcome = decideNavigation(
            request, m_domains, [this](const QUrl &target) { return m_launcher && m_launcher->canLaunch(target); });
        perform(outcome);
        return outcome.decision == NavigationDecision::Allow;
    } catch (const Error &error) {
        // Without a session key a service page cannot be signed: refuse it rather than load it unsigned.
        DiagnosticLog::write(QStringLiteral("Error: ") + error.text());
        return false;
    }
}

void SecurePage::perform(const NavigationOutcome &outcome)
{
    // The engine is inside its navigation callback: act once it has returned.
    switch (outcome.effect) {
    case NavigationOutcome::Effect::None:
        break;
    case NavigationOutcome::Effect::LaunchExternal:
        QTimer::singleShot(0, this, [launcher = m_launcher, url = outcome.target] {
            if (launcher)
                launcher->launch(url);
        });
        break;
    case NavigationOutcome::Effect::LoadSigned:
        QTimer::singleShot(0, this, [this, url = outcome.target] { load(url); });
        break;
    }
}

QWebEnginePage *SecurePage::createWindow(WebWindowType)
{
    return new NewWindowCatcher(profile(), this);
}

void SecurePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &)
{
    DiagnosticLog::write(QStringLiteral("console message") + message);
}

void SecurePage::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    const QString address = addressOf(info.url());
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
            || info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            DiagnosticLog::write(QStringLiteral("HTTP error on ") + address + QStringLiteral(": ") + reasonPhrase(info.errorCode()));
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    const QString request = QStringLiteral("GET %1 (%2 frame)").arg(address, QStringLiteral("main"));
    const QString error = QStringLiteral("%1 %2: %3").arg(domainName(info.errorDomain())).arg(info.errorCode()).arg(info.errorString());
    DiagnosticLog::write(QStringLiteral("Failed to load ") + address + QStringLiteral(": ") + request
                         + QStringLiteral(" (Error code: ") + error + QStringLiteral(")"));
}

void SecurePage::onLoadFinished()
{
    const QUrl url = this->url();
    DiagnosticLog::write(QStringLiteral("Page finished loading: ")
                         + (url.isEmpty() ? QStringLiteral("null") : addressOf(url)));
    QPointer<SecurePage> self(this);
    runJavaScript(linkTargetScript(), [self](const QVariant &) {
        if (self)
            self->runJavaScript(copyMenuScript());
    });
}

} // namespace lumivane
