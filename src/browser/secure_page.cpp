#include "browser/secure_page.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "browser/load_reports.h"
#include "browser/opened_window.h"
#include "browser/page_scripts.h"
#include "browser/page_settings.h"
#include "browser/popup_window.h"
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

QUrl withoutFragment(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveFragment);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// A script text for `text`, quoted as JSON quotes it.
QString scriptString(const QString &text)
{
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

constexpr qsizetype kRemembered = 16;
constexpr qsizetype kOpenedWindows = 4;

template<typename T>
void remember(QList<T> &list, const T &item)
{
    list << item;
    if (list.size() > kRemembered)
        list.removeFirst();
}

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
    : QWebEnginePage(context.profile, parent), m_context(context), m_interceptor(new SigningInterceptor(m_context, this))
{
    m_interceptor->onMainFrameRequest = [this](const QUrl &url, const QByteArray &method) {
        m_mainFrameRequestUrl = url;
        m_mainFrameRequestMethod = method;
    };
    m_interceptor->mayMoveWindow = [this](const QUrl &initiator) { return mayMoveWindow(initiator); };
    m_interceptor->onWindowMoveRefused = [this](const QUrl &dropTarget) { m_refusedWindowMoves << dropTarget; };
    m_interceptor->isAppStarted = [this](const QUrl &url) { return isAppStarted(url); };
    m_interceptor->mainFrameShows = [this] { return this->url(); };
    m_interceptor->onSigned = [this](const QUrl &url) { remember(m_signedRedirects, url); };
    m_interceptor->isServerRedirect = [this](const QUrl &url) { return m_serverRedirects.removeOne(withoutFragment(url)); };
    m_interceptor->onFrameRequest = [this](const QUrl &url, const QUrl &initiator) {
        remember(m_frameRequests, std::pair{withoutFragment(url), initiator});
    };
    setUrlRequestInterceptor(m_interceptor);
    connect(this, &QWebEnginePage::loadingChanged, this, &SecurePage::onLoadingChanged);
    connect(this, &QWebEnginePage::loadFinished, this, &SecurePage::onLoadFinished);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &SecurePage::onRenderProcessTerminated);
    connect(this, &QWebEnginePage::newWindowRequested, this, &SecurePage::onNewWindowRequested);
    new UserInputWatcher(this, [this](std::optional<QPoint> point) { userActed(point); });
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
}

void SecurePage::adopted()
{
    setUrlRequestInterceptor(m_interceptor);
}

bool SecurePage::isAppStarted(const QUrl &url)
{
    m_appChain = m_appStarted.removeOne(withoutFragment(url));
    return m_appChain;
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
    // Only the application loads typed addresses; history moves and reloads are
    // the user's (or the page's own, which the engine cannot tell apart); a
    // redirect continues whatever started its chain.
    if (isMainFrame) {
        const bool typed = type == NavigationTypeTyped && !m_loadsForPages.removeOne(withoutFragment(url));
        if (typed || type == NavigationTypeBackForward || type == NavigationTypeReload
            || (type == NavigationTypeRedirect && m_appChain))
            remember(m_appStarted, withoutFragment(url));
    }
    NavigationRequest request{addressOf(url), std::nullopt, type == NavigationTypeLinkClicked, isMainFrame};
    // Every service page is signed on its way out, where the engine names the
    // page that started the request: the service's own pages get a signature,
    // other sites' pages (and frames) do not (SigningInterceptor).
    request.signInFlight = true;
    // A server's redirect cannot be sent elsewhere once more on its way out (the
    // engine fails the load); the window loads it signed instead when whoever
    // started the chain speaks for the service.
    if (type == NavigationTypeRedirect && !m_signedRedirects.removeOne(url)) {
        remember(m_serverRedirects, withoutFragment(url));
        if (isMainFrame && m_interceptor->mainFrameSpeaksForService())
            request.signInFlight = false;
    }
    return runPolicy(request);
}

bool SecurePage::mayMoveWindow(const QUrl &initiator) const
{
    if (initiator.isEmpty() || sameOrigin(initiator, url()) || isInsideAddress(initiator, m_context.domains))
        return true;
    // Another site's frame only with a click or key of its own.
    return m_activation.isActiveFor(GestureTarget::Frame);
}

void SecurePage::userActed(std::optional<QPoint> pointInView)
{
    m_activation.userActed(GestureTarget::Page);
    // The engine keeps its activation per frame but does not tell; the page's
    // own document says what lies under the pointer (or holds the focus). A
    // frame it cannot look into is another origin's.
    const double zoom = zoomFactor() > 0 ? zoomFactor() : 1.0;
    const QString where = pointInView
        ? QStringLiteral("var d=document,x=%1,y=%2,e=d.elementFromPoint(x,y);").arg(pointInView->x() / zoom).arg(pointInView->y() / zoom)
        : QStringLiteral("var d=document,x=-1,y=-1,e=d.activeElement;");
    const QString script = QStringLiteral("(function(){%1"
                                          "while(e&&(e.tagName==='IFRAME'||e.tagName==='FRAME')){"
                                          "var inner=null;try{inner=e.contentDocument;}catch(_){}"
                                          "if(!inner)return 'frame';"
                                          "if(x<0){e=inner.activeElement;continue;}"
                                          "var r=e.getBoundingClientRect();x-=r.left+e.clientLeft;y-=r.top+e.clientTop;"
                                          "e=inner.elementFromPoint(x,y);}"
                                          "return e&&(e.tagName==='OBJECT'||e.tagName==='EMBED')?'frame':'page';})()")
                               .arg(where);
    QPointer<SecurePage> alive(this);
    runJavaScript(script, QWebEngineScript::ApplicationWorld, [alive](const QVariant &answer) {
        if (alive && answer.toString() == QLatin1String("frame"))
            alive->m_activation.locate(GestureTarget::Frame);
    });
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
    // The engine counts the click of the frame that asked (its own user
    // activation), so a frame nobody clicked in gets no window.
    if (!request.isUserInitiated()) {
        DiagnosticLog::write(QStringLiteral("Refused a new window without a click: ") + address);
        return;
    }
    // window.open('') arrives as about:blank#blocked: the engine's stand-in for "no address".
    const bool blank = url.isEmpty() || (url.scheme() == QLatin1String("about") && url.path() == QLatin1String("blank"));
    if (request.destination() == QWebEngineNewWindowRequest::InNewDialog) {
        if (blank || isInsideAddress(url, m_context.domains)) {
            openPopup(request);
            return;
        }
        runPolicy({address, true, true, true});
        return;
    }
    // A link with a target, or a window without features: the one window shows it.
    if (!blank && !isInsideAddress(url, m_context.domains)) {
        runPolicy({address, true, true, true});
        return;
    }
    openInThisWindow(request);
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
        runPolicy({address, std::nullopt, false, true});
        return;
    }
    if (!initiator.isEmpty()
        && (sameOrigin(initiator, this->url()) || speaksForService(initiator, m_context.domains, true, this->url())))
    {
        // The page goes there itself: the request carries its initiator and
        // Referer, is signed by the same rules as its own navigations, and a
        // response that is a download leaves the page where it is.
        runJavaScript(QStringLiteral("location.assign(%1)").arg(scriptString(address)),
                      QWebEngineScript::ApplicationWorld);
        return;
    }
    // Another site's frame asked: shown as that page made it, unsigned.
    DiagnosticLog::write(QStringLiteral("Showing a window another site's page opened: ") + address);
    remember(m_loadsForPages, withoutFragment(url));
    load(url);
}

void SecurePage::openPopup(QWebEngineNewWindowRequest &request)
{
    // A pop-up keeps its opener, so the page that opened it hears back from it.
    auto *page = new SecurePage(m_context);
    auto *popup = new PopupWindow(page, m_context.appName, dialogParent() ? dialogParent()->window() : nullptr, request.requestedGeometry());
    connect(page, &SecurePage::launchedElsewhere, popup, &QWidget::close);
    request.openIn(page);
    page->adopted();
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

bool SecurePage::mayDownload(const QUrl &url)
{
    const QUrl origin = originUrlOf(url);
    if (isServiceAddress(origin, m_context.domains))
        return true;
    // Whose download it is: the page that made a blob, or the page that sent
    // the frame request that turned into it; else the click counts for anyone.
    const QUrl initiator = origin != url ? origin : askedFor(url).value_or(QUrl());
    if (initiator.isEmpty())
        return m_activation.spendFor(GestureTarget::Page) || m_activation.spendFor(GestureTarget::Frame);
    const bool page = sameOrigin(initiator, this->url()) || speaksForService(initiator, m_context.domains, false, {});
    return m_activation.spendFor(page ? GestureTarget::Page : GestureTarget::Frame);
}

std::optional<QUrl> SecurePage::askedFor(const QUrl &url) const
{
    const QUrl asked = withoutFragment(url);
    std::optional<QUrl> initiator;
    for (auto it = m_frameRequests.crbegin(); it != m_frameRequests.crend(); ++it) {
        if (it->first != asked)
            continue;
        initiator = it->second;
        if (!initiator->isEmpty())
            break;
    }
    return initiator;
}

bool SecurePage::mayDownloadForSomePage(const QUrl &url)
{
    // The page that asked for this address decides; else a click on any page
    // counts, once, as for a download whose initiator is unknown.
    const auto &pages = livePages();
    for (auto it = pages.crbegin(); it != pages.crend(); ++it) {
        if ((*it)->askedFor(url))
            return (*it)->mayDownload(url);
    }
    return std::any_of(pages.crbegin(), pages.crend(), [&](SecurePage *page) { return page->mayDownload(url); });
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
