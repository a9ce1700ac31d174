#include "screen/download_saver.h"

#include "core/diagnostic_log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace lumivane {

DownloadSaver::DownloadSaver(QWebEngineProfile *profile, QString directory, QObject *parent)
    : QObject(parent), m_directory(std::move(directory))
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

void DownloadSaver::onRequested(QWebEngineDownloadRequest *download)
{
    if (!QDir().mkpath(m_directory)) {
        DiagnosticLog::write(QStringLiteral("Download failed: %1: cannot create the folder %2")
                                 .arg(download->suggestedFileName(), m_directory));
        download->cancel();
        return;
    }
    const QString name = freeFileName(m_directory, download->suggestedFileName());
    const QString path = QDir(m_directory).filePath(name);
    download->setDownloadDirectory(m_directory);
    download->setDownloadFileName(name);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [download, path, name] {
        if (!download->isFinished())
            return;
        switch (download->state()) {
        case QWebEngineDownloadRequest::DownloadCompleted:
            DiagnosticLog::write(QStringLiteral("Downloaded ") + path);
            break;
        case QWebEngineDownloadRequest::DownloadCancelled:
            DiagnosticLog::write(QStringLiteral("Download cancelled: ") + name);
            break;
        default:
            DiagnosticLog::write(QStringLiteral("Download failed: %1: %2").arg(name, download->interruptReasonString()));
            break;
        }
    });
    download->accept();
}

} // namespace lumivane
