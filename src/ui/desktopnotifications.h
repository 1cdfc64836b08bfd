#pragma once

#include "platform/notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

// Notifications through the freedesktop notification service on the session bus. Calls never
// block: a missing service or bus means no notification, and nothing else.
class DesktopNotifications final : public QObject, public Notifications {
    Q_OBJECT
public:
    explicit DesktopNotifications(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                  QObject *parent = nullptr);

    void notify(const QString &summary, const QString &body, const QString &key) override;
    void setActivated(Activated activated) override { m_activated = std::move(activated); }

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<uint, QString> m_keys; // the notifications shown, by the service's number
    Activated m_activated;
};
