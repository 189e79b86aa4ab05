/*
 * Keeps one process-wide table from class names to factories and builds view controllers from it.
 * Registration stores a name exactly as given; only lookups also try it without its module prefix.
 */
#include "ui/kit/QBClassRegistry.h"

#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBViewController.h"

#include <QHash>

namespace {

QHash<QString, QBClassRegistry::Factory>& factories()
{
    // Made on first use, so a registration during static initialisation already finds the table.
    static QHash<QString, QBClassRegistry::Factory> table;
    return table;
}

// Removes at most one prefix; other names come back unchanged.
QString plainName(const QString& className)
{
    for (const QLatin1String prefix : {QLatin1String("Billvane."), QLatin1String("Vanteo.")}) {
        if (className.startsWith(prefix))
            return className.mid(prefix.size());
    }
    return className;
}

}  // namespace

void QBClassRegistry::registerClass(const QString& className, Factory factory)
{
    velAssertMain();
    factories().insert(className, std::move(factory));
}

void QBClassRegistry::unregisterClass(const QString& className)
{
    factories().remove(className);
}

bool QBClassRegistry::isRegistered(const QString& className)
{
    return factories().contains(className) || factories().contains(plainName(className));
}

QStringList QBClassRegistry::registeredClasses()
{
    QStringList names = factories().keys();
    names.sort();
    return names;
}

QBViewController* QBClassRegistry::create(const QString& className)
{
    velAssertMain();
    // The exact name goes first, so a class registered with its prefix wins over the plain one.
    auto it = factories().constFind(className);
    if (it == factories().constEnd())
        it = factories().constFind(plainName(className));
    if (it == factories().constEnd() || !*it)
        return nullptr;
    QBViewController* controller = (*it)();
    if (controller)
        controller->ensureConfigured();
    return controller;
}
