#include "desktop/downloads/download_notices.h"

#include "desktop/downloads/download_saver.h"
#include "browser/url_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>

namespace lumivane {
namespace {

// Quick downloads get only their final notice; slower ones show progress.
constexpr int kProgressAfterMs = 1500;
constexpr int kMostNotices = 4;

} // namespace

DownloadNotices::DownloadNotices(DownloadSaver *saver, UrlLauncher *launcher, QWidget *parent)
    : QWidget(parent), m_launcher(launcher)
{
    setObjectName(QStringLiteral("downloadNotices"));
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    if (saver) {
        connect(saver, &DownloadSaver::started, this, &DownloadNotices::onStarted);
        connect(saver, &DownloadSaver::finished, this, &DownloadNotices::onFinished);
        connect(saver, &DownloadSaver::failed, this, &DownloadNotices::onFailed);
    }
    hide();
}

QStringList DownloadNotices::texts() const
{
    QStringList texts;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget *row = m_rows->itemAt(i)->widget())
            texts << row->findChild<QLabel *>()->text();
    }
    return texts;
}

QWidget *DownloadNotices::addNotice(const QString &text, const QString &key)
{
    removeNotice(key);
    while (m_rows->count() >= kMostNotices)
        delete m_rows->itemAt(0)->widget();
    auto *row = new QWidget;
    row->setObjectName(key);
    row->setAutoFillBackground(true);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(10, 4, 6, 4);
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    line->addWidget(label, 1);
    auto *dismiss = new QToolButton;
    dismiss->setText(QStringLiteral("\u2715"));
    dismiss->setToolTip(tr("Close this notice"));
    connect(dismiss, &QToolButton::clicked, row, [this, row] {
        delete row;
        setVisible(m_rows->count() > 0);
    });
    line->addWidget(dismiss);
    m_rows->addWidget(row);
    show();
    return row;
}

void DownloadNotices::removeNotice(const QString &key)
{
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        if (row && row->objectName() == key) {
            delete row;
            break;
        }
    }
    setVisible(m_rows->count() > 0);
}

void DownloadNotices::onStarted(QWebEngineDownloadRequest *download, const QString &path)
{
    QPointer<QWebEngineDownloadRequest> request(download);
    QTimer::singleShot(kProgressAfterMs, this, [this, request, path] {
        if (!request || request->isFinished())
            return;
        const QString name = QFileInfo(path).fileName();
        QWidget *row = addNotice(tr("Downloading %1").arg(name), path);
        auto *line = static_cast<QHBoxLayout *>(row->layout());
        auto *bar = new QProgressBar;
        bar->setMaximumWidth(220);
        auto *cancel = new QPushButton(tr("Cancel"));
        line->insertWidget(1, bar);
        line->insertWidget(2, cancel);
        auto update = [bar, request] {
            if (!request)
                return;
            // The size is not always known: the bar then just shows activity.
            const qint64 total = request->totalBytes();
            bar->setRange(0, total > 0 ? 1000 : 0);
            if (total > 0)
                bar->setValue(int(request->receivedBytes() * 1000 / total));
        };
        update();
        connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, bar, update);
        connect(cancel, &QPushButton::clicked, request, &QWebEngineDownloadRequest::cancel);
    });
}

void DownloadNotices::onFinished(const QString &path)
{
    QWidget *row = addNotice(tr("Downloaded %1").arg(QFileInfo(path).fileName()), path);
    auto *line = static_cast<QHBoxLayout *>(row->layout());
    auto *open = new QPushButton(tr("Open"));
    auto *folder = new QPushButton(tr("Show in folder"));
    line->insertWidget(1, open);
    line->insertWidget(2, folder);
    connect(open, &QPushButton::clicked, this, [this, path] {
        if (m_launcher)
            m_launcher->launch(QUrl::fromLocalFile(path));
    });
    connect(folder, &QPushButton::clicked, this, [this, path] {
        if (m_launcher)
            m_launcher->launch(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    });
}

void DownloadNotices::onFailed(const QString &name, const QString &why)
{
    addNotice(tr("%1 was not downloaded: %2").arg(name, why), QStringLiteral("failed:") + name);
}

} // namespace lumivane
