/*
 * Turns the selection into a view. A change of selection, and a filter or rearrangement made
 * through this class, ends in showSelectedViewController(), which refreshes the current documents,
 * picks one of three controllers and puts it into the destination view. The controllers are made
 * on first need and then reused; those out of sight have their represented object emptied.
 * m_selecting mutes the selection signal while the code itself selects, so the destination is
 * worked out once, at the end.
 */
#include "ui/window/QBDocumentListArrayController.h"

#include "import/QBPasteboardHelper.h"
#include "model/DocumentEntity.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBViewController.h"
#include "ui/window/QBDocumentListModel.h"
#include "ui/window/QBPlaceholderViewController.h"

#include <QApplication>
#include <QClipboard>

#include <algorithm>

namespace {

QBDocumentListArrayController::ViewControllerMaker& detailMaker()
{
    // Shared by all list controllers and built at the first call. The maker is consulted when a
    // controller first needs its view, so installing another one later leaves a view already made
    // as it is.
    static QBDocumentListArrayController::ViewControllerMaker maker;
    return maker;
}

QBDocumentListArrayController::ViewControllerMaker& dashboardMaker()
{
    static QBDocumentListArrayController::ViewControllerMaker maker;
    return maker;
}

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("DocumentList"));
    return log;
}

} // namespace

void QBDocumentListArrayController::setDetailViewControllerMaker(ViewControllerMaker maker)
{
    detailMaker() = std::move(maker);
}

void QBDocumentListArrayController::setDashboardViewControllerMaker(ViewControllerMaker maker)
{
    dashboardMaker() = std::move(maker);
}

QBDocumentListArrayController::QBDocumentListArrayController(QBDocumentListModel* model,
                                                             QItemSelectionModel* selection, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_selection(selection)
{
    // setSelectedObjects() raises this signal before it has set the current index and shows the
    // destination itself afterwards; m_selecting holds this path back for that time.
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_selecting)
            showSelectedViewController();
    });
}

QBDocumentListArrayController::~QBDocumentListArrayController()
{
    // The pane must let go of the controller before it is deleted below. A pane that meanwhile
    // shows some other controller is left alone.
    if (m_destinationView && m_destinationView->viewController() == destinationViewController())
        m_destinationView->setViewController(nullptr);
    for (QBViewController* controller : {m_detail.data(), m_placeholder.data(), m_dashboard.data()})
        delete controller;
}

// selectedRows() names the rows selected in all their columns, in no promised order, hence the
// sort: rows picked as 7, 2, 4 come back as the documents of 2, 4, 7.
QList<DocumentEntity*> QBDocumentListArrayController::selectedObjects() const
{
    QList<DocumentEntity*> documents;
    if (!m_selection)
        return documents;
    QList<int> rows;
    for (const QModelIndex& index : m_selection->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        if (DocumentEntity* document = m_model->documentAt(row))
            documents.append(document);
    return documents;
}

void QBDocumentListArrayController::setSelectedObjects(const QList<DocumentEntity*>& documents)
{
    if (m_selection) {
        QItemSelection selection;
        int first = -1;
        for (DocumentEntity* document : documents) {
            const int row = m_model->rowOfObject(document);
            // A document that is filtered out has row -1 and is passed over.
            if (row < 0)
                continue;
            if (first < 0)
                first = row;
            // The range spans the full width, since selectedObjects() counts fully selected rows.
            // With eight columns it runs from 0 to 7; max() keeps the end from becoming -1 when
            // there are no columns.
            selection.select(m_model->index(row, 0), m_model->index(row, std::max(0, m_model->columnCount() - 1)));
        }
        m_selecting = true;
        m_selection->select(selection, QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current index without touching the selection just made. The row is
        // that of the first listed document in the order given, not the topmost: documents on rows
        // 5 and 2 make 5 current.
        if (first >= 0)
            m_selection->setCurrentIndex(m_model->index(first, 0), QItemSelectionModel::NoUpdate);
        else
            m_selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        m_selecting = false;
    }
    // Called directly because the signal was muted, and because selecting what is already selected
    // raises none.
    showSelectedViewController();
}

QList<DocumentEntity*> QBDocumentListArrayController::updateCurrentDocuments()
{
    // The result is a snapshot: currentDocuments() returns this list until the next call, even if
    // the rows change in between.
    m_currentDocuments = selectedObjects();
    if (m_currentDocuments.isEmpty())
        m_currentDocuments = m_model->arrangedDocuments();
    return m_currentDocuments;
}

void QBDocumentListArrayController::setFilterPredicate(const PredicatePtr& predicate, const PredicatePtr& fallback)
{
    // The predicate may be null, which the log line allows for. The outcome of the fallback is not
    // looked at.
    if (Result<void> applied = m_model->setFilterPredicate(predicate); !applied) {
        logger().warn(QStringLiteral("Problems with filter predicate %1 %2"), applied.error().message, predicate ? predicate->description() : QString());
        (void)m_model->setFilterPredicate(fallback);
    }
    updateSelection();
}

void QBDocumentListArrayController::rearrangeObjects()
{
    m_model->rearrangeObjects();
    updateSelection();
}

void QBDocumentListArrayController::updateSelection()
{
    // The row count is tested before documentAt(0) is asked for. An existing selection is kept,
    // and setSelectedObjects() shows the destination itself, hence the early return.
    if (m_selectFirstEntry && m_model->rowCount() > 0 && m_selection && !m_selection->hasSelection()) {
        setSelectedObjects({m_model->documentAt(0)});
        return;
    }
    showSelectedViewController();
}

// Makes nothing: null until a destination was chosen, or when its controller was deleted
// elsewhere.
QBViewController* QBDocumentListArrayController::destinationViewController() const
{
    switch (m_destination) {
    case Destination::Detail: return m_detail;
    case Destination::Dashboard: return m_dashboard;
    case Destination::Placeholder: return m_placeholder;
    case Destination::None: break;
    }
    return nullptr;
}

QBViewController* QBDocumentListArrayController::detailViewController()
{
    // A controller deleted elsewhere reads as null here and is made anew. An installed maker has
    // to return a controller, because showSelectedViewController() uses the result unchecked.
    if (!m_detail)
        m_detail = detailMaker() ? detailMaker()() : QBViewController::create<QBViewController>();
    return m_detail;
}

QBViewController* QBDocumentListArrayController::placeholderViewController()
{
    if (!m_placeholder)
        m_placeholder = QBViewController::create<QBPlaceholderViewController>();
    return m_placeholder;
}

QBViewController* QBDocumentListArrayController::dashboardViewController()
{
    if (!m_dashboard)
        m_dashboard = dashboardMaker() ? dashboardMaker()() : QBViewController::create<QBViewController>();
    return m_dashboard;
}

void QBDocumentListArrayController::showSelectedViewController()
{
    velAssertMain();
    // Comes first, so that the dashboard, which is handed this controller, finds the current
    // documents up to date.
    updateCurrentDocuments();
    const QList<DocumentEntity*> selected = selectedObjects();
    // One selected document gives the detail view; none in an empty list gives the placeholder;
    // none of 12, or 3 of 12, gives the dashboard with 12 or 3 current documents.
    if (selected.size() == 1) {
        setDestinationViewController(detailViewController());
        m_destination = Destination::Detail;
        // The cast fixes the type held in the variant as ManagedObject*, not DocumentEntity*.
        m_detail->setRepresentedObject(QVariant::fromValue(static_cast<ManagedObject*>(selected.first())));
        if (m_dashboard)
            m_dashboard->setRepresentedObject(QVariant());
    } else if (selected.isEmpty() && m_model->rowCount() == 0) {
        setDestinationViewController(placeholderViewController());
        m_destination = Destination::Placeholder;
        if (m_dashboard)
            m_dashboard->setRepresentedObject(QVariant());
        if (m_detail)
            m_detail->setRepresentedObject(QVariant());
    } else {
        setDestinationViewController(dashboardViewController());
        m_destination = Destination::Dashboard;
        m_dashboard->setRepresentedObject(QVariant::fromValue(static_cast<QObject*>(this)));
        // Emptied here as well, since setDestinationViewController() does nothing without a
        // destination view.
        if (m_detail)
            m_detail->setRepresentedObject(QVariant());
    }
}

void QBDocumentListArrayController::setDestinationViewController(QBViewController* controller)
{
    // Going from one document to the next keeps the same controller, so the pane is not touched
    // and just the represented object changes.
    if (!m_destinationView || m_destinationView->viewController() == controller)
        return;
    // The pane clears the represented object of the controller it shows so far.
    m_destinationView->setViewController(controller);
}

void QBDocumentListArrayController::copyDocuments(const QList<DocumentEntity*>& documents)
{
    // The clipboard takes ownership of the data in setMimeData(), so it is not deleted here.
    auto* data = new QBPasteboardMimeData;
    QBPasteboardHelper::fillPasteboard(*data, documents);
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setMimeData(data);
}
