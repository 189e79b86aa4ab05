/*
 * Brackets a long run of changes with two marker groups on the undo stack and steps over the whole
 * run at once. Undoing a marker runs longGroupMarker(), which flips m_undoInsideLongGroup;
 * undoWithFlag() keeps stepping while that flag is set. The mutex is recursive because public
 * methods call one another while holding it.
 */
#include "model/QBUndoManager.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLogger.h"

QBUndoManager::QBUndoManager() = default;

void QBUndoManager::registerMarker(const QString& marker)
{
    // Closes the event group still open, so the marker gets a group of its own and does not merge
    // with earlier changes.
    endEventGroup();
    beginUndoGrouping();
    setActionName(lc(QStringLiteral("Import")));
    registerUndo(this, [this, marker] { longGroupMarker(marker); });
    endUndoGrouping();
}

void QBUndoManager::beginLongGroup()
{
    std::lock_guard lock(m_lock);
    if (m_groupActive)
        return;
    VelLogger::shared().verbose(QStringLiteral("Undo: Begin Long Group"));
    m_groupActive = true;
    registerMarker(QStringLiteral("begin"));
}

void QBUndoManager::endLongGroup()
{
    std::lock_guard lock(m_lock);
    if (!m_groupActive)
        return;
    VelLogger::shared().verbose(QStringLiteral("Undo: End Long Group"));
    m_groupActive = false;
    registerMarker(QStringLiteral("end"));
}

void QBUndoManager::longGroupMarker(const QString& marker)
{
    m_undoInsideLongGroup = !m_undoInsideLongGroup;
    VelLogger::shared().verbose(QStringLiteral("Undo: Long Marker = %1 | %2")
                                    .arg(m_undoInsideLongGroup ? QStringLiteral("1") : QStringLiteral("0"), marker));
    // Registered while an undo or redo is running, so it lands on the opposite stack and the
    // bracket survives in both directions.
    registerUndo(this, [this, marker] { longGroupMarker(marker); });
}

void QBUndoManager::undoWithFlag(bool undo)
{
    std::lock_guard lock(m_lock);
    // A run still open gets its end marker first; otherwise canUndo() would stay false and the
    // step would have no bracket to cross.
    endLongGroup();
    int steps = 1;
    while (true) {
        // The base methods are named explicitly, since the overrides would lead straight back
        // here.
        if (undo)
            UndoManager::undo();
        else
            UndoManager::redo();
        // With begin, A, B, end on the stack, undoing end sets the flag, B and A follow, and begin
        // clears it: four steps. Outside a long group the loop ends after one.
        if (!m_undoInsideLongGroup || !canUndo())
            break;
        ++steps;
    }
    VelLogger::shared().verbose(
        QStringLiteral("Undo: %1, %2 times").arg(undo ? QStringLiteral("undo") : QStringLiteral("redo")).arg(steps));
    // The stack may run out before the second marker; a flag left set would turn the next single
    // step into a long one.
    m_undoInsideLongGroup = false;
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_didUndoChangeNotification"));
}

void QBUndoManager::undo() { undoWithFlag(true); }
void QBUndoManager::redo() { undoWithFlag(false); }

bool QBUndoManager::canUndo() const
{
    std::lock_guard lock(m_lock);
    if (!UndoManager::canUndo())
        return false;
    // An open group at any level or a running long group blocks undo, so a half-recorded change is
    // not undone.
    return groupingLevel() == 0 && !m_groupActive;
}

bool QBUndoManager::canRedo() const
{
    std::lock_guard lock(m_lock);
    if (!UndoManager::canRedo())
        return false;
    return groupingLevel() == 0 && !m_groupActive;
}

void QBUndoManager::removeAllActions()
{
    std::lock_guard lock(m_lock);
    // The markers vanish with the stack, so both flags must be reset; a later endLongGroup() then
    // does nothing.
    m_groupActive = false;
    m_undoInsideLongGroup = false;
    VelLogger::shared().verbose(QStringLiteral("Undo: removeAllActions"));
    UndoManager::removeAllActions();
}
