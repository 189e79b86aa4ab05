/*
 * Implements a node of the source list's tree: its children, its link to a stored object, and
 * searches and comparison over the subtree. The link is held as an object ID plus a weak reference
 * to a context, so a node built on one context can be pointed at another by resolveEntity(), after
 * which entity() looks the object up there. Adding children leaves their parent links alone;
 * updateParents() sets them once the subtree is in place. The searches run depth first and stop at
 * the first match.
 */
#include "ui/window/QBTreeObject.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/VelAssert.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"

const QString QBTreeObject::internalPasteboardType = QStringLiteral("de.tavrolin.billvane.pasteboard-internal");

QBTreeObject::QBTreeObject() : QBTreeObject(lc(QStringLiteral("Untitled"))) {}

QBTreeObject::QBTreeObject(const QString& title) : m_title(title) {}

QBTreeObject::~QBTreeObject() = default;

// A null child is dropped, so the loops over m_children can dereference each entry without a
// check.
void QBTreeObject::addChild(QBTreeObjectPtr child)
{
    if (child)
        m_children.append(std::move(child));
}

std::optional<QString> QBTreeObject::badge() const
{
    // An empty text and "0" both count as no badge, so a count of 0 shows nothing while "3" is
    // returned as it is.
    if (!m_badge || m_badge->isEmpty() || *m_badge == QLatin1String("0"))
        return std::nullopt;
    return m_badge;
}

QString QBTreeObject::image() const
{
    if (m_image.isEmpty())
        m_image = QStringLiteral("Action");
    return m_image;
}

// Gives null when the context is gone, no ID was set, the object isn't registered in that context,
// or it has been deleted.
ManagedObject* QBTreeObject::entity() const
{
    const std::shared_ptr<ManagedObjectContext> context = m_entityContext.lock();
    if (!context || !m_objectID)
        return nullptr;
    ManagedObject* object = context->objectRegisteredForID(*m_objectID);
    return object && !object->isDeleted() ? object : nullptr;
}

void QBTreeObject::setEntity(ManagedObject* entity)
{
    if (!entity) {
        // Only the context is let go; the object ID stays, so resolveEntity() can still link the
        // node again.
        m_entityContext.reset();
        return;
    }
    m_objectID = entity->objectID();
    m_entityContext = entity->managedObjectContext() ? entity->managedObjectContext()->shared_from_this()
                                                     : std::shared_ptr<ManagedObjectContext>();
}

void QBTreeObject::resolveEntity(const std::shared_ptr<ManagedObjectContext>& context)
{
    // Cleared first, so a failed lookup leaves the node unlinked rather than tied to the former
    // context.
    m_entityContext.reset();
    if (!context || !m_objectID)
        return;
    auto existing = context->existingObjectWithID(*m_objectID);
    if (existing.ok() && existing.value())
        m_entityContext = context;
}

void QBTreeObject::updateParents()
{
    for (const QBTreeObjectPtr& child : m_children) {
        child->updateParents();
        // weak_from_this() needs this node to be owned by a shared_ptr; otherwise the child's
        // parent stays empty. The parent of the node the call starts on is not touched.
        child->m_parent = weak_from_this();
    }
}

// Visits each node before its descendants, leaving out the starting node. A true result travels up
// through the recursion, so one stop ends the whole walk.
bool QBTreeObject::enumerateChildrenRecursive(
    const std::function<void(const QBTreeObjectPtr& node, bool& stop)>& block) const
{
    for (const QBTreeObjectPtr& child : m_children) {
        bool stop = false;
        block(child, stop);
        if (stop || child->enumerateChildrenRecursive(block))
            return true;
    }
    return false;
}

QBTreeObjectPtr QBTreeObject::childNodeByUID(const QString& uid) const
{
    // Qt treats a null string as equal to an empty one, so without this check a null uid would
    // match nodes that have none.
    if (uid.isNull())
        return nullptr;
    QBTreeObjectPtr found;
    enumerateChildrenRecursive([&](const QBTreeObjectPtr& node, bool& stop) {
        if (node->uid() == uid) {
            found = node;
            stop = true;
        }
    });
    return found;
}

// Compares uid, children in order and predicate; title, badge and image play no part.
bool QBTreeObject::isEqual(const QBTreeObject* other) const
{
    VEL_ASSERT(!m_uid.isNull());
    if (other == this)
        return true;
    if (!other || !isMemberOfClassFamily(other))
        return false;
    if (m_uid.isNull() || m_uid != other->uid())
        return false;
    if (m_children.size() != other->m_children.size())
        return false;
    for (qsizetype i = 0; i < m_children.size(); ++i) {
        if (!m_children[i]->isEqual(other->m_children[i].get()))
            return false;
    }
    // Two missing predicates are equal; one missing and one set are not.
    if (!m_predicate || !other->m_predicate)
        return !m_predicate && !other->m_predicate;
    return *m_predicate == *other->m_predicate;
}

QString QBTreeObject::description() const
{
    return QStringLiteral("<%1: 0x%2 {children = %3; uid = %4}>")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(m_children.size())
        .arg(m_uid.isNull() ? QStringLiteral("<null>") : m_uid);
}

// An unknown key gives no value, so nodeForValue() finds nothing for it.
std::optional<QString> QBTreeObject::textForKey(const QString& key) const
{
    if (key == QLatin1String("uid"))
        return uid();
    if (key == QLatin1String("title"))
        return m_title;
    if (key == QLatin1String("badge"))
        return badge();
    if (key == QLatin1String("image"))
        return image();
    if (key == QLatin1String("cellName"))
        return cellName();
    return std::nullopt;
}

int QBTreeObject::acceptsDrop(const QMimeData*, ManagedObjectContext*) const { return DragOperationNone; }

bool QBTreeObject::performDrop(const QMimeData*, ManagedObjectContext*) { return false; }

QBTreeObjectPtr QBTreeObject::nodeForObject(const QBTreeObjectPtr& root, const QBTreeObject* object)
{
    if (!root)
        return nullptr;
    if (root.get() == object)
        return root;
    for (const QBTreeObjectPtr& child : root->children())
        if (QBTreeObjectPtr found = nodeForObject(child, object))
            return found;
    return nullptr;
}

// Tests the root too, unlike childNodeByUID(), which looks only below its node.
QBTreeObjectPtr QBTreeObject::nodeForUID(const QBTreeObjectPtr& root, const QString& uid)
{
    return nodeForValue(root, uid, QStringLiteral("uid"));
}

QBTreeObjectPtr QBTreeObject::nodeForValue(const QBTreeObjectPtr& root, const QString& value, const QString& key)
{
    if (!root)
        return nullptr;
    const std::optional<QString> own = root->textForKey(key);
    if (own && *own == value)
        return root;
    for (const QBTreeObjectPtr& child : root->children())
        if (QBTreeObjectPtr found = nodeForValue(child, value, key))
            return found;
    return nullptr;
}
