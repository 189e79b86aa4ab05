#include "ui/window/QBDashboardReader.h"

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

    for (qsizetype start = 0; start < ids.size(); start += batchSize) {
        if (cancelled && cancelled())
            break;
        const QList<ObjectID> batch = ids.mid(start, batchSize);
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
        request.predicate = Predicate::withFormat(QStringLiteral("SELF IN %@"), {PropertyValue(batch)});
        request.includesPendingChanges = false;
        request.relationshipKeyPathsForPrefetching = {QStringLiteral("tags")};
        auto fetched = context->executeFetchRequest(request);
        if (!fetched.ok()) {
            logger().warn(QStringLiteral("The dashboard could not read its documents: %1").arg(fetched.error().message));
            continue;
        }
        for (ManagedObject* object : fetched.value()) {
            const auto* document = dynamic_cast<const DocumentEntity*>(object);
            const auto at = position.constFind(object->objectID());
            if (!document || at == position.cend())
                continue;
            found[*at] = QBDashboardDocument::from(document, defaultCurrency);
        }
        // The copies are made: the objects may go.
        for (ManagedObject* object : fetched.value())
            context->refreshObject(object, false);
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

    if (auto tags = context->qzFetch(TagEntity::entityName())) {
        for (ManagedObject* object : *tags)
            if (const auto* tag = dynamic_cast<const TagEntity*>(object))
                data.tags.append({tag->objectID(), tag->title()});
    }

    data.documents.reserve(ids.size());
    for (std::optional<QBDashboardDocument>& document : found)
        if (document)
            data.documents.append(std::move(*document));
    return data;
}
