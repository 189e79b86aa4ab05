#pragma once

#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QBTreeObject;

// The document list's logic below its table: the list predicate and the sort order, with the
// check states of the sort menu. The sort settings live in the user defaults "sortByField"
// ("date" when missing) and "sortAscending". Main thread.
class QBDocumentListState {
public:
    // The sort actions of the menu.
    enum class SortAction {
        ByDate,
        ByPaymentDate,
        ByGross,
        ByCurrency,
        ByProvider,
        ByCategory,
        ByUpdated,
        Ascending,
        Descending,
        Other,  // any action that is not a sort action
    };

    // The list predicate: the node's predicate, the search text's, the filter bar's and
    // "(rotation <> TRUE)", joined with AND in that order; a single part stands alone.
    static PredicatePtr listPredicate(const QBTreeObject* node, const QString& searchString,
                                      const PredicatePtr& filterBarPredicate);
    static PredicatePtr liveDocumentsPredicate();

    // Reads the sort settings from the user defaults.
    QBDocumentListState();

    const QString& sortByField() const { return m_sortByField; }
    bool sortAscending() const { return m_sortAscending; }
    // Each stores the value in the field and the user defaults, then hands the new descriptors
    // to `applySortDescriptors`.
    void setSortByField(const QString& field);
    void setSortAscending(bool ascending);
    // One descriptor on the field; currency, contact and category titles by the locale's
    // collation, the rest by their natural order. Equal values keep the list's order.
    QList<SortDescriptor> sortDescriptors() const;

    void perform(SortAction action);
    // Whether the action is a sort action (enabled), and its check state.
    bool validateSortingMenuItem(SortAction action, bool* on) const;

    std::function<void(const QList<SortDescriptor>&)> applySortDescriptors;

private:
    static std::optional<QString> fieldOf(SortAction action);

    QString m_sortByField;
    bool m_sortAscending = false;
};
