#include "browser/secure_page.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "browser/certificate_trust.h"
#include "browser/client_certificates.h"
#include "browser/error_page.h"
#include "browser/load_reports.h"
#include "browser/network_prompts.h"
#include "browser/opened_window.h"
#include "browser/page_scripts.h"
#include "browser/page_settings.h"
#include "browser/popup_window.h"
#include "browser/second_window.h"
#include "browser/service_worker_gate.h"
#include "browser/signing_interceptor.h"
#include "browser/url_launcher.h"
#include "browser/user_input.h"
#include "security/url_signer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

#include <algorithm>
#include <utility>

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


Offer offerOf(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeTyped:
        return Offer::AppLoad;
    case QWebEnginePage::NavigationTypeReload:
        return Offer::Reload;
    case QWebEnginePage::NavigationTypeBackForward:
        return Offer::HistoryMove;
    case QWebEnginePage::NavigationTypeRedirect:
        return Offer::Redirect;
    default:
        return Offer::PageStarted;
    }
}

// A script text for `text`, quoted as JSON quotes it.
QString scriptString(const QString &text)
{
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

constexpr qsizetype kOpenedWindows = 4;
constexpr qsizetype kPendingDrops = 16;

// Every page alive, oldest first.
QList<SecurePage *> &livePages()
{
    static QList<SecurePage *> pages;
    return pages;
}

// The page that started a download, when the engine can tell it safely.
QWebEnginePage *pageOf([[maybe_unused]] const QWebEngineDownloadRequest &download)
{
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    return download.page();
#else
    // Before 6.7 page() reads through a null pointer when that page is gone
    // (QTBUG-119763): a frame's download still starting as its page moves on.
    return nullptr;
#endif
}

} // namespace

SecurePage::SecurePage(const PageContext &context, QObject *parent)
    : QWebEnginePage(context.profile, parent), m_context(context),
      m_interceptor(new SigningInterceptor(m_context, m_record, this)),
      m_trust(new CertificateTrust(this, m_context.domains)), m_windowsOwner(this)
{
    m_interceptor->onMainFrameRequest = [this](const QUrl &url, const QByteArray &method) {
        m_mainFrameRequestUrl = url;
        m_mainFrameRequestMethod = method;
    };
    m_interceptor->mainFrameShows = [this] { return this->url(); };
    m_interceptor->onDrop = [this](const QUrl &dropTarget) {
        m_drops << dropTarget;
        if (m_drops.size() > kPendingDrops)
            m_drops.removeFirst();
    };
    m_interceptor->onLaunch = [this](const QUrl &url) {
        perform({NavigationDecision::Cancel, NavigationOutcome::Effect::LaunchExternal, url});
    };
    setUrlRequestInterceptor(m_interceptor);
    connect(this, &QWebEnginePage::loadingChanged, this, &SecurePage::onLoadingChanged);
    connect(this, &QWebEnginePage::loadFinished, this, &SecurePage::onLoadFinished);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &SecurePage::onRenderProcessTerminated);
    connect(this, &QWebEnginePage::newWindowRequested, this, &SecurePage::onNewWindowRequested);
    // Called as the main frame commits, and for same-document moves.
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) { m_record.shown(url); });
    new UserInputWatcher(this, [this](std::optional<QPoint> point) { userActed(point); });
    NetworkPrompts::attach(this);
    ClientCertificates::attach(this, m_context.domains);
    applyPageSettings(settings());
    if (m_context.preparePage)
        m_context.preparePage(this, m_context);
    livePages() << this;
}

SecurePage::~SecurePage()
{
    livePages().removeOne(this);
    // The engine may still ask while the page goes away.
    setUrlRequestInterceptor(nullptr);
    for (const auto &window : std::as_const(m_openedWindows))
        delete window.data();
    // Before the profile goes, which the application ends with the main window.
    qDeleteAll(SecondWindow::windowsOf(this));
}

void SecurePage::adopted()
{
    setUrlRequestInterceptor(m_interceptor);
}

void SecurePage::triggerAction(WebAction action, bool checked)
{
    if (action == Back || action == Forward || action == Reload || action == ReloadAndBypassCache)
        m_record.appHistoryStep();
    QWebEnginePage::triggerAction(action, checked);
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
    const QString address = addressOf(url);
    // Cancelled here, a refused request ends without a trace: the page stays as it was.
    if (type == NavigationTypeRedirect && m_drops.removeOne(url))
        return false;
    // Every service page is signed on its way out, where the engine names the
    // page that started the request (SigningInterceptor).
    NavigationRequest request{.url = address,
                              .userGesture = std::nullopt,
                              .linkActivation = type == NavigationTypeLinkClicked,
                              .mainFrame = isMainFrame,
                              .signInFlight = true};
    if (type == NavigationTypeRedirect) {
        // A server's redirect cannot be sent elsewhere once more on its way out
        // (the engine fails the load); the window loads it signed instead when
        // whoever started the chain may be signed.
        if (m_record.redirectOffered(url, isMainFrame) == PageProvenance::Redirect::Server && isMainFrame
            && m_record.chainMayBeSigned()) {
            request.signInFlight = false;
            m_redirectToSign = url;
        }
    } else if (isMainFrame && !m_record.mainFrameOffered(url, offerOf(type))) {
        DiagnosticLog::write(QStringLiteral("Refused a page's history move without a click on the page: ") + address);
        return false;
    }
    const bool allowed = runPolicy(request);
    m_redirectToSign.clear();
    return allowed;
}

void SecurePage::userActed(std::optional<QPoint> pointInView)
{
    m_record.activation().userActed(PagePart::page());
    // The engine keeps its activation per frame but does not tell; the page's
    // own document says what lies under the pointer (or holds the focus). A
    // frame it cannot look into is named by the origin its element gives
    // (none for a sandboxed or data: frame).
    const double zoom = zoomFactor() > 0 ? zoomFactor() : 1.0;
    const QString where = pointInView
        ? QStringLiteral("var d=document,x=%1,y=%2,e=d.elementFromPoint(x,y);").arg(pointInView->x() / zoom).arg(pointInView->y() / zoom)
        : QStringLiteral("var d=document,x=-1,y=-1,e=d.activeElement;");
    const QString script = QStringLiteral("(function(){%1"
                                          "function origin(e){var s=e.getAttribute('sandbox');"
                                          "if(s!==null&&!/(^|\\s)allow-same-origin(\\s|$)/i.test(s))return '';"
                                          "try{var u=new URL(e.src||e.data||'',d.baseURI);return u.origin==='null'?'':u.origin;}catch(_){return '';}}"
                                          "while(e&&(e.tagName==='IFRAME'||e.tagName==='FRAME')){"
                                          "var inner=null;try{inner=e.contentDocument;}catch(_){}"
                                          "if(!inner)return 'frame '+origin(e);"
                                          "d=inner;"
                                          "if(x<0){e=inner.activeElement;continue;}"
                                          "var r=e.getBoundingClientRect();x-=r.left+e.clientLeft;y-=r.top+e.clientTop;"
                                          "e=inner.elementFromPoint(x,y);}"
                                          "return e&&(e.tagName==='OBJECT'||e.tagName==='EMBED')?'frame '+origin(e):'page';})()")
                               .arg(where);
    QPointer<SecurePage> alive(this);
    runJavaScript(script, QWebEngineScript::ApplicationWorld, [alive](const QVariant &answer) {
        const QString part = answer.toString();
        if (alive && part.startsWith(QLatin1String("frame ")))
            alive->m_record.activation().locate(PagePart::frame(part.mid(6)));
    });
}

bool SecurePage::runPolicy(const NavigationRequest &request, LaunchAsker asker)
{
    bool deferred = false;
    try {
        const NavigationOutcome outcome = decideNavigation(
            request, m_context.domains, [&](const QUrl &target) { return mayLaunch(target, asker, &deferred); },
            [this](const QString &address) { return m_context.signer->generateSecureUrl(address); });
        if (outcome.effect == NavigationOutcome::Effect::LaunchExternal && deferred) {
            // The request names who asked; it is handed to the desktop, or
            // refused, there and never sent.
            m_record.launchOffered(outcome.target);
            return true;
        }
        perform(outcome);
        return outcome.decision == NavigationDecision::Allow;
    } catch (const Error &error) {
        // Without a session key a service page cannot be signed: refuse it rather than load it unsigned.
        DiagnosticLog::write(QStringLiteral("Error: ") + error.text());
        return false;
    }
}

bool SecurePage::mayLaunch(const QUrl &url, LaunchAsker asker, bool *deferred)
{
    const QUrl launchable = launchableAddress(url);
    if (launchable.isEmpty()) {
        if (url.scheme() != QLatin1String("about"))
            DiagnosticLog::write(QStringLiteral("Refused to hand to the desktop: ") + addressOf(url));
        return false;
    }
    if (!m_context.launcher || !m_context.launcher->canLaunch(launchable))
        return false;
    if (asker == LaunchAsker::Unknown && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) {
        *deferred = true;
        return true;
    }
    // A mail address makes no request: only a click on the page's own document counts.
    UserActivation &activation = m_record.activation();
    if (asker == LaunchAsker::EngineVouched ? !activation.spendAny() : !activation.spendFor(PagePart::page())) {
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
        QTimer::singleShot(0, this, [this, url = outcome.target, agreed = m_dialogs.takeLeaveAgreement(),
                                     redirect = std::exchange(m_redirectToSign, QUrl())] {
            // The engine reports a page's move offered like a server's redirect
            // only after the offer (Qt 6.4): then it is nobody's to sign.
            if (!redirect.isEmpty() && m_record.takeMisreadRedirect(redirect)) {
                DiagnosticLog::write(QStringLiteral("Refused a page's move that came as a redirect: ") + addressOf(redirect));
                return;
            }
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
    // The engine counts the click of the frame that asked (its own user
    // activation), so a frame nobody clicked in gets no window.
    if (!request.isUserInitiated()) {
        DiagnosticLog::write(QStringLiteral("Refused a new window without a click: ") + address);
        emit windowBlocked(url);
        return;
    }
    // window.open('') arrives as about:blank#blocked: the engine's stand-in for "no address".
    const bool blank = url.isEmpty() || (url.scheme() == QLatin1String("about") && url.path() == QLatin1String("blank"));
    if (request.destination() == QWebEngineNewWindowRequest::InNewDialog) {
        if (blank || isInsideAddress(url, m_context.domains)) {
            openPopup(request);
            return;
        }
        runPolicy({.url = address, .userGesture = true, .linkActivation = true, .mainFrame = true}, LaunchAsker::EngineVouched);
        return;
    }
    // A link with a target, or a window without features.
    if (!blank && !isInsideAddress(url, m_context.domains)) {
        runPolicy({.url = address, .userGesture = true, .linkActivation = true, .mainFrame = true}, LaunchAsker::EngineVouched);
        return;
    }
    // An empty window the script fills in or sends somewhere stays as it always
    // was: its first address is shown here.
    if (!blank) {
        if (SecondWindow::windowsOf(windowsOwner()).size() < SecondWindow::kLimit) {
            openSecondWindow(request);
            return;
        }
        DiagnosticLog::write(QStringLiteral("Showing a new window's page in this window, %1 windows are open already: ")
                                 .arg(SecondWindow::kLimit)
                             + address);
    }
    openInThisWindow(request);
}

void SecurePage::openSecondWindow(QWebEngineNewWindowRequest &request)
{
    auto *page = new SecurePage(m_context);
    page->m_windowsOwner = windowsOwner();
    // The engine vouched for a click of the part of this page that asked.
    page->m_record.openedOnAClick();
    QWidget *view = dialogParent();
    new SecondWindow(page, windowsOwner(), view ? view->window() : nullptr);
    request.openIn(page);
    page->adopted();
}

void SecurePage::openInThisWindow(QWebEngineNewWindowRequest &request)
{
    // The page gets a working window object; its first address comes back here.
    m_openedWindows.removeAll(nullptr);
    while (m_openedWindows.size() >= kOpenedWindows)
        delete m_openedWindows.takeFirst().data();
    QPointer<SecurePage> opener(this);
    auto *window = new OpenedWindow(m_context.profile, [opener](const QUrl &url, const QUrl &initiator) {
        if (opener)
            opener->showOpenedWindow(url, initiator);
    });
    m_openedWindows << window;
    request.openIn(window);
    window->adopted();
}

void SecurePage::showOpenedWindow(const QUrl &url, const QUrl &initiator)
{
    const QString address = addressOf(url);
    // Other sites: to the desktop after a click, nowhere without one.
    if (!isInsideAddress(url, m_context.domains)) {
        runPolicy({.url = address, .userGesture = std::nullopt, .linkActivation = false, .mainFrame = true},
                  LaunchAsker::EngineVouched);
        return;
    }
    if (!initiator.isEmpty() && askingPart(initiator, this->url(), m_context.domains) == PagePart::page()) {
        // The page goes there itself: the request carries its initiator and
        // Referer, is signed by the same rules as its own navigations, and a
        // response that is a download leaves the page where it is.
        runJavaScript(QStringLiteral("location.assign(%1)").arg(scriptString(address)),
                      QWebEngineScript::ApplicationWorld);
        return;
    }
    // Another site's frame asked: shown as that page made it, unsigned.
    DiagnosticLog::write(QStringLiteral("Showing a window another site's page opened: ") + address);
    m_record.loadingForPage(url);
    load(url);
}

void SecurePage::openPopup(QWebEngineNewWindowRequest &request)
{
    // A pop-up keeps its opener, so the page that opened it hears back from it.
    auto *page = new SecurePage(m_context);
    page->m_windowsOwner = windowsOwner();
    auto *popup = new PopupWindow(page, m_context.appName, dialogParent() ? dialogParent()->window() : nullptr, request.requestedGeometry());
    connect(page, &SecurePage::launchedElsewhere, popup, &QWidget::close);
    request.openIn(page);
    page->adopted();
    popup->show();
}

QObject *SecurePage::windowsOwner()
{
    return m_windowsOwner ? m_windowsOwner.data() : this;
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

bool SecurePage::mayDownload(const QUrl &url)
{
    const QUrl origin = originUrlOf(url);
    if (isServiceAddress(origin, m_context.domains))
        return true;
    // Whose download it is: the page that made a blob, or the part of the page
    // whose page or frame request turned into it.
    const std::optional<PagePart> part =
        origin != url ? askingPart(origin, this->url(), m_context.domains) : m_record.downloadRequester(url);
    if (!part) {
        DiagnosticLog::write(QStringLiteral("Refused a download no page of the window asked for: ") + addressOf(url));
        return false;
    }
    return m_record.activation().spendFor(*part);
}

bool SecurePage::mayDownloadForSomePage(const QUrl &url)
{
    const auto &pages = livePages();
    for (auto it = pages.crbegin(); it != pages.crend(); ++it) {
        if ((*it)->m_record.downloadRequester(url))
            return (*it)->mayDownload(url);
    }
    // The engine cannot say who asked, and no page remembers asking: only the service's own files.
    if (!pages.isEmpty())
        return pages.last()->mayDownload(url);
    return false;
}

bool pageMayDownload(const QWebEngineDownloadRequest &download)
{
    if (QWebEnginePage *page = pageOf(download)) {
        auto *ours = qobject_cast<SecurePage *>(page);
        return !ours || ours->mayDownload(download.url());
    }
    return SecurePage::mayDownloadForSomePage(download.url());
}

void SecurePage::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        m_record.started(info.url());
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadSucceededStatus: {
        // An error status without a body of its own also gets the engine's error
        // page; a load stopped for another one is reported failed with no error.
        const bool failed = (info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                             && info.errorDomain() != QWebEngineLoadingInfo::NoErrorDomain)
            || (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400);
        m_record.shown(info.url());
        m_record.failed(failed ? info.url() : QUrl());
        if (failed)
            showErrorPage(this, info, m_trust->refusalFor(info.url()));
        break;
    }
    default:
        break;
    }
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
    if (isServiceAddress(url, m_context.domains))
        runJavaScript(ServiceWorkerGate::unregisterScript(), QWebEngineScript::ApplicationWorld);
}

} // namespace lumivane
