#pragma once

// The controller behind the document list: the arranged documents (the model), the selection, and
// what the pane right of the list shows: the detail view of the one selected document, the
// statistics of several or of all listed ones, or the empty state when the list is empty. It also
// copies the selected documents to the clipboard. Main thread.

#include "platform/foundation/Result.h"
#include "platform/store/Predicate.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBViewController.h"

#include <QItemSelectionModel>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class DocumentEntity;
class QBDocumentListModel;

class QBDocumentListArrayController : public QObject {
    Q_OBJECT
public:
    enum class Destination { None, Detail, Dashboard, Placeholder };

    // The detail view (one selected document) and the dashboard (several, or none in a list that
    // is not empty) are made by the makers the program installs; an empty view without one.
    using ViewControllerMaker = std::function<QBViewController*()>;
    static void setDetailViewControllerMaker(ViewControllerMaker maker);
    static void setDashboardViewControllerMaker(ViewControllerMaker maker);

    QBDocumentListArrayController(QBDocumentListModel* model, QItemSelectionModel* selection,
                                  QObject* parent = nullptr);
    ~QBDocumentListArrayController() override;

    QBDocumentListModel* model() const { return m_model; }
    QItemSelectionModel* selectionModel() const { return m_selection; }

    bool selectFirstEntry() const { return m_selectFirstEntry; }
    void setSelectFirstEntry(bool value) { m_selectFirstEntry = value; }
    QBView* destinationView() const { return m_destinationView; }
    void setDestinationView(QBView* view) { m_destinationView = view; }

    // The selected documents in list order.
    QList<DocumentEntity*> selectedObjects() const;
    // Selects exactly these documents (those listed), then shows the destination.
    void setSelectedObjects(const QList<DocumentEntity*>& documents);
    // The selected documents, or every arranged one when none is selected.
    QList<DocumentEntity*> currentDocuments() const { return m_currentDocuments; }
    QList<DocumentEntity*> updateCurrentDocuments();

    // A predicate the list refuses is logged and replaced by `fallback` (the node's predicate AND
    // the live-documents test), never by no filter. The selection rules run in both cases.
    void setFilterPredicate(const PredicatePtr& predicate, const PredicatePtr& fallback);
    // Re-sorts and re-filters now, then the first-row rule and the destination.
    void rearrangeObjects();
    // With `selectFirstEntry`, a non-empty list and nothing selected, selects the first row;
    // otherwise shows the destination.
    void updateSelection();
    void showSelectedViewController();
    Destination destination() const { return m_destination; }
    QBViewController* destinationViewController() const;
    QBViewController* detailViewController();
    QBViewController* placeholderViewController();
    QBViewController* dashboardViewController();

    // Puts the documents on the clipboard in all our forms (the clipboard cleared first).
    static void copyDocuments(const QList<DocumentEntity*>& documents);

private:
    void setDestinationViewController(QBViewController* controller);

    QBDocumentListModel* m_model;
    QPointer<QItemSelectionModel> m_selection;
    QPointer<QBView> m_destinationView;
    bool m_selectFirstEntry = false;
    bool m_selecting = false;
    QList<DocumentEntity*> m_currentDocuments;
    Destination m_destination = Destination::None;
    QPointer<QBViewController> m_detail;
    QPointer<QBViewController> m_placeholder;
    QPointer<QBViewController> m_dashboard;
};
