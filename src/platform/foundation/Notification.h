#pragma once

#include <QString>
#include <QVariantMap>

// One notification: a name, the object that sends it (compared by identity; nullptr when there is
// none) and free user information.
//
// Where a notification carries a value as its payload rather than a sender (a dictionary, the id of
// a node), the value travels in userInfo under objectValueKey.
struct Notification {
    static inline const QString objectValueKey = QStringLiteral("object");

    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};
