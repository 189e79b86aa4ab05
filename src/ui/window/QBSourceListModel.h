#pragma once

// The source list's rows: a tree model over the top-level nodes of one build of the tree. Group
// rows cannot be selected; entity rows (contacts, categories, tags) can be renamed in place.

#include "ui/window/QBTreeObject.h"

#include <QAbstractItemModel>
#include <QHash>

#include <functional>

class QBSourceListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit QBSourceListModel(QObject* parent = nullptr);

    const QList<QBTreeObjectPtr>& content() const { return m_content; }
    // Replaces the tree (a model reset).
    void setContent(QList<QBTreeObjectPtr> content);
    // Repaints every row (new badges).
    void badgesChanged();

    static QBTreeObject* nodeAt(const QModelIndex& index);
    QBTreeObjectPtr sharedNodeAt(const QModelIndex& index) const;
    QModelIndex indexOfNode(const QBTreeObject* node) const;
    // The presented node with that uid, depth-first; invalid when none.
    QModelIndex indexForUID(const QString& uid) const;

    // A rename typed into an entity row: the title to store.
    std::function<void(QBTreeObject* node, const QString& title)> renamed;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;

private:
    void indexRows(const QList<QBTreeObjectPtr>& nodes);
    const QList<QBTreeObjectPtr>& childrenOf(const QModelIndex& parent) const;

    QList<QBTreeObjectPtr> m_content;
    QHash<const QBTreeObject*, int> m_rows;
};
