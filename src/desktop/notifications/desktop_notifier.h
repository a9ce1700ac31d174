#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

class QWebEngineNotification;
class QWebEngineProfile;

namespace lumivane {

// Shows the pages' web notifications through the desktop's notification
// service (org.freedesktop.Notifications on the session bus). Clicking one
// tells the page and brings the window forward. Without a notification
// service there is one warning line and notifications are dropped.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // `appName` is the application's name as the desktop shows it with each notification.
    DesktopNotifier(const QDBusConnection &bus, QString appName, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // Hands the profile's notifications to this notifier, which must outlive the profile's pages.
    void presentFor(QWebEngineProfile *profile);
    void present(std::unique_ptr<QWebEngineNotification> notification);
    // Called when the user clicked a notification: bring the window forward.
    std::function<void()> onActivated;

signals:
    // A notification could not be handed to the desktop and was dropped.
    void dropped();

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    void send(QWebEngineNotification *notification);
    void unavailable(const QString &why);
    void closedByPage(QWebEngineNotification *notification);

    QDBusConnection m_bus;
    QString m_appName;
    bool m_capabilitiesKnown = false;
    bool m_capabilitiesAsked = false;
    bool m_bodyMarkup = false;
    bool m_warned = false;
    // Owned (as children) until the desktop or the page closes them.
    QList<QWebEngineNotification *> m_waiting;
    std::map<uint, QWebEngineNotification *> m_shown;
};

} // namespace lumivane
