/*
 * Converts between object URIs and tag titles using the context of the first open library. Showing
 * resolves URIs to entities and takes their titles; reading back resolves each title to an entity
 * and returns its URI. Without an open library or an array, both directions answer null.
 */
#include "model/QBTagsTransformer.h"

#include "model/DocumentEntityRelations.h"
#include "model/QBLibraryAccess.h"
#include "model/TagEntity.h"
#include "platform/foundation/ValueConversions.h"
#include "platform/store/ManagedObjectContext.h"

QStringList QBTagsTransformer::titles(const QList<TagEntity*>& tags)
{
    QStringList list;
    // Null entries are dropped, so the result can be shorter than the input and positions need not
    // match.
    for (const TagEntity* tag : tags)
        if (tag)
            list.append(tag->title());
    return list;
}

QList<TagEntity*> QBTagsTransformer::tagNamesToSet(const QStringList& titles, ManagedObjectContext* context)
{
    QList<TagEntity*> tags;
    if (!context)
        return tags;
    for (const QString& title : titles) {
        // The cast turns a null result and an entity of another type alike into null, and both are
        // skipped below.
        auto* tag = dynamic_cast<TagEntity*>(
            DocumentEntityRelations::managedObjectWithEntityName(context, TagEntity::entityName(), title));
        // Compares entities, not texts, so two titles that lead to the same tag add it once, at
        // its first position.
        if (tag && !tags.contains(tag))
            tags.append(tag);
    }
    return tags;
}

Value QBTagsTransformer::transformedValue(const Value& value) const
{
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::firstOpenLibrary();
    // The local shared pointers keep the library and its context alive while the entities are in
    // use.
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    if (!value.isArray() || !moc)
        return Value();
    QList<PropertyValue> uris;
    for (const Value& uri : value.arrayValue())
        uris.append(PropertyValue(uri));
    Value::Array list;
    for (const QString& title : titles(entityCast<TagEntity>(moc->qzObjectsWithIDs(uris))))
        list.append(Value(title));
    return Value(list);
}

Result<Value> QBTagsTransformer::reverseTransformedValue(const Value& value) const
{
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::firstOpenLibrary();
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    // An empty list of titles also reads back as null, not as an empty array.
    if (!value.isArray() || value.size() == 0 || !moc)
        return Value();
    QStringList typed;
    for (const Value& title : value.arrayValue())
        typed.append(toString(title));
    Value::Array uris;
    for (const TagEntity* tag : tagNamesToSet(typed, moc.get()))
        uris.append(Value(tag->objectURI()));
    return Value(uris);
}
