/*
 * Passes web notifications to the desktop's notification service over D-Bus and carries clicks and
 * closings back to the page. present() queues in m_waiting until GetCapabilities has been
 * answered, because the body's format depends on it; send() then issues Notify, and its reply
 * supplies the id under which the notification enters m_shown. The service's signals find their
 * notification by that id, the page's own close by pointer. Method calls are asynchronous, so
 * state changes in reply handlers; a failed GetCapabilities or Notify ends in unavailable().
 */
#include "desktop/notifications/desktop_notifier.h"

#include "core/diagnostic_log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QImage>
#include <QWebEngineNotification>
#include <QWebEngineProfile>

namespace lumivane {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels, pixels.
QDBusArgument imageData(const QImage &icon)
{
    // The fixed values true, 8 and 4 below describe exactly this format, so they change together.
    // A 48x48 icon gives a stride of 192 and 9216 bytes.
    const QImage image = icon.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    argument.endStructure();
    return argument;
}

} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QString appName, QObject *parent)
    : QObject(parent), m_bus(bus), m_appName(std::move(appName))
{
    // Signals come from whichever process owns the name, so the sender is not pinned.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    // These string-based connections are matched at run time: the slots' parameters must fit the
    // D-Bus signature, and a mismatch does not stop the build.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::presentFor(QWebEngineProfile *profile)
{
    profile->setNotificationPresenter(
        [this](std::unique_ptr<QWebEngineNotification> notification) { present(std::move(notification)); });
}

void DesktopNotifier::present(std::unique_ptr<QWebEngineNotification> notification)
{
    // Ownership moves from the unique_ptr to the QObject tree, so whatever is still queued or
    // shown goes with the notifier.
    QWebEngineNotification *owned = notification.release();
    owned->setParent(this);
    if (m_capabilitiesKnown) {
        send(owned);
        return;
    }
    m_waiting << owned;
    // One call in flight serves every notification queued meanwhile.
    if (m_capabilitiesAsked)
        return;
    m_capabilitiesAsked = true;
    // Never a blocking call: the service may answer late, or live in this very process.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        // Cleared before the error check, so after a failure the next present() asks again and a
        // service started later is still found.
        m_capabilitiesAsked = false;
        const QDBusPendingReply<QStringList> reply = *done;
        if (reply.isError()) {
            unavailable(reply.error().message());
            return;
        }
        m_capabilitiesKnown = true;
        m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        // Runs after m_bodyMarkup is set, since send() reads it. The exchange empties the member
        // before the loop starts.
        for (QWebEngineNotification *waiting : std::exchange(m_waiting, {}))
            send(waiting);
    });
}

void DesktopNotifier::send(QWebEngineNotification *notification)
{
    // A notification with the tag of one on screen takes its place.
    uint replaces = 0;
    for (const auto &[id, shown] : m_shown) {
        if (shown->matches(notification))
            replaces = id;
    }
    QVariantMap hints;
    if (!notification->icon().isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(notification->icon())));
    if (!QGuiApplication::desktopFileName().isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    // A service that reads markup needs "a < b" escaped to show it literally; one that does not
    // would show the escape itself.
    const QString body = m_bodyMarkup ? notification->message().toHtmlEscaped() : notification->message();
    QDBusMessage message = call(QStringLiteral("Notify"));
    // Argument types matter as much as their order, since D-Bus derives the signature from them.
    // The icon name is empty because the picture travels in the hints, and -1 leaves the expiry to
    // the service. "default" is the action onActionInvoked() accepts.
    message << m_appName << replaces << QString() << notification->title() << body
            << QStringList{QStringLiteral("default"), tr("Open")} << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification, replaces](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            // At this point the notification is in neither m_waiting nor m_shown, so unavailable()
            // would not reach it: it is let go and reported here.
            notification->deleteLater();
            emit dropped();
            unavailable(reply.error().message());
            return;
        }
        // The replaced one may have been closed while the call was in flight, hence the second
        // look. With replaces 7 and reply 7, this removes the old entry and the check below finds
        // nothing.
        if (replaces != 0 && m_shown.count(replaces)) {
            m_shown[replaces]->deleteLater();
            m_shown.erase(replaces);
        }
        if (m_shown.count(reply.value()))
            m_shown[reply.value()]->deleteLater();
        m_shown[reply.value()] = notification;
        connect(notification, &QWebEngineNotification::closed, this, [this, notification] { closedByPage(notification); });
        // Called last, so a close that follows already finds its entry and connection.
        notification->show();
    });
}

void DesktopNotifier::closedByPage(QWebEngineNotification *notification)
{
    // The page's signal carries no id, so the search goes by pointer. One that was already
    // replaced is not found, and its successor under the same id stays open.
    for (auto it = m_shown.begin(); it != m_shown.end(); ++it) {
        if (it->second != notification)
            continue;
        QDBusMessage message = call(QStringLiteral("CloseNotification"));
        message << it->first;
        m_bus.asyncCall(message);
        // Erased without waiting for the service: a NotificationClosed for this id then finds no
        // entry and is ignored.
        m_shown.erase(it);
        notification->deleteLater();
        return;
    }
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    // With no sender pinned, ids may belong to other applications' notifications, so an unknown
    // one is normal.
    const auto found = m_shown.find(id);
    if (found == m_shown.end() || action != QLatin1String("default"))
        return;
    found->second->click();
    if (onActivated)
        onActivated();
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    const auto found = m_shown.find(id);
    if (found == m_shown.end())
        return;
    QWebEngineNotification *notification = found->second;
    m_shown.erase(found);
    // Must precede close(), so that a closed signal cannot lead into closedByPage() for an entry
    // already erased.
    disconnect(notification, nullptr, this, nullptr);
    notification->close();
    notification->deleteLater();
}

void DesktopNotifier::unavailable(const QString &why)
{
    for (QWebEngineNotification *waiting : std::exchange(m_waiting, {})) {
        waiting->deleteLater();
        emit dropped();
    }
    if (m_warned)
        return;
    // Never reset, so a notifier logs one line however many notifications it drops.
    m_warned = true;
    DiagnosticLog::warning(QStringLiteral("no desktop notification service answered (%1); web notifications are not shown")
                               .arg(why));
}

} // namespace lumivane
