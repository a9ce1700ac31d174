#include "screen/secure_web_view.h"

#include "config/install_paths.h"
#include "core/diagnostic_log.h"
#include "core/error.h"
#include "screen/download_notices.h"
#include "screen/download_saver.h"
#include "screen/find_bar.h"
#include "screen/key_failure_view.h"
#include "screen/page_printer.h"
#include "screen/page_zoom.h"
#include "screen/secure_page.h"
#include "security/url_signer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace lumivane {
namespace {

constexpr int kLogoBox = 120;

QLabel *logoLayer()
{
    auto *logo = new QLabel;
    logo->setAlignment(Qt::AlignCenter);
    const QString path = installationDataDirectory() + QStringLiteral("/assets/images/logo_t.png");
    const QPixmap image(path);
    static bool warned = false;
    if (image.isNull() && !warned) {
        warned = true;
        DiagnosticLog::warning(QStringLiteral("the logo %1 is missing or not an image; the window shows none").arg(path));
    }
    if (!image.isNull()) {
        const qreal ratio = qApp->devicePixelRatio();
        QPixmap scaled = image.scaled(QSize(kLogoBox, kLogoBox) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        logo->setPixmap(scaled);
    }
    return logo;
}

constexpr qint64 kRecoveryIntervalMs = 10000;

// The engine has no link previews, so there is no such setting to turn off.
void configure(QWebEngineSettings *settings)
{
    // A video's fullscreen button needs it; the window follows the page's requests.
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // The page decides on every new window itself: without a click none opens.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
}

bool isKeyPress(QEvent *event, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *press = static_cast<QKeyEvent *>(event);
    return press->key() == key && press->modifiers() == modifiers;
}

bool isMouseButton(QEvent *event, Qt::MouseButton button)
{
    return event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == button;
}

enum class HistoryKey { None, Back, Forward, Reload };

HistoryKey historyKeyOf(QEvent *event)
{
    if (isKeyPress(event, Qt::Key_Back) || isKeyPress(event, Qt::Key_Left, Qt::AltModifier)
        || isMouseButton(event, Qt::BackButton))
        return HistoryKey::Back;
    if (isKeyPress(event, Qt::Key_Forward) || isKeyPress(event, Qt::Key_Right, Qt::AltModifier)
        || isMouseButton(event, Qt::ForwardButton))
        return HistoryKey::Forward;
    if (isKeyPress(event, Qt::Key_F5) || isKeyPress(event, Qt::Key_R, Qt::ControlModifier)
        || isKeyPress(event, Qt::Key_Refresh))
        return HistoryKey::Reload;
    return HistoryKey::None;
}

// The engine titles a page without a <title> with its address; that is no
// title (and a signed address must not reach the task bar).
QString ownTitle(const QString &title, const QUrl &url)
{
    if (title.isEmpty())
        return {};
    for (const QString &address : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()}) {
        const QString bare = address.mid(address.indexOf(QLatin1String("://")) + 3);
        if (address.startsWith(title) || (bare.startsWith(title) && title.startsWith(url.host())))
            return {};
    }
    return title;
}

// A page that never answers its close request (busy, or its process gone)
// must not keep the window open for ever.
constexpr int kCloseAnswerMs = 3000;

} // namespace

SecureWebView::SecureWebView(const PageContext &context, QString startAddress, QWidget *parent)
    : QWidget(parent), m_context(context), m_startAddress(std::move(startAddress)),
      m_state(std::make_unique<SecureWebViewState>()),
      m_zoom(std::make_unique<PageZoom>(m_context.preferencesFile)), m_findBar(new FindBar)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_findBar);
    // Downloads of every window of the profile are told here, in the main window.
    m_downloads = new DownloadNotices(m_context.profile ? m_context.profile->findChild<DownloadSaver *>() : nullptr,
                                      m_context.launcher);
    layout->addWidget(m_downloads);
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
    m_findBar->setPage(m_state->webViewController);
    if (!m_state->webViewController)
        m_findBar->hide();
}

QWidget *SecureWebView::buildContent()
{
    QString startAddress;
    try {
        startAddress = m_context.signer->generateSecureUrl(m_startAddress);
    } catch (const Error &error) {
        if (m_context.signer->hasSessionKey())
            return buildErrorDisplay(error.message());
        auto *failure = new KeyFailureView(m_context.appName, m_context.keyPartHost, error.message());
        connect(failure, &KeyFailureView::restartRequested, this, &SecureWebView::restartRequested);
        connect(failure, &KeyFailureView::quitRequested, this, &SecureWebView::leaveRequested);
        QTimer::singleShot(0, failure, [failure] { failure->setFocus(); });
        return failure;
    }

    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::white);
    content->setPalette(palette);
    auto *layers = new QStackedLayout(content);
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);

    auto *view = new QWebEngineView;
    view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *page = new SecurePage(m_context, view);
    page->setBackgroundColor(Qt::transparent);
    // Kept by the page across navigations and renderer changes.
    page->setZoomFactor(m_zoom->factor());
    configure(page->settings());
    view->setPage(page);
    m_state->webViewController = page;
    m_state->view = view;
    connect(page, &SecurePage::pageProcessEnded, this, &SecureWebView::onPageProcessEnded);
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        if (std::exchange(m_closeRequested, false))
            emit leaveRequested();
    });
    connect(page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        request.accept();
        onFullScreenRequested(request.toggleOn());
    });

    m_printer = new PagePrinter(view, view);
    connect(page, &QWebEnginePage::printRequested, m_printer, &PagePrinter::askAndPrint);
    connect(page, &QWebEnginePage::titleChanged, this, [this, page] {
        emit pageTitleChanged(ownTitle(page->title(), page->url()));
    });

    QLabel *logo = logoLayer();
    m_logo = logo;
    // The engine has no first-paint signal: the first finished load is the
    // nearest, after which a page without a background of its own shows on white.
    connect(page, &QWebEnginePage::loadFinished, logo, &QWidget::hide, Qt::SingleShotConnection);
    layers->addWidget(logo);
    layers->addWidget(view);
    layers->setCurrentWidget(view);
    page->load(QUrl(startAddress));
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
    if (page->history()->canGoBack())
        page->history()->back();
    else
        requestClose();
}

void SecureWebView::requestClose()
{
    SecurePage *page = m_state->webViewController;
    if (!page) {
        emit leaveRequested();
        return;
    }
    if (m_closeRequested)
        return;
    m_closeRequested = true;
    // The engine runs the page's beforeunload handler; a yes comes back as windowCloseRequested.
    page->triggerAction(QWebEnginePage::RequestClose);
    const int refusals = page->leaveRefusals();
    auto *unanswered = new QTimer(this);
    unanswered->setInterval(kCloseAnswerMs);
    connect(unanswered, &QTimer::timeout, this, [this, unanswered, page = QPointer<SecurePage>(page), refusals] {
        if (page && page->isAsking())
            return;
        unanswered->deleteLater();
        if (!m_closeRequested)
            return;
        m_closeRequested = false;
        if (!page || page->leaveRefusals() == refusals)
            emit leaveRequested();
    });
    unanswered->start();
}

// A crashed page would leave a dead control: build a new one, but at most
// once every ten seconds so that a page that always crashes cannot loop.
void SecureWebView::onPageProcessEnded()
{
    if (m_recoveryPending)
        return;
    const qint64 wait = m_sinceRecovery.isValid() ? kRecoveryIntervalMs - m_sinceRecovery.elapsed() : 0;
    m_recoveryPending = true;
    QTimer::singleShot(std::max<qint64>(0, wait), this, [this] {
        m_recoveryPending = false;
        m_sinceRecovery.start();
        rebuild();
    });
}

void SecureWebView::onFullScreenRequested(bool on)
{
    QWidget *top = window();
    if (on) {
        m_wasMaximized = top->isMaximized();
        top->showFullScreen();
    } else if (m_wasMaximized) {
        top->showMaximized();
    } else {
        top->showNormal();
    }
}

// Find, zoom, print, fullscreen and quit, as in every desktop browser.
bool SecureWebView::handleDesktopKey(QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *press = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers mods = press->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    SecurePage *page = m_state->webViewController;
    const int key = press->key();
    if (ctrl && key == Qt::Key_Q) {
        window()->close();
        return true;
    }
    if (mods == Qt::NoModifier && key == Qt::Key_F11) {
        const bool on = !window()->isFullScreen();
        // A page (a video) that went fullscreen itself is told it is leaving.
        if (!on && page)
            page->triggerAction(QWebEnginePage::ExitFullScreen);
        onFullScreenRequested(on);
        return true;
    }
    if (!page)
        return false;
    if (ctrl && key == Qt::Key_F) {
        m_findBar->open();
        return true;
    }
    if ((ctrl || ctrlShift) && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
        page->setZoomFactor(m_zoom->zoomIn());
        return true;
    }
    if (ctrl && key == Qt::Key_Minus) {
        page->setZoomFactor(m_zoom->zoomOut());
        return true;
    }
    if (ctrl && key == Qt::Key_0) {
        page->setZoomFactor(m_zoom->reset());
        return true;
    }
    if (ctrl && key == Qt::Key_P) {
        // Out of the key event first: the dialog runs its own loop.
        QTimer::singleShot(0, m_printer, &PagePrinter::askAndPrint);
        return true;
    }
    return false;
}

bool SecureWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == this || isAncestorOf(widget)) && handleDesktopKey(event))
            return true;
    }
    const HistoryKey key = historyKeyOf(event);
    const bool leaveFullScreen = isKeyPress(event, Qt::Key_Escape) && window()->isFullScreen();
    if (key == HistoryKey::None && !leaveFullScreen)
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return QWidget::eventFilter(watched, event);
    SecurePage *page = m_state->webViewController;
    if (leaveFullScreen) {
        if (page)
            page->triggerAction(QWebEnginePage::ExitFullScreen);
        else
            onFullScreenRequested(false);
        return true;
    }
    switch (key) {
    case HistoryKey::Back:
        canPop();
        break;
    case HistoryKey::Forward:
        if (page)
            page->triggerAction(QWebEnginePage::Forward);
        break;
    case HistoryKey::Reload:
        // The address keeps its old signature; a stale one is renewed on the way out.
        if (page)
            page->triggerAction(QWebEnginePage::Reload);
        break;
    case HistoryKey::None:
        break;
    }
    return true;
}

} // namespace lumivane
