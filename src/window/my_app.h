#pragma once

#include "window/window_context.h"
#include "window/window_state.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QMessageBox;
class QStackedWidget;

namespace lumivane {

// The application window: a stack of screens whose home screen is the
// browser screen. When the last screen leaves, the window closes; closing the
// window first asks about running downloads, then the page (its leave-page question).
// Name fixed by the service's contract (docs/deviations.md).
class MyApp : public QWidget {
    Q_OBJECT
public:
    // The caption when the deployment names no application of its own.
    static constexpr const char *kTitle = "Lumivane";

    // `startAddress` is the service's start page before signing.
    MyApp(const WindowContext &context, const QString &startAddress, const QString &title = QString::fromLatin1(kTitle),
          QWidget *parent = nullptr);
    ~MyApp() override;
    QStackedWidget *screenStack() const { return m_stack; }

signals:
    // The key-failure screen asked for a new run of the application.
    void restartRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    // With downloads running, asks whether to quit anyway and returns true:
    // `quit` runs after a yes. False when there is nothing to ask.
    bool askAboutDownloads(std::function<void()> quit);
    void leave(QWidget *home);

    DownloadSaver *m_downloads;
    QPointer<QMessageBox> m_downloadQuestion;
    bool m_downloadsGiveUp = false;
    QStackedWidget *m_stack;
    WindowState m_windowState;
    QString m_title;
    bool m_leaving = false;
    // The desktop has not yet said how large the window's frame is.
    bool m_framePending = true;
};

} // namespace lumivane
