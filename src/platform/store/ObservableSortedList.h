#pragma once

#include "platform/foundation/Result.h"
#include "platform/store/ChangeNotifications.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class AttributeDescription;
class EntityDescription;
class PropertyDescription;

// The objects of one entity of a context, sorted, with a filter narrowing them: the content is
// every object of the entity in the order of the sort descriptors, the arranged objects are those
// of the content that pass the filter predicate, in the same order.
//
// The order is total: objects whose keys are equal (all of them, without sort descriptors) follow
// their primary keys, the order the store fetches them in, so the same objects and values always
// give the same rows, however the list came to them.
//
// The list follows its context: inserted objects of the entity join it at their place, deleted
// ones leave it, and changed ones move (found by binary search) or drop in and out of the arranged
// objects as their values now sort and filter. Each change of the arranged objects is announced
// before it happens and after (the pairs a list model needs), row by row; replacing the content or
// the order announces a reset. A round of more than `batchThreshold` changed objects is applied at
// once: the content sorted again and the changed objects filtered again, announced as one
// rearrangement. Used on the context's thread only.
class ObservableSortedList : public QObject {
    Q_OBJECT

public:
    ObservableSortedList(std::shared_ptr<ManagedObjectContext> context, const QString& entityName,
                         PredicatePtr filterPredicate = {}, QList<SortDescriptor> sortDescriptors = {},
                         QObject* parent = nullptr);
    ~ObservableSortedList() override;

    // A list over the context, loaded at once (the library's sender, category and tag lists).
    static std::unique_ptr<ObservableSortedList> arrayControllerWithMOC(std::shared_ptr<ManagedObjectContext> context,
                                                                        const QString& entityName,
                                                                        PredicatePtr filterPredicate,
                                                                        QList<SortDescriptor> sortDescriptors);

    // Fetches every object of the entity now, sorted (the filter is not part of the fetch); a
    // failed fetch leaves the list empty and is only logged.
    void forceLoad();

    ManagedObjectContext* managedObjectContext() const { return m_context.get(); }
    const QString& entityName() const { return m_entityName; }
    const QList<ManagedObject*>& content() const { return m_content; }
    const QList<ManagedObject*>& arrangedObjects() const { return m_arranged; }

    PredicatePtr filterPredicate() const { return m_filter; }
    // Fails, changing nothing, for an invalid predicate or one with keys the entity does not have.
    Result<void> setFilterPredicate(PredicatePtr predicate);
    const QList<SortDescriptor>& sortDescriptors() const { return m_sort; }
    void setSortDescriptors(QList<SortDescriptor> descriptors);
    // Sorts and filters the content again where it may have changed unseen: everything when the
    // order or filter reads a computed key or code, or goes through a relation whose objects
    // changed since the last time; otherwise the rows already stand where the changes put them.
    void rearrangeObjects();
    // Sorts and filters every object again, whatever changed.
    void rearrangeAllObjects();

signals:
    void aboutToInsertRows(int first, int last);
    void rowsInserted(int first, int last);
    void aboutToRemoveRows(int first, int last);
    void rowsRemoved(int first, int last);
    // `to` is the row's index once moved (as QList::move counts).
    void aboutToMoveRow(int from, int to);
    void rowMoved(int from, int to);
    void rowChanged(int row);
    void aboutToReset();
    void reset();
    // A large round changed the arranged objects at once (same objects may sit at new rows).
    void aboutToRearrange();
    void rearranged();

private:
    static constexpr qsizetype batchThreshold = 300;

    void contextChanged(const ObjectsDidChange& change);
    void contextChangedInBatch(const ObjectsDidChange& change, const QList<ManagedObject*>& changed);
    bool belongs(const ManagedObject* object) const;
    bool passes(const ManagedObject* object) const;
    void serveFilter();
    void noteDependencies();
    bool readsRelated(const ManagedObject* object) const;
    // One sort key of an object: its value, and a date's instant, compared as a number (a date
    // attribute's value keeps only its instant).
    struct SortKey {
        PropertyValue value;
        qint64 instant = 0;
        bool isDate = false;
    };
    static SortKey sortKey(PropertyValue value);
    // The attribute of a sort descriptor whose key is a date attribute of the entity, or nothing.
    const AttributeDescription* storedDate(const EntityDescription* entity, std::size_t descriptor) const;
    SortKey readSortKey(const ManagedObject* object, std::size_t descriptor) const;
    // The object's keys for the sort descriptors, one for each.
    void readSortKeys(const ManagedObject* object, SortKey* keys) const;
    // Negative, zero or positive as the keys order under one sort descriptor, or all of them
    // (nothing else).
    int compareKey(qsizetype descriptor, const SortKey& x, const SortKey& y) const;
    int compareKeys(const SortKey* a, const SortKey* b) const;
    // Negative, zero or positive as `a`, whose sort keys are `aKeys`, orders before, with or
    // after `b`, in the list's total order.
    int compareKeyed(const ManagedObject* a, const SortKey* aKeys, const ManagedObject* b) const;
    // The same, with `hint` the first sort key's instant of `b` as kept for its row (noHint
    // for none): `b` is read only where the first keys are equal.
    int compareHinted(const ManagedObject* a, const SortKey* aKeys, const ManagedObject* b, qint64 hint) const;
    static constexpr qint64 noHint = std::numeric_limits<qint64>::min();
    static qint64 hintOf(const SortKey& first) { return first.isDate ? first.instant : noHint; }
    const std::vector<char>& cachedTest(const PredicatePtr& test);
    // Sorts the content; `marks`, one for each object, are carried along.
    void sortContent(std::vector<char>* marks = nullptr);
    // The kept test answers, columns and keys go (the content or its objects changed).
    void dropKeptAnswers();
    // Where the object goes in the sorted list, skipping the objects in `pending` (changed ones
    // not yet moved to their places).
    int insertionIndex(const QList<ManagedObject*>& list, const ManagedObject* object,
                       const QSet<const ManagedObject*>& pending) const;
    void arrange();

    std::shared_ptr<ManagedObjectContext> m_context;
    QString m_entityName;
    const EntityDescription* m_entity = nullptr;
    PredicatePtr m_filter;
    PredicatePtr m_servedFilter;
    QSet<const ManagedObject*> m_changedSinceServed;
    QList<SortDescriptor> m_sort;
    std::vector<QStringList> m_sortPaths;
    // By entity: the date attribute each sort descriptor reads, if it reads one directly.
    mutable std::vector<std::pair<const EntityDescription*, std::vector<const AttributeDescription*>>> m_storedDates;
    // The entities whose objects the order or filter reads through relations, and whether they
    // read what no change announces (computed keys, code).
    QSet<const EntityDescription*> m_relatedEntities;
    bool m_readsUnseen = false;
    bool m_relatedChanged = false;
    QList<ManagedObject*> m_content;
    // When the first sort descriptor reads a date attribute: for each content row, the instant
    // of its object's date as last put in place (noHint for none), so that finding the places
    // of many changed objects reads the rows they pass only from here.
    bool m_hinted = false;
    std::vector<qint64> m_firstKeys;
    QList<ManagedObject*> m_arranged;
    QSet<const ManagedObject*> m_inContent;
    // The parts of an AND filter, each with its served form (or none).
    QList<std::pair<PredicatePtr, PredicatePtr>> m_servedParts;
    // Answers of the filter's plain tests of the objects' own values, one for each content row,
    // kept while the content and its objects stay as they are (a search typed letter by letter
    // keeps the node's tests).
    QList<std::pair<QString, std::vector<char>>> m_cachedTests;
    // The values of the attributes the served filter reads of the objects themselves (amounts),
    // one for each content row, kept as long as the answers above.
    std::vector<std::pair<const PropertyDescription*, std::vector<PropertyValue>>> m_cachedColumns;
    std::vector<std::int64_t> m_cachedKeys;  // the objects' primary keys, kept as the columns
    std::uint64_t m_columnsAt = 0;  // the context's count of unannounced changes when they were read
    // The context's count of unannounced changes when the list last put every object where its
    // values sort and filter: while it stays the same and no round waits, the rows stand.
    std::optional<std::uint64_t> m_placedAt;
    ManagedObjectContext::ObserverToken m_token = 0;
};
