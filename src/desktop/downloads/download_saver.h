#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace lumivane {

// The engine drops downloads unless the application takes them: this saves
// each one in the user's download folder under a name it reserves at once
// (so parallel downloads of one name never overwrite each other), refuses
// downloads nobody asked for and those over the size limit, and says on the
// console where each went or why it failed. A download that does not finish
// leaves nothing behind: neither the reserved name nor the engine's partial file.
class DownloadSaver : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = qint64(2) * 1024 * 1024 * 1024;
    // Whether the page that started a download may save it now; without one, every download may.
    using MayDownload = std::function<bool(const QWebEngineDownloadRequest &)>;

    DownloadSaver(QWebEngineProfile *profile, QString directory, qint64 maxBytes, MayDownload mayDownload = {},
                  QObject *parent = nullptr);
    // Downloads still running are cancelled and their files removed.
    ~DownloadSaver() override;

    static QString defaultDirectory();
    // "name.ext", else "name (1).ext", "name (2).ext", ... for a name no file has.
    static QString freeFileName(const QString &directory, const QString &suggested);
    // Like freeFileName, and creates the file empty so no other download can take the name.
    // Empty when the folder cannot be written.
    static QString reserveFileName(const QString &directory, const QString &suggested);
    // "1.5 MB": the sizes in notices and lines.
    static QString sizeText(qint64 bytes);

    // Downloads taken and not yet finished.
    int inProgress() const;
    // Cancels every running download (quitting): each reports `failed` as cancelled.
    void cancelAll();

signals:
    // A download was taken and goes to `path`; its request reports progress and the end.
    void started(QWebEngineDownloadRequest *download, const QString &path);
    void finished(const QString &path);
    // `name` (the name the site gave it) could not be downloaded; `why` in words.
    // `path` is where it was going, empty when it was refused before it started.
    void failed(const QString &name, const QString &why, const QString &path);

private:
    void onRequested(QWebEngineDownloadRequest *download);

    QString m_directory;
    qint64 m_maxBytes;
    MayDownload m_mayDownload;
    struct Running {
        QPointer<QWebEngineDownloadRequest> request;
        QString path; // the name reserved for it
    };
    QList<Running> m_running;
};

} // namespace lumivane
