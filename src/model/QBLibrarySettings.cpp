/*
 * Loads a property-list file over a set of defaults, keeps the merged dictionary in memory and
 * writes it back as a whole. Changes only mark the store dirty; synchronize(), setValue() and the
 * destructor lead to flush(), where the writing happens. The lock is recursive because these calls
 * nest: setValue() holds it while setObject() and synchronize() take it again.
 */
#include "model/QBLibrarySettings.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/VelLogger.h"

#include <QFileInfo>
#include <QMutexLocker>

QBLibrarySettings::QBLibrarySettings() : QBLibrarySettings(QVariant(), std::nullopt) {}

QBLibrarySettings::QBLibrarySettings(const QVariant& location, const std::optional<Value::Dictionary>& defaults)
{
    m_url = qzFileURL(location);
    // Defaults go in first so that the stored values can replace them: defaults a=1, b=2 and a
    // file with b=3 give a=1, b=3.
    if (defaults)
        m_data = *defaults;
    if (!m_url.isLocalFile())
        return;
    const QString path = m_url.toLocalFile();
    if (!QFileInfo::exists(path))
        return;
    Result<Value> stored = readPlistFile(path);
    if (!stored) {
        logWarn(QStringLiteral("Settings not readable: %1"), stored.error().message);
        return;
    }
    if (!stored->isDictionary())
        return;
    const Value::Dictionary& values = stored->dictionaryValue();
    for (auto it = values.begin(); it != values.end(); ++it)
        m_data.insert(it.key(), it.value());
}

QBLibrarySettings::~QBLibrarySettings()
{
    // A write that fails here is only logged, and the pending changes go with the object.
    synchronize();
}

Value QBLibrarySettings::objectForKeyedSubscript(const QString& key) const
{
    return m_data.value(key);
}

void QBLibrarySettings::setObject(const Value& value, const QString& key)
{
    QMutexLocker locker(&m_lock);
    const auto current = m_data.constFind(key);
    const bool present = current != m_data.constEnd();
    // Null means removal, so it is a no-op only when the key is missing; other values are compared
    // with the stored one.
    if (value.isNull() ? !present : (present && current.value() == value))
        return;
    emit settingWillChange(key);
    if (value.isNull())
        m_data.remove(key);
    else
        m_data.insert(key, value);
    // Set before settingDidChange(), so a directly connected slot that calls synchronize() already
    // writes the new value.
    m_dirty = true;
    emit settingDidChange(key);
}

void QBLibrarySettings::setValue(const Value& value, const QString& key)
{
    QMutexLocker locker(&m_lock);
    setObject(value, key);
    synchronize();
}

Result<void> QBLibrarySettings::flush()
{
    if (!m_url.isLocalFile()) {
        // Nothing to write to: a store without a file keeps its values in memory only.
        m_dirty = false;
        return Result<void>::success();
    }
    Result<void> written = writePlistFile(m_url.toLocalFile(), Value(m_data));
    if (!written) {
        logError(QStringLiteral("Settings could not be written: %1"), written.error().message);
        return written;
    }
    m_dirty = false;
    return Result<void>::success();
}

bool QBLibrarySettings::synchronize()
{
    QMutexLocker locker(&m_lock);
    if (!m_dirty)
        return true;
    return flush().ok();
}

void QBLibrarySettings::setData(const Value::Dictionary& data)
{
    QMutexLocker locker(&m_lock);
    if (m_data == data)
        return;
    m_data = data;
    m_dirty = true;
}
