#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QTimer;

namespace lumivane {

// What the user sees while start-up runs, before the window has any content:
// a small splash with the logo, shown as the desktop's launch screen. When
// start-up keeps waiting (for the key part), it names the host it waits for
// and offers Quit.
class StartupSplash : public QFrame {
    Q_OBJECT
public:
    // Until then the logo alone says that the application is starting;
    // then the application's name, the host and Quit join it.
    static constexpr int kWaitingAfterMs = 3000;

    StartupSplash(const QString &appName, const QString &logoFile);

    // The host start-up waits for; empty while not known.
    void setWaitingFor(const QString &host);
    // The host and Quit are on show.
    bool showsWaiting() const;

signals:
    void quitRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showWaiting();

    QString m_appName;
    QLabel *m_waiting = nullptr;
    QPushButton *m_quit = nullptr;
    QTimer *m_timer;
    QString m_host;
};

} // namespace lumivane
