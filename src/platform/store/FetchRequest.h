#pragma once

#include "platform/store/PersistentStore.h"
#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"

#include <QList>
#include <QString>
#include <QStringList>

// What to fetch: the objects of an entity (and, unless told otherwise, of its sub-entities) that
// match a predicate, in an order, optionally limited. Results include the unsaved changes of the
// fetching context: inserted objects that match, changed objects by their current values, and no
// deleted objects.
//
// With propertiesToGroupBy the fetch answers one dictionary per group: the grouped key paths'
// values and the aggregates of propertiesToFetch (by their names).
struct FetchRequest {
    QString entityName;
    PredicatePtr predicate;
    QList<SortDescriptor> sortDescriptors;
    int fetchLimit = 0;   // 0: no limit
    int fetchOffset = 0;
    bool includesSubentities = true;
    bool includesPendingChanges = true;
    // To-many relations to load for all results at once (the predicate's are loaded anyway).
    QStringList relationshipKeyPathsForPrefetching;

    QStringList propertiesToGroupBy;
    QStringList propertiesToFetch;  // plain key paths of dictionary results
    QList<ExpressionDescription> expressionsToFetch;

    static FetchRequest fetchRequestWithEntityName(const QString& name)
    {
        FetchRequest r;
        r.entityName = name;
        return r;
    }
};
