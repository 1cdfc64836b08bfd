/*
 * Sends desktop notifications through the freedesktop notification service over D-Bus and
 * remembers which caller key each one belongs to. notify makes an asynchronous Notify call, and
 * only a successful reply adds the service's id and key to m_keys. ActionInvoked looks the id up
 * and passes the key to the activation callback; NotificationClosed drops it.
 */
#include "ui/desktopnotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Without a connection no signals are subscribed, and notify also returns early.
    if (!m_bus.isConnected()) {
        return;
    }
    m_bus.connect(kService, kPath, kInterface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, u"NotificationClosed"_s, this, SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::notify(const QString &summary, const QString &body, const QString &key)
{
    if (!m_bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"Notify"_s);
    // No service: the bus answers with an error at once instead of starting one.
    call.setAutoStartService(false);
    const QVariantMap hints{{u"desktop-entry"_s, u"fenlow"_s}, {u"urgency"_s, QVariant::fromValue(uchar(1))}};
    // Notify's arguments in order: replaces-id 0 asks for a new notification, actions come as
    // id/label pairs, and timeout -1 leaves the expiry to the server.
    call << u"Fenlow"_s << uint(0) << u"fenlow"_s << summary << body << QStringList{u"default"_s, u"履歴を開く"_s}
         << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The id is known only once the reply arrives, so an action invoked before then finds no key.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *finished) {
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError()) {
            m_keys.insert(reply.value(), key);
        }
        finished->deleteLater();
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &)
{
    // Any action of ours, the default one or the button, opens the history.
    const auto found = m_keys.constFind(id);
    // Ids from other programs' notifications are not in m_keys and are ignored.
    if (found != m_keys.cend() && m_activated) {
        m_activated(found.value());
    }
}

void DesktopNotifications::onNotificationClosed(uint id, uint)
{
    m_keys.remove(id);
}
