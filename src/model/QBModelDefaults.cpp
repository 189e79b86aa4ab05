#include "model/QBModelDefaults.h"

#include <mutex>

namespace {

std::mutex lookupMutex;
QBModelDefaults::BoolLookup& lookup()
{
    static QBModelDefaults::BoolLookup instance;
    return instance;
}

}  // namespace

void QBModelDefaults::setBoolLookup(BoolLookup newLookup)
{
    std::lock_guard lock(lookupMutex);
    lookup() = std::move(newLookup);
}

bool QBModelDefaults::boolForKey(const QString& key)
{
    BoolLookup current;
    {
        std::lock_guard lock(lookupMutex);
        current = lookup();
    }
    return current ? current(key) : false;
}
