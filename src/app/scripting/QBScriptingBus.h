#pragma once

// The running program's scripting commands on the session bus: the interface
// "de.tavrolin.Vanteo.Scripting" beside the application interface at "/de/tavrolin/Vanteo"
// (resources/dbus/de.tavrolin.Vanteo.Scripting.xml). Other programs of the same user export
// the open library's documents and import into it; the command line hands its export and import
// over here while the library is open in the window.
//
// Every call is checked before anything is read: the caller's Unix user must be ours. Outside
// text never chooses what is fetched (the entity and the date attribute come from allow-lists)
// or where the program writes (a descriptor the caller opened, or a path from a caller in our
// mount namespace, outside the library and the program's own folders, never a symbolic link).
// Calls that arrive before the start-up is done wait and are answered later; the window never
// waits on a caller.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QBScriptingBus : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.tavrolin.Vanteo.Scripting")

public:
    static inline const QString interfaceName = QStringLiteral("de.tavrolin.Vanteo.Scripting");
    static inline const QString errorName = QStringLiteral("de.tavrolin.Vanteo.Scripting.Error");
    // D-Bus caps a message at 128 MiB; answers stay well below.
    static constexpr qint64 maximumAnswerSize = 64LL * 1024 * 1024;
    static constexpr qint64 maximumImportSize = 50LL * 1024 * 1024;

    // Lives on `busObject`, the object the application bus registers (with its adaptors) before
    // it asks for the name; that object is a QDBusContext. Calls wait until setReady().
    explicit QBScriptingBus(QObject* busObject);
    ~QBScriptingBus() override;

    // The start-up is done: the waiting calls are served in the order they came.
    void setReady();
    bool isReady() const { return m_ready; }

    // The caller's side, for the command line's hand-over: whether the program that owns the bus
    // name runs as process `pid`.
    static bool ownerIsProcess(qint64 pid, QDBusConnection connection = QDBusConnection::sessionBus());

public Q_SLOTS:
    QString Export(const QVariantMap& args);
    QString Import(const QString& value, const QString& type);
    QString ImportItems(const QStringList& items, const QString& type);

private:
    // The call being delivered: QtDBus keeps it on the object the adaptor sits on.
    QDBusContext& context() const;
    QDBusMessage message() const { return context().message(); }
    QDBusConnection connection() const { return context().connection(); }
    void setDelayedReply(bool enable) const { context().setDelayedReply(enable); }
    void sendErrorReply(QDBusError::ErrorType type, const QString& text) const { context().sendErrorReply(type, text); }

    struct Caller {
        QString service;
        qint64 pid = -1;
        QString executable;
        // False when the namespace cannot be read: its paths are refused.
        bool sameMountNamespace = false;
    };
    // Checks the caller; false after an error reply.
    bool admit(const char* method, Caller& caller);
    void serve(const QDBusMessage& message, const QDBusConnection& connection, std::function<QDBusMessage(const QDBusMessage&)> work);

    // An empty message when the answer is sent later (from the export's worker).
    QDBusMessage runExport(const QDBusMessage& message, const QDBusConnection& bus, const QVariantMap& args,
                           const Caller& caller);
    QDBusMessage runImport(const QDBusMessage& message, const QStringList& values, const QString& type, bool items,
                           const QString& library, const Caller& caller);

    bool m_ready = false;
    QList<std::function<void()>> m_waiting;
};
