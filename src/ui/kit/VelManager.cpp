#include "ui/kit/VelManager.h"

#include "platform/foundation/Identifiers.h"
#include "platform/foundation/QBUserDefaults.h"

#include <mutex>

QString VelManager::userID()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto defaults = QBUserDefaults::standard();
    const QString key = QStringLiteral("VelUserID");
    QString id = defaults->stringForKey(key);
    if (id.isEmpty()) {
        id = uuidShort();
        defaults->setObject(Value(id), key);
    }
    return id;
}
