/*
 * Checks DesktopNotifications against a notification service on a private D-Bus session bus. A
 * dbus-daemon child process supplies the bus address. One connection registers the recording
 * server. The object under test uses another connection to the same bus. The tests check the
 * arguments Notify receives. They also check that only an ActionInvoked signal carrying the id the
 * server returned calls the activation callback with the notification's key. A second case
 * confirms that without the service, or without any bus, notifying neither fails nor activates
 * anything.
 */
#include "ui/desktopnotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The desktop's notification service as far as Fenlow uses it: it records each Notify and
// answers with a number of its own.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString application;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;

public slots:
    // Answers 40 plus the number of calls so far, so the first notification gets 41;
    // raisedAndActivated relies on that number.
    uint Notify(const QString &application, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        calls.append({application, summary, body, actions, hints});
        return uint(40 + calls.size());
    }
};

} // namespace

// On a session bus of the test's own, so that no desktop's service is ever touched.
class tst_DesktopNotifications : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void raisedAndActivated();
    void nothingWithoutAService();

private:
    void invokeAction(uint id);

    QProcess m_bus;
    QString m_address;
};

void tst_DesktopNotifications::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (daemon.isEmpty()) {
        // Without the daemon there is no bus, so the whole test case is skipped.
        QSKIP("dbus-daemon is not installed");
    }
    // --print-address=1 writes the bus address to standard output, and --nofork keeps the daemon
    // as this child so terminate() can stop it.
    m_bus.start(daemon, {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s});
    QVERIFY(m_bus.waitForStarted());
    // Waits until a whole line, the address, can be read, giving up after 30 seconds of silence.
    while (!m_bus.canReadLine()) {
        QVERIFY2(m_bus.waitForReadyRead(30000), "dbus-daemon gave no address");
    }
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
}

void tst_DesktopNotifications::cleanupTestCase()
{
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished();
    }
}

void tst_DesktopNotifications::invokeAction(uint id)
{
    // Looks up the connection opened under the name "server" in raisedAndActivated, so the signal
    // comes from the service's side.
    QDBusConnection server(u"server"_s);
    QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                                     u"org.freedesktop.Notifications"_s, u"ActionInvoked"_s);
    // The arguments are the notification id and the action key "default".
    signal << id << u"default"_s;
    QVERIFY(server.send(signal));
}

void tst_DesktopNotifications::raisedAndActivated()
{
    QDBusConnection server = QDBusConnection::connectToBus(m_address, u"server"_s);
    NotificationServer service;
    QVERIFY(server.registerObject(u"/org/freedesktop/Notifications"_s, &service, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(u"org.freedesktop.Notifications"_s));

    DesktopNotifications notifications(QDBusConnection::connectToBus(m_address, u"client"_s));
    QStringList activated;
    notifications.setActivated([&](const QString &key) { activated.append(key); });
    notifications.notify(u"Fenlow: プログラムが失敗しました"_s, u"a.txt の規則「*.txt」のプログラム: 失敗 3"_s,
                         u"a.txt"_s);
    QTRY_COMPARE(service.calls.size(), 1);
    const NotificationServer::Call &call = service.calls.first();
    QCOMPARE(call.application, u"Fenlow"_s);
    QCOMPARE(call.summary, u"Fenlow: プログラムが失敗しました"_s);
    QCOMPARE(call.body, u"a.txt の規則「*.txt」のプログラム: 失敗 3"_s);
    QVERIFY(call.actions.contains(u"default"_s)); // clicking it is activating it
    QCOMPARE(call.hints.value(u"desktop-entry"_s).toString(), u"fenlow"_s);

    // Another program's notification is not ours; ours opens its file.
    QTest::qWait(0); // the answer with the number reaches the client
    // Id 7 was never returned to the client, so it stands for another program's notification; 41
    // is the id the server gave ours.
    invokeAction(7);
    invokeAction(41);
    QTRY_COMPARE(activated, QStringList{u"a.txt"_s});

    // Releases the service name and drops the named connection so they do not remain on the shared
    // bus.
    server.unregisterService(u"org.freedesktop.Notifications"_s);
    QDBusConnection::disconnectFromBus(u"server"_s);
}

void tst_DesktopNotifications::nothingWithoutAService()
{
    // A bus without the service, and no bus at all: nothing is raised, nothing fails.
    DesktopNotifications onABus(QDBusConnection::connectToBus(m_address, u"lonely"_s));
    // The address points at a socket that does not exist, so this connection never opens.
    DesktopNotifications withoutABus(QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"none"_s));
    bool activated = false;
    for (DesktopNotifications *notifications : {&onABus, &withoutABus}) {
        notifications->setActivated([&](const QString &) { activated = true; });
        notifications->notify(u"Fenlow"_s, u"body"_s, u"a.txt"_s);
    }
    // One turn of the event loop lets any reply or signal arrive before the check.
    QTest::qWait(0);
    QVERIFY(!activated);
    // Confirms that the second case really ran without a bus.
    QVERIFY(!QDBusConnection(u"none"_s).isConnected());
}

QTEST_GUILESS_MAIN(tst_DesktopNotifications)
#include "tst_desktopnotifications.moc"
