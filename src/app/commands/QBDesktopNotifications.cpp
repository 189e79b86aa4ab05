/*
 * Sends notices to the desktop's notification server over D-Bus and turns the server's signals
 * back into Qt signals. A notice waits in a queue until the one capabilities query has ended,
 * because its body text depends on whether the server reads markup. Each send is asynchronous, and
 * the id in its reply becomes the key under which the notice's user info is kept. Token, click and
 * close signals are matched against that table; a click or a close removes the entry, so one
 * notice reports one or the other, not both.
 */
#include "app/commands/QBDesktopNotifications.h"

#include "platform/foundation/VelLogger.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

namespace {

const VelLogger notificationLog(QStringLiteral("Notifications"));

// Bounds each call at 25 seconds. Notices queued behind the capabilities query wait at most that
// long on a server that doesn't answer.
constexpr int callTimeoutMs = 25000;

}  // namespace

QBDesktopNotifications::QBDesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{
    // The slots are found by name and argument types at run time, so renaming one or changing its
    // parameters still compiles but cuts the signal off.
    m_connection.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
    m_connection.connect(service, path, service, QStringLiteral("ActivationToken"), this,
                         SLOT(onActivationToken(uint, QString)));
    m_connection.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
}

QString QBDesktopNotifications::bodyText(const QString& subtitle, const QString& informative, bool markup)
{
    // Empty parts are skipped, so a notice with only a subtitle gives one line and no stray line
    // break. Each part is escaped before the join.
    QStringList lines;
    for (const QString& line : {subtitle, informative}) {
        if (!line.isEmpty())
            lines.append(markup ? line.toHtmlEscaped() : line);
    }
    return lines.join(QLatin1Char('\n'));
}

QVariant QBDesktopNotifications::imageHint(const QImage& image)
{
    // A 512 by 300 image becomes 256 by 150, which gives a stride of 1024 and 153600 bytes.
    // Smaller images keep their size; they are never enlarged.
    QImage scaled = image;
    if (scaled.width() > imageSize || scaled.height() > imageSize)
        scaled = scaled.scaled(imageSize, imageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled = scaled.convertToFormat(QImage::Format_RGBA8888);
    // Rows end where the server expects them: no padding beyond the stride given.
    QByteArray bytes;
    const int stride = scaled.width() * 4;
    bytes.reserve(qsizetype(stride) * scaled.height());
    // Copied row by row because QImage may keep its rows further apart than width times four.
    for (int y = 0; y < scaled.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(scaled.constScanLine(y)), stride);
    QDBusArgument argument;
    argument.beginStructure();
    // The order and the C++ types fix the D-Bus signature of the structure: three ints, a bool,
    // two ints and a byte array. Another integer type here would change what the server receives.
    argument << scaled.width() << scaled.height() << stride << true << 8 << 4 << bytes;
    argument.endStructure();
    return QVariant::fromValue(argument);
}

void QBDesktopNotifications::notify(const Notice& notice)
{
    if (m_capabilitiesKnown) {
        send(notice);
        return;
    }
    m_waiting.append(notice);
    askCapabilities();
}

void QBDesktopNotifications::askCapabilities()
{
    // Several notices may arrive before the reply. They share the one query in flight and go out
    // together, in order, when it ends.
    if (m_asking)
        return;
    m_asking = true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        m_asking = false;
        // Set on failure too: the capabilities then stay empty, the queue is still sent with plain
        // text, and each notice reports its own failure through failed().
        m_capabilitiesKnown = true;
        if (reply.isError())
            notificationLog.warn(QStringLiteral("No notification server: %1"), reply.error().message());
        else
            m_capabilities = reply.value();
        if (!m_capabilities.contains(QStringLiteral("actions")) && !m_loggedNoActions) {
            m_loggedNoActions = true;
            notificationLog.info(QStringLiteral("The notification server offers no actions: a click opens nothing"));
        }
        // The queue is emptied before the sends, so nothing in it can go out twice.
        const QList<Notice> waiting = std::exchange(m_waiting, {});
        for (const Notice& notice : waiting)
            send(notice);
    });
}

void QBDesktopNotifications::send(const Notice& notice)
{
    const bool markup = m_capabilities.contains(QStringLiteral("body-markup"));
    // The list alternates key and label. "default" stands for a click on the notice itself, and
    // "button" is added only when there is a title for it.
    QStringList actions{QStringLiteral("default"), notice.title};
    if (!notice.actionTitle.isEmpty())
        actions << QStringLiteral("button") << notice.actionTitle;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("de.tavrolin.Vanteo"));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    if (!notice.image.isNull())
        hints.insert(QStringLiteral("image-data"), imageHint(notice.image));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // The zero asks for a new notice instead of replacing an earlier one, and -1 leaves the
    // display time to the server. The explicit uint matters, since the argument types make up the
    // call's signature.
    call << QStringLiteral("Vanteo") << uint(0) << QStringLiteral("de.tavrolin.Vanteo") << notice.title
         << bodyText(notice.subtitle, notice.informativeText, markup) << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, callTimeoutMs), this);
    // Copied for the reply handler, which runs after the caller's notice may be gone.
    const QVariantMap userInfo = notice.userInfo;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, userInfo](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            notificationLog.warn(QStringLiteral("Notification not shown: %1"), reply.error().message());
            Q_EMIT failed(reply.error().message());
            return;
        }
        m_userInfo.insert(reply.value(), userInfo);
        Q_EMIT shown(reply.value());
    });
}

// The table is cleared without waiting for replies, so the close signals that follow find no entry
// and closed() is not emitted for these notices.
void QBDesktopNotifications::closeShown()
{
    for (auto it = m_userInfo.cbegin(); it != m_userInfo.cend(); ++it) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("CloseNotification"));
        call << it.key();
        m_connection.asyncCall(call, callTimeoutMs);
    }
    m_userInfo.clear();
    m_tokens.clear();
}

void QBDesktopNotifications::onActivationToken(uint id, const QString& token)
{
    // The server's signals can concern other programs' notices as well; ids not in the table are
    // ignored here and in the two slots below.
    if (m_userInfo.contains(id))
        m_tokens.insert(id, token);
}

void QBDesktopNotifications::onActionInvoked(uint id, const QString& action)
{
    Q_UNUSED(action);
    if (!m_userInfo.contains(id))
        return;
    // Both entries are taken out before the signal is emitted, so a second action on the same id
    // does nothing. A missing token comes out as an empty string.
    const QVariantMap userInfo = m_userInfo.take(id);
    Q_EMIT activated(userInfo, m_tokens.take(id));
}

void QBDesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    if (!m_userInfo.contains(id))
        return;
    m_tokens.remove(id);
    // A click is followed by its close: the click has taken the entry already.
    Q_EMIT closed(m_userInfo.take(id));
}
