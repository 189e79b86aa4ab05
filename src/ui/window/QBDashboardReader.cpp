#include "ui/window/QBDashboardReader.h"

#include "model/BaseEntity.h"
#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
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

    // The context stays without objects and changes: every read takes plain columns of the
    // saved rows.
    const auto columns = [&](const QString& entity, const QStringList& keys,
                             const PredicatePtr& predicate = {}) -> std::optional<PersistentStore::ColumnRows> {
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(entity);
        request.predicate = predicate;
        request.includesPendingChanges = false;
        request.propertiesToFetch = keys;
        auto rows = context->executeColumnFetch(request);
        if (!rows.ok()) {
            logger().warn(QStringLiteral("The dashboard could not read %1: %2").arg(entity, rows.error().message));
            return std::nullopt;
        }
        return std::move(rows.value());
    };

    // Categories and contacts are few: their titles are read once, all of them.
    QHash<ObjectID, QString> titles;
    const EntityDescription* documentEntity = coordinator->model().entityNamed(DocumentEntity::entityName());
    for (const QString& key : {QStringLiteral("category"), QStringLiteral("sender")}) {
        const RelationshipDescription* relation = documentEntity ? documentEntity->relationshipNamed(key) : nullptr;
        if (!relation || !relation->destinationEntity())
            continue;
        if (auto rows = columns(relation->destinationEntity()->name(), {QStringLiteral("title")}))
            for (qsizetype r = 0; r < rows->ids.size(); ++r)
                titles.insert(rows->ids.at(r), rows->values[std::size_t(r)].value().stringValue());
    }

    enum Column { DocumentType, Credit, Date, PaymentDate, Currency, Gross, Tax, ExchangeRate, Amount, Category, Sender };
    const QStringList documentKeys{QStringLiteral("documentType"), QStringLiteral("credit"),
                                   QStringLiteral("date"),         QStringLiteral("paymentDate"),
                                   QStringLiteral("currencyCode"), QStringLiteral("gross"),
                                   QStringLiteral("tax"),          QStringLiteral("exchangeRate"),
                                   QStringLiteral("amount"),       QStringLiteral("category"),
                                   QStringLiteral("sender")};
    const auto decimal = [](const PropertyValue& v) -> std::optional<Decimal> {
        const Value& value = v.value();
        return value.isDecimal() ? std::optional<Decimal>(value.decimalValue()) : std::nullopt;
    };
    const auto copy = [&](const PersistentStore::ColumnRows& rows) {
        const qsizetype width = rows.width;
        for (qsizetype r = 0; r < rows.ids.size(); ++r) {
            const auto at = position.constFind(rows.ids.at(r));
            if (at == position.cend())
                continue;
            const PropertyValue* v = rows.values.data() + r * width;
            QBDashboardDocument::Stored stored;
            stored.hasDocumentType = !v[DocumentType].objectID().isNull();
            if (const Value& credit = v[Credit].value(); credit.isBool())
                stored.credit = credit.boolValue();
            stored.date = v[Date].value().dateValue();
            stored.paymentDate = v[PaymentDate].value().dateValue();
            stored.currencyCode = v[Currency].value().stringValue();
            if (!stored.hasDocumentType) {
                stored.gross = decimal(v[Gross]);
                stored.tax = decimal(v[Tax]);
                if (stored.currencyCode != defaultCurrency) {
                    stored.exchangeRate = decimal(v[ExchangeRate]);
                    stored.amount = decimal(v[Amount]);
                }
            }
            stored.category = v[Category].objectID();
            stored.sender = v[Sender].objectID();
            QBDashboardDocument d = QBDashboardDocument::fromStored(rows.ids.at(r), std::move(stored), defaultCurrency);
            if (!d.category.isNull())
                d.categoryTitle = titles.value(d.category);
            if (!d.sender.isNull())
                d.senderTitle = titles.value(d.sender);
            found[*at] = std::move(d);
        }
    };

    // A selection of many batches, or of a good part of the library, is read in one pass over
    // the documents and matched by ID; a small one batch by batch.
    const qsizetype batches = (ids.size() + batchSize - 1) / batchSize;
    const bool onePass = batches > onePassBatches ||
                         (batches > 1 && ids.size() * 10 >= context->qzCount(DocumentEntity::entityName()));
    if (onePass) {
        if (!(cancelled && cancelled()))
            if (auto all = columns(DocumentEntity::entityName(), documentKeys))
                copy(*all);
    } else {
        for (qsizetype start = 0; start < ids.size(); start += batchSize) {
            if (cancelled && cancelled())
                break;
            const QList<ObjectID> batch = ids.mid(start, batchSize);
            if (auto some = columns(DocumentEntity::entityName(), documentKeys,
                                    Predicate::withFormat(QStringLiteral("SELF IN %@"), {PropertyValue(batch)})))
                copy(*some);
        }
    }

    if (taxValues && !(cancelled && cancelled())) {
        if (auto values = columns(TaxValueEntity::entityName(),
                                  {QStringLiteral("percent"), QStringLiteral("amount"), QStringLiteral("document")})) {
            for (qsizetype r = 0; r < values->ids.size(); ++r) {
                const PropertyValue* v = values->values.data() + r * values->width;
                const auto at = position.constFind(v[2].objectID());
                if (at == position.cend() || !found.at(*at))
                    continue;
                found[*at]->taxValues.append({decimal(v[0]), decimal(v[1])});
            }
        }
    }

    // The tags with their documents: the tags' titles, and every membership in one read of the
    // join table, handed to the documents they are on.
    if (auto tags = columns(TagEntity::entityName(), {QStringLiteral("title")})) {
        for (qsizetype r = 0; r < tags->ids.size(); ++r)
            data.tags.append({tags->ids.at(r), tags->values[std::size_t(r)].value().stringValue()});
        auto memberships = context->executeMembershipFetch(TagEntity::entityName(), QStringLiteral("document"));
        if (memberships.ok()) {
            for (const auto& [tag, document] : memberships.value()) {
                const auto at = position.constFind(document);
                if (at != position.cend() && found.at(*at))
                    found[*at]->tags.append(tag);
            }
        } else {
            logger().warn(QStringLiteral("The dashboard could not read the tags: %1").arg(memberships.error().message));
        }
    }

    data.documents.reserve(ids.size());
    for (std::optional<QBDashboardDocument>& document : found)
        if (document)
            data.documents.append(std::move(*document));
    return data;
}
