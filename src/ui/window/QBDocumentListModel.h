#pragma once

// The document list's rows: a table model over an observable sorted list of the library's
// documents. Inserts, removals and moves of the list become the model's row signals; re-filtering
// and re-sorting become layout changes that keep the selection, the current row and the scroll
// offset (persistent indexes follow their documents), never a reset. Requests to rearrange are
// gathered and run once per turn of the event loop. Rows are found through a hash from document to
// row. Painting reads only what the list holds: no fetch, never `content`. Main thread.

#include "platform/foundation/Result.h"
#include "platform/store/ObjectID.h"
#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"

#include <QAbstractTableModel>
#include <QHash>

#include <functional>
#include <memory>

class DocumentEntity;
class ManagedObject;
class ManagedObjectContext;
class ObservableSortedList;

class QBDocumentListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Document, Status, Date, Contact, Title, Category, Gross, Net, Tax, Amount };
    static constexpr int DocumentRole = Qt::UserRole + 1;  // the row's DocumentEntity*
    static constexpr int SortKeyRole = Qt::UserRole + 2;   // the column's sort key path

    // Registers the library's contacts and categories with the context, then loads every
    // document, sorted; `columns` are the model's columns, in order.
    QBDocumentListModel(std::shared_ptr<ManagedObjectContext> context, QList<Column> columns,
                        QObject* parent = nullptr);
    ~QBDocumentListModel() override;

    ObservableSortedList* list() const { return m_list.get(); }
    const QList<Column>& columns() const { return m_columns; }
    static QString sortKeyPath(Column column);
    // The default currency the money columns are titled with ("Net in %@" ...).
    void setCurrencyCode(const QString& code);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A drag of rows carries the documents in all our pasteboard forms, their PDFs as files.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

    DocumentEntity* documentAt(int row) const;
    QList<DocumentEntity*> arrangedDocuments() const;
    // -1 when the document is not listed.
    int rowOfObject(const ManagedObject* object) const;
    int rowOfObjectID(const ObjectID& id) const;

    // Each changes the rows as one layout change (selection and scroll kept). A predicate the
    // list refuses changes nothing and answers the error.
    Result<void> setFilterPredicate(PredicatePtr predicate);
    void setSortDescriptors(QList<SortDescriptor> descriptors);
    void rearrangeObjects();
    // Asks for one rearrange on the next turn of the event loop, however often it is asked.
    void setNeedsRearrange();
    bool rearrangePending() const { return m_rearrangePending; }
    // Runs a pending rearrange now (before anything that reads the rows in this turn).
    void flushRearrange();

    // The row's cells repaint.
    void documentChanged(int row);

signals:
    // After every rearrange, filter or sort change, and after rows came or went.
    void arranged();

private:
    void layoutChange(const std::function<void()>& change);
    void beginLayout();
    void endLayout();
    void rebuildRows() const;
    QString displayText(const DocumentEntity& document, Column column) const;

    std::unique_ptr<ObservableSortedList> m_list;
    QList<Column> m_columns;
    QString m_currencyCode;
    mutable QHash<const ManagedObject*, int> m_rows;
    mutable bool m_rowsValid = false;
    bool m_inLayout = false;
    bool m_batchLayout = false;
    QModelIndexList m_layoutBefore;
    QList<const ManagedObject*> m_layoutObjects;
    bool m_rearrangePending = false;
    bool m_resetting = false;
};
