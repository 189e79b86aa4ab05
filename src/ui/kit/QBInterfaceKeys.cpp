/*
 * Matches a property name against a list of keys and runs the action of the matching entry. The
 * event variant takes the name from the change event but the value from the object, because the
 * event carries only the name.
 */
#include "ui/kit/QBInterfaceKeys.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QObject>

bool handleIBKey(const QString& key, const QVariant& value, const QList<QBIBKey>& matching)
{
    for (const QBIBKey& entry : matching) {
        for (const QString& name : entry.names) {
            if (name.compare(key, Qt::CaseInsensitive) == 0) {
                // An entry without an action still counts as a match.
                if (entry.action)
                    entry.action(value);
                return true;
            }
        }
    }
    return false;
}

bool handleIBKeyEvent(QObject* object, QEvent* event, const QList<QBIBKey>& matching)
{
    if (!object || !event || event->type() != QEvent::DynamicPropertyChange)
        return false;
    const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
    const QVariant value = object->property(name.constData());
    if (!value.isValid())
        return false;
    return handleIBKey(QString::fromUtf8(name), value, matching);
}
