/*
 * Holds the browser screen in a stack and steers how the window closes. A close request first
 * passes askAboutDownloads(), then is refused while the page is asked through requestClose();
 * leaveRequested leads on to leave() and a second close(), which m_leaving lets through. The
 * download question does not block: the rest of the closing is handed over as a callback and runs
 * after a yes. The window's placement is restored at construction and saved on closing and on
 * destruction.
 */
#include "window/my_app.h"

#include "browser/page_caption.h"
#include "desktop/downloads/download_saver.h"
#include "window/secure_web_view.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace lumivane {

MyApp::MyApp(const WindowContext &context, const QString &startAddress, const QString &title, QWidget *parent)
    : QWidget(parent), m_downloads(context.downloads), m_windowState(context.preferencesFile), m_title(title)
{
    setWindowTitle(title);
    m_windowState.restore(this, QSize(1024, 768));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack);

    auto *home = new SecureWebView(context, startAddress);
    m_stack->addWidget(home);
    connect(home, &SecureWebView::restartRequested, this, &MyApp::restartRequested);
    // Task bars show the page's own title first (unread counts live there).
    connect(home, &SecureWebView::pageTitleChanged, this, [this](const QString &pageTitle) {
        setWindowTitle(windowCaption(pageTitle, m_title));
    });
    connect(home, &SecureWebView::leaveRequested, this, [this, home] {
        // Asked here too, as this signal need not follow a closeEvent() and downloads may have
        // begun since. False means there was nothing to ask, so the screen leaves at once.
        if (!askAboutDownloads([this, home] { leave(home); }))
            leave(home);
    });
}

void MyApp::leave(QWidget *home)
{
    // A repeated request for a screen already taken out ends here, before it is deleted or the
    // window closed again.
    if (m_stack->indexOf(home) < 0)
        return;
    m_stack->removeWidget(home);
    // removeWidget() does not delete the screen, and this can run inside the screen's own signal,
    // so deletion waits for the event loop.
    home->deleteLater();
    if (m_stack->count() == 0) {
        m_leaving = true;
        close();
    }
}

bool MyApp::askAboutDownloads(std::function<void()> quit)
{
    const int running = m_downloads ? m_downloads->inProgress() : 0;
    if (m_downloadsGiveUp || running == 0)
        return false;
    if (m_downloadQuestion) {
        // The open question keeps the callback it was made with; the new one is dropped.
        m_downloadQuestion->raise();
        m_downloadQuestion->activateWindow();
        return true;
    }
    // As desktop browsers do: closing would cancel them, so ask, and waiting is the default.
    auto *question = new QMessageBox(QMessageBox::Question, m_title,
                                     running == 1 ? tr("1 download is in progress.")
                                                  : tr("%1 downloads are in progress.").arg(running),
                                     QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("downloadsRunning"));
    question->setInformativeText(tr("If you quit now, they are cancelled and their unfinished files removed."));
    QPushButton *quitAnyway = question->addButton(tr("&Quit anyway"), QMessageBox::AcceptRole);
    QPushButton *wait = question->addButton(tr("&Wait"), QMessageBox::RejectRole);
    question->setDefaultButton(wait);
    question->setEscapeButton(wait);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, quitAnyway, quit = std::move(quit)] {
        if (question->clickedButton() != quitAnyway)
            return;
        // Set before quit(), which may come back through closeEvent(): that must not ask again,
        // whatever inProgress() says by then.
        m_downloadsGiveUp = true;
        if (m_downloads)
            m_downloads->cancelAll();
        quit();
    });
    m_downloadQuestion = question;
    question->open();
    return true;
}

MyApp::~MyApp()
{
    m_windowState.save(this);
}

bool MyApp::event(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (m_framePending && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && isVisible()) {
        // The title bar, which the desktop adds after the window was placed, must be on a screen too.
        WindowState::keepOnScreen(this);
        // Equal geometries mean that no frame is known yet, so the check is repeated at the next
        // show, move or resize.
        m_framePending = frameGeometry() == geometry();
    }
    return QWidget::event(event);
}

void MyApp::closeEvent(QCloseEvent *event)
{
    if (!m_leaving && askAboutDownloads([this] { close(); })) {
        event->ignore();
        return;
    }
    auto *home = qobject_cast<SecureWebView *>(m_stack->currentWidget());
    // With the screen gone, or no page in it to ask, nothing is left to wait for and the window
    // closes.
    if (m_leaving || !home || !home->webViewController()) {
        m_windowState.save(this);
        QWidget::closeEvent(event);
        return;
    }
    // The page may hold an unsaved draft: it is asked, and the screen leaves when it agrees.
    event->ignore();
    home->requestClose();
}

} // namespace lumivane
