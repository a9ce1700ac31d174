#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class QWebEngineDownloadRequest;

namespace lumivane {

class DownloadSaver;
class UrlLauncher;

// Notices along the bottom of the window: a finished download (its name,
// Open, Show in folder), a failed one (why), and the progress of downloads
// that take longer than a moment. Each stays until it is closed.
class DownloadNotices : public QWidget {
    Q_OBJECT
public:
    // `launcher` opens a downloaded file or its folder on the desktop.
    DownloadNotices(DownloadSaver *saver, UrlLauncher *launcher, QWidget *parent = nullptr);

    // The notices' texts, newest last (for tests and accessibility tools).
    QStringList texts() const;

private:
    void onStarted(QWebEngineDownloadRequest *download, const QString &path);
    void onFinished(const QString &path);
    void onFailed(const QString &name, const QString &why);
    QWidget *addNotice(const QString &text, const QString &key);
    void removeNotice(const QString &key);

    UrlLauncher *m_launcher;
    QVBoxLayout *m_rows;
};

} // namespace lumivane
