#pragma once

// A private session bus (its own dbus-daemon) and a notification server that records what it is
// sent and clicks when told, for one test.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

namespace commandstest {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address.isEmpty(); }
    // A new connection of its own (its own unique name).
    QDBusConnection connect(const QString& name) const;

    // Child processes get this through DBUS_SESSION_BUS_ADDRESS, so they join the same private
    // bus.
    QString address;

private:
    QProcess m_daemon;
    // Full connection names, suffix included, for the destructor to disconnect.
    QStringList m_names;
};

// What one Notify call carried. The application name, icon, replaced id and timeout are not kept.
struct Notified {
    uint id;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
};

// The class info sets the interface name that clients call; without it Qt would derive one from
// the class name.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotificationServer(QDBusConnection connection, QStringList capabilities = {QStringLiteral("actions"),
                                                                                              QStringLiteral("body-markup")});
    ~FakeNotificationServer() override;
    bool registered() const { return m_registered; }

    // Sends ActivationToken (when given) and ActionInvoked for the notification.
    void click(uint id, const QString& token = QString());
    void closeByServer(uint id);

    // In order of arrival. A test may clear the list between cases; the ids go on counting, as
    // they come from m_next.
    QList<Notified> notified;
    QList<uint> closed;

public Q_SLOTS:
    // Qt exports slots under their C++ names and signatures, so renaming one or changing a
    // parameter type changes the D-Bus method that clients find.
    QStringList GetCapabilities();
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    void CloseNotification(uint id);
    // The reference parameters become further output arguments after the return value, so the
    // reply holds four strings.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

private:
    void emitSignal(const QString& name, const QList<QVariant>& arguments);

    QDBusConnection m_connection;
    QStringList m_capabilities;
    uint m_next = 1;
    bool m_registered = false;
};

// The running program's application interface, recording ActivateAction.
class FakeApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit FakeApplication(QDBusConnection connection);
    ~FakeApplication() override;
    bool registered() const { return m_registered; }

    // The three lists grow together: entries at the same index belong to the same call.
    QStringList actions;
    QList<QVariantList> parameters;
    QList<QVariantMap> platformData;

public Q_SLOTS:
    void Activate(const QVariantMap& platform_data);
    void Open(const QStringList& uris, const QVariantMap& platform_data);
    void ActivateAction(const QString& action_name, const QVariantList& parameter, const QVariantMap& platform_data);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};

}  // namespace commandstest
