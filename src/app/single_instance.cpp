#include "app/single_instance.h"

#include "core/error.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

constexpr char kRaise[] = "raise\n";
// The answer to a raise request: whether a window was there to raise.
constexpr char kRaised[] = "raised\n";
constexpr char kStarting[] = "starting\n";
constexpr int kAnswerMs = 3000;

QString socketPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.socket");
}

// Whoever can write to the folder can take the lock or plant the socket,
// and so hold this user's windows back or receive their requests.
void checkFolder(const QString &folder)
{
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        throw Error(QStringLiteral("the folder %1 cannot be examined").arg(folder));
    if (info.st_uid != ::geteuid())
        throw Error(QStringLiteral("the folder %1 belongs to another user").arg(folder));
    if (info.st_mode & S_IWOTH)
        throw Error(QStringLiteral("others can write to the folder %1").arg(folder));
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent), m_folder(folder), m_lock(folder + QStringLiteral("/instance.lock"))
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim()
{
    checkFolder(m_folder);
    // A lock left by a process that died is taken over (QLockFile checks the PID).
    if (m_lock.tryLock(0)) {
        // QLockFile creates it with the umask's mode; like every file of ours it is the user's alone.
        QFile::setPermissions(m_folder + QStringLiteral("/instance.lock"), QFile::ReadOwner | QFile::WriteOwner);
        QLocalServer::removeServer(socketPath(m_folder));
        m_server = std::make_unique<QLocalServer>();
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *peer = m_server->nextPendingConnection()) {
                connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                    if (peer->readAll().contains("raise")) {
                        peer->write(m_window ? kRaised : kStarting);
                        raiseWindow();
                    }
                    peer->disconnectFromServer();
                });
                connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        if (!m_server->listen(socketPath(m_folder))) {
            m_serveProblem = QStringLiteral("cannot serve %1: %2").arg(socketPath(m_folder), m_server->errorString());
            m_server.reset();
        }
        return Claim::Ours;
    }
    // The first process may still be starting: give its socket a moment to appear.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(m_folder));
        if (socket.waitForConnected(250)) {
            socket.write(kRaise);
            const bool sent = socket.waitForBytesWritten(1000) || socket.bytesToWrite() == 0;
            if (!sent)
                return Claim::OtherSilent;
            // An older process answers nothing; it was asked all the same.
            QByteArray answer;
            const QDeadlineTimer answerDeadline(kAnswerMs);
            while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState
                   && socket.waitForReadyRead(int(qMax<qint64>(1, answerDeadline.remainingTime()))))
                answer += socket.readAll();
            answer += socket.readAll();
            socket.disconnectFromServer();
            return answer.startsWith(kStarting) ? Claim::OtherStarting : Claim::OtherAsked;
        }
        QThread::msleep(250);
    }
    return Claim::OtherSilent;
}

void SingleInstance::setWindow(QWidget *window)
{
    m_window = window;
    if (m_raiseRequested)
        raiseWindow();
}

void SingleInstance::release()
{
    m_server.reset();
    QLocalServer::removeServer(socketPath(m_folder));
    m_lock.unlock();
}

void SingleInstance::setSplash(QWidget *splash)
{
    m_splash = splash;
}

namespace {

void bringToFront(QWidget *window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void SingleInstance::raiseWindow()
{
    if (!m_window) {
        // The window comes to the front once it exists; meanwhile the splash shows that it is on its way.
        m_raiseRequested = true;
        if (m_splash && m_splash->isVisible())
            bringToFront(m_splash);
        return;
    }
    m_raiseRequested = false;
    bringToFront(m_window);
}

} // namespace lumivane
