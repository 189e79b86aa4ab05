#pragma once

#include "platform/foundation/Value.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

// The application's user defaults as the library reads and writes them ("DateFormatMDY",
// "QBPrefLastOpenDocumentURL", "SyncIgnoreTimeInterval", "SyncIgnoreWindowActive", the view
// options). The application installs its persistent store when it starts; until then a store in
// memory serves, so a library opens headless.
class QBUserDefaults {
public:
    QBUserDefaults() = default;
    virtual ~QBUserDefaults();

    QBUserDefaults(const QBUserDefaults&) = delete;
    QBUserDefaults& operator=(const QBUserDefaults&) = delete;

    // The value of the key; null when it has none.
    virtual Value objectForKey(const QString& key) const;
    // A null value removes the key.
    virtual void setObject(const Value& value, const QString& key);
    // Writes the defaults to disk; the store in memory has nothing to write.
    virtual bool synchronize() { return true; }

    // Missing means NO.
    bool boolForKey(const QString& key) const { return objectForKey(key).boolValue(false); }
    void setBool(bool value, const QString& key) { setObject(Value(value), key); }

    // The store in use (the one in memory until the application installs another).
    static std::shared_ptr<QBUserDefaults> standard();
    // nullptr puts the store in memory back.
    static void setStandard(std::shared_ptr<QBUserDefaults> defaults);

private:
    mutable std::mutex m_mutex;
    QHash<QString, Value> m_values;
};
