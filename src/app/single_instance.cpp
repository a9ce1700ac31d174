#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

namespace lumivane {
namespace {

constexpr char kRaise[] = "raise\n";

QString socketPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.socket");
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent), m_folder(folder), m_lock(folder + QStringLiteral("/instance.lock"))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    // A lock left by a process that died is taken over (QLockFile checks the PID).
    if (m_lock.tryLock(0)) {
        QLocalServer::removeServer(socketPath(m_folder));
        m_server = std::make_unique<QLocalServer>();
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *peer = m_server->nextPendingConnection()) {
                connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                    if (peer->readAll().contains("raise"))
                        raiseWindow();
                    peer->disconnectFromServer();
                });
                connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        m_server->listen(socketPath(m_folder));
        return true;
    }
    // The first process may still be starting: give its socket a moment to appear.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(m_folder));
        if (socket.waitForConnected(250)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return false;
        }
        QThread::msleep(250);
    }
    return false;
}

void SingleInstance::setWindow(QWidget *window)
{
    m_window = window;
    if (m_raiseRequested)
        raiseWindow();
}

void SingleInstance::raiseWindow()
{
    if (!m_window) {
        m_raiseRequested = true;
        return;
    }
    m_raiseRequested = false;
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace lumivane
