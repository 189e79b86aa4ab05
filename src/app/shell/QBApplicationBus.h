#pragma once

// The program on the session bus: it owns "de.tavrolin.Vanteo" and serves the freedesktop
// application interface (Activate, Open, ActivateAction) at "/de/tavrolin/Vanteo", so there is
// one running instance per user. A second start finds the name taken and hands its items over.
//
// The objects are registered before the name is requested (never queued), so whoever finds the
// name finds its methods. Every call is checked: the caller's Unix user must be ours; its
// executable is logged. Calls are answered as soon as they are checked and their work is handed
// to the handler; no caller waits for an opening, an offer or a sheet.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// What reaches the running program through the bus.
class QBApplicationBusHandler {
public:
    virtual ~QBApplicationBusHandler() = default;
    // `platformData` carries "desktop-startup-id" and "activation-token" when the caller had them.
    virtual void busActivate(const QVariantMap& platformData) = 0;
    virtual void busOpen(const QList<QUrl>& urls, const QVariantMap& platformData) = 0;
    virtual void busActivateAction(const QString& action, const QVariantList& parameters,
                                   const QVariantMap& platformData) = 0;
};

class QBApplicationBus : public QObject, public QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static inline const QString serviceName = QStringLiteral("de.tavrolin.Vanteo");
    static inline const QString objectPath = QStringLiteral("/de/tavrolin/Vanteo");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");

    enum class Start {
        // This process owns the name now.
        owner,
        // Another instance owns it.
        taken,
        // There is no session bus (or it refused us): the program runs alone.
        alone,
    };

    explicit QBApplicationBus(QBApplicationBusHandler* handler, QObject* parent = nullptr);
    ~QBApplicationBus() override;

    // Registers the object, then asks for the name.
    Start start(QDBusConnection connection = QDBusConnection::sessionBus());
    bool ownsName() const { return m_owner; }

    // The second start's side: hands the items (URI texts) to the running instance with Open, or
    // calls Activate when there are none, passing the startup id and activation token of this
    // process's environment. True when the instance took the call.
    static bool handOver(const QStringList& uris, QDBusConnection connection = QDBusConnection::sessionBus(),
                         int timeoutMs = 25000);
    // The same for an application action (ActivateAction without parameters).
    static bool handOverAction(const QString& action, QDBusConnection connection = QDBusConnection::sessionBus(),
                               int timeoutMs = 25000);
    // The platform data of this process's environment (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN).
    static QVariantMap platformDataFromEnvironment();

    // The call being served, for the interfaces attached to this object (an invalid message
    // outside a call).
    QDBusMessage currentCall() const { return calledFromDBus() ? message() : QDBusMessage(); }
    QDBusConnection currentConnection() const { return calledFromDBus() ? connection() : QDBusConnection(QString()); }

public Q_SLOTS:
    void Activate(const QVariantMap& platform_data);
    void Open(const QStringList& uris, const QVariantMap& platform_data);
    void ActivateAction(const QString& action_name, const QVariantList& parameter, const QVariantMap& platform_data);

private:
    // Checks the caller; false after an error reply.
    bool callerIsUs(const char* method);

    QBApplicationBusHandler* m_handler;
    QDBusConnection m_connection{QString()};
    bool m_owner = false;
    bool m_registered = false;
};
