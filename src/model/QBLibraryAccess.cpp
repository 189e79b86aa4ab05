/*
 * Finds open libraries through one process-wide lookup function, which the application must
 * install first; every query calls it anew, so no list of libraries is kept here.
 */
#include "model/QBLibraryAccess.h"

#include "platform/store/ManagedObjectContext.h"

#include "platform/foundation/Installed.h"

namespace {

Installed<QBLibraryAccess::OpenLibraries>& lookup()
{
    static Installed<QBLibraryAccess::OpenLibraries> instance;
    return instance;
}

}  // namespace

void QBLibraryAccess::setOpenLibrariesLookup(OpenLibraries newLookup) { lookup().set(std::move(newLookup)); }

QList<std::shared_ptr<QBLibraryAccess>> QBLibraryAccess::openLibraries()
{
    const OpenLibraries current = lookup().get();
    // Calling an empty std::function would throw, so a missing lookup counts as no open libraries.
    return current ? current() : QList<std::shared_ptr<QBLibraryAccess>>();
}

std::shared_ptr<QBLibraryAccess> QBLibraryAccess::firstOpenLibrary()
{
    const QList<std::shared_ptr<QBLibraryAccess>> libraries = openLibraries();
    return libraries.isEmpty() ? nullptr : libraries.first();
}

std::shared_ptr<QBLibraryAccess> QBLibraryAccess::libraryForContext(const ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    const QList<std::shared_ptr<QBLibraryAccess>> libraries = openLibraries();
    // Climbs from the context to its ancestors, so a child context used for editing still finds
    // its library. The nearest match wins, and a root without a match ends the loop.
    for (const ManagedObjectContext* c = context; c;) {
        for (const std::shared_ptr<QBLibraryAccess>& library : libraries)
            if (library && library->moc().get() == c)
                return library;
        const std::shared_ptr<ManagedObjectContext> parent = c->parentContext();
        c = parent.get();
    }
    return nullptr;
}
