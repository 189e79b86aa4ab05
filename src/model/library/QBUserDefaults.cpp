/*
 * Keeps settings as key and value pairs under m_mutex, while a separate file-wide mutex guards
 * which instance is the standard one. standard() hands out a shared pointer, so a caller's
 * instance outlives its replacement by setStandard().
 */
#include "model/library/QBUserDefaults.h"

namespace {

std::mutex standardMutex;

std::shared_ptr<QBUserDefaults>& installed()
{
    static std::shared_ptr<QBUserDefaults> defaults = std::make_shared<QBUserDefaults>();
    return defaults;
}

}  // namespace

QBUserDefaults::~QBUserDefaults() = default;

Value QBUserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

void QBUserDefaults::setObject(const Value& value, const QString& key)
{
    std::lock_guard lock(m_mutex);
    // Null is not stored: setting it and never having set the key read the same.
    if (value.isNull())
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

std::shared_ptr<QBUserDefaults> QBUserDefaults::standard()
{
    std::lock_guard lock(standardMutex);
    return installed();
}

void QBUserDefaults::setStandard(std::shared_ptr<QBUserDefaults> defaults)
{
    std::lock_guard lock(standardMutex);
    installed() = defaults ? std::move(defaults) : std::make_shared<QBUserDefaults>();
}
