/*
 * Reads a property list of settings into one process-wide record, on first use, and answers key
 * lookups from it under a single mutex. A fixed key is answered from the record, while other keys
 * go to the standard user defaults. The built-in values of those other keys therefore show up
 * there only once registerIn() has handed them to that store. load() swaps the whole record, and
 * later lookups see the new one.
 */
#include "platform/foundation/QBDeploymentSettings.h"

#include "platform/foundation/Plist.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"

#include <QFile>

#include <mutex>

namespace {

struct Settings {
    bool loaded = false;
    Value::Dictionary values;
    QStringList fixed;
    QStringList secret;
};

std::mutex settingsMutex;

Settings& settings()
{
    static Settings shared;
    return shared;
}

QStringList texts(const Value& array)
{
    QStringList list;
    for (const Value& item : array.arrayValue()) {
        if (item.isString())
            list.append(item.stringValue());
    }
    return list;
}

// Leaves the target untouched unless the data reads as a dictionary, so the caller decides what a
// failure leaves behind.
bool parse(const QByteArray& data, Settings& into)
{
    const Result<Value> plist = readPlist(data);
    if (!plist || !plist->isDictionary())
        return false;
    const Value::Dictionary& root = plist->dictionaryValue();
    into.values = root.value(QStringLiteral("settings")).dictionaryValue();
    into.fixed = texts(root.value(QStringLiteral("fixed")));
    into.secret = texts(root.value(QStringLiteral("secret")));
    into.loaded = true;
    return true;
}

// Under the lock.
Settings& loaded()
{
    Settings& shared = settings();
    if (!shared.loaded) {
        QFile file(QStringLiteral(":/deployment/deployment.plist"));
        if (!file.open(QIODevice::ReadOnly) || !parse(file.readAll(), shared)) {
            // A resource that cannot be read counts as loaded but empty, so later calls do not try
            // it again.
            shared = Settings();
            shared.loaded = true;
        }
    }
    return shared;
}

bool isUnset(const Value& value)
{
    return value.isNull() || (value.isString() && value.stringValue().isEmpty());
}

}  // namespace

void QBDeploymentSettings::registerIn(QBUserDefaults& defaults)
{
    Value::Dictionary registered;
    {
        // The values are copied under the lock and registered after it is released, so the mutex
        // is not held while the defaults store runs.
        std::lock_guard lock(settingsMutex);
        const Settings& shared = loaded();
        for (auto it = shared.values.cbegin(); it != shared.values.cend(); ++it) {
            if (!isUnset(it.value()))
                registered.insert(it.key(), it.value());
        }
    }
    if (!registered.isEmpty())
        defaults.registerDefaults(registered);
}

Value QBDeploymentSettings::value(const QString& key)
{
    {
        std::lock_guard lock(settingsMutex);
        const Settings& shared = loaded();
        if (shared.fixed.contains(key))
            return shared.values.value(key);
    }
    return QBUserDefaults::standard()->objectForKey(key);
}

bool QBDeploymentSettings::isFixed(const QString& key)
{
    std::lock_guard lock(settingsMutex);
    return loaded().fixed.contains(key);
}

bool QBDeploymentSettings::isSecret(const QString& key)
{
    std::lock_guard lock(settingsMutex);
    return loaded().secret.contains(key);
}

QStringList QBDeploymentSettings::keys()
{
    std::lock_guard lock(settingsMutex);
    return loaded().values.keys();
}

QString QBDeploymentSettings::loggable(const QString& key, const Value& value)
{
    // isSecret() takes the mutex itself, and std::mutex is not recursive, so this must not be
    // called with the lock held.
    if (isSecret(key))
        return isUnset(value) ? QString() : QStringLiteral("<hidden>");
    return value.stringValue();
}

bool QBDeploymentSettings::load(const QByteArray& plist)
{
    std::lock_guard lock(settingsMutex);
    settings() = Settings();
    if (plist.isEmpty()) {
        loaded();
        return true;
    }
    if (parse(plist, settings()))
        return true;
    // Marking the emptied record as loaded keeps the next lookup from falling back to the resource
    // after a failed load.
    settings().loaded = true;
    return false;
}
