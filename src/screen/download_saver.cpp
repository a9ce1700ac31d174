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
    const QFileInfo info(name);
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
        ? QString()
        : QLatin1Char('.') + info.completeSuffix();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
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
