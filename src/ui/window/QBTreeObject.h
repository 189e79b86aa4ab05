#pragma once

#include "model/library/QBState.h"
#include "platform/store/ObjectID.h"
#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ManagedObject;
class ManagedObjectContext;
class QMimeData;
class QBTreeObject;

using QBTreeNodeUID = QString;

// The class name of a node class, and the test of whether another node is of that class or of a
// subclass of it.
#define QB_TREE_OBJECT(Class)                                                                     \
public:                                                                                           \
    QString className() const override { return QStringLiteral(#Class); }                         \
    bool isMemberOfClassFamily(const QBTreeObject* other) const override                          \
    {                                                                                             \
        return dynamic_cast<const Class*>(other) != nullptr;                                      \
    }                                                                                             \
                                                                                                  \
private:
using QBTreeObjectPtr = std::shared_ptr<QBTreeObject>;

// One row of the source list: what it shows (title, image, badge), which documents the list shows
// when it is selected (a predicate and an order), its place in the tree and, for some kinds, what
// a drop of documents onto it does.
//
// Nodes are made by a build of the tree, linked through `children`, and released with their tree.
// An entity node names its contact, category or tag by object ID and resolves it in the context it
// was given (weakly: an entity deleted from the store leaves the node without one).
// How a badge pass may count a node together with its siblings in one query (set by the tree
// build; the count is the same as counting the node's badge predicate on its own).
struct QBBadgeGroup {
    enum class Kind {
        ToOne,      // documents of `base` whose to-one `keyPath` is `object`
        ToMany,     // documents of `base` whose to-many `keyPath` holds `object`
        DateRange,  // documents of `base` whose `keyPath` lies in [start, end)
    };
    Kind kind = Kind::ToOne;
    PredicatePtr base;
    QString keyPath;
    std::optional<ObjectID> object;
    QDateTime start;
    QDateTime end;
};

class QBTreeObject : public QBState::TreeObject, public std::enable_shared_from_this<QBTreeObject> {
public:
    // The drag operations a drop can answer.
    enum DragOperation { DragOperationNone = 0, DragOperationMove = 16 };

    // The drag type of documents dragged inside the application: a property-list array of
    // document object-URI texts.
    static const QString internalPasteboardType;

    // A node titled with the localised "Untitled".
    QBTreeObject();
    explicit QBTreeObject(const QString& title);
    ~QBTreeObject() override;

    template <typename T = QBTreeObject>
    static std::shared_ptr<T> nodeWithTitle(const QString& title)
    {
        return std::make_shared<T>(title);
    }

    virtual QString className() const { return QStringLiteral("QBTreeObject"); }
    // Is the other node an instance of this node's class or of a subclass of it?
    virtual bool isMemberOfClassFamily(const QBTreeObject* other) const { return other != nullptr; }

    bool isSourceGroup() const { return m_sourceGroup; }
    void setSourceGroup(bool value) { m_sourceGroup = value; }
    bool isAlwaysExpanded() const { return m_alwaysExpanded; }
    void setAlwaysExpaned(bool value) { m_alwaysExpanded = value; }
    bool trash() const { return m_trash; }
    void setTrash(bool value) { m_trash = value; }

    const QList<QBTreeObjectPtr>& children() const { return m_children; }
    void addChild(QBTreeObjectPtr child);
    void setChildren(QList<QBTreeObjectPtr> children) { m_children = std::move(children); }
    bool isLeaf() const { return m_children.isEmpty(); }

    // The explicit id, or the title when none is set.
    QString uid() const override { return m_uid.isNull() ? m_title : m_uid; }
    const QString& ownUid() const { return m_uid; }
    void setUid(const QString& uid) { m_uid = uid; }

    QBTreeObjectPtr parentNode() const { return m_parent.lock(); }
    // The class name of the row's settings popover; empty when the row has none.
    virtual QString settingsViewControllerClass() const { return QString(); }

    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    // Nothing when the badge text is empty or "0".
    std::optional<QString> badge() const;
    void setBadge(const std::optional<QString>& badge) { m_badge = badge; }
    const PredicatePtr& badgePredicate() const { return m_badgePredicate; }
    void setBadgePredicate(PredicatePtr predicate) { m_badgePredicate = std::move(predicate); }
    // The image's name; "Action" when none was set.
    virtual QString image() const;
    void setImage(const QString& name) { m_image = name; }
    qint64 count() const { return m_count; }
    void setCount(qint64 count) { m_count = count; }
    bool dimmed() const { return m_count < 1; }
    double cellHeight() const { return 20.0; }
    QString cellName() const { return m_sourceGroup ? QStringLiteral("HeaderCell") : QStringLiteral("DataCell"); }

    const std::optional<ObjectID>& objectID() const { return m_objectID; }
    void setObjectID(const std::optional<ObjectID>& id) { m_objectID = id; }
    const PredicatePtr& predicate() const { return m_predicate; }
    void setPredicate(PredicatePtr predicate) { m_predicate = std::move(predicate); }
    const std::optional<QList<SortDescriptor>>& sorting() const { return m_sorting; }
    void setSorting(const std::optional<QList<SortDescriptor>>& sorting) { m_sorting = sorting; }
    const std::optional<QBBadgeGroup>& badgeGroup() const { return m_badgeGroup; }
    void setBadgeGroup(const std::optional<QBBadgeGroup>& group) { m_badgeGroup = group; }
    const std::optional<bool>& editable() const { return m_editable; }
    void setEditable(const std::optional<bool>& editable) { m_editable = editable; }

    // The contact, category or tag of an entity node in the context it was resolved in, or
    // nothing once that context, or the object, is gone.
    ManagedObject* entity() const;
    void setEntity(ManagedObject* entity);
    // Resolves the node's object ID in the context (the main context, before the tree is shown);
    // the node keeps no entity when the ID does not resolve there.
    void resolveEntity(const std::shared_ptr<ManagedObjectContext>& context);

    // For every child: its own children first, then its parent link.
    void updateParents();
    // The descendants depth-first in pre-order; true as soon as the block sets `stop`.
    bool enumerateChildrenRecursive(const std::function<void(const QBTreeObjectPtr& node, bool& stop)>& block) const;
    // The first descendant whose uid is the text; nothing for a null text.
    QBTreeObjectPtr childNodeByUID(const QString& uid) const;

    // The test that discards an unchanged rebuild: same class family, own id, children and
    // predicate; titles, badges, images, sortings and entities are not compared.
    bool isEqual(const QBTreeObject* other) const;
    // "<Class: 0x... {children = n; uid = ...}>".
    QString description() const override;
    virtual QString hashString() const { return uid(); }

    // The text of a key, for lookups by key ("uid", "title", "badge", "image", "dateString").
    virtual std::optional<QString> textForKey(const QString& key) const;

    virtual int acceptsDrop(const QMimeData* data, ManagedObjectContext* context) const;
    virtual bool performDrop(const QMimeData* data, ManagedObjectContext* context);

    // Lookup in a presented tree: the receiver first, then its descendants depth-first.
    static QBTreeObjectPtr nodeForObject(const QBTreeObjectPtr& root, const QBTreeObject* object);
    static QBTreeObjectPtr nodeForUID(const QBTreeObjectPtr& root, const QString& uid);
    static QBTreeObjectPtr nodeForValue(const QBTreeObjectPtr& root, const QString& value, const QString& key);

private:
    bool m_sourceGroup = false;
    bool m_alwaysExpanded = false;
    bool m_trash = false;
    QList<QBTreeObjectPtr> m_children;
    QString m_uid;
    std::weak_ptr<QBTreeObject> m_parent;
    QString m_title;
    std::optional<QString> m_badge;
    PredicatePtr m_badgePredicate;
    mutable QString m_image;
    qint64 m_count = 0;
    std::optional<ObjectID> m_objectID;
    PredicatePtr m_predicate;
    std::optional<QList<SortDescriptor>> m_sorting;
    std::optional<bool> m_editable;
    std::optional<QBBadgeGroup> m_badgeGroup;
    std::weak_ptr<ManagedObjectContext> m_entityContext;
};
