#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QEvent;
class QObject;

// Settings that interface files (and code) give a widget as dynamic properties: a property
// "border" with the value "top, left" on a QBView sets its top and left borders. A class lists the
// keys it knows, each with the action that reads the value; a key matching none of them is left
// to Qt (it simply stays a dynamic property).
struct QBIBKey {
    // The names the key may have; they compare without regard to case.
    QStringList names;
    std::function<void(const QVariant& value)> action;
};

// Runs the action of the first entry one of whose names equals `key` (without regard to case)
// with `value`. Answers whether an entry matched.
bool handleIBKey(const QString& key, const QVariant& value, const QList<QBIBKey>& matching);

// For a widget's event(): when `event` is a dynamic-property change of `object`, reads the
// property's name and value and hands them to handleIBKey(). Answers whether a key matched; any
// other event answers false. A property that was removed (an invalid value) runs nothing.
bool handleIBKeyEvent(QObject* object, QEvent* event, const QList<QBIBKey>& matching);
