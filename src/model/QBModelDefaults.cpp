/*
 * Forwards flag queries to one process-wide function that can be replaced at run time.
 */
#include "model/QBModelDefaults.h"

#include "platform/foundation/Installed.h"

namespace {

Installed<QBModelDefaults::BoolLookup>& lookup()
{
    static Installed<QBModelDefaults::BoolLookup> instance;
    return instance;
}

}  // namespace

void QBModelDefaults::setBoolLookup(BoolLookup newLookup) { lookup().set(std::move(newLookup)); }

bool QBModelDefaults::boolForKey(const QString& key)
{
    // Works on its own copy; an empty function means false.
    const BoolLookup current = lookup().get();
    return current ? current(key) : false;
}
