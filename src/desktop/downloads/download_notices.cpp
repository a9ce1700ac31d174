/*
 * Turns the saver's started, finished and failed signals into rows of a vertical layout. Each row
 * carries a key as its object name, normally the download's path, so a later notice for the same
 * path replaces the earlier row instead of joining it. The layout is the only list of rows:
 * deleting a row's widget also takes it out of the layout, and the whole widget hides when none is
 * left. Cancelling is split in two: the button records the path in m_cancelled, and the failure
 * signal that follows reads it to drop the row silently.
 */
#include "desktop/downloads/download_notices.h"

#include "desktop/downloads/download_saver.h"
#include "browser/url_launcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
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
// Not a hard limit: with four downloads running, a fifth row is still added.
constexpr int kMostNotices = 4;
// A file manager that does not answer by then is taken as absent.
constexpr int kFileManagerTimeoutMs = 5000;

// `one` is used as it stands, while `many` must contain %1 for the number.
QString countText(qint64 count, const char *one, const char *many)
{
    return count == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(count);
}

// Minutes and hours are rounded to the nearest: 89 seconds gives 1 minute, 90 gives (90 + 30) / 60
// = 2. Anything under a second is shown as 1 second, so the text never says 0.
QString timeLeftText(qint64 seconds)
{
    if (seconds < 60)
        return countText(qMax<qint64>(seconds, 1), "1 second left", "%1 seconds left");
    if (seconds < 3600)
        return countText((seconds + 30) / 60, "1 minute left", "%1 minutes left");
    return countText((seconds + 1800) / 3600, "1 hour left", "%1 hours left");
}

} // namespace

// Without a saver nothing is connected and the widget stays hidden. The launcher may be null too;
// it is checked at each use.
DownloadNotices::DownloadNotices(DownloadSaver *saver, UrlLauncher *launcher, QWidget *parent, int noticeLifetimeMs)
    : QWidget(parent), m_launcher(launcher), m_bus(QDBusConnection::sessionBus()), m_lifetimeMs(noticeLifetimeMs)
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

// An estimate appears only after a full second and while bytes are still missing. With 2,000,000
// of 10,000,000 bytes after 5000 ms, 8,000,000 * 5000 / 2,000,000 / 1000 gives 20 seconds.
// Multiplying first keeps the integer division from losing the fraction.
QString DownloadNotices::progressText(const QString &name, qint64 received, qint64 total, qint64 elapsedMs)
{
    if (total <= 0)
        return tr("Downloading %1: %2").arg(name, DownloadSaver::sizeText(received));
    QString text = tr("Downloading %1: %2 of %3").arg(name, DownloadSaver::sizeText(received), DownloadSaver::sizeText(total));
    // The average so far: steadier than the last second's rate.
    if (received > 0 && elapsedMs >= 1000 && received < total)
        text += QStringLiteral(", ") + timeLeftText((total - received) * elapsedMs / received / 1000);
    return text;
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

// Adds a row at the end and returns it, so callers can insert their own widgets after the label at
// index 0. A row that is not running also gets a close button and an expiry timer.
QWidget *DownloadNotices::addNotice(const QString &text, const QString &key, bool running)
{
    // Must come before making room, so that a replaced row does not cost another notice its place.
    removeNotice(key);
    // The oldest finished notices make room; running downloads never do.
    for (int i = 0; i < m_rows->count() && m_rows->count() >= kMostNotices;) {
        // Deleting shifts the next row into index i, so i advances only past rows that are kept.
        QWidget *old = m_rows->itemAt(i)->widget();
        if (old && !old->property("running").toBool())
            delete old;
        else
            ++i;
    }
    auto *row = new QWidget;
    row->setObjectName(key);
    row->setProperty("running", running);
    row->setAutoFillBackground(true);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(10, 4, 6, 4);
    auto *label = new QLabel(text);
    // File names come from web sites: plain text keeps markup in them from being rendered.
    label->setTextFormat(Qt::PlainText);
    line->addWidget(label, 1);
    if (!running) {
        auto *dismiss = new QToolButton;
        dismiss->setText(QStringLiteral("\u2715"));
        dismiss->setToolTip(tr("Close this notice"));
        connect(dismiss, &QToolButton::clicked, row, [this, row] {
            delete row;
            setVisible(m_rows->count() > 0);
        });
        line->addWidget(dismiss);
        auto *expiry = new QTimer(row);
        expiry->setObjectName(QStringLiteral("expiry"));
        expiry->setSingleShot(true);
        // Queued: the timer belongs to the row and must not be deleted inside its own event.
        connect(expiry, &QTimer::timeout, this, [this, row = QPointer<QWidget>(row)] {
            delete row.data();
            setVisible(m_rows->count() > 0);
        }, Qt::QueuedConnection);
        expiry->start(m_lifetimeMs);
        row->installEventFilter(this);
    }
    m_rows->addWidget(row);
    show();
    return row;
}

bool DownloadNotices::eventFilter(QObject *watched, QEvent *event)
{
    // A notice being read (or about to be clicked) stays; it gets its whole time again after.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        // Only the timer named in addNotice matches; running rows have neither the timer nor this
        // filter.
        if (auto *expiry = watched->findChild<QTimer *>(QStringLiteral("expiry"), Qt::FindDirectChildrenOnly)) {
            if (event->type() == QEvent::Enter)
                expiry->stop();
            else
                expiry->start(m_lifetimeMs);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DownloadNotices::removeNotice(const QString &key)
{
    // One match is enough, because addNotice removes a key before using it again.
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        if (row && row->objectName() == key) {
            delete row;
            break;
        }
    }
    setVisible(m_rows->count() > 0);
}

// The row is built only after the delay, by which time the request may be gone, hence the
// QPointer. The clock starts here so that the average rate includes the wait.
void DownloadNotices::onStarted(QWebEngineDownloadRequest *download, const QString &path)
{
    QPointer<QWebEngineDownloadRequest> request(download);
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(kProgressAfterMs, this, [this, request, path, clock] {
        // A download that has ended already has its final notice under this key; a progress row
        // would replace it and never go away.
        if (!request || request->isFinished())
            return;
        const QString name = QFileInfo(path).fileName();
        QWidget *row = addNotice(tr("Downloading %1").arg(name), path, true);
        auto *line = static_cast<QHBoxLayout *>(row->layout());
        auto *label = row->findChild<QLabel *>();
        auto *bar = new QProgressBar;
        bar->setMaximumWidth(220);
        bar->setTextVisible(false);
        auto *cancel = new QPushButton(tr("Cancel"));
        line->insertWidget(1, bar);
        line->insertWidget(2, cancel);
        auto update = [bar, label, request, name, clock] {
            if (!request)
                return;
            // The size is not always known: the bar then just shows activity.
            const qint64 total = request->totalBytes();
            // A range of 0 to 0 makes the bar a busy indicator. Known sizes are scaled to
            // thousandths because the bar takes an int: 3 GB of 4 GB sets 750.
            bar->setRange(0, total > 0 ? 1000 : 0);
            if (total > 0)
                bar->setValue(int(request->receivedBytes() * 1000 / total));
            label->setText(progressText(name, request->receivedBytes(), total, clock.elapsed()));
        };
        update();
        // The bar is the context object, so the connection ends with the row and update never
        // touches a deleted bar or label.
        connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, bar, update);
        connect(cancel, &QPushButton::clicked, this, [this, request, path] {
            // Recorded before cancel(), since onFailed may run within that call and must find the
            // path.
            m_cancelled.insert(path);
            if (request)
                request->cancel();
        });
    });
}

// Replaces the progress row, if there was one, through the shared path key.
void DownloadNotices::onFinished(const QString &path)
{
    QWidget *row = addNotice(tr("Downloaded %1").arg(QFileInfo(path).fileName()), path);
    auto *line = static_cast<QHBoxLayout *>(row->layout());
    auto *open = new QPushButton(tr("Open"));
    auto *folder = new QPushButton(tr("Show in folder"));
    // Indexes 1 and 2 lie between the label and the close button.
    line->insertWidget(1, open);
    line->insertWidget(2, folder);
    connect(open, &QPushButton::clicked, this, [this, path] {
        if (m_launcher)
            m_launcher->launch(QUrl::fromLocalFile(path));
    });
    connect(folder, &QPushButton::clicked, this, [this, path] { showInFolder(path); });
}

void DownloadNotices::onFailed(const QString &name, const QString &why, const QString &path)
{
    // What the user cancelled just goes; anything else tells why in place of its progress.
    if (m_cancelled.remove(path)) {
        removeNotice(path);
        return;
    }
    // A refused download has no path, so its name serves as key: repeated refusals of one name
    // share a single row.
    addNotice(tr("%1 was not downloaded: %2").arg(name, why), path.isEmpty() ? QStringLiteral("failed:") + name : path);
}

void DownloadNotices::showInFolder(const QString &path)
{
    // File managers select the file when asked over D-Bus (Nautilus, Dolphin,
    // Nemo, Caja, Thunar...); without one, the folder opens as it is.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // File managers expect URIs, so a space in the path is sent as %20.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous, so the window stays responsive while the file manager starts or the timeout
    // runs.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kFileManagerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        // A missing service and a timeout both arrive as errors, and both lead to opening the
        // containing folder.
        const bool selected = !done->isError();
        if (!selected && m_launcher)
            m_launcher->launch(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        emit shownInFolder(selected);
    });
}

} // namespace lumivane
