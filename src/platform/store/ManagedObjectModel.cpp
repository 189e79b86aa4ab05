/*
 * Builds the entity graph in two phases. addEntity() collects entities and links each to its
 * superentity; finalize() then derives what needs the whole graph: inherited properties, entity
 * trees, resolved relations and row layouts. The order of its passes matters, as relations are
 * resolved once every entity has its properties, and layouts come last. m_finalized is set only
 * after the last pass, so a failed call leaves the model unfinalised.
 */
#include "platform/store/ManagedObjectModel.h"

#include "platform/store/Snapshot_p.h"

#include <functional>

ManagedObjectModel::ManagedObjectModel() = default;
ManagedObjectModel::~ManagedObjectModel() = default;

EntityDescription& ManagedObjectModel::addEntity(const QString& name, EntityDescription* superentity)
{
    Q_ASSERT(!m_finalized);
    // Entities live on the heap, so the returned reference and the raw pointers in the lists stay
    // valid when m_entities grows.
    auto entity = std::make_unique<EntityDescription>(this, name, superentity);
    EntityDescription& ref = *entity;
    // The index is the position in m_entities and must be read before the push: the first entity
    // gets 0.
    ref.m_index = static_cast<int>(m_entities.size());
    m_entities.push_back(std::move(entity));
    m_list.append(&ref);
    m_byName.insert(name, &ref);
    if (superentity)
        superentity->m_subentities.append(&ref);
    return ref;
}

Result<void> ManagedObjectModel::finalize()
{
    auto fail = [](const QString& message) { return Result<void>(Error::withMessage(message)); };
    if (m_finalized)
        return fail(QStringLiteral("The model is finalised already."));

    // Entities in an order where every superentity comes before its sub-entities.
    std::vector<EntityDescription*> ordered;
    std::function<void(EntityDescription*)> visit = [&](EntityDescription* e) {
        ordered.push_back(e);
        for (const EntityDescription* sub : e->m_subentities)
            visit(const_cast<EntityDescription*>(sub));
    };
    for (auto& e : m_entities)
        if (!e->m_super)
            visit(e.get());

    for (EntityDescription* e : ordered) {
        // The superentity came earlier in this loop, so its root and full property table can be
        // copied as they are. Inherited properties keep their index: after three of them, the
        // first own property gets 3.
        e->m_root = e->m_super ? e->m_super->m_root : e;
        e->m_properties = e->m_super ? e->m_super->m_properties : std::vector<const PropertyDescription*>();
        e->m_byName = e->m_super ? e->m_super->m_byName : QHash<QString, const PropertyDescription*>();
        for (auto& own : e->m_own) {
            if (e->m_byName.contains(own->name()))
                return fail(QStringLiteral("Property %1 is declared twice in entity %2.").arg(own->name(), e->m_name));
            own->m_index = static_cast<int>(e->m_properties.size());
            e->m_properties.push_back(own.get());
            e->m_byName.insert(own->name(), own.get());
        }
    }

    // Entity trees (self first, then the sub-entities depth first).
    for (EntityDescription* e : ordered) {
        // For A with sub-entities B and C, and D below B, the tree of A is A, B, D, C and that of
        // D is D alone.
        std::function<void(const EntityDescription*)> collect = [&](const EntityDescription* x) {
            e->m_tree.append(x);
            for (const EntityDescription* sub : x->m_subentities)
                collect(sub);
        };
        collect(e);
    }

    // Destinations and inverses.
    for (EntityDescription* e : ordered) {
        for (auto& own : e->m_own) {
            auto* r = dynamic_cast<RelationshipDescription*>(own.get());
            if (!r)
                continue;
            r->m_destination = m_byName.value(r->m_destinationName);
            if (!r->m_destination)
                return fail(QStringLiteral("Relation %1.%2 names the unknown entity %3.")
                                .arg(e->m_name, r->name(), r->m_destinationName));
            if (r->m_inverseName.isEmpty())
                continue;
            const PropertyDescription* inv = r->m_destination->propertyNamed(r->m_inverseName);
            const RelationshipDescription* inverse = inv ? inv->asRelationship() : nullptr;
            if (!inverse)
                return fail(QStringLiteral("Relation %1.%2 names the unknown inverse %3.%4.")
                                .arg(e->m_name, r->name(), r->m_destinationName, r->m_inverseName));
            // The inverse may belong to an entity later in this loop and be unresolved still, so
            // its destination is looked up by name. It may be this entity or one it inherits from.
            if (inverse->m_inverseName != r->name() || !e->isKindOfEntity(m_byName.value(inverse->m_destinationName)))
                return fail(QStringLiteral("The inverse %1.%2 does not point back to %3.%4.")
                                .arg(r->m_destinationName, r->m_inverseName, e->m_name, r->name()));
            r->m_inverse = inverse;
        }
    }

    for (EntityDescription* e : ordered)
        e->m_layout = std::make_unique<RowLayout>(RowLayout::forEntity(*e));

    m_finalized = true;
    return Result<void>::success();
}
