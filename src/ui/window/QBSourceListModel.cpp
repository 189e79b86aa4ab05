/*
 * Adapts a list of shared tree nodes to Qt's item-model interface. setContent swaps the whole tree
 * inside a model reset, relinks the parents and rebuilds m_rows, the table of each node's row.
 * From then on an index carries the raw node pointer, children come from the node itself, and a
 * parent's row is looked up in the table. The raw pointers stay valid because m_content keeps the
 * top nodes, and through them their children, until the next reset.
 */
#include "ui/window/QBSourceListModel.h"

#include "model/BaseEntity.h"
#include "platform/store/ManagedObject.h"

QBSourceListModel::QBSourceListModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

// A row is the position among siblings, not in the whole tree: the second child of the third top
// node gets row 1.
void QBSourceListModel::indexRows(const QList<QBTreeObjectPtr>& nodes)
{
    for (int row = 0; row < nodes.size(); ++row) {
        m_rows.insert(nodes.at(row).get(), row);
        indexRows(nodes.at(row)->children());
    }
}

void QBSourceListModel::setContent(QList<QBTreeObjectPtr> content)
{
    beginResetModel();
    m_content = std::move(content);
    m_rows.clear();
    // parent() follows these back links, so they must be set before endResetModel lets the view
    // ask for indexes.
    for (const QBTreeObjectPtr& node : m_content)
        node->updateParents();
    indexRows(m_content);
    endResetModel();
}

void QBSourceListModel::badgesChanged()
{
    // The view repaints what it shows; no row structure changed.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QBTreeObject* QBSourceListModel::nodeAt(const QModelIndex& index)
{
    return index.isValid() ? static_cast<QBTreeObject*>(index.internalPointer()) : nullptr;
}

QBTreeObjectPtr QBSourceListModel::sharedNodeAt(const QModelIndex& index) const
{
    QBTreeObject* node = nodeAt(index);
    return node ? node->shared_from_this() : nullptr;
}

const QList<QBTreeObjectPtr>& QBSourceListModel::childrenOf(const QModelIndex& parent) const
{
    // An invalid parent stands for the hidden root, whose children are the top nodes.
    if (QBTreeObject* node = nodeAt(parent))
        return node->children();
    return m_content;
}

QModelIndex QBSourceListModel::index(int row, int column, const QModelIndex& parent) const
{
    const QList<QBTreeObjectPtr>& children = childrenOf(parent);
    if (row < 0 || row >= children.size() || column != 0)
        return QModelIndex();
    return createIndex(row, column, children.at(row).get());
}

QModelIndex QBSourceListModel::indexOfNode(const QBTreeObject* node) const
{
    // The lookup goes by address, so a node kept from a replaced tree gives an invalid index; such
    // a node has to be found again by its uid.
    if (!node || !m_rows.contains(node))
        return QModelIndex();
    return createIndex(m_rows.value(node), 0, const_cast<QBTreeObject*>(node));
}

QModelIndex QBSourceListModel::parent(const QModelIndex& child) const
{
    QBTreeObject* node = nodeAt(child);
    if (!node)
        return QModelIndex();
    const QBTreeObjectPtr parentNode = node->parentNode();
    return parentNode ? indexOfNode(parentNode.get()) : QModelIndex();
}

int QBSourceListModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return int(childrenOf(parent).size());
}

int QBSourceListModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return 1;
}

bool QBSourceListModel::hasChildren(const QModelIndex& parent) const
{
    return !childrenOf(parent).isEmpty();
}

QModelIndex QBSourceListModel::indexForUID(const QString& uid) const
{
    if (uid.isNull())
        return QModelIndex();
    // Top nodes are tried in order, so if two branches held the same uid the earlier one would
    // win.
    for (const QBTreeObjectPtr& top : m_content) {
        if (top->uid() == uid)
            return indexOfNode(top.get());
        if (QBTreeObjectPtr found = top->childNodeByUID(uid))
            return indexOfNode(found.get());
    }
    return QModelIndex();
}

QVariant QBSourceListModel::data(const QModelIndex& index, int role) const
{
    QBTreeObject* node = nodeAt(index);
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole: return node->title();
    case Qt::ToolTipRole:
        if (ManagedObject* entity = node->entity()) {
            // The cast is unchecked: an entity set on a node must derive from BaseEntity.
            const QString notes = static_cast<BaseEntity*>(entity)->notes();
            return notes.isEmpty() ? QVariant() : QVariant(notes);
        }
        return QVariant();
    default: return QVariant();
    }
}

bool QBSourceListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    QBTreeObject* node = nodeAt(index);
    if (!node || role != Qt::EditRole || !node->entity())
        return false;
    // The callback runs before the node changes, so it can still read the old title there.
    if (renamed)
        renamed(node, value.toString());
    node->setTitle(value.toString());
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags QBSourceListModel::flags(const QModelIndex& index) const
{
    QBTreeObject* node = nodeAt(index);
    if (!node)
        return Qt::NoItemFlags;
    // Headings return here, so they are neither selectable nor editable, and an empty one is not
    // marked as childless.
    if (node->isSourceGroup())
        return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    // The tree's "unassigned" nodes carry no entity, so their titles stay fixed.
    if (node->entity() && !node->settingsViewControllerClass().isEmpty())
        flags |= Qt::ItemIsEditable;
    if (node->isLeaf())
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}
