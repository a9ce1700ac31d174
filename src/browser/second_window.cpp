#include "browser/second_window.h"

#include "browser/editing_menu.h"
#include "browser/key_bindings.h"
#include "browser/page_caption.h"
#include "browser/secure_page.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreversion.h>
#include <QWebEngineView>

#include <algorithm>

namespace lumivane {
namespace {

// A window whose page never shows anything is forgotten after this long.
constexpr int kUnseenLifetimeMs = 5 * 60 * 1000;
// A page that does not answer its leave-page question (busy, or its process gone) does not keep its window.
constexpr int kCloseAnswerMs = 3000;
// Where a browser puts a new window: over its opener, a little down and to the right.
constexpr int kCascade = 32;

QList<SecondWindow *> &allWindows()
{
    static QList<SecondWindow *> windows;
    return windows;
}

} // namespace

SecondWindow::SecondWindow(SecurePage *page, QObject *owner, QWidget *opener)
    : QWidget(nullptr, Qt::Window), m_view(new QWebEngineView(this)), m_page(page), m_owner(owner)
{
    allWindows() << this;
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the application, whatever else is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_page->setParent(m_view);
    // The page scripts give the Copy menu, as in the main window.
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setPage(m_page);
    EditingMenu::attach(m_view);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    if (opener)
        setWindowIcon(opener->windowIcon());
    const QString appName = m_page->context().appName;
    setWindowTitle(appName);
    connect(m_page, &QWebEnginePage::titleChanged, this, [this, appName] {
        setWindowTitle(windowCaption(pageOwnTitle(m_page->title(), m_page->url()), appName));
    });
    // window.close(), or the page's yes to leaving.
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, [this] {
        m_pageAgreed = true;
        if (m_appeared)
            close();
        else
            deleteLater();
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &SecondWindow::onLoadingChanged);
    QTimer::singleShot(kUnseenLifetimeMs, this, [this] {
        if (!m_appeared)
            deleteLater();
    });

    addKey(standardKeysAnd(QKeySequence::Close, {QKeySequence(Qt::CTRL | Qt::Key_W)}), [this] { close(); });
    // Quitting is closing the main window, whichever window has the focus.
    addKey(standardKeysAnd(QKeySequence::Quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}), [this] {
        QWidget *main = nullptr;
        if (auto *ownerPage = qobject_cast<QWebEnginePage *>(m_owner.data()))
            main = QWebEngineView::forPage(ownerPage);
        if (main)
            main->window()->close();
    });
    addKey(standardKeysAnd(QKeySequence::Back, {QKeySequence(Qt::Key_Back)}), [this] { m_page->triggerAction(QWebEnginePage::Back); });
    addKey(standardKeysAnd(QKeySequence::Forward, {QKeySequence(Qt::Key_Forward)}),
           [this] { m_page->triggerAction(QWebEnginePage::Forward); });
    addKey(standardKeysAnd(QKeySequence::Refresh, {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}),
           [this] { m_page->triggerAction(QWebEnginePage::Reload); });

    // The mouse's Back and Forward buttons reach the engine's own widget, not this one.
    qApp->installEventFilter(this);

    QRect frame(QPoint(), opener ? opener->size() : QSize(1024, 768));
    const QScreen *screen = opener ? opener->screen() : QApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    frame.setSize(frame.size().boundedTo(available.size()));
    frame.moveTopLeft(opener ? opener->geometry().topLeft() + QPoint(kCascade, kCascade) : available.topLeft());
    frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() - frame.height() + 1));
    setGeometry(frame);
}

SecondWindow::~SecondWindow()
{
    allWindows().removeOne(this);
}

QList<SecondWindow *> SecondWindow::windowsOf(const QObject *owner)
{
    QList<SecondWindow *> found;
    for (SecondWindow *window : std::as_const(allWindows())) {
        if (window->m_owner == owner)
            found << window;
    }
    return found;
}

bool SecondWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
    auto *widget = qobject_cast<QWidget *>(watched);
    if ((button != Qt::BackButton && button != Qt::ForwardButton) || !widget || (widget != this && !isAncestorOf(widget)))
        return QWidget::eventFilter(watched, event);
    m_page->triggerAction(button == Qt::BackButton ? QWebEnginePage::Back : QWebEnginePage::Forward);
    return true;
}

void SecondWindow::addKey(const QList<QKeySequence> &keys, const std::function<void()> &handler)
{
    auto *action = new QAction(this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, handler);
    addAction(action);
}

void SecondWindow::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // A named window the opener sends elsewhere comes to the front, as in a browser.
        if (m_appeared && !isActiveWindow() && QApplication::activeWindow()) {
            raise();
            activateWindow();
        }
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        appear();
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A download, a navigation refused, or one replaced by its signed load.
        if (!m_appeared)
            awaitDownload(info.url());
        break;
    }
}

void SecondWindow::awaitDownload(const QUrl &url)
{
    // The engine hands the download over after the navigation has stopped, and
    // drops it when its page is gone by then: the window goes once it is done.
    m_downloadUrl = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (m_awaitingDownload)
        return;
    m_awaitingDownload = true;
    connect(m_page->profile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest *download) {
        if (m_appeared || download->url().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) != m_downloadUrl)
            return;
#if QTWEBENGINECORE_VERSION >= QT_VERSION_CHECK(6, 7, 0)
        if (download->page() && download->page() != m_page)
            return;
#endif
        if (download->isFinished()) {
            deleteLater();
            return;
        }
        connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download] {
            if (download->isFinished() && !m_appeared)
                deleteLater();
        });
    });
}

void SecondWindow::appear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    show();
    raise();
    activateWindow();
}

void SecondWindow::closeEvent(QCloseEvent *event)
{
    if (m_pageAgreed || !m_appeared) {
        QWidget::closeEvent(event);
        return;
    }
    // The page may hold an unsaved draft: it is asked, and the window closes when it agrees.
    event->ignore();
    const int refusals = m_page->leaveRefusals();
    m_page->triggerAction(QWebEnginePage::RequestClose);
    auto *unanswered = new QTimer(this);
    unanswered->setInterval(kCloseAnswerMs);
    connect(unanswered, &QTimer::timeout, this, [this, unanswered, refusals] {
        if (m_page->isAsking())
            return;
        unanswered->deleteLater();
        if (!m_pageAgreed && m_page->leaveRefusals() == refusals) {
            m_pageAgreed = true;
            close();
        }
    });
    unanswered->start();
}

} // namespace lumivane
