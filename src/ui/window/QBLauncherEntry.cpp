/*
 * Holds one launcher entry for the whole process, built on first request and replaceable, whose
 * session-bus form broadcasts the count as a signal and waits for no reply.
 */
#include "ui/window/QBLauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

std::unique_ptr<QBLauncherEntry>& entry()
{
    static std::unique_ptr<QBLauncherEntry> shared;
    return shared;
}

} // namespace

QBLauncherEntry& QBLauncherEntry::shared()
{
    // Checked on each call, so the request after setShared(nullptr) builds a new session-bus
    // entry.
    if (!entry())
        entry() = std::make_unique<QBDBusLauncherEntry>();
    return *entry();
}

void QBLauncherEntry::setShared(std::unique_ptr<QBLauncherEntry> replacement)
{
    // The previous entry is destroyed here, so a reference from shared() must not be kept across
    // this call.
    entry() = std::move(replacement);
}

QString QBLauncherEntry::desktopFileId()
{
    return QStringLiteral("vanteo.desktop");
}

void QBDBusLauncherEntry::setCount(qint64 count)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/vanteo"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    // A count of 3 goes out as 3 and visible; 0 or -1 goes out as 0 and hidden.
    properties.insert(QStringLiteral("count"), count > 0 ? count : qint64(0));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    signal << QStringLiteral("application://") + desktopFileId() << properties;
    bus.send(signal);
}
