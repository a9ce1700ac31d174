#include "app/startup_splash.h"

#include "window/logo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace lumivane {
namespace {

constexpr int kLogoBox = 96;

} // namespace

StartupSplash::StartupSplash(const QString &appName, const QString &logoFile)
    : QFrame(nullptr, Qt::SplashScreen), m_appName(appName), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("startupSplash"));
    // Splashes show no caption, but tools that list windows (and task bars
    // that list splashes) name it.
    setWindowTitle(tr("Starting %1").arg(appName));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Mid, QColor(0xc8, 0xc8, 0xc8));
    setPalette(palette);
    // A hairline keeps the white box apart from a white desktop or window behind it.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setForegroundRole(QPalette::Mid);

    // The logo alone, as launch screens do: no text until start-up is slow,
    // so a quick start loads no fonts for a window that is gone a moment later.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(12);
    auto *logo = new QLabel;
    logo->setAlignment(Qt::AlignCenter);
    logo->setFixedHeight(kLogoBox);
    logo->setPixmap(scaledLogo(logoFile, kLogoBox));
    layout->addWidget(logo);
    setFixedWidth(360);
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_timer->setSingleShot(true);
    m_timer->setInterval(kWaitingAfterMs);
    connect(m_timer, &QTimer::timeout, this, &StartupSplash::showWaiting);
}

void StartupSplash::setWaitingFor(const QString &host)
{
    m_host = host;
    if (showsWaiting())
        showWaiting();
}

bool StartupSplash::showsWaiting() const
{
    return m_quit != nullptr;
}

void StartupSplash::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (!m_timer->isActive() && !showsWaiting())
        m_timer->start();
}

void StartupSplash::keyPressEvent(QKeyEvent *event)
{
    // Return and Escape are what people try on a box with one button.
    const int key = event->key();
    if (showsWaiting() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        emit quitRequested();
        return;
    }
    QFrame::keyPressEvent(event);
}

void StartupSplash::showWaiting()
{
    const bool first = !m_quit;
    if (first) {
        auto *layout = static_cast<QVBoxLayout *>(this->layout());
        auto *name = new QLabel(m_appName);
        name->setAlignment(Qt::AlignCenter);
        name->setTextFormat(Qt::PlainText);
        QFont font = name->font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        name->setFont(font);
        layout->addWidget(name);
        m_waiting = new QLabel;
        m_waiting->setObjectName(QStringLiteral("startupWaiting"));
        m_waiting->setAlignment(Qt::AlignCenter);
        m_waiting->setTextFormat(Qt::PlainText);
        m_waiting->setWordWrap(true);
        layout->addWidget(m_waiting);
        m_quit = new QPushButton(tr("&Quit"));
        m_quit->setObjectName(QStringLiteral("startupQuit"));
        connect(m_quit, &QPushButton::clicked, this, &StartupSplash::quitRequested);
        layout->addWidget(m_quit, 0, Qt::AlignHCenter);
        // Children added to a window on show would appear only on a later turn
        // of the event loop: too late for the size below and for the focus.
        for (QWidget *added : {static_cast<QWidget *>(name), static_cast<QWidget *>(m_waiting), static_cast<QWidget *>(m_quit)})
            added->show();
    }
    m_waiting->setText(m_host.isEmpty() ? tr("Still starting\u2026") : tr("Waiting for %1\u2026").arg(m_host));
    if (first) {
        // It grows downwards: the logo stays where the user saw it.
        const QPoint topLeft = pos();
        adjustSize();
        move(topLeft);
    }
    m_quit->setFocus();
}

} // namespace lumivane
