#include "browser/secure_page.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "browser/load_reports.h"
#include "browser/page_scripts.h"
#include "browser/page_settings.h"
#include "browser/popup_window.h"
#include "browser/signing_interceptor.h"
#include "browser/url_launcher.h"
#include "browser/user_input.h"
#include "security/url_signer.h"

#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

namespace lumivane {
namespace {

QString addressOf(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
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
    new UserInputWatcher(this, [this] { m_activation.userActed(); });
    applyPageSettings(settings());
    if (m_context.preparePage)
        m_context.preparePage(this, m_context);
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
        QTimer::singleShot(0, this, [this, url = outcome.target, agreed = m_dialogs.takeLeaveAgreement()] {
            m_dialogs.keepAgreement(agreed);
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
            openPopup(request);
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

void SecurePage::openPopup(QWebEngineNewWindowRequest &request)
{
    // A pop-up keeps its opener, so the page that opened it hears back from it.
    auto *page = new SecurePage(m_context);
    auto *popup = new PopupWindow(page, m_context.appName, dialogParent() ? dialogParent()->window() : nullptr, request.requestedGeometry());
    connect(page, &SecurePage::launchedElsewhere, popup, &QWidget::close);
    request.openIn(page);
    popup->show();
}

QWidget *SecurePage::dialogParent() const
{
    return QWebEngineView::forPage(this);
}

void SecurePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &)
{
    DiagnosticLog::write(QStringLiteral("console message") + message);
}

void SecurePage::javaScriptAlert(const QUrl &securityOrigin, const QString &message)
{
    m_dialogs.alert(dialogParent(), securityOrigin, message);
}

bool SecurePage::javaScriptConfirm(const QUrl &securityOrigin, const QString &message)
{
    return m_dialogs.confirm(dialogParent(), securityOrigin, message);
}

bool SecurePage::javaScriptPrompt(const QUrl &securityOrigin, const QString &message, const QString &defaultValue,
                                  QString *result)
{
    return m_dialogs.prompt(dialogParent(), securityOrigin, message, defaultValue, result);
}

bool SecurePage::mayDownload(const QUrl &url) const
{
    return m_activation.isActive() || isServiceAddress(originUrlOf(url), m_context.domains);
}

bool pageMayDownload(const QWebEngineDownloadRequest &download)
{
    const auto *page = qobject_cast<const SecurePage *>(download.page());
    return !page || page->mayDownload(download.url());
}

void SecurePage::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    const QByteArray method = info.url() == m_mainFrameRequestUrl ? m_mainFrameRequestMethod : QByteArrayLiteral("GET");
    const QString line = loadProblemLine(info, method);
    if (!line.isEmpty())
        DiagnosticLog::write(line);
}

void SecurePage::onLoadFinished(bool ok)
{
    // Qt 6.8 also finishes the page being left when its navigation is cancelled
    // for a signed one: the agreement to leave must outlive that.
    if (ok)
        m_dialogs.forgetAgreements();
    const QUrl url = this->url();
    DiagnosticLog::write(QStringLiteral("Page finished loading: ")
                         + (url.isEmpty() ? QStringLiteral("null") : addressOf(url)));
    runPageScripts(this);
}

} // namespace lumivane
