/*
 * Resolves the anonymous user id once per manager and caches it under a mutex: first from memory,
 * then from the two default keys in order, and last from a freshly made id that is saved.
 */
#include "platform/foundation/VelManager.h"

#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/Vel.h"

namespace {

const QString updaterAppIDKey = QStringLiteral("UpdaterAppID");
const QString appUserIDKey = QStringLiteral("AppUserID");

}  // namespace

VelManager::VelManager(DefaultsSource defaults) : m_defaults(std::move(defaults))
{
    if (!m_defaults)
        m_defaults = [] { return QBUserDefaults::standard(); };
}

VelManager& VelManager::sharedManager()
{
    static VelManager manager;
    return manager;
}

QString VelManager::userID()
{
    std::lock_guard lock(m_mutex);
    if (!m_userID.isEmpty())
        return m_userID;
    const std::shared_ptr<QBUserDefaults> defaults = m_defaults();
    // Without a store the new id is cached but not saved, so it lasts only as long as this
    // manager.
    if (!defaults)
        return m_userID = Vel::uidShort();
    for (const QString& key : {updaterAppIDKey, appUserIDKey}) {
        const QString stored = defaults->stringForKey(key);
        if (!stored.isEmpty())
            return m_userID = stored;
    }
    m_userID = Vel::uidShort();
    defaults->setObject(Value(m_userID), appUserIDKey);
    defaults->synchronize();
    return m_userID;
}
