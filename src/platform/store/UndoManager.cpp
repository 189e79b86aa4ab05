/*
 * Keeps finished steps on two stacks, m_undo and m_redo, and the groups still being filled on
 * m_open. A registration goes into the innermost open group; when the outermost group closes,
 * endUndoGrouping() picks the stack from the m_undoing and m_redoing flags. undo() and redo() pop
 * a step and hand it to runGroup(), whose actions register their own reversal, so the step comes
 * back on the opposite stack. A group opened for the current event is closed by a block queued on
 * the main queue, or earlier by undo(), redo() or endEventGroup().
 */
#include "platform/store/UndoManager.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/VelLogger.h"

#include <algorithm>
#include <memory>

UndoManager::UndoManager() : m_alive(std::make_shared<bool>(true)) {}

UndoManager::~UndoManager() { *m_alive = false; }

void UndoManager::registerUndo(const void* target, std::function<void()> action)
{
    if (!isUndoRegistrationEnabled() || !action)
        return;
    if (m_open.empty()) {
        if (!m_groupsByEvent)
            return;  // without a group there is nowhere to put it
        beginUndoGrouping();
        m_eventGroupOpen = true;
        // The number ties the queued close to this group. If undo() closes group 1 and the same
        // event then opens group 2, the close queued for 1 finds generation 2 and leaves it alone.
        const std::uint64_t generation = ++m_generation;
        // The group closes once the current event has been handled.
        UndoManager* self = this;
        // The copied shared pointer outlives the manager, so the block can test it before touching
        // self.
        DispatchQueue::main().async([self, generation, alive = m_alive] {
            if (*alive && self->m_eventGroupOpen && self->m_generation == generation)
                self->closeEventGroup();
        });
    }
    m_open.back().actions.push_back(Action{target, std::move(action)});
}

void UndoManager::closeEventGroup()
{
    if (!m_eventGroupOpen)
        return;
    m_eventGroupOpen = false;
    // Groups still nested inside are folded outward first, so the event ends as one step.
    while (m_open.size() > 1)
        endUndoGrouping();
    if (!m_open.empty())
        endUndoGrouping();
}

void UndoManager::beginUndoGrouping() { m_open.push_back(Group{}); }

void UndoManager::endUndoGrouping()
{
    if (m_open.empty()) {
        logWarn(QStringLiteral("endUndoGrouping without an open group"));
        return;
    }
    Group group = std::move(m_open.back());
    m_open.pop_back();
    if (!m_open.empty()) {
        // Inner actions go after the outer ones, which keeps the reverse order right: outer a with
        // inner b, c becomes a, b, c and is undone c, b, a. A name given inside replaces the outer
        // one.
        Group& outer = m_open.back();
        for (Action& a : group.actions)
            outer.actions.push_back(std::move(a));
        if (!group.name.isEmpty())
            outer.name = group.name;
        return;
    }
    // The event's group was ended by hand; with the flag cleared, its queued close does nothing.
    if (m_open.empty() && m_eventGroupOpen && !m_undoing && !m_redoing)
        m_eventGroupOpen = false;
    // An empty group makes no step and leaves the redo stack as it was.
    if (group.actions.empty())
        return;
    if (m_undoing) {
        m_redo.push_back(std::move(group));
    } else if (m_redoing) {
        m_undo.push_back(std::move(group));
    } else {
        m_undo.push_back(std::move(group));
        m_redo.clear();
    }
}

int UndoManager::groupingLevel() const { return static_cast<int>(m_open.size()); }

void UndoManager::setActionName(const QString& name)
{
    if (!m_open.empty())
        m_open.back().name = name;
    else if (!m_undo.empty())
        m_undo.back().name = name;
}

QString UndoManager::undoActionName() const { return m_undo.empty() ? QString() : m_undo.back().name; }
QString UndoManager::redoActionName() const { return m_redo.empty() ? QString() : m_redo.back().name; }

void UndoManager::disableUndoRegistration() { ++m_disabled; }

void UndoManager::enableUndoRegistration()
{
    if (m_disabled > 0)
        --m_disabled;
}

bool UndoManager::canUndo() const
{
    if (!m_undo.empty())
        return true;
    // The same condition under which undo() closes the event's group and so gains a step to run.
    return m_eventGroupOpen && m_open.size() == 1 && !m_open.back().actions.empty();
}

bool UndoManager::canRedo() const { return !m_redo.empty(); }

void UndoManager::runGroup(Group group, bool undoing)
{
    bool& flag = undoing ? m_undoing : m_redoing;
    flag = true;
    // With a group open, registrations made by the actions land here instead of starting an event
    // group.
    beginUndoGrouping();
    m_open.back().name = group.name;
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        it->run();
    // Must come before the flag is reset, because endUndoGrouping() reads it to choose the stack.
    endUndoGrouping();
    flag = false;
}

void UndoManager::undo()
{
    // A group nested in the event's own keeps the size above 1, and the undo is then refused
    // below.
    if (m_eventGroupOpen && m_open.size() == 1)
        closeEventGroup();
    if (!m_open.empty()) {
        logWarn(QStringLiteral("undo while an undo group is open"));
        return;
    }
    if (m_undo.empty())
        return;
    Group group = std::move(m_undo.back());
    m_undo.pop_back();
    runGroup(std::move(group), true);
}

void UndoManager::redo()
{
    if (m_eventGroupOpen && m_open.size() == 1)
        closeEventGroup();
    if (!m_open.empty()) {
        logWarn(QStringLiteral("redo while an undo group is open"));
        return;
    }
    if (m_redo.empty())
        return;
    Group group = std::move(m_redo.back());
    m_redo.pop_back();
    runGroup(std::move(group), false);
}

void UndoManager::removeAllActions()
{
    m_undo.clear();
    m_redo.clear();
    m_open.clear();
    m_eventGroupOpen = false;
}

void UndoManager::removeAllActionsWithTarget(const void* target)
{
    auto strip = [target](std::vector<Group>& groups) {
        for (Group& g : groups)
            g.actions.erase(std::remove_if(g.actions.begin(), g.actions.end(),
                                           [target](const Action& a) { return a.target == target; }),
                            g.actions.end());
        // A step without actions would make an undo that changes nothing. Open groups are kept
        // even when emptied, since their endUndoGrouping() is still to come.
        groups.erase(std::remove_if(groups.begin(), groups.end(), [](const Group& g) { return g.actions.empty(); }),
                     groups.end());
    };
    strip(m_undo);
    strip(m_redo);
    for (Group& g : m_open)
        g.actions.erase(std::remove_if(g.actions.begin(), g.actions.end(),
                                       [target](const Action& a) { return a.target == target; }),
                        g.actions.end());
}
