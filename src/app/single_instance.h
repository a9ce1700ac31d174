#pragma once

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QLocalServer;
class QWidget;

namespace lumivane {

// One running Lumivane per user data folder: the engine must never share its
// folder between two processes. A second start asks the first to bring its
// window to the front and then ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` holds the lock and the socket (the per-user data folder).
    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        Ours,           // this process is the one
        OtherAsked,     // another one runs and was asked to show its window
        OtherStarting,  // another one is still starting; its window shows when it is ready
        OtherSilent,    // another one holds the lock but did not answer
    };

    // Raises Error when the folder belongs to another user or others can
    // write to it: the lock and socket there decide which process runs.
    Claim claim();
    void setWindow(QWidget *window);
    // What a second start raises while this one is still starting (its
    // window does not exist yet); the answer still says "starting".
    void setSplash(QWidget *splash);
    // Gives up the lock and the socket, so that a new run of the application can claim them.
    void release();
    // Why a second start could not reach this one (the socket could not be
    // served), or empty. Start-up goes on without it.
    const QString &serveProblem() const { return m_serveProblem; }

private:
    void raiseWindow();

    QString m_folder;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_splash;
    bool m_raiseRequested = false;
    QString m_serveProblem;
};

} // namespace lumivane
