/*
 * Guards the current node with a mutex and announces each setting of it, even to the same node,
 * before and after.
 */
#include "model/library/QBState.h"

std::shared_ptr<QBState::TreeObject> QBState::currentTreeObject() const
{
    std::lock_guard lock(m_mutex);
    return m_currentTreeObject;
}

QString QBState::currentTreeObjectUid() const
{
    // The copied pointer keeps the node alive while its uid is read outside the lock.
    const std::shared_ptr<TreeObject> node = currentTreeObject();
    return node ? node->uid() : QString();
}

void QBState::setCurrentTreeObject(std::shared_ptr<TreeObject> node)
{
    emit currentTreeObjectWillChange();
    {
        // Released before the second signal, since a directly connected slot may read the node.
        std::lock_guard lock(m_mutex);
        m_currentTreeObject = std::move(node);
    }
    emit currentTreeObjectChanged();
}

QString QBState::description() const
{
    const std::shared_ptr<TreeObject> node = currentTreeObject();
    return QStringLiteral("<QBState: currentTreeObject=%1>")
        .arg(node ? node->description() : QStringLiteral("(null)"));
}
