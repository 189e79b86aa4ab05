#include "platform/store/ObservableSortedList.h"

#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/IndexedFilter.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/ManagedObjectModel.h"

ObservableSortedList::ObservableSortedList(std::shared_ptr<ManagedObjectContext> context, const QString& entityName,
                                           PredicatePtr filterPredicate, QList<SortDescriptor> sortDescriptors,
                                           QObject* parent)
    : QObject(parent),
      m_context(std::move(context)),
      m_entityName(entityName),
      m_sort(std::move(sortDescriptors))
{
    if (auto coordinator = m_context ? m_context->persistentStoreCoordinator() : nullptr)
        m_entity = coordinator->model().entityNamed(entityName);
    if (filterPredicate && (!m_entity || filterPredicate->validate(m_entity).ok()))
        m_filter = std::move(filterPredicate);
    if (m_context)
        m_token = m_context->addObjectsDidChangeObserver([this](const ObjectsDidChange& c) { contextChanged(c); });
}

ObservableSortedList::~ObservableSortedList()
{
    if (m_context)
        m_context->removeObserver(m_token);
}

std::unique_ptr<ObservableSortedList> ObservableSortedList::arrayControllerWithMOC(
    std::shared_ptr<ManagedObjectContext> context, const QString& entityName, PredicatePtr filterPredicate,
    QList<SortDescriptor> sortDescriptors)
{
    auto list = std::make_unique<ObservableSortedList>(std::move(context), entityName, std::move(filterPredicate),
                                                       std::move(sortDescriptors));
    list->forceLoad();
    return list;
}

void ObservableSortedList::forceLoad()
{
    emit aboutToReset();
    m_content.clear();
    m_inContent.clear();
    if (m_context) {
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(m_entityName);
        request.sortDescriptors = m_sort;
        auto fetched = m_context->executeFetchRequest(request);
        if (fetched) {
            m_content = fetched.value();
            for (ManagedObject* o : m_content)
                m_inContent.insert(o);
        } else {
            logWarn(QStringLiteral("Cannot load the %1 list: %2"), m_entityName, fetched.error().message);
        }
    }
    serveFilter();
    arrange();
    emit reset();
}

Result<void> ObservableSortedList::setFilterPredicate(PredicatePtr predicate)
{
    if (predicate && m_entity) {
        if (auto valid = predicate->validate(m_entity); !valid)
            return valid;
    }
    emit aboutToReset();
    m_filter = std::move(predicate);
    serveFilter();
    arrange();
    emit reset();
    return Result<void>::success();
}

void ObservableSortedList::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    emit aboutToReset();
    m_sort = std::move(descriptors);
    sortObjects(m_content, m_sort);
    arrange();
    emit reset();
}

void ObservableSortedList::rearrangeObjects()
{
    emit aboutToReset();
    sortObjects(m_content, m_sort);
    arrange();
    emit reset();
}

bool ObservableSortedList::belongs(const ManagedObject* object) const
{
    return m_entity && object->entity()->isKindOfEntity(m_entity) && !object->isDeleted();
}

void ObservableSortedList::serveFilter()
{
    m_changedSinceServed.clear();
    m_servedFilter = m_filter && m_context && m_entity ? IndexedFilter::servedPredicate(m_filter, m_entity, *m_context)
                                                       : PredicatePtr();
}

bool ObservableSortedList::passes(const ManagedObject* object) const
{
    if (!m_filter)
        return true;
    const bool served = m_servedFilter && !object->hasChanges() && !m_changedSinceServed.contains(object);
    auto r = (served ? m_servedFilter : m_filter)->evaluate(object);
    return r && r.value();
}

void ObservableSortedList::arrange()
{
    m_arranged.clear();
    for (ManagedObject* o : m_content)
        if (passes(o))
            m_arranged.append(o);
}

int ObservableSortedList::insertionIndex(const QList<ManagedObject*>& list, ManagedObject* object) const
{
    if (m_sort.isEmpty())
        return static_cast<int>(list.size());
    std::vector<PropertyValue> keys;
    for (const SortDescriptor& d : m_sort) {
        auto v = storedValueForKeyPath(object, d.keyPath().split(QLatin1Char('.')));
        keys.push_back(v ? v.value() : PropertyValue());
    }
    auto before = [&](ManagedObject* other) {  // object sorts before other
        for (qsizetype i = 0; i < m_sort.size(); ++i) {
            auto v = storedValueForKeyPath(other, m_sort[i].keyPath().split(QLatin1Char('.')));
            const int c = m_sort[i].compare(keys[static_cast<std::size_t>(i)], v ? v.value() : PropertyValue());
            if (c != 0)
                return c < 0;
        }
        return false;
    };
    // After every equal one, so equal keys keep their order of arrival.
    int low = 0;
    int high = static_cast<int>(list.size());
    while (low < high) {
        const int mid = (low + high) / 2;
        if (before(list[mid]))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

bool ObservableSortedList::inOrderAt(const QList<ManagedObject*>& list, int index) const
{
    if (m_sort.isEmpty())
        return true;
    auto order = [&](ManagedObject* a, ManagedObject* b) {
        for (const SortDescriptor& d : m_sort) {
            const QStringList path = d.keyPath().split(QLatin1Char('.'));
            auto va = storedValueForKeyPath(a, path);
            auto vb = storedValueForKeyPath(b, path);
            const int c = d.compare(va ? va.value() : PropertyValue(), vb ? vb.value() : PropertyValue());
            if (c != 0)
                return c;
        }
        return 0;
    };
    if (index > 0 && order(list[index - 1], list[index]) > 0)
        return false;
    if (index + 1 < list.size() && order(list[index], list[index + 1]) > 0)
        return false;
    return true;
}

void ObservableSortedList::contextChanged(const ObjectsDidChange& change)
{
    if (!m_entity)
        return;
    if (change.inserted.size() + change.updated.size() + change.refreshed.size() + change.deleted.size() >
        batchThreshold) {
        contextChangedInBatch(change);
        return;
    }
    for (ManagedObject* o : change.inserted + change.updated + change.refreshed)
        m_changedSinceServed.insert(o);
    for (ManagedObject* o : change.deleted) {
        m_changedSinceServed.remove(o);
        if (!m_inContent.contains(o))
            continue;
        m_inContent.remove(o);
        m_content.removeOne(o);
        const int row = static_cast<int>(m_arranged.indexOf(o));
        if (row >= 0) {
            emit aboutToRemoveRows(row, row);
            m_arranged.removeAt(row);
            emit rowsRemoved(row, row);
        }
    }
    for (ManagedObject* o : change.inserted) {
        if (m_inContent.contains(o) || !belongs(o))
            continue;
        m_inContent.insert(o);
        m_content.insert(insertionIndex(m_content, o), o);
        if (!passes(o))
            continue;
        const int row = insertionIndex(m_arranged, o);
        emit aboutToInsertRows(row, row);
        m_arranged.insert(row, o);
        emit rowsInserted(row, row);
    }
    for (ManagedObject* o : change.updated + change.refreshed) {
        if (!m_inContent.contains(o))
            continue;
        const int contentRow = static_cast<int>(m_content.indexOf(o));
        if (!inOrderAt(m_content, contentRow)) {
            m_content.removeAt(contentRow);
            m_content.insert(insertionIndex(m_content, o), o);
        }
        const int row = static_cast<int>(m_arranged.indexOf(o));
        const bool pass = passes(o);
        if (row < 0 && pass) {
            const int at = insertionIndex(m_arranged, o);
            emit aboutToInsertRows(at, at);
            m_arranged.insert(at, o);
            emit rowsInserted(at, at);
        } else if (row >= 0 && !pass) {
            emit aboutToRemoveRows(row, row);
            m_arranged.removeAt(row);
            emit rowsRemoved(row, row);
        } else if (row >= 0 && !inOrderAt(m_arranged, row)) {
            m_arranged.removeAt(row);
            const int to = insertionIndex(m_arranged, o);
            m_arranged.insert(row, o);
            emit aboutToMoveRow(row, to);
            m_arranged.removeAt(row);
            m_arranged.insert(to, o);
            emit rowMoved(row, to);
        } else if (row >= 0) {
            emit rowChanged(row);
        }
    }
}

void ObservableSortedList::contextChangedInBatch(const ObjectsDidChange& change)
{
    emit aboutToRearrange();
    for (ManagedObject* o : change.inserted + change.updated + change.refreshed)
        m_changedSinceServed.insert(o);
    if (!change.deleted.isEmpty()) {
        QSet<const ManagedObject*> gone;
        for (ManagedObject* o : change.deleted) {
            m_changedSinceServed.remove(o);
            if (m_inContent.remove(o))
                gone.insert(o);
        }
        if (!gone.isEmpty())
            m_content.removeIf([&](ManagedObject* o) { return gone.contains(o); });
    }
    for (ManagedObject* o : change.inserted) {
        if (m_inContent.contains(o) || !belongs(o))
            continue;
        m_inContent.insert(o);
        m_content.append(o);
    }
    sortObjects(m_content, m_sort);
    arrange();
    emit rearranged();
}
