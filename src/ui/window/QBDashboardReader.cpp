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

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("Dashboard"));
    return log;
}

// Where each handed ID goes in the answer (an ID handed twice: its last place). IDs of one store
// and one entity tree, as a selection's are, are found by primary key in a table when their keys
// are dense enough; others in a hash. Either way a row's ID finds the place of the equal ID.
class Places {
public:
    explicit Places(const QList<ObjectID>& ids) : m_ids(ids)
    {
        bool oneTree = !ids.isEmpty() && !ids.first().isNull();
        std::int64_t maxKey = 0;
        for (const ObjectID& id : ids) {
            if (!oneTree)
                break;
            oneTree = !id.isNull() && id.primaryKey() >= 0 && id.storeTag() == ids.first().storeTag() &&
                      id.entity()->rootEntity() == ids.first().entity()->rootEntity();
            maxKey = std::max(maxKey, id.primaryKey());
        }
        if (oneTree && maxKey <= ids.size() * 4 + 4096) {
            m_byKey.assign(std::size_t(maxKey) + 1, -1);
            for (qsizetype i = 0; i < ids.size(); ++i)
                m_byKey[std::size_t(ids.at(i).primaryKey())] = i;
            return;
        }
        m_byID.reserve(ids.size());
        for (qsizetype i = 0; i < ids.size(); ++i)
            m_byID.insert(ids.at(i), i);
    }

    // The place of the ID, -1 for none.
    qsizetype find(const ObjectID& id) const
    {
        if (m_byID.isEmpty()) {
            const std::int64_t key = id.primaryKey();
            if (key < 0 || std::uint64_t(key) >= m_byKey.size())
                return -1;
            const qsizetype at = m_byKey[std::size_t(key)];
            return at >= 0 && m_ids.at(at) == id ? at : -1;
        }
        const auto at = m_byID.constFind(id);
        return at == m_byID.cend() ? -1 : *at;
    }

private:
    const QList<ObjectID>& m_ids;
    std::vector<qsizetype> m_byKey;
    QHash<ObjectID, qsizetype> m_byID;
};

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

    // The copies are made in their places of the answer; places no row filled are dropped at the end.
    const Places places(ids);
    data.documents.resize(ids.size());
    QBDashboardDocument* const placed = data.documents.data();
    std::vector<bool> filled(std::size_t(ids.size()), false);
    const auto copyOf = [&](const ObjectID& id) -> QBDashboardDocument* {
        const qsizetype at = places.find(id);
        return at >= 0 && filled[std::size_t(at)] ? placed + at : nullptr;
    };

    // The context stays without objects and changes: every read takes plain columns of the
    // saved rows.
    const auto read = [&](const QString& entity, const QStringList& keys, const PredicatePtr& predicate,
                          const PersistentStore::ColumnRowVisitor& row) {
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(entity);
        request.predicate = predicate;
        request.includesPendingChanges = false;
        request.propertiesToFetch = keys;
        if (auto done = context->executeColumnFetch(request, row); !done.ok())
            logger().warn(QStringLiteral("The dashboard could not read %1: %2").arg(entity, done.error().message));
    };
    // Categories and contacts are few: their titles are read once, all of them.
    QHash<ObjectID, QString> titles;
    const EntityDescription* documentEntity = coordinator->model().entityNamed(DocumentEntity::entityName());
    for (const QString& key : {QStringLiteral("category"), QStringLiteral("sender")}) {
        const RelationshipDescription* relation = documentEntity ? documentEntity->relationshipNamed(key) : nullptr;
        if (!relation || !relation->destinationEntity())
            continue;
        read(relation->destinationEntity()->name(), {QStringLiteral("title")}, {},
             [&](const ObjectID& id, const PropertyValue* v) { titles.insert(id, v[0].value().stringValue()); });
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
    const auto copy = [&](const ObjectID& id, const PropertyValue* v) {
        const qsizetype at = places.find(id);
        if (at < 0)
            return;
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
        QBDashboardDocument& d = placed[at];
        d = QBDashboardDocument::fromStored(id, std::move(stored), defaultCurrency);
        if (!d.category.isNull())
            d.categoryTitle = titles.value(d.category);
        if (!d.sender.isNull())
            d.senderTitle = titles.value(d.sender);
        filled[std::size_t(at)] = true;
    };

    // A selection of many batches, or of a good part of the library, is read in one pass over
    // the documents and matched by ID; a small one batch by batch.
    const qsizetype batches = (ids.size() + batchSize - 1) / batchSize;
    const bool onePass = batches > onePassBatches ||
                         (batches > 1 && ids.size() * 10 >= context->qzCount(DocumentEntity::entityName()));
    if (onePass) {
        if (!(cancelled && cancelled()))
            read(DocumentEntity::entityName(), documentKeys, {}, copy);
    } else {
        for (qsizetype start = 0; start < ids.size(); start += batchSize) {
            if (cancelled && cancelled())
                break;
            const QList<ObjectID> batch = ids.mid(start, batchSize);
            read(DocumentEntity::entityName(), documentKeys,
                 Predicate::withFormat(QStringLiteral("SELF IN %@"), {PropertyValue(batch)}), copy);
        }
    }

    if (taxValues && !(cancelled && cancelled())) {
        read(TaxValueEntity::entityName(),
             {QStringLiteral("percent"), QStringLiteral("amount"), QStringLiteral("document")}, {},
             [&](const ObjectID&, const PropertyValue* v) {
                 if (QBDashboardDocument* d = copyOf(v[2].objectID()))
                     d->taxValues.append({decimal(v[0]), decimal(v[1])});
             });
    }

    // The tags with their documents: the tags' titles, and every membership in one read of the
    // join table, handed to the documents they are on.
    read(TagEntity::entityName(), {QStringLiteral("title")}, {}, [&](const ObjectID& id, const PropertyValue* v) {
        data.tags.append({id, v[0].value().stringValue()});
    });
    if (auto memberships = context->executeMembershipFetch(TagEntity::entityName(), QStringLiteral("document"));
        memberships.ok()) {
        // Each document's tags are counted first, so that its list is made once.
        const auto& pairs = memberships.value();
        std::vector<QBDashboardDocument*> owners(pairs.size());
        std::vector<int> counts(std::size_t(ids.size()), 0);
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if ((owners[i] = copyOf(pairs[i].second)))
                ++counts[std::size_t(owners[i] - placed)];
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (counts[std::size_t(i)] > 0)
                placed[i].tags.reserve(placed[i].tags.size() + counts[std::size_t(i)]);
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (owners[i])
                owners[i]->tags.append(pairs[i].first);
    } else {
        logger().warn(QStringLiteral("The dashboard could not read the tags: %1").arg(memberships.error().message));
    }
    // Documents that are gone, and the earlier places of an ID handed twice, are left out.
    if (std::find(filled.begin(), filled.end(), false) != filled.end()) {
        qsizetype kept = 0;
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (filled[std::size_t(i)]) {
                if (kept != i)
                    placed[kept] = std::move(placed[i]);
                ++kept;
            }
        data.documents.resize(kept);
    }
    return data;
}
