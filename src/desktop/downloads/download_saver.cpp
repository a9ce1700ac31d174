#include "desktop/downloads/download_saver.h"

#include "core/diagnostic_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <memory>

namespace lumivane {

DownloadSaver::DownloadSaver(QWebEngineProfile *profile, QString directory, qint64 maxBytes, MayDownload mayDownload,
                             QObject *parent)
    : QObject(parent), m_directory(std::move(directory)), m_maxBytes(maxBytes), m_mayDownload(std::move(mayDownload))
{
    connect(profile, &QWebEngineProfile::downloadRequested, this, &DownloadSaver::onRequested);
}

QString DownloadSaver::defaultDirectory()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() + QStringLiteral("/Downloads") : downloads;
}

QString DownloadSaver::freeFileName(const QString &directory, const QString &suggested)
{
    // The engine's suggestion is a bare name already; never let it climb out of the folder.
    QString name = QFileInfo(suggested).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("download");
    const QDir dir(directory);
    if (!dir.exists(name))
        return name;
    // The number goes before the extension ("report (1).pdf"); ".tar.gz" and
    // the like count as one extension, and a leading dot is no extension.
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const qsizetype tar = name.lastIndexOf(QLatin1String(".tar."), -1, Qt::CaseInsensitive);
        if (tar > 0 && tar == name.lastIndexOf(QLatin1Char('.'), dot - 1))
            dot = tar;
    }
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base, QString::number(n), suffix);
        if (!dir.exists(candidate))
            return candidate;
    }
}

QString DownloadSaver::reserveFileName(const QString &directory, const QString &suggested)
{
    // Another download may take a free name between the check and the first
    // write: creating the file exclusively settles it.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = freeFileName(directory, suggested);
        QFile file(QDir(directory).filePath(name));
        // The user's alone, as the engine's own file that takes its place later.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            return name;
        if (!file.exists())
            return {};
    }
    return {};
}

QString DownloadSaver::sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

namespace {

// What is left of a download that did not finish: the name reserved for it
// (unless something was written under it) and the engine's partial file beside it.
void removeLeftovers(const QString &path)
{
    if (QFileInfo(path).size() == 0)
        QFile::remove(path);
    QFile::remove(path + QStringLiteral(".download"));
}

} // namespace

DownloadSaver::~DownloadSaver()
{
    // Quitting: the engine would keep or drop the partial file as it likes;
    // nothing unfinished is left in the user's folder either way.
    for (const Running &running : std::as_const(m_running)) {
        if (running.request && !running.request->isFinished()) {
            running.request->disconnect(this);
            running.request->cancel();
            removeLeftovers(running.path);
        }
    }
}

int DownloadSaver::inProgress() const
{
    int count = 0;
    for (const Running &running : m_running)
        count += running.request && !running.request->isFinished();
    return count;
}

void DownloadSaver::cancelAll()
{
    const QList<Running> running = m_running;
    for (const Running &r : running) {
        if (r.request)
            r.request->cancel();
    }
}

void DownloadSaver::onRequested(QWebEngineDownloadRequest *download)
{
    const QString suggested = download->suggestedFileName();
    auto refuse = [&](const QString &why) {
        DiagnosticLog::write(QStringLiteral("Download failed: %1: %2").arg(suggested, why));
        download->cancel();
        emit failed(suggested, why, QString());
    };
    const QString limit = QStringLiteral("larger than the limit of %1").arg(sizeText(m_maxBytes));
    // Only on the user's behalf, or from the service itself: never a file a
    // frame of another site starts on its own.
    if (m_mayDownload && !m_mayDownload(*download))
        return refuse(QStringLiteral("refused: not started by a click"));
    // Known here from Qt 6.6 on; earlier the check below catches it.
    if (download->totalBytes() > m_maxBytes)
        return refuse(limit);
    if (!QDir().mkpath(m_directory))
        return refuse(QStringLiteral("cannot create the folder %1").arg(m_directory));
    const QString name = reserveFileName(m_directory, suggested);
    if (name.isEmpty())
        return refuse(QStringLiteral("cannot write in the folder %1").arg(m_directory));
    const QString path = QDir(m_directory).filePath(name);
    download->setDownloadDirectory(m_directory);
    download->setDownloadFileName(name);
    m_running << Running{download, path};
    // Set when the size limit stopped it, so the notice can say so.
    auto overLimit = std::make_shared<bool>(false);
    // Qt 6.4 tells the announced size only with the first progress report after
    // accept(), never at the request: the download is stopped there, before more
    // than its first piece is written, or once more than the limit has arrived
    // when no size was announced.
    auto checkLimit = [this, download, overLimit] {
        if (*overLimit || download->isFinished())
            return;
        if (download->totalBytes() > m_maxBytes || download->receivedBytes() > m_maxBytes) {
            *overLimit = true;
            download->cancel();
        }
    };
    connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this, checkLimit);
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, checkLimit);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
            [this, download, path, name, suggested, overLimit, limit] {
        if (!download->isFinished())
            return;
        m_running.removeIf([download](const Running &r) { return !r.request || r.request == download; });
        // A fast source can finish between two progress reports: over the limit it is not kept either.
        const bool tooLarge = download->state() == QWebEngineDownloadRequest::DownloadCompleted
                              && download->receivedBytes() > m_maxBytes;
        if (tooLarge) {
            *overLimit = true;
            QFile::remove(path);
        }
        switch (tooLarge ? QWebEngineDownloadRequest::DownloadCancelled : download->state()) {
        case QWebEngineDownloadRequest::DownloadCompleted:
            DiagnosticLog::write(QStringLiteral("Downloaded ") + path);
            emit finished(path);
            return;
        case QWebEngineDownloadRequest::DownloadCancelled:
            if (*overLimit) {
                DiagnosticLog::write(QStringLiteral("Download failed: %1: %2").arg(name, limit));
                emit failed(suggested, limit, path);
            } else {
                DiagnosticLog::write(QStringLiteral("Download cancelled: ") + name);
                emit failed(suggested, tr("cancelled"), path);
            }
            break;
        default:
            DiagnosticLog::write(QStringLiteral("Download failed: %1: %2").arg(name, download->interruptReasonString()));
            emit failed(suggested, download->interruptReasonString(), path);
            break;
        }
        // Nothing of it stays: the notice names the site's name, not a file that is not there.
        removeLeftovers(path);
    });
    download->accept();
    emit started(download, path);
}

} // namespace lumivane
