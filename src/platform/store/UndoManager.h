#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A stack of undo groups, each a list of actions run in reverse order of registration.
//
// Actions registered while no group is open go into a group opened for the current event of the
// main queue (groupsByEvent, the default): it closes once the event has been handled, so all
// registrations of one user action form one step. Actions registered while an undo runs are
// collected on the redo stack, those registered during a redo on the undo stack; any other new
// group clears the redo stack.
//
// Used on the main thread (the undo manager of a main-queue context).
class UndoManager {
public:
    UndoManager();
    virtual ~UndoManager();

    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Adds an action to the open group. `target` names what the action acts on, so
    // removeAllActionsWithTarget() can drop it.
    void registerUndo(const void* target, std::function<void()> action);

    void beginUndoGrouping();
    void endUndoGrouping();
    // Closes the group opened for the current event, if one is open, so that what follows starts
    // a step of its own.
    void endEventGroup() { closeEventGroup(); }
    int groupingLevel() const;

    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool groupsByEvent) { m_groupsByEvent = groupsByEvent; }

    // The name of the step the open (or the last closed) group makes.
    void setActionName(const QString& name);
    QString undoActionName() const;
    QString redoActionName() const;

    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }

    virtual bool canUndo() const;
    virtual bool canRedo() const;
    // Undoes the last group (closing the event's own group first).
    virtual void undo();
    virtual void redo();
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    virtual void removeAllActions();
    void removeAllActionsWithTarget(const void* target);

    // Groups on each stack (an open group not counted).
    int undoCount() const { return static_cast<int>(m_undo.size()); }
    int redoCount() const { return static_cast<int>(m_redo.size()); }

private:
    struct Action {
        const void* target;
        std::function<void()> run;
    };
    struct Group {
        std::vector<Action> actions;
        QString name;
    };

    void closeEventGroup();
    void runGroup(Group group, bool undoing);

    std::vector<Group> m_undo;
    std::vector<Group> m_redo;
    std::vector<Group> m_open;  // nested open groups, innermost last
    bool m_eventGroupOpen = false;
    bool m_groupsByEvent = true;
    int m_disabled = 0;
    bool m_undoing = false;
    bool m_redoing = false;
    std::uint64_t m_generation = 0;
    std::shared_ptr<bool> m_alive;  // false once destroyed, for the scheduled close
};
