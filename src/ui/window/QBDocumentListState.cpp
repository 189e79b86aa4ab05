/*
 * Builds the predicate that decides which documents the list shows, and keeps the sort field and
 * direction behind the sort menu. The predicate functions are static and hold no settings. The
 * sort settings are read from the user defaults once, at construction; each setter writes its
 * value back and pushes a fresh descriptor through `applySortDescriptors`. Menu actions arrive at
 * perform(), which uses the same fieldOf() mapping as the check marks, so an action and its mark
 * cannot drift apart.
 */
#include "ui/window/QBDocumentListState.h"

#include "model/library/QBUserDefaults.h"
#include "ui/window/QBDataSearchPredicate.h"
#include "ui/window/QBTreeObject.h"

PredicatePtr QBDocumentListState::liveDocumentsPredicate()
{
    // Built on the first call and shared by all later ones.
    static const PredicatePtr p = Predicate::withFormat(QStringLiteral("(rotation <> TRUE)"));
    return p;
}

PredicatePtr QBDocumentListState::listPredicate(const QBTreeObject* node, const QString& searchString,
                                                const PredicatePtr& filterBarPredicate)
{
    QList<PredicatePtr> parts;
    if (node && node->predicate())
        parts.append(node->predicate());
    if (!searchString.isEmpty())
        if (PredicatePtr search = QBDataSearchPredicate().predicateFromSearchString(searchString))
            parts.append(search);
    if (filterBarPredicate)
        parts.append(filterBarPredicate);
    // Added without a condition, so `parts` is never empty and first() below has an element: with
    // no node predicate, no search and no filter bar, this predicate is answered alone.
    parts.append(liveDocumentsPredicate());
    return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
}

QBDocumentListState::QBDocumentListState()
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    const Value field = defaults->objectForKey(QStringLiteral("sortByField"));
    // A missing, non-string or empty setting falls back to "date", so the list never starts with
    // an empty sort key.
    m_sortByField = field.isString() && !field.stringValue().isEmpty() ? field.stringValue() : QStringLiteral("date");
    m_sortAscending = defaults->boolForKey(QStringLiteral("sortAscending"));
}

void QBDocumentListState::setSortByField(const QString& field)
{
    QBUserDefaults::standard()->setObject(Value(field), QStringLiteral("sortByField"));
    m_sortByField = field;
    // Without a callback the new order is only stored; the next sortDescriptors() call picks it
    // up.
    if (applySortDescriptors)
        applySortDescriptors(sortDescriptors());
}

void QBDocumentListState::setSortAscending(bool ascending)
{
    QBUserDefaults::standard()->setBool(ascending, QStringLiteral("sortAscending"));
    m_sortAscending = ascending;
    if (applySortDescriptors)
        applySortDescriptors(sortDescriptors());
}

QList<SortDescriptor> QBDocumentListState::sortDescriptors() const
{
    const bool localized = m_sortByField == QLatin1String("currencyCode") ||
                           m_sortByField == QLatin1String("sender.title") ||
                           m_sortByField == QLatin1String("category.title");
    return {SortDescriptor(m_sortByField, m_sortAscending,
                           localized ? SortDescriptor::Comparison::LocalizedCompare : SortDescriptor::Comparison::Compare)};
}

std::optional<QString> QBDocumentListState::fieldOf(SortAction action)
{
    switch (action) {
    case SortAction::ByDate: return QStringLiteral("date");
    case SortAction::ByPaymentDate: return QStringLiteral("paymentDate");
    case SortAction::ByGross: return QStringLiteral("gross");
    case SortAction::ByCurrency: return QStringLiteral("currencyCode");
    case SortAction::ByProvider: return QStringLiteral("sender.title");
    case SortAction::ByCategory: return QStringLiteral("category.title");
    case SortAction::ByUpdated: return QStringLiteral("dateUpdated");
    // Ascending, Descending and Other carry no field. The callers test the two directions first,
    // so for them an empty answer means "not a sort action".
    default: return std::nullopt;
    }
}

void QBDocumentListState::perform(SortAction action)
{
    if (action == SortAction::Ascending)
        setSortAscending(true);
    else if (action == SortAction::Descending)
        setSortAscending(false);
    else if (const std::optional<QString> field = fieldOf(action))
        setSortByField(*field);
}

bool QBDocumentListState::validateSortingMenuItem(SortAction action, bool* on) const
{
    bool state = false;
    bool known = true;
    if (action == SortAction::Ascending)
        state = m_sortAscending;
    else if (action == SortAction::Descending)
        state = !m_sortAscending;
    else if (const std::optional<QString> field = fieldOf(action))
        state = m_sortByField == *field;
    else
        known = false;
    // `on` may be null when only the enabled state is wanted; an unknown action writes false.
    if (on)
        *on = state;
    return known;
}
