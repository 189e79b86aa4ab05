#pragma once

#include "platform/store/UndoManager.h"

#include <mutex>

// The undo manager of a library's main context, with the long undo group: an import run is
// bracketed by two marker groups, and one undo or redo steps across everything between them.
// While a run is open nothing can be undone or redone. After each undo or redo it posts
// "NOTIFICATION_didUndoChangeNotification" so the interface refreshes.
class QBUndoManager : public UndoManager {
public:
    QBUndoManager();

    // Opens a long group named "Import", unless one is open.
    void beginLongGroup();
    // Closes the open long group, unless none is open.
    void endLongGroup();
    // The action of the marker groups: flips undoInsideLongGroup and registers itself again, so
    // the marker moves to the other stack.
    void longGroupMarker(const QString& marker);

    // One undo (YES) or redo (NO) step, across a whole long group.
    void undoWithFlag(bool undo);
    void undo() override;
    void redo() override;
    bool canUndo() const override;
    bool canRedo() const override;
    void removeAllActions() override;

    bool groupActive() const { return m_groupActive; }
    bool undoInsideLongGroup() const { return m_undoInsideLongGroup; }

private:
    void registerMarker(const QString& marker);

    mutable std::recursive_mutex m_lock;
    bool m_groupActive = false;
    bool m_undoInsideLongGroup = false;
};
