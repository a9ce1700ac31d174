#include "window/secure_web_view.h"

#include "browser/editing_menu.h"
#include "browser/page_caption.h"
#include "browser/secure_page.h"
#include "core/diagnostic_log.h"
#include "core/error.h"
#include "desktop/downloads/download_notices.h"
#include "desktop/permissions/capture_sign.h"
#include "desktop/permissions/engine_permission.h"
#include "desktop/permissions/site_permissions_dialog.h"
#include "desktop/page_tools/find_bar.h"
#include "desktop/page_tools/page_printer.h"
#include "desktop/page_tools/page_zoom.h"
#include "security/url_signer.h"
#include "window/crash_recovery.h"
#include "window/full_screen.h"
#include "window/overlay_hint.h"
#include "window/key_failure_view.h"
#include "window/logo.h"
#include "window/page_close.h"
#include "window/window_actions.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineView>

namespace lumivane {
namespace {

constexpr int kLogoBox = 120;
constexpr int kFullScreenHintMs = 3500;
constexpr int kZoomHintMs = 1500;
constexpr int kBlockedHintMs = 4000;
constexpr int kCrashHintMs = 6000;
// The engine applies a wheel zoom after the page has had the event.
constexpr int kWheelZoomPollMs = 40;
constexpr int kWheelZoomPolls = 25;

QLabel *logoLayer(const QString &path)
{
    auto *logo = new QLabel;
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap image = scaledLogo(path, kLogoBox);
    static bool warned = false;
    if (image.isNull() && !warned) {
        warned = true;
        DiagnosticLog::warning(QStringLiteral("the logo %1 is missing or not an image; the window shows none").arg(path));
    }
    if (!image.isNull())
        logo->setPixmap(image);
    return logo;
}

bool isMouseButton(QEvent *event, Qt::MouseButton button)
{
    return event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == button;
}

} // namespace

SecureWebView::SecureWebView(const WindowContext &context, QString startAddress, QWidget *parent)
    : QWidget(parent), m_context(context), m_startAddress(std::move(startAddress)),
      m_state(std::make_unique<SecureWebViewState>()), m_zoom(std::make_unique<PageZoom>(m_context.preferencesFile)),
      m_fullScreen(std::make_unique<FullScreen>(this)), m_close(new PageClose(this)),
      m_recovery(new CrashRecovery({[this] { reloadAfterCrash(); }, [this] { rebuildAfterCrash(); }}, this)),
      m_wheelZoom(new QTimer(this))
{
    m_wheelZoom->setInterval(kWheelZoomPollMs);
    connect(m_wheelZoom, &QTimer::timeout, this, &SecureWebView::followWheelZoom);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_downloads = new DownloadNotices(m_context.downloads, m_context.page.launcher);
    layout->addWidget(m_downloads);
    m_captureSign = new CaptureSign;
    layout->addWidget(m_captureSign);
    connect(m_close, &PageClose::agreed, this, &SecureWebView::leaveRequested);

    WindowActions::Handlers keys;
    keys.find = [this] { builtFindBar()->open(); };
    keys.zoomIn = [this] { applyZoom(m_zoom->zoomIn()); };
    keys.zoomOut = [this] { applyZoom(m_zoom->zoomOut()); };
    keys.zoomReset = [this] { applyZoom(m_zoom->reset()); };
    // Out of the key event first: the dialog runs its own loop.
    keys.print = [this] { QTimer::singleShot(0, m_printer, &PagePrinter::askAndPrint); };
    keys.back = [this] { canPop(); };
    keys.close = [this] { window()->close(); };
    keys.forward = [this] { triggerOnPage(QWebEnginePage::Forward); };
    // The address keeps its old signature; a stale one is renewed on the way out.
    keys.reload = [this] { triggerOnPage(QWebEnginePage::Reload); };
    keys.toggleFullScreen = [this] {
        const bool on = !m_fullScreen->isOn();
        // A page (a video) that went fullscreen itself is told it is leaving.
        if (!on)
            triggerOnPage(QWebEnginePage::ExitFullScreen);
        setFullScreen(on);
    };
    // A page that went full screen itself is asked to leave (it then tells the
    // window); full screen by F11 is the window's own to leave.
    keys.leaveFullScreen = [this] {
        if (m_pageFullScreen && webViewController())
            triggerOnPage(QWebEnginePage::ExitFullScreen);
        else
            setFullScreen(false);
    };
    // Closing the window asks the page first.
    keys.quit = [this] { window()->close(); };
    keys.sitePermissions = [this] { showSitePermissions(); };
    m_actions = new WindowActions(this, keys);
    qApp->installEventFilter(this);
    rebuild();
}

SecureWebView::~SecureWebView() = default;

SecurePage *SecureWebView::webViewController() const
{
    return m_state->webViewController;
}

QWebEngineView *SecureWebView::view() const
{
    return m_state->view;
}

PagePrinter *SecureWebView::printer() const
{
    return m_printer;
}

bool SecureWebView::logoShown() const
{
    return m_logo && !m_logo->isHidden();
}

void SecureWebView::rebuild()
{
    QWidget *content = buildContent();
    if (m_state->content)
        delete m_state->content;
    m_state->content = content;
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, content, 1);
    if (m_findBar) {
        m_findBar->setPage(m_state->webViewController);
        if (!m_state->webViewController)
            m_findBar->hide();
    }
    m_actions->setPageShown(m_state->webViewController);
}

FindBar *SecureWebView::builtFindBar()
{
    if (!m_findBar) {
        m_findBar = new FindBar;
        // Under the page, above the download notices.
        static_cast<QVBoxLayout *>(layout())->insertWidget(layout()->indexOf(m_state->content) + 1, m_findBar);
        m_findBar->setPage(m_state->webViewController);
    }
    return m_findBar;
}

void SecureWebView::flash(Hint &hint, const QString &text, int ms)
{
    if (!hint.widget) {
        hint.widget = new OverlayHint(this, hint.alignment);
        hint.widget->setObjectName(QLatin1String(hint.name));
    }
    hint.widget->flash(text, ms);
}

void SecureWebView::hideHint(const Hint &hint)
{
    if (hint.widget)
        hint.widget->hide();
}

QWidget *SecureWebView::buildContent()
{
    const UrlSigner &signer = *m_context.page.signer;
    try {
        return buildPage(signer.generateSecureUrl(m_startAddress));
    } catch (const Error &error) {
        if (signer.hasSessionKey())
            return buildErrorDisplay(error.message());
        return buildKeyFailure(error.message());
    }
}

QWidget *SecureWebView::buildKeyFailure(const QString &reason)
{
    auto *failure = new KeyFailureView(m_context.page.appName, m_context.keyPartHost, reason, m_context.keyPartProblem);
    connect(failure, &KeyFailureView::restartRequested, this, &SecureWebView::restartRequested);
    connect(failure, &KeyFailureView::quitRequested, this, &SecureWebView::leaveRequested);
    QTimer::singleShot(0, failure, [failure] { failure->setFocus(); });
    return failure;
}

QWidget *SecureWebView::buildPage(const QString &signedStartAddress)
{
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::white);
    content->setPalette(palette);
    auto *layers = new QStackedLayout(content);
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);

    auto *view = new QWebEngineView;
    EditingMenu::attach(view);
    auto *page = new SecurePage(m_context.page, view);
    page->setBackgroundColor(Qt::transparent);
    // Kept by the page across navigations and renderer changes.
    page->setZoomFactor(m_zoom->factor());
    view->setPage(page);
    m_state->webViewController = page;
    m_state->view = view;
    connect(page, &SecurePage::pageProcessEnded, this, &SecureWebView::pageProcessEnded);
    m_captureSign->follow(page);
    connect(page, &QWebEnginePage::windowCloseRequested, m_close, &PageClose::pageAgreed);
    connect(page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        request.accept();
        m_pageFullScreen = request.toggleOn();
        setFullScreen(request.toggleOn());
    });

    m_printer = new PagePrinter(view, view);
    connect(page, &QWebEnginePage::printRequested, m_printer, &PagePrinter::askAndPrint);
    // As browsers do: the page's window did not open, and the user should know why.
    connect(page, &SecurePage::windowBlocked, this, [this] {
        flash(m_blockedHint, tr("Blocked a window the page tried to open without a click"), kBlockedHintMs);
    });
    connect(page, &QWebEnginePage::titleChanged, this, [this, page] {
        emit pageTitleChanged(pageOwnTitle(page->title(), page->url()));
    });

    QLabel *logo = logoLayer(m_context.logoFile);
    m_logo = logo;
    // The engine has no first-paint signal: the first finished load is the
    // nearest, after which a page without a background of its own shows on
    // white. The logo is not needed again (a rebuild makes a new one).
    connect(page, &QWebEnginePage::loadFinished, logo, &QObject::deleteLater, Qt::SingleShotConnection);
    layers->addWidget(logo);
    layers->addWidget(view);
    layers->setCurrentWidget(view);
    page->load(QUrl(signedStartAddress));
    return content;
}

QWidget *SecureWebView::buildErrorDisplay(const QString &message)
{
    auto *label = new QLabel(message);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(24);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

void SecureWebView::canPop()
{
    SecurePage *page = m_state->webViewController;
    if (!page)
        return;
    // At the first page a desktop Back does nothing, as in browsers: closing the window is the way out.
    if (page->history()->canGoBack())
        page->triggerAction(QWebEnginePage::Back);
}

void SecureWebView::showSitePermissions()
{
    PermissionStore *store = m_context.page.permissions;
    if (!store)
        return;
    if (m_sitePermissions) {
        m_sitePermissions->raise();
        m_sitePermissions->activateWindow();
        return;
    }
    auto *dialog = new SitePermissionsDialog(store, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The engine may hold the old answer for this run: the page's next request is asked anew.
    connect(dialog, &SitePermissionsDialog::answerChanged, this, [this](const QString &origin, const QString &capability) {
        if (SecurePage *page = m_state->webViewController)
            forgetEngineAnswer(page, QUrl(origin), capabilityFromName(capability));
    });
    m_sitePermissions = dialog;
    dialog->open();
}

void SecureWebView::requestClose()
{
    m_close->ask(m_state->webViewController);
}

bool SecureWebView::isClosePending() const
{
    return m_close->isPending();
}

void SecureWebView::setFullScreen(bool on)
{
    const bool entering = on && !m_fullScreen->isOn();
    if (!on)
        m_pageFullScreen = false;
    m_fullScreen->set(on);
    m_actions->setFullScreen(m_fullScreen->isOn() || on);
    // Nothing on screen says how to get out otherwise.
    if (entering)
        flash(m_fullScreenHint, tr("Press Esc or F11 to leave full screen"), kFullScreenHintMs);
    else if (!on)
        hideHint(m_fullScreenHint);
}

void SecureWebView::applyZoom(double factor)
{
    SecurePage *page = webViewController();
    if (!page)
        return;
    page->setZoomFactor(factor);
    flash(m_zoomHint, tr("Zoom %1%").arg(qRound(factor * 100)), kZoomHintMs);
}

void SecureWebView::followWheelZoom()
{
    SecurePage *page = webViewController();
    if (!page || ++m_wheelZoomPolls > kWheelZoomPolls) {
        m_wheelZoom->stop();
        return;
    }
    const double now = page->zoomFactor();
    if (qAbs(now - m_zoom->factor()) < 0.001)
        return;
    // Setting it again makes it the page's own, so the next page keeps it too.
    applyZoom(m_zoom->adopt(now));
    m_wheelZoomPolls = 0;
}

void SecureWebView::pageProcessEnded()
{
    SecurePage *page = webViewController();
    // The window's keys live inside this screen: the focus stays here whatever follows.
    focusPage();
    if (m_recovery->pageProcessEnded(page && !page->url().isEmpty()) == CrashRecovery::Step::Rebuild)
        flash(m_crashHint, tr("The page stopped working again; the start page opens instead"), kCrashHintMs);
}

void SecureWebView::reloadAfterCrash()
{
    SecurePage *page = webViewController();
    if (!page)
        return;
    // The user's own reload: the page's record lets it be signed again.
    page->triggerAction(QWebEnginePage::Reload);
    flash(m_crashHint, tr("The page stopped working and was reloaded"), kCrashHintMs);
    // The engine's new widget for the page exists once the new renderer shows it.
    connect(page, &QWebEnginePage::loadFinished, this, &SecureWebView::focusPage, Qt::SingleShotConnection);
}

void SecureWebView::rebuildAfterCrash()
{
    rebuild();
    // The deleted view took the focus along; without it the window's keys did nothing until a click.
    focusPage();
    if (SecurePage *page = webViewController())
        connect(page, &QWebEnginePage::loadFinished, this, &SecureWebView::focusPage, Qt::SingleShotConnection);
}

void SecureWebView::focusPage()
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && m_findBar && m_findBar->isAncestorOf(focus))
        return;
    if (QWebEngineView *v = view())
        v->setFocus();
    else
        setFocus();
}

void SecureWebView::triggerOnPage(QWebEnginePage::WebAction action)
{
    if (SecurePage *page = m_state->webViewController)
        page->triggerAction(action);
}



bool SecureWebView::eventFilter(QObject *watched, QEvent *event)
{
    // However the window left full screen (F11, the page, the desktop), Escape is the page's again.
    if (event->type() == QEvent::WindowStateChange && watched == window()) {
        m_actions->setFullScreen(window()->isFullScreen());
        if (!window()->isFullScreen()) {
            m_pageFullScreen = false;
            hideHint(m_fullScreenHint);
        }
    }
    if (event->type() == QEvent::Wheel && (static_cast<QWheelEvent *>(event)->modifiers() & Qt::ControlModifier)) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && isAncestorOf(widget)) {
            m_wheelZoomPolls = 0;
            m_wheelZoom->start();
        }
    }
    const bool back = isMouseButton(event, Qt::BackButton);
    if (!back && !isMouseButton(event, Qt::ForwardButton))
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return QWidget::eventFilter(watched, event);
    if (back)
        canPop();
    else
        triggerOnPage(QWebEnginePage::Forward);
    return true;
}

} // namespace lumivane
