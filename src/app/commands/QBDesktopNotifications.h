#pragma once

// The desktop's notification centre (org.freedesktop.Notifications on the session bus). A notice
// is summary (its title) and body (subtitle and informative text, escaped when the server reads
// markup, since titles come from outside), with the actions "default" and the button's title and
// the hints desktop-entry, sound-name and image-data. Each shown id keeps its user info; a click
// (ActionInvoked, with the ActivationToken the server sends before it) hands that back. A server
// ties the actions to the connection that sent the notice, so the sender must live until then.

#include <QDBusConnection>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QBDesktopNotifications : public QObject {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

    struct Notice {
        QString title;
        QString subtitle;
        QString informativeText;
        // The second button; none when empty.
        QString actionTitle;
        QVariantMap userInfo;
        // Sent as the "image-data" hint, scaled to at most imageSize pixels a side; none when null.
        QImage image;
    };
    static constexpr int imageSize = 256;

    explicit QBDesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Asks the server for its capabilities (once); sends the notice when they are known.
    void notify(const Notice& notice);
    // Closes every notice this object has shown.
    void closeShown();
    int shownCount() const { return int(m_userInfo.size()); }

    // The "image-data" hint of an image: (width, height, row stride, alpha, 8 bits, 4 channels,
    // RGBA bytes), scaled down to at most imageSize pixels a side.
    static QVariant imageHint(const QImage& image);

    // The body text: subtitle and informative text on lines of their own, escaped for markup.
    static QString bodyText(const QString& subtitle, const QString& informative, bool markup);

Q_SIGNALS:
    // A notice was clicked (its body or its button); `token` is the activation token sent before
    // the click, empty without one.
    void activated(const QVariantMap& userInfo, const QString& token);
    // A notice went away without a click.
    void closed(const QVariantMap& userInfo);
    // A notice was sent and the server answered with its id.
    void shown(uint id);
    // A notice could not be sent (no server, or it refused).
    void failed(const QString& message);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onActivationToken(uint id, const QString& token);
    void onNotificationClosed(uint id, uint reason);

private:
    void send(const Notice& notice);
    void askCapabilities();

    QDBusConnection m_connection;
    bool m_capabilitiesKnown = false;
    bool m_asking = false;
    bool m_loggedNoActions = false;
    QStringList m_capabilities;
    QList<Notice> m_waiting;
    QHash<uint, QVariantMap> m_userInfo;
    QHash<uint, QString> m_tokens;
};
