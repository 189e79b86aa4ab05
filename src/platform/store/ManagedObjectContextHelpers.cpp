// The application's helpers on contexts: fetch and count by entity name, save with logging,
// object URIs, the store's identity and the envelope of exchanged JSON.

#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <QCoreApplication>

// Wraps the context's Result-returning calls so that callers get plain values: an error goes to
// qb_handleError, which logs its message and domain, and the caller sees only nullopt, 0 or false,
// or nothing at all for a deletion. The fetch and count helpers build a FetchRequest from the
// entity name and run it on this context. qzObjectsWithIDs is quieter and leaves out what it
// cannot resolve without logging it. The envelope takes its id from the first store's URL, so it
// depends on a store being there.
std::optional<QList<ManagedObject*>> ManagedObjectContext::qzFetch(const QString& entityName, PredicatePtr predicate)
{
    FetchRequest request = FetchRequest::fetchRequestWithEntityName(entityName);
    request.predicate = std::move(predicate);
    auto result = executeFetchRequest(request);
    if (!result) {
        qb_handleError(&result.error());
        return std::nullopt;
    }
    return result.value();
}

std::optional<QList<ManagedObject*>> ManagedObjectContext::qzFetchSetupBlock(
    const QString& entityName, const std::function<void(FetchRequest&)>& setup)
{
    FetchRequest request = FetchRequest::fetchRequestWithEntityName(entityName);
    if (setup)
        setup(request);
    auto result = executeFetchRequest(request);
    if (!result) {
        qb_handleError(&result.error());
        return std::nullopt;
    }
    return result.value();
}

qsizetype ManagedObjectContext::qzCount(const QString& entityName, PredicatePtr predicate)
{
    FetchRequest request = FetchRequest::fetchRequestWithEntityName(entityName);
    request.predicate = std::move(predicate);
    // Counts objects of exactly this entity; qzFetch leaves the field as the request comes, so the
    // two need not agree for an entity with subentities.
    request.includesSubentities = false;
    auto result = countForFetchRequest(request);
    if (!result) {
        qb_handleError(&result.error());
        // To the caller a failed count looks like an empty one; only the log tells them apart.
        return 0;
    }
    return result.value();
}

bool ManagedObjectContext::qzSaveAndHandleError(ChangeOrigin origin)
{
    VelLogger::shared().verbose(QStringLiteral("saveAndHandleError"));
    processPendingChanges();
    if (!hasChanges())
        return true;
    auto saved = save(origin);
    if (!saved) {
        qb_handleError(&saved.error());
        return false;
    }
    return true;
}

void ManagedObjectContext::qb_handleError(const Error* error)
{
    if (!error)
        return;
    logWarn(QStringLiteral("CoreData detailed error: %1"), error->message);
    logWarn(QStringLiteral("CoreData error domain: %1"), error->domain);
}

std::shared_ptr<QBPrivateManagedObjectContext> ManagedObjectContext::qzPrivateMOC()
{
    return QBPrivateManagedObjectContext::make(shared_from_this());
}

QList<ManagedObject*> ManagedObjectContext::qzObjectsWithIDs(const QList<PropertyValue>& urisOrIDs)
{
    // Positions do not match the input: an item of another kind, a string that does not parse or
    // an ID without an existing object is skipped. The order is kept and duplicates stay.
    QList<ManagedObject*> out;
    auto coordinator = persistentStoreCoordinator();
    for (const PropertyValue& item : urisOrIDs) {
        ObjectID id;
        if (item.isObjectID()) {
            id = item.objectID();
        } else if (item.value().isString() && coordinator) {
            if (auto parsed = coordinator->managedObjectIDForURIRepresentation(item.value().stringValue()))
                id = *parsed;
        }
        if (id.isNull())
            continue;
        auto object = existingObjectWithID(id);
        if (object)
            out.append(object.value());
    }
    return out;
}

void ManagedObjectContext::qzDeleteObjects(const QList<ManagedObject*>& objects)
{
    for (ManagedObject* o : objects)
        qzDeleteObject(o);
}

void ManagedObjectContext::qzDeleteObject(ManagedObject* object)
{
    // An error is logged and not passed on, so qzDeleteObjects goes on with the next object.
    if (auto r = deleteObject(object); !r)
        qb_handleError(&r.error());
}

PersistentStore* ManagedObjectContext::firstPersistentStore() const { return d->store(); }

QString ManagedObjectContext::databaseURLString() const
{
    PersistentStore* store = firstPersistentStore();
    return store ? store->urlString() : QString();
}

Value::Dictionary ManagedObjectContext::apiEnvelope() const
{
    Value::Dictionary envelope;
    // Empty values are left out instead of being written as empty strings, so without a store the
    // envelope has no id key.
    auto put = [&envelope](const QString& key, const QString& value) {
        if (!value.isEmpty())
            envelope.insert(key, Value(value));
    };
    put(QStringLiteral("creator"), QCoreApplication::applicationName());
    put(QStringLiteral("creatorVersion"), QCoreApplication::applicationVersion());
    put(QStringLiteral("apiVersion"), QStringLiteral("1.0"));
    put(QStringLiteral("type"), QStringLiteral("billvane"));
    put(QStringLiteral("id"), databaseURLString());
    return envelope;
}
