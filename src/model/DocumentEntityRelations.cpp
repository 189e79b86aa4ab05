/*
 * Finds or makes senders, categories and tags by title, links them to a document and copies some
 * links to related documents. The title setters get an object from managedObjectWithEntityName and
 * pass it to the smart setters, which change the document first and then fetch the others to
 * update. useTags uses the same lookup once per title. guessSender works the other way: it changes
 * nothing and derives a sender from documents already stored. Apart from the save in a parent
 * context, nothing here saves, so the changes stay pending in the document's context.
 */
#include "model/DocumentEntityRelations.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/QBModelAssert.h"
#include "model/QBParserServices.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/foundation/VelQueue.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace {

// Opens the predicate of each document fetch below; isArchived is the counterpart for objects
// already at hand.
const QString notArchived = QStringLiteral("(archived <> TRUE)");

// The [cd] comparison ignores case and diacritics. The fetch asks for no order, so among several
// matches the first one returned is taken. A failed fetch gives nullptr, just like an empty one.
ManagedObject* firstWithTitle(ManagedObjectContext* context, const QString& entityName, const QString& title)
{
    const std::optional<QList<ManagedObject*>> found = context->qzFetch(
        entityName, Predicate::withFormat(QStringLiteral("%K ==[cd] %@"), {PropertyValue(QStringLiteral("title")), PropertyValue(title)}));
    return found && !found->isEmpty() ? found->first() : nullptr;
}

ManagedObject* insertWithTitle(ManagedObjectContext* context, const QString& entityName, const QString& title,
                               const QString& uid)
{
    ManagedObject* object = context->insertNewObject(entityName);
    BaseEntity* entity = dynamic_cast<BaseEntity*>(object);
    // An object that is no BaseEntity is returned as inserted, without title or uid.
    if (!entity)
        return object;
    if (!uid.isEmpty())
        entity->setUid(uid);
    entity->setTitle(title);
    return object;
}

// An unset flag counts as not archived.
bool isArchived(const BaseEntity* entity)
{
    return entity->archived().value_or(false);
}

}  // namespace

ManagedObject* DocumentEntityRelations::managedObjectWithEntityName(ManagedObjectContext* context,
                                                                    const QString& entityName, const QString& title,
                                                                    const QString& uid)
{
    if (!context)
        return nullptr;
    // The cleaned title serves both the search and a new object: "ACME  gmbh " is looked up, and
    // if need be stored, as "ACME gmbh".
    const QString cleaned = collapse(strip(title));
    if (cleaned.isEmpty())
        return nullptr;
    if (ManagedObject* found = firstWithTitle(context, entityName, cleaned))
        return found;

    const std::shared_ptr<ManagedObjectContext> parent = context->parentContext();
    // Without a parent the new object is only inserted here; saving it is left to the caller.
    if (!parent)
        return insertWithTitle(context, entityName, cleaned, uid);

    // A child context: the object is looked up again and made on the parent's queue, which runs
    // one block at a time, so two children never make the same title twice. No lock is held
    // while waiting for that queue: the main thread may be finding or making an object of its own
    // at the same time, and it must not wait for a child that waits for the main queue.
    qbModelAssert(!VelQueue::isMain(), QStringLiteral("Code running unexpectedly on main thread."), "![VelQueue isMain]");
    // Only the id passes from the parent's queue to this one, because a managed object belongs to
    // its own context. The block may capture locals by reference since performAndWait returns
    // after it has run.
    ObjectID id;
    parent->performAndWait([&] {
        // Another child may have made the title since the first lookup, so the parent is asked
        // again inside its queue.
        if (ManagedObject* existing = firstWithTitle(parent.get(), entityName, cleaned)) {
            id = existing->objectID();
            return;
        }
        ManagedObject* made = insertWithTitle(parent.get(), entityName, cleaned, uid);
        if (!made)
            return;
        parent->qzSaveAndHandleError();
        id = made->objectID();
    });
    // A null id means that the parent made nothing. That case and a failed lookup by id both leave
    // nullptr, which the assertion reports.
    ManagedObject* managedObject = nullptr;
    if (!id.isNull())
        if (Result<ManagedObject*> existing = context->existingObjectWithID(id))
            managedObject = existing.value();
    VEL_ASSERT(managedObject);
    return managedObject;
}

void DocumentEntityRelations::setSenderWithTitle(DocumentEntity* document, const QString& title)
{
    if (!document)
        return;
    auto* sender = dynamic_cast<SenderEntity*>(
        managedObjectWithEntityName(document->managedObjectContext(), SenderEntity::entityName(), title));
    // A title that cleans to nothing arrives here as nullptr and so clears the document's sender.
    setSmartSender(document, sender, true, true);
}

void DocumentEntityRelations::setCategoryWithTitle(DocumentEntity* document, const QString& title)
{
    if (!document)
        return;
    auto* category = dynamic_cast<CategoryEntity*>(
        managedObjectWithEntityName(document->managedObjectContext(), CategoryEntity::entityName(), title));
    setSmartCategory(document, category, true);
}

void DocumentEntityRelations::setSmartSender(DocumentEntity* document, SenderEntity* sender, bool updateOtherCandidates,
                                             bool updateCategory)
{
    if (!document)
        return;
    // Collects the distinct categories of the sender's live documents; those without a category
    // are ignored. Categories A, A and none give A, while A and B give no choice and leave the
    // document without one. A category already set is never replaced.
    if (updateCategory && !document->category() && sender) {
        QList<CategoryEntity*> categories;
        for (DocumentEntity* other : sender->documents()) {
            if (isArchived(other))
                continue;
            CategoryEntity* category = other->category();
            if (category && !categories.contains(category))
                categories.append(category);
        }
        if (categories.size() == 1)
            document->setCategory(categories.first());
    }
    document->setSender(sender);
    if (!sender || !updateOtherCandidates)
        return;
    // The fingerprint is what ties the candidates to this document, so without one the sender
    // stays on this document alone.
    const QString fingerprint = QBParserServices::fingerprint(document);
    if (fingerprint.isEmpty())
        return;
    const std::optional<QList<ManagedObject*>> candidates = document->managedObjectContext()->qzFetch(
        DocumentEntity::entityName(),
        Predicate::withFormat(notArchived + QStringLiteral(" AND sender == nil AND category == nil AND metaData == %@"),
                              {PropertyValue(fingerprint)}));
    if (!candidates)
        return;
    // Uses the plain setter, so the spreading does not start again from each candidate. Candidates
    // get the sender only, not the category chosen above.
    for (DocumentEntity* candidate : entityCast<DocumentEntity>(*candidates))
        candidate->setSender(sender);
}

void DocumentEntityRelations::setSmartCategory(DocumentEntity* document, CategoryEntity* category,
                                               bool updateOtherCandidates)
{
    if (!document)
        return;
    document->setCategory(category);
    // The candidates are matched by sender and not by fingerprint, so a sender has to be set
    // before this call for the category to spread.
    SenderEntity* sender = document->sender();
    if (!updateOtherCandidates || !category || !sender)
        return;
    const std::optional<QList<ManagedObject*>> candidates = document->managedObjectContext()->qzFetch(
        DocumentEntity::entityName(),
        Predicate::withFormat(notArchived + QStringLiteral(" AND sender == %@ AND category == nil"), {PropertyValue(sender)}));
    if (!candidates)
        return;
    for (DocumentEntity* candidate : entityCast<DocumentEntity>(*candidates))
        candidate->setCategory(category);
}

// Counts matching documents per sender in one grouped fetch, and falls back to a single matching
// document when that fetch fails or has no rows.
SenderEntity* DocumentEntityRelations::guessSender(DocumentEntity* document)
{
    if (!document || !document->managedObjectContext())
        return nullptr;
    ManagedObjectContext* context = document->managedObjectContext();
    const QString fingerprint = QBParserServices::fingerprint(document);
    const QString uid = document->uid();
    if (fingerprint.isEmpty() || uid.isEmpty())
        return nullptr;
    // The uid test keeps the document from voting for its own sender.
    const PredicatePtr predicate =
        Predicate::withFormat(notArchived + QStringLiteral(" AND uid != %@ AND metaData == %@ AND sender != nil"),
                              {PropertyValue(uid), PropertyValue(fingerprint)});

    // Yields one row per sender with the number of its matching documents, without loading the
    // documents themselves.
    FetchRequest grouped = DocumentEntity::fetchRequest();
    grouped.predicate = predicate;
    grouped.includesSubentities = false;
    grouped.propertiesToGroupBy = {QStringLiteral("sender")};
    grouped.propertiesToFetch = {QStringLiteral("sender")};
    grouped.expressionsToFetch = {ExpressionDescription{QStringLiteral("count"), QStringLiteral("count:"), QStringLiteral("uid")}};
    Result<QList<PropertyDictionary>> rows = context->executeDictionaryFetch(grouped);
    if (rows && !rows->isEmpty()) {
        ObjectID best;
        qint64 bestCount = 0;
        for (const PropertyDictionary& row : *rows) {
            const qint64 count = row.value(QStringLiteral("count")).value().integerValue(0);
            // The strict comparison keeps the earlier row on a tie: counts 3, 5, 5 pick the second
            // row. A missing count reads as 0 and can't win.
            if (count > bestCount) {
                bestCount = count;
                best = row.value(QStringLiteral("sender")).objectID();
            }
        }
        if (best.isNull())
            return nullptr;
        Result<ManagedObject*> sender = context->existingObjectWithID(best);
        return sender ? dynamic_cast<SenderEntity*>(sender.value()) : nullptr;
    }

    // No counting here: the sender of whichever matching document comes first is taken.
    FetchRequest first = DocumentEntity::fetchRequest();
    first.predicate = predicate;
    first.fetchLimit = 1;
    Result<QList<ManagedObject*>> documents = context->executeFetchRequest(first);
    if (!documents || documents->isEmpty())
        return nullptr;
    DocumentEntity* found = dynamic_cast<DocumentEntity*>(documents->first());
    return found ? found->sender() : nullptr;
}

void DocumentEntityRelations::useTags(DocumentEntity* document, const QStringList& titles)
{
    if (!document)
        return;
    QList<TagEntity*> tags;
    for (const QString& title : titles) {
        auto* tag = dynamic_cast<TagEntity*>(
            managedObjectWithEntityName(document->managedObjectContext(), TagEntity::entityName(), title));
        // Skips titles that gave no tag, and a tag already in the list, as when "Rent" and "rent"
        // lead to the same object.
        if (tag && !tags.contains(tag))
            tags.append(tag);
    }
    // Replaces the whole relation, so an empty title list removes all tags.
    document->setTags(tags);
}

void DocumentEntityRelations::removeAllTags(DocumentEntity* document)
{
    if (document)
        document->setTags({});
}

QString DocumentEntityRelations::qzTagsAsCommaSeparatedString(const DocumentEntity* document)
{
    if (!document)
        return QString("");
    QStringList titles;
    for (const TagEntity* tag : document->tags())
        if (!tag->title().isEmpty())
            titles.append(tag->title());
    // The collator orders by the locale's rules, so "b" and "A" give "A, b". Titles that differ
    // only in case compare as equal and have no fixed order between them.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(titles.begin(), titles.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return titles.join(QStringLiteral(", "));
}
