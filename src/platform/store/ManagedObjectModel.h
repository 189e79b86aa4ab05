#pragma once

#include "platform/foundation/Result.h"
#include "platform/store/EntityDescription.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// The entities of a store: declared one by one, then finalised once (relations resolved, inherited
// properties laid out). A finalised model is read-only and may be shared by any number of stores,
// contexts and threads; it must outlive every object ID made from it.
class ManagedObjectModel {
public:
    ManagedObjectModel();
    ~ManagedObjectModel();

    ManagedObjectModel(const ManagedObjectModel&) = delete;
    ManagedObjectModel& operator=(const ManagedObjectModel&) = delete;

    // Declares an entity below `superentity` (nullptr for a root entity).
    EntityDescription& addEntity(const QString& name, EntityDescription* superentity = nullptr);

    // Resolves destinations and inverses and lays the entities out. Fails on an unknown entity or
    // inverse, an inverse that does not point back, a property declared twice in one entity's
    // inheritance chain, or a second call.
    Result<void> finalize();
    bool isFinalized() const { return m_finalized; }

    const EntityDescription* entityNamed(const QString& name) const { return m_byName.value(name); }
    const QList<const EntityDescription*>& entities() const { return m_list; }

private:
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
    QList<const EntityDescription*> m_list;
    QHash<QString, const EntityDescription*> m_byName;
    bool m_finalized = false;
};
