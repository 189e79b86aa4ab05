/*
 * Lets the user choose which export columns are shown, what they are called and in which order
 * they stand. The controller's m_content is the single copy of the list; the table model keeps no
 * rows and reads and writes through its owner. Replacing or reordering the list goes through
 * setContent(), which resets the model and reports the new list through didChangeColConfig, except
 * for the first list after setColumnList(). Editing one cell goes through setColumnValue()
 * instead, and the model then signals just that cell.
 */
#include "ui/export/QBColumnsConfigViewController.h"

#include "export/ExportColumns.h"
#include "export/ExportFileNames.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"

#include <QAbstractTableModel>
#include <QDataStream>
#include <QIODevice>
#include <QHeaderView>
#include <QMimeData>
#include <QTableView>
#include <QVBoxLayout>

// A row number is an index into the owner's m_content, so rows are valid only until the list is
// next replaced. The one state kept here is the row being dragged.
class QBColumnsModel : public QAbstractTableModel {
public:
    explicit QBColumnsModel(QBColumnsConfigViewController* owner) : QAbstractTableModel(owner), m_owner(owner) {}

    enum Column { ShownColumn, TitleColumn, ColumnCount };

    // Called once m_content already holds the new list: attached views drop their indexes and read
    // the row count and cells again.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_owner->m_content.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == ShownColumn ? lc(QStringLiteral("Show")) : lc(QStringLiteral("Column Title"));
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const Value::Array& content = m_owner->m_content;
        if (!index.isValid() || index.row() < 0 || index.row() >= content.size()) {
            logWarn(QStringLiteral("Object missing %1"), index.row());
            return {};
        }
        const Value::Dictionary column = content[index.row()].dictionaryValue();
        // The box shows the opposite of the stored key: "hidden" true reads as Unchecked.
        if (index.column() == ShownColumn && role == Qt::CheckStateRole)
            return column.value(QStringLiteral("hidden")).boolValue(false) ? Qt::Unchecked : Qt::Checked;
        // A check box cell displays no text of its own, so assistive tools are given the column's
        // title to tell the boxes apart.
        if (index.column() == ShownColumn && role == Qt::AccessibleTextRole)
            return column.value(QStringLiteral("title")).stringValue();
        if (index.column() == TitleColumn && (role == Qt::DisplayRole || role == Qt::EditRole))
            return column.value(QStringLiteral("title")).stringValue();
        return {};
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || index.row() >= m_owner->m_content.size())
            return false;
        if (index.column() == ShownColumn && role == Qt::CheckStateRole) {
            // Inverse of data(): Checked stores "hidden" false, any other state stores true.
            m_owner->setColumnValue(index.row(), QStringLiteral("hidden"), Value(value.toInt() != Qt::Checked));
        } else if (index.column() == TitleColumn && role == Qt::EditRole) {
            // A title that is blank after trimming is refused, and the old one stays.
            const QString title = value.toString().trimmed();
            if (title.isEmpty())
                return false;
            m_owner->setColumnValue(index.row(), QStringLiteral("title"), Value(title));
        } else {
            return false;
        }
        emit dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // The invalid index stands for the space outside the rows. It alone accepts drops, so the
        // view offers positions between rows and never a row itself as the target.
        if (!index.isValid())
            return Qt::ItemIsDropEnabled;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        if (index.column() == ShownColumn)
            f |= Qt::ItemIsUserCheckable;
        else
            f |= Qt::ItemIsEditable;
        return f;
    }

    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {QBColumnsConfigViewController::rowDragType}; }

    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        // The view passes one index per selected cell, so a selected row arrives twice, once for
        // each column, and is reduced to one entry.
        QList<int> rows;
        for (const QModelIndex& index : indexes)
            if (!rows.contains(index.row()))
                rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        if (rows.isEmpty())
            return nullptr;
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << rows;
        auto* mime = new QMimeData;
        mime->setData(QBColumnsConfigViewController::rowDragType, bytes);
        // dropMimeData() takes the source from this member and not from the encoded bytes. The
        // member is mutable because Qt declares mimeData() const.
        m_sourceRow = rows.first();
        return mime;
    }

    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const override
    {
        // Only between rows: a drop onto a row is refused.
        if (!data || !data->hasFormat(QBColumnsConfigViewController::rowDragType) || parent.isValid())
            return false;
        return row >= -1;
    }

    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override
    {
        if (!canDropMimeData(data, action, row, column, parent) || m_sourceRow < 0)
            return false;
        // Row -1 means the drop fell on the free area and not between two rows; the column then
        // goes to the end.
        const int destination = row < 0 ? rowCount() : row;
        const int source = m_sourceRow;
        // Cleared before the move so that one drag can move a column only once.
        m_sourceRow = -1;
        m_owner->reArrange(m_owner->m_content, source, destination);
        // The move is done here; the view must not remove the dragged row again.
        return false;
    }

private:
    QBColumnsConfigViewController* m_owner;
    mutable int m_sourceRow = -1;
};

QBColumnsConfigViewController::QBColumnsConfigViewController(QObject* parent) : QBViewController(parent)
{
    m_model = new QBColumnsModel(this);
}

QBColumnsConfigViewController::~QBColumnsConfigViewController()
{
    // The view goes after this class's members: it must not ask the model for rows any more.
    if (m_table)
        m_table->setModel(nullptr);
}

void QBColumnsConfigViewController::setColumns(const Value& stored, const QList<Decimal>& taxRates, const QString& currencyCode)
{
    setColumnList(ExportColumns::merged(stored, ExportColumns::defaultColumns(taxRates, currencyCode)));
}

// Loads a list as the starting point: clearing the flag makes the following setContent() take it
// without reporting it as a change.
void QBColumnsConfigViewController::setColumnList(const Value::Array& columns)
{
    m_initialised = false;
    setContent(columns);
}

void QBColumnsConfigViewController::setContent(const Value::Array& columns)
{
    // The list must be in place before the reset, because the views read it again through the
    // model at once.
    m_content = columns;
    static_cast<QBColumnsModel*>(m_model)->reset();
    if (!m_initialised) {
        m_initialised = true;
        return;
    }
    if (didChangeColConfig)
        didChangeColConfig(m_content);
}

// The destination is an insertion position counted in the list before the move, from 0 to its
// size. An index out of range returns the list unchanged.
Value::Array QBColumnsConfigViewController::movedColumn(Value::Array list, int source, int destination)
{
    if (source < 0 || source >= list.size() || destination < 0 || destination > list.size())
        return list;
    const Value moved = list[source];
    list.insert(destination, moved);
    // The insertion shifts the original by one when it lands at or before it. In [A,B,C], moving 0
    // to 3 gives [A,B,C,A] and removes index 0, leaving [B,C,A]; moving 2 to 0 gives [C,A,B,C] and
    // removes index 3, leaving [C,A,B]. With equal source and destination the order stays as it
    // was.
    list.removeAt(source < destination ? source : source + 1);
    return list;
}

void QBColumnsConfigViewController::reArrange(Value::Array list, int source, int destination)
{
    setContent(movedColumn(std::move(list), source, destination));
}

// The tax rates come from the settings of the first open library; without a library or settings
// the rate list is empty. The shared pointer stays in scope while the raw settings pointer taken
// from it is in use.
Value::Dictionary QBColumnsConfigViewController::valuesForDocumentEntity(const DocumentEntity* document, bool sign)
{
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::firstOpenLibrary();
    QBBillvaneSettings* settings = library ? library->settings() : nullptr;
    return ExportColumns::valuesForDocument(document, sign, settings ? settings->taxRatesForAnalyze() : QList<Decimal>(),
                                            exportFileNameOfDocument(document));
}

void QBColumnsConfigViewController::setColumnValue(int row, const QString& key, const Value& value)
{
    if (row < 0 || row >= m_content.size())
        return;
    // The dictionary is a copy, so the changed one has to be written back into the list. There is
    // no model reset here, which leaves the selection alone; announcing the change is left to the
    // caller.
    Value::Dictionary column = m_content[row].dictionaryValue();
    column.insert(key, value);
    m_content[row] = Value(column);
}

QTableView* QBColumnsConfigViewController::tableView()
{
    // Called for its effect: m_table is set only in makeView(), so the view has to exist before
    // the table is returned.
    view();
    return m_table;
}

QWidget* QBColumnsConfigViewController::makeView()
{
    QWidget* view = QBViewController::makeView();
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableView(view);
    m_table->setObjectName(QStringLiteral("columnsTable"));
    m_table->setAccessibleName(lc(QStringLiteral("Columns")));
    // The model has to be set before the header calls below, since a resize mode can be given only
    // to a section that exists.
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->setDropIndicatorShown(true);
    m_table->setDragDropMode(QAbstractItemView::DragDrop);
    m_table->setDefaultDropAction(Qt::MoveAction);
    // With overwriting off, a drop is aimed between rows instead of at the cells of an existing
    // one, which is what canDropMimeData() accepts.
    m_table->setDragDropOverwriteMode(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->horizontalHeader()->setSectionResizeMode(QBColumnsModel::ShownColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    layout->addWidget(m_table);
    return view;
}

void QBColumnsConfigViewController::viewDidAppear()
{
    QBViewController::viewDidAppear();
    if (m_table)
        m_table->horizontalHeader()->setStretchLastSection(true);
}
