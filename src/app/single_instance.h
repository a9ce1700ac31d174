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

    // True when this process is the one; false when another runs (and was asked to show itself).
    bool claim();
    void setWindow(QWidget *window);

private:
    void raiseWindow();

    QString m_folder;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QPointer<QWidget> m_window;
    bool m_raiseRequested = false;
};

} // namespace lumivane
