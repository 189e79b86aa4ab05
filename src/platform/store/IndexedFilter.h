#pragma once

#include "platform/store/Predicate.h"
#include "platform/store/PropertyValue.h"

#include <cstdint>
#include <vector>

class EntityDescription;
class ManagedObject;
class ManagedObjectContext;
class PropertyDescription;

// A filter predicate served in part by the store, for the objects of a context that have no
// unsaved changes.
//
// - Substring tests ignoring case and diacritics ("content CONTAINS[cd] %@") on the entity's
//   search-indexed attributes are answered from the store's search index: one visit to the store
//   for all of them, over the saved state.
// - Text tests through a to-one relation ("sender.title CONTAINS[cd] %@") become membership of the
//   related object among the few matching destination objects of the context ("sender IN {...}");
//   through a to-many relation with ANY, membership of the object among the members of the
//   matching destination objects.
// - Tests of the entity's own decimals, with the numbers, booleans and dates beside them
//   ("gross <> nil AND gross <> 0 AND gross > 100"), read each attribute once per object.
//
// Everything else is evaluated as usual, so a NOT around a served test still holds for objects
// without a value. Objects with unsaved changes must be evaluated with the original predicate.
// The served predicate prints like the original.
namespace IndexedFilter {

// The served form, or nothing when no part of the predicate can be served.
PredicatePtr servedPredicate(const PredicatePtr& predicate, const EntityDescription* entity,
                             ManagedObjectContext& context);

// The saved values of some attributes for rows that a caller evaluates one after the other, kept
// by the caller while its objects stay as they are (a list's content): a served test of an
// object's own values reads the value of the row being evaluated from here, one read of packed
// values instead of the object's, for the very object named only.
class RowValues {
public:
    virtual ~RowValues() = default;
    // The attribute's value for every row, or nothing to read the objects themselves.
    virtual const std::vector<PropertyValue>* column(const PropertyDescription* attribute) = 0;
    // The objects' primary keys, one for each row, or nothing.
    virtual const std::vector<std::int64_t>* primaryKeys() = 0;

    qsizetype row = -1;
    const ManagedObject* object = nullptr;
};

// While it lives, served tests evaluated on this thread may read from `values`.
class RowValuesScope {
public:
    explicit RowValuesScope(RowValues* values);
    ~RowValuesScope();
    RowValuesScope(const RowValuesScope&) = delete;
    RowValuesScope& operator=(const RowValuesScope&) = delete;

private:
    RowValues* m_previous;
};

}  // namespace IndexedFilter
