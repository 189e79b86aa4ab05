/*
 * Shows the arranged objects of an ObservableSortedList as a flat table: rows are read from the
 * list on demand and cell texts are computed from the document, with a lazily built hash for the
 * way back from object to row. Changes arrive on two paths. The list's own signals are translated
 * into the matching begin and end calls of the Qt model, while filtering, sorting and rearranging
 * asked of this model are wrapped in one layout change. During a layout change m_inLayout mutes
 * the row signals; m_resetting and m_batchLayout remember which bracket a list signal opened, so
 * that its counterpart closes that one and no other.
 */
#include "ui/window/QBDocumentListModel.h"

#include "import/QBPasteboardHelper.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/SenderEntity.h"
#include "platform/foundation/VelAssert.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObservableSortedList.h"
#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <QLocale>
#include <QSet>
#include <QTimer>

#include <algorithm>

QBDocumentListModel::QBDocumentListModel(std::shared_ptr<ManagedObjectContext> context, QList<Column> columns,
                                         QObject* parent)
    : QAbstractTableModel(parent),
      m_columns(std::move(columns))
{
    // Painting reads contacts and categories through the documents' relations: they are
    // registered objects of the context before the first row is shown.
    if (context) {
        (void)context->qzFetch(SenderEntity::entityName());
        (void)context->qzFetch(CategoryEntity::entityName());
    }
    // The context is moved away here, so the fetches above have to come before this line.
    m_list = std::make_unique<ObservableSortedList>(std::move(context), DocumentEntity::entityName());
    ObservableSortedList* list = m_list.get();
    // Qt wants the begin call before the rows change and the end call after it, hence the pairs of
    // signals. Inside a layout change both are left out, because the layout signals already cover
    // the rows.
    connect(list, &ObservableSortedList::aboutToInsertRows, this, [this](int first, int last) {
        if (!m_inLayout)
            beginInsertRows(QModelIndex(), first, last);
    });
    connect(list, &ObservableSortedList::rowsInserted, this, [this] {
        // Dropped even during a layout change: the row numbers in the hash are out of date either
        // way.
        m_rowsValid = false;
        if (!m_inLayout) {
            endInsertRows();
            emit arranged();
        }
    });
    connect(list, &ObservableSortedList::aboutToRemoveRows, this, [this](int first, int last) {
        if (!m_inLayout)
            beginRemoveRows(QModelIndex(), first, last);
    });
    connect(list, &ObservableSortedList::rowsRemoved, this, [this] {
        m_rowsValid = false;
        if (!m_inLayout) {
            endRemoveRows();
            emit arranged();
        }
    });
    connect(list, &ObservableSortedList::aboutToMoveRow, this, [this](int from, int to) {
        // Qt counts the target as the row to insert before, in the numbering before the move.
        // Moving row 2 to 5 therefore passes 6, while moving row 5 to 2 passes 2.
        if (!m_inLayout)
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    });
    connect(list, &ObservableSortedList::rowMoved, this, [this] {
        m_rowsValid = false;
        if (!m_inLayout)
            endMoveRows();
    });
    // The order stays the same, so the hash of rows remains valid.
    connect(list, &ObservableSortedList::rowChanged, this, [this](int row) {
        if (!m_inLayout)
            documentChanged(row);
    });
    // Replacements the model did not ask for (a load) are resets; the model's own are layout
    // changes.
    connect(list, &ObservableSortedList::aboutToReset, this, [this] {
        if (!m_inLayout) {
            // Remembers that beginResetModel() was called. A reset that arrives inside a layout
            // change leaves this false, and the handler below then does no more than drop the
            // hash.
            m_resetting = true;
            beginResetModel();
        }
    });
    connect(list, &ObservableSortedList::reset, this, [this] {
        m_rowsValid = false;
        if (m_resetting) {
            m_resetting = false;
            endResetModel();
            emit arranged();
        }
    });
    // A large round (a sync applying thousands of records) comes as one rearrangement.
    connect(list, &ObservableSortedList::aboutToRearrange, this, [this] {
        // A rearrangement within the model's own layoutChange() is already bracketed, so
        // m_batchLayout stays false and closing is left to that call.
        if (m_inLayout)
            return;
        beginLayout();
        m_batchLayout = true;
    });
    connect(list, &ObservableSortedList::rearranged, this, [this] {
        if (!m_batchLayout)
            return;
        m_batchLayout = false;
        endLayout();
    });
    // Follows the connections, so that signals raised by the load reach the handlers above.
    m_list->forceLoad();
}

QBDocumentListModel::~QBDocumentListModel() = default;

// Document and Status have no key of their own and sort by date. Contact and Category sort by the
// title of the related object. headerData() hands the path out under SortKeyRole.
QString QBDocumentListModel::sortKeyPath(Column column)
{
    switch (column) {
    case Document:
    case Status:
    case Date: return QStringLiteral("date");
    case Contact: return QStringLiteral("sender.title");
    case Title: return QStringLiteral("title");
    case Category: return QStringLiteral("category.title");
    case Gross: return QStringLiteral("gross");
    case Net: return QStringLiteral("net");
    case Tax: return QStringLiteral("tax");
    case Amount: return QStringLiteral("amount");
    }
    return QStringLiteral("date");
}

void QBDocumentListModel::setCurrencyCode(const QString& code)
{
    if (code == m_currencyCode)
        return;
    m_currencyCode = code;
    // The cells need no update: the code appears in the headings alone, and Gross uses the
    // document's own currency. Without columns the last section would be -1, so nothing is sent.
    if (!m_columns.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
}

int QBDocumentListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_list->arrangedObjects().size());
}

int QBDocumentListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

DocumentEntity* QBDocumentListModel::documentAt(int row) const
{
    const QList<ManagedObject*>& arranged = m_list->arrangedObjects();
    if (row < 0 || row >= arranged.size())
        return nullptr;
    // The cast relies on the list having been created for the DocumentEntity entity in the
    // constructor.
    return static_cast<DocumentEntity*>(arranged.at(row));
}

QList<DocumentEntity*> QBDocumentListModel::arrangedDocuments() const
{
    QList<DocumentEntity*> documents;
    documents.reserve(m_list->arrangedObjects().size());
    for (ManagedObject* object : m_list->arrangedObjects())
        documents.append(static_cast<DocumentEntity*>(object));
    return documents;
}

void QBDocumentListModel::rebuildRows() const
{
    // Changes of the list merely clear the flag, so a run of insertions costs one rebuild at the
    // next lookup instead of one for each.
    if (m_rowsValid)
        return;
    const QList<ManagedObject*>& arranged = m_list->arrangedObjects();
    m_rows.clear();
    m_rows.reserve(arranged.size());
    for (int row = 0; row < arranged.size(); ++row)
        m_rows.insert(arranged.at(row), row);
    m_rowsValid = true;
}

int QBDocumentListModel::rowOfObject(const ManagedObject* object) const
{
    if (!object)
        return -1;
    // The hash must be current before it is read; an object that is not listed gives -1.
    rebuildRows();
    return m_rows.value(object, -1);
}

int QBDocumentListModel::rowOfObjectID(const ObjectID& id) const
{
    ManagedObjectContext* context = m_list->managedObjectContext();
    if (!context || id.isNull())
        return -1;
    // Looks among the objects registered in the context, so an ID without one gives -1, just like
    // a registered document that is filtered out.
    ManagedObject* object = context->objectRegisteredForID(id);
    return object ? rowOfObject(object) : -1;
}

QString QBDocumentListModel::displayText(const DocumentEntity& document, Column column) const
{
    const QLocale locale;
    auto money = [&](const std::optional<Decimal>& value) {
        // A missing amount shows as empty text, which keeps it distinct from zero.
        return value ? value->toLocaleString(locale, 2, 2) : QString();
    };
    switch (column) {
    case Status: return QString();
    case Document:
    case Title: return document.title();
    case Date: return document.date().isValid() ? locale.toString(document.date().date(), QLocale::ShortFormat) : QString();
    case Contact: {
        SenderEntity* sender = document.sender();
        return sender ? sender->title() : QString();
    }
    case Category: {
        CategoryEntity* category = document.category();
        return category ? category->title() : QString();
    }
    case Gross: {
        // The currency is added to an existing amount only: "12.50" with EUR becomes "12.50 EUR",
        // while a document without gross shows nothing rather than a lone code.
        const QString amount = money(document.gross());
        return amount.isEmpty() ? amount : amount + QLatin1Char(' ') + document.currencyCode();
    }
    case Net: return money(document.net());
    case Tax: return money(document.tax());
    case Amount: return money(document.amount());
    }
    return QString();
}

QVariant QBDocumentListModel::data(const QModelIndex& index, int role) const
{
    DocumentEntity* document = index.isValid() ? documentAt(index.row()) : nullptr;
    // documentAt() has checked the row; the column is checked here, before it is used to index
    // m_columns.
    if (!document || index.column() >= m_columns.size())
        return QVariant();
    const Column column = m_columns.at(index.column());
    switch (role) {
    case Qt::DisplayRole: return displayText(*document, column);
    // The pointer is stored as void* made from a DocumentEntity*, so a reader must cast it back to
    // exactly that type.
    case DocumentRole: return QVariant::fromValue(static_cast<void*>(document));
    case Qt::TextAlignmentRole:
        if (column == Gross || column == Net || column == Tax || column == Amount)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default: return QVariant();
    }
}

QVariant QBDocumentListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QVariant();
    const Column column = m_columns.at(section);
    // Answered ahead of the display test, which turns away all remaining roles.
    if (role == SortKeyRole)
        return sortKeyPath(column);
    if (role != Qt::DisplayRole)
        return QVariant();
    // The code is put in after translation, so a translated text may place it where its grammar
    // needs it. With EUR, the untranslated key "Net in %@" becomes "Net in EUR".
    auto inCurrency = [&](const QString& key) { return lc(key).replace(QLatin1String("%@"), m_currencyCode); };
    switch (column) {
    case Document: return lc(QStringLiteral("Documents"));
    case Status: return QString();
    case Date: return lc(QStringLiteral("Date"));
    case Contact: return lc(QStringLiteral("Contact"));
    case Title: return lc(QStringLiteral("Title"));
    case Category: return lc(QStringLiteral("Category"));
    case Gross: return lc(QStringLiteral("Gross"));
    case Net: return inCurrency(QStringLiteral("Net in %@"));
    case Tax: return inCurrency(QStringLiteral("Tax in %@"));
    case Amount: return inCurrency(QStringLiteral("Amount in %@"));
    }
    return QVariant();
}

Qt::ItemFlags QBDocumentListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows can be dragged out, with mimeData() supplying the content; no flag for editing or
    // dropping is given.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList QBDocumentListModel::mimeTypes() const
{
    return {QBPasteboardHelper::internalType, QBPasteboardHelper::uriListType};
}

QMimeData* QBDocumentListModel::mimeData(const QModelIndexList& indexes) const
{
    QList<int> rows;
    // A selected row arrives as one index per column, so eight indexes of one row must count once.
    // Sorting then gives list order: rows 4, 4, 1, 1 become 1, 4.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && !rows.contains(index.row()))
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QList<DocumentEntity*> documents;
    for (int row : rows)
        if (DocumentEntity* document = documentAt(row))
            documents.append(document);
    // Qt's item views start no drag when they get null. Otherwise the caller owns the returned
    // data.
    if (documents.isEmpty())
        return nullptr;
    auto* data = new QBPasteboardMimeData;
    QBPasteboardHelper::fillPasteboard(*data, documents);
    return data;
}

void QBDocumentListModel::beginLayout()
{
    // The documents the persistent indexes (selection, current row) stand on, before the change.
    m_layoutBefore = persistentIndexList();
    m_layoutObjects.clear();
    m_layoutObjects.reserve(m_layoutBefore.size());
    // Entry i here belongs to entry i of m_layoutBefore; endLayout() relies on the two lists
    // running in parallel. An index without a document is kept as null to hold its place.
    for (const QModelIndex& index : std::as_const(m_layoutBefore))
        m_layoutObjects.append(documentAt(index.row()));
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_inLayout = true;
}

void QBDocumentListModel::endLayout()
{
    // Both flags are settled before the signals below, so a receiver that asks for a row gets the
    // new one.
    m_inLayout = false;
    m_rowsValid = false;
    // The rows of the documents the persistent indexes stand on, found in one walk along the rows
    // (the hash of every row is built when first asked for).
    QHash<const ManagedObject*, int> rows;
    rows.reserve(m_layoutObjects.size());
    // -1 stands for not found yet. Several indexes on one document share an entry, and the
    // pointers serve as keys without being dereferenced.
    for (const ManagedObject* object : std::as_const(m_layoutObjects))
        if (object)
            rows.insert(object, -1);
    const QList<ManagedObject*>& listed = m_list->arrangedObjects();
    // Counts documents, not indexes, so the walk can stop early: with documents now on rows 3 and
    // 7, nothing after row 7 is read.
    qsizetype missing = rows.size();
    for (int row = 0; missing > 0 && row < listed.size(); ++row) {
        const auto it = rows.find(listed.at(row));
        // The test for a negative value keeps a document from being counted down twice.
        if (it != rows.end() && *it < 0) {
            *it = row;
            --missing;
        }
    }
    QModelIndexList after;
    after.reserve(m_layoutBefore.size());
    for (qsizetype i = 0; i < m_layoutBefore.size(); ++i) {
        // A document that left the list, or a null entry, yields an invalid index, which ends that
        // persistent index. Otherwise the column is kept: an index on row 6, column 2 whose
        // document is now on row 1 becomes row 1, column 2.
        const int row = rows.value(m_layoutObjects.at(i), -1);
        after.append(row < 0 ? QModelIndex() : index(row, m_layoutBefore.at(i).column()));
    }
    changePersistentIndexList(m_layoutBefore, after);
    m_layoutBefore.clear();
    m_layoutObjects.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit arranged();
}

// Must not be nested: a second call from within `change` would overwrite the indexes and documents
// noted by the first.
void QBDocumentListModel::layoutChange(const std::function<void()>& change)
{
    velAssertMain();
    beginLayout();
    change();
    endLayout();
}

Result<void> QBDocumentListModel::setFilterPredicate(PredicatePtr predicate)
{
    // Drops a queued rearrangement. Its timer still fires, but flushRearrange() then finds the
    // flag cleared.
    m_rearrangePending = false;
    Result<void> result = Result<void>::success();
    // The layout change is closed whether or not the list accepts the predicate; the caller learns
    // of a refusal from the returned result.
    layoutChange([&] { result = m_list->setFilterPredicate(std::move(predicate)); });
    return result;
}

void QBDocumentListModel::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    m_rearrangePending = false;
    layoutChange([&] { m_list->setSortDescriptors(std::move(descriptors)); });
}

void QBDocumentListModel::rearrangeObjects()
{
    m_rearrangePending = false;
    layoutChange([&] { m_list->rearrangeObjects(); });
}

void QBDocumentListModel::setNeedsRearrange()
{
    // Gathers requests: three calls before control returns to the event loop start one timer and
    // lead to one rearrangement.
    if (m_rearrangePending)
        return;
    m_rearrangePending = true;
    // With `this` as the timer's context, the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this] { flushRearrange(); });
}

void QBDocumentListModel::flushRearrange()
{
    // Called ahead of the timer it does the work at once, and the timer later finds nothing
    // pending.
    if (m_rearrangePending)
        rearrangeObjects();
}

void QBDocumentListModel::documentChanged(int row)
{
    // Without columns the right-hand index below would have column -1.
    if (row < 0 || row >= rowCount() || m_columns.isEmpty())
        return;
    // The list reports a row, not which value changed, so the whole width is announced: one value
    // can feed several cells, as the title does for Document and Title.
    emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
}
