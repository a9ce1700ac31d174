#pragma once

#include <QDBusConnection>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QVBoxLayout;
class QWebEngineDownloadRequest;

namespace lumivane {

class DownloadSaver;
class UrlLauncher;

// Notices along the bottom of the window: a finished download (its name,
// Open, Show in folder), a failed one (why), and the progress of downloads
// that take longer than a moment (size, time left, Cancel). A download's
// progress row becomes its final notice. A running download's row stays
// until it ends: it cannot be closed, and newer notices push out only older
// finished ones. Finished notices go by themselves after a while, never
// while the mouse is over them.
class DownloadNotices : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNoticeLifetimeMs = 12000;

    // `launcher` opens a downloaded file or its folder on the desktop.
    DownloadNotices(DownloadSaver *saver, UrlLauncher *launcher, QWidget *parent = nullptr,
                    int noticeLifetimeMs = kNoticeLifetimeMs);

    // The notices' texts, newest last (for tests and accessibility tools).
    QStringList texts() const;
    // Where "Show in folder" asks a file manager to select the file (the session bus unless told).
    void setFileManagerBus(const QDBusConnection &bus) { m_bus = bus; }

    // "big.bin: 1.5 MB of 10 MB, 20 seconds left"; without a known total only what has arrived.
    static QString progressText(const QString &name, qint64 received, qint64 total, qint64 elapsedMs);

signals:
    // "Show in folder" was handled: by a file manager selecting the file, or by opening its folder.
    void shownInFolder(bool selected);

private:
    void onStarted(QWebEngineDownloadRequest *download, const QString &path);
    void onFinished(const QString &path);
    void onFailed(const QString &name, const QString &why, const QString &path);
    void showInFolder(const QString &path);
    QWidget *addNotice(const QString &text, const QString &key, bool running = false);
    void removeNotice(const QString &key);
    bool eventFilter(QObject *watched, QEvent *event) override;

    UrlLauncher *m_launcher;
    QVBoxLayout *m_rows;
    QDBusConnection m_bus;
    int m_lifetimeMs;
    // Downloads the user cancelled here: their row just goes.
    QSet<QString> m_cancelled;
};

} // namespace lumivane
