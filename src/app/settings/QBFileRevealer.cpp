/*
 * Shows a path in the file manager, or hands it to a replacement function when one is set. The
 * desktop route sends an asynchronous D-Bus call and opens the containing folder if the bus is not
 * connected or the call fails.
 */
#include "app/settings/QBFileRevealer.h"

#include "platform/foundation/VelLogger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

QBFileRevealer::Revealer& revealer()
{
    static QBFileRevealer::Revealer current;
    return current;
}

void revealOnDesktop(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The fallback for "/tmp/a.pdf" is "/tmp"; a folder is its own fallback.
    const QString folder = QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    // The caller is not blocked while waiting. No reply within 5000 ms counts as an error, and the
    // watcher has no parent, so it must delete itself in the handler.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError()) {
            logInfo(QStringLiteral("No file manager answered ShowItems; opening the folder instead."));
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
        watcher->deleteLater();
    });
}

}  // namespace

void QBFileRevealer::reveal(const QString& path)
{
    if (path.isEmpty())
        return;
    if (revealer())
        revealer()(path);
    else
        revealOnDesktop(path);
}

void QBFileRevealer::setRevealer(Revealer next)
{
    revealer() = std::move(next);
}
