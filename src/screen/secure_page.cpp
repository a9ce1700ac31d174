#include "screen/secure_page.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "screen/page_permissions.h"
#include "screen/page_scripts.h"
#include "screen/popup_window.h"
#include "screen/signing_interceptor.h"
#include "screen/url_launcher.h"
#include "security/url_signer.h"

#include <QApplication>
#include <QHash>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineView>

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

QString originText(const QUrl &origin)
{
    return origin.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

bool isLeavePageQuestion(const QString &message)
{
    // The engine asks its leave-page question through the confirm dialog, in these words.
    return message
        == QCoreApplication::translate("QWebEnginePage",
                                       "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

bool isUserInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        return true;
    default:
        return false;
    }
}

// Pages from blob: and filesystem: addresses belong to the origin inside them.
QUrl originUrlOf(const QUrl &url)
{
    if (url.scheme() == QLatin1String("blob") || url.scheme() == QLatin1String("filesystem"))
        return QUrl(url.path());
    return url;
}

} // namespace

SecurePage::SecurePage(const PageContext &context, QObject *parent)
    : QWebEnginePage(context.profile, parent), m_context(context), m_interceptor(new SigningInterceptor(m_context, this))
{
    m_interceptor->onMainFrameRequest = [this](const QUrl &url, const QByteArray &method) {
        m_mainFrameRequestUrl = url;
        m_mainFrameRequestMethod = method;
    };
    m_interceptor->mayMoveWindow = [this](const QUrl &initiator) { return mayMoveWindow(initiator); };
    m_interceptor->onWindowMoveRefused = [this](const QUrl &dropTarget) { m_refusedWindowMoves << dropTarget; };
    setUrlRequestInterceptor(m_interceptor);
    connect(this, &QWebEnginePage::loadingChanged, this, &SecurePage::onLoadingChanged);
    connect(this, &QWebEnginePage::loadFinished, this, &SecurePage::onLoadFinished);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &SecurePage::onRenderProcessTerminated);
    connect(this, &QWebEnginePage::newWindowRequested, this, &SecurePage::onNewWindowRequested);
    qApp->installEventFilter(this);
    new PagePermissions(this, m_context.domains, m_context.permissions);
}

SecurePage::~SecurePage()
{
    // The engine may still ask while the page goes away.
    setUrlRequestInterceptor(nullptr);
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

bool SecurePage::eventFilter(QObject *watched, QEvent *event)
{
    if (isUserInput(event)) {
        const QWebEngineView *view = QWebEngineView::forPage(this);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (view && widget && (widget == view || view->isAncestorOf(widget)))
            m_activation.userActed();
    }
    return QWebEnginePage::eventFilter(watched, event);
}

bool SecurePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Cancelled here, the refused move ends without a trace: the page stays as it was.
    if (isMainFrame && type == NavigationTypeRedirect && m_refusedWindowMoves.removeOne(url))
        return false;
    NavigationRequest request{addressOf(url), std::nullopt, type == NavigationTypeLinkClicked, isMainFrame};
    // The engine does not say which frame started a navigation of the window;
    // the request does, on its way out (mayMoveWindow), so what nobody clicked
    // for is signed there, where another site's frame can be stopped.
    // A new pop-up's first page is the exception: its request left before this page took it over.
    const bool fresh = this->url().isEmpty() || this->url() == QUrl(QStringLiteral("about:blank"));
    const bool scripted =
        (type == NavigationTypeLinkClicked || type == NavigationTypeOther) && !m_activation.isActive() && !fresh;
    request.signInFlight = type == NavigationTypeFormSubmitted || type == NavigationTypeBackForward
        || type == NavigationTypeReload || (isMainFrame && scripted);
    return runPolicy(request);
}

bool SecurePage::mayMoveWindow(const QUrl &initiator) const
{
    if (initiator.isEmpty() || m_activation.isActive())
        return true;
    const QUrl current = url();
    const bool sameOrigin = initiator.scheme() == current.scheme() && initiator.host() == current.host()
        && initiator.port() == current.port();
    return sameOrigin || isInsideAddress(initiator, m_context.domains);
}

bool SecurePage::runPolicy(const NavigationRequest &request)
{
    try {
        const NavigationOutcome outcome = decideNavigation(
            request, m_context.domains, [this](const QUrl &target) { return mayLaunch(target); },
            [this](const QString &address) { return m_context.signer->generateSecureUrl(address); });
        perform(outcome);
        return outcome.decision == NavigationDecision::Allow;
    } catch (const Error &error) {
        // Without a session key a service page cannot be signed: refuse it rather than load it unsigned.
        DiagnosticLog::write(QStringLiteral("Error: ") + error.text());
        return false;
    }
}

bool SecurePage::mayLaunch(const QUrl &url)
{
    const QUrl launchable = launchableAddress(url);
    if (launchable.isEmpty()) {
        if (url.scheme() != QLatin1String("about"))
            DiagnosticLog::write(QStringLiteral("Refused to hand to the desktop: ") + addressOf(url));
        return false;
    }
    if (!m_context.launcher || !m_context.launcher->canLaunch(launchable))
        return false;
    if (!m_activation.spendForLaunch()) {
        DiagnosticLog::write(QStringLiteral("Refused to hand to the desktop without a click: ") + addressOf(url));
        return false;
    }
    return true;
}

void SecurePage::perform(const NavigationOutcome &outcome)
{
    // The engine is inside its navigation callback: act once it has returned.
    switch (outcome.effect) {
    case NavigationOutcome::Effect::None:
    case NavigationOutcome::Effect::SignInFlight:
        break;
    case NavigationOutcome::Effect::LaunchExternal:
        QTimer::singleShot(0, this, [this, launcher = m_context.launcher, url = launchableAddress(outcome.target)] {
            if (launcher)
                launcher->launch(url);
            if (this->url().isEmpty() || this->url() == QUrl(QStringLiteral("about:blank")))
                emit launchedElsewhere();
        });
        break;
    case NavigationOutcome::Effect::LoadSigned:
        // The user has already agreed to leave for the navigation this replaces.
        QTimer::singleShot(0, this, [this, url = outcome.target, confirmed = std::exchange(m_leaveConfirmed, false)] {
            m_confirmNextLeave = confirmed;
            load(url);
        });
        break;
    }
}

void SecurePage::onNewWindowRequested(QWebEngineNewWindowRequest &request)
{
    const QUrl url = request.requestedUrl();
    const QString address = addressOf(url);
    // The engine does not say which frame asked: a window nobody clicked for
    // could come from any frame of any origin, so none opens.
    if (!request.isUserInitiated()) {
        DiagnosticLog::write(QStringLiteral("Refused a new window without a click: ") + address);
        return;
    }
    const bool blank = url.isEmpty() || url == QUrl(QStringLiteral("about:blank"));
    if (request.destination() == QWebEngineNewWindowRequest::InNewDialog) {
        if (blank || isInsideAddress(url, m_context.domains)) {
            // A pop-up keeps its opener, so the page that opened it hears back from it.
            auto *popup = new PopupWindow(m_context, dialogParent() ? dialogParent()->window() : nullptr,
                                          request.requestedGeometry());
            request.openIn(popup->page());
            popup->show();
            return;
        }
        runPolicy({address, true, true, true});
        return;
    }
    // A link with a target, or a window without features: the one window shows it.
    if (blank)
        return;
    QTimer::singleShot(0, this, [this, url] { load(url); });
}

QWidget *SecurePage::dialogParent() const
{
    return QWebEngineView::forPage(this);
}

void SecurePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &)
{
    DiagnosticLog::write(QStringLiteral("console message") + message);
}

// Page dialogs name the site by its origin: the page's address carries its signature.
void SecurePage::javaScriptAlert(const QUrl &securityOrigin, const QString &message)
{
    QMessageBox::information(dialogParent(), originText(securityOrigin), message);
}

bool SecurePage::javaScriptConfirm(const QUrl &securityOrigin, const QString &message)
{
    if (!isLeavePageQuestion(message))
        return QMessageBox::question(dialogParent(), originText(securityOrigin), message, QMessageBox::Ok | QMessageBox::Cancel)
            == QMessageBox::Ok;
    // Signing replaces a navigation with a new one: the user is asked once for both.
    if (std::exchange(m_confirmNextLeave, false))
        return true;
    QMessageBox box(QMessageBox::Question, originText(securityOrigin), tr("Leave this page? Changes you made may not be saved."),
                    QMessageBox::NoButton, dialogParent());
    QPushButton *leave = box.addButton(tr("Leave"), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(tr("Stay"), QMessageBox::RejectRole));
    m_asking = true;
    box.exec();
    m_asking = false;
    m_leaveConfirmed = box.clickedButton() == leave;
    if (!m_leaveConfirmed)
        ++m_leaveRefusals;
    return m_leaveConfirmed;
}

bool SecurePage::javaScriptPrompt(const QUrl &securityOrigin, const QString &message, const QString &defaultValue,
                                  QString *result)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(dialogParent(), originText(securityOrigin), message, QLineEdit::Normal,
                                                 defaultValue, &ok);
    if (ok && result)
        *result = answer;
    return ok;
}

bool SecurePage::mayDownload(const QUrl &url) const
{
    return m_activation.isActive() || isServiceAddress(originUrlOf(url), m_context.domains);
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
    const QString method = info.url() == m_mainFrameRequestUrl ? QString::fromLatin1(m_mainFrameRequestMethod) : QStringLiteral("GET");
    const QString request = QStringLiteral("%1 %2 (main frame)").arg(method, address);
    const QString error = QStringLiteral("%1 %2: %3").arg(domainName(info.errorDomain())).arg(info.errorCode()).arg(info.errorString());
    DiagnosticLog::write(QStringLiteral("Failed to load ") + address + QStringLiteral(": ") + request
                         + QStringLiteral(" (Error code: ") + error + QStringLiteral(")"));
}

void SecurePage::onLoadFinished()
{
    m_leaveConfirmed = false;
    m_confirmNextLeave = false;
    const QUrl url = this->url();
    DiagnosticLog::write(QStringLiteral("Page finished loading: ")
                         + (url.isEmpty() ? QStringLiteral("null") : addressOf(url)));
    // Their own script world: a page cannot replace the functions they call.
    QPointer<SecurePage> self(this);
    runJavaScript(linkTargetScript(), QWebEngineScript::ApplicationWorld, [self](const QVariant &) {
        if (self)
            self->runJavaScript(copyMenuScript(), QWebEngineScript::ApplicationWorld);
    });
}

} // namespace lumivane
