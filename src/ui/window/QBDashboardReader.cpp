#include "ui/window/QBDashboardReader.h"

#include "model/BaseEntity.h"
#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStore.h"

#include <QHash>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("Dashboard"));
    return log;
}

}  // namespace

QBDashboardData QBDashboardReader::read(const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                                        const QList<ObjectID>& ids, const QString& defaultCurrency, bool taxValues,
                                        const std::function<bool()>& cancelled)
{
    QBDashboardData data;
    if (!coordinator)
        return data;
    auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setName(QStringLiteral("dashboard"));
    context->setNotificationCenter(nullptr);
    context->setPersistentStoreCoordinator(coordinator);

    QHash<ObjectID, qsizetype> position;
    position.reserve(ids.size());
    QList<std::optional<QBDashboardDocument>> found(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        position.insert(ids.at(i), i);

    // Categories and contacts are few: each title is read once.
    QHash<ObjectID, QString> titles;
    const QBDashboardDocument::TitleLookup titleOf = [&](const ObjectID& id) {
        const auto known = titles.constFind(id);
        if (known != titles.cend())
            return *known;
        const Result<ManagedObject*> object = context->existingObjectWithID(id);
        const auto* entity = object.ok() ? dynamic_cast<const BaseEntity*>(object.value()) : nullptr;
        const QString title = entity ? entity->title() : QString();
        titles.insert(id, title);
        return title;
    };
    const auto copy = [&](const QList<ManagedObject*>& objects) {
        for (ManagedObject* object : objects) {
            const auto* document = dynamic_cast<const DocumentEntity*>(object);
            const auto at = position.constFind(object->objectID());
            if (!document || at == position.cend())
                continue;
            found[*at] = QBDashboardDocument::from(document, defaultCurrency, false, titleOf);
        }
    };
    const auto fetch = [&](const PredicatePtr& predicate) -> std::optional<QList<ManagedObject*>> {
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
        request.predicate = predicate;
        request.includesPendingChanges = false;
        auto fetched = context->executeFetchRequest(request);
        if (!fetched.ok()) {
            logger().warn(QStringLiteral("The dashboard could not read its documents: %1").arg(fetched.error().message));
            return std::nullopt;
        }
        return fetched.value();
    };

    // Each batch's ID list costs the store a pass over the documents' table: a selection of many
    // batches, or of a good part of the library, is read in one pass and matched by ID instead.
    const qsizetype batches = (ids.size() + batchSize - 1) / batchSize;
    const bool onePass = batches > onePassBatches ||
                         (batches > 1 && ids.size() * 10 >= context->qzCount(DocumentEntity::entityName()));
    if (onePass) {
        if (!(cancelled && cancelled()))
            if (auto all = fetch({}))
                copy(*all);
    } else {
        for (qsizetype start = 0; start < ids.size(); start += batchSize) {
            if (cancelled && cancelled())
                break;
            const QList<ObjectID> batch = ids.mid(start, batchSize);
            if (auto some = fetch(Predicate::withFormat(QStringLiteral("SELF IN %@"), {PropertyValue(batch)})))
                copy(*some);
        }
    }

    if (taxValues && !(cancelled && cancelled())) {
        if (auto values = context->qzFetch(TaxValueEntity::entityName())) {
            for (ManagedObject* object : *values) {
                const auto* value = dynamic_cast<const TaxValueEntity*>(object);
                if (!value)
                    continue;
                const ObjectID owner = value->primitiveValueForKey(QStringLiteral("document")).objectID();
                const auto at = position.constFind(owner);
                if (at == position.cend() || !found.at(*at))
                    continue;
                found[*at]->taxValues.append({value->percent(), value->amount()});
            }
        }
    }

    // The tags with their documents, read from the tags' side: the memberships of every tag come
    // with the tags in one read of the join table (by the tags' keys), and are handed to the
    // documents they are on.
    FetchRequest tagRequest = FetchRequest::fetchRequestWithEntityName(TagEntity::entityName());
    tagRequest.includesPendingChanges = false;
    tagRequest.relationshipKeyPathsForPrefetching = {QStringLiteral("document")};
    if (auto tags = context->executeFetchRequest(tagRequest); tags.ok()) {
        for (ManagedObject* object : tags.value()) {
            const auto* tag = dynamic_cast<const TagEntity*>(object);
            if (!tag)
                continue;
            data.tags.append({tag->objectID(), tag->title()});
            for (const ObjectID& owner : tag->primitiveValueForKey(QStringLiteral("document")).objectIDs()) {
                const auto at = position.constFind(owner);
                if (at != position.cend() && found.at(*at))
                    found[*at]->tags.append(tag->objectID());
            }
        }
    } else {
        logger().warn(QStringLiteral("The dashboard could not read the tags: %1").arg(tags.error().message));
    }

    data.documents.reserve(ids.size());
    for (std::optional<QBDashboardDocument>& document : found)
        if (document)
            data.documents.append(std::move(*document));
    return data;
}
