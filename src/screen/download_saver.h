#pragma once

#include <QObject>
#include <QString>

class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace lumivane {

// The engine drops downloads unless the application takes them: this saves
// each one in the user's download folder under a name that clashes with no
// existing file, and says on the console where it went or why it failed.
class DownloadSaver : public QObject {
    Q_OBJECT
public:
    DownloadSaver(QWebEngineProfile *profile, QString directory, QObject *parent = nullptr);

    static QString defaultDirectory();
    // "name.ext", else "name (1).ext", "name (2).ext", ...
    static QString freeFileName(const QString &directory, const QString &suggested);

private:
    void onRequested(QWebEngineDownloadRequest *download);

    QString m_directory;
};

} // namespace lumivane
