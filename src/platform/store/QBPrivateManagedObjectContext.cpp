#include "platform/store/QBPrivateManagedObjectContext.h"

#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/foundation/VelQueue.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/StoreError.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

// ---------------------------------------------------------------------------------------------
// Saving through the "Safe Database" queue


QBPrivateManagedObjectContext::QBPrivateManagedObjectContext()
    : ManagedObjectContext(ConcurrencyType::PrivateQueue)
{
}

std::shared_ptr<QBPrivateManagedObjectContext> QBPrivateManagedObjectContext::make(
    std::shared_ptr<ManagedObjectContext> parent)
{
    std::shared_ptr<QBPrivateManagedObjectContext> context(new QBPrivateManagedObjectContext());
    context->setParentContext(std::move(parent));
    return context;
}

std::shared_ptr<QBPrivateManagedObjectContext> QBPrivateManagedObjectContext::makeBeside(
    const std::shared_ptr<ManagedObjectContext>& mainContext)
{
    std::shared_ptr<QBPrivateManagedObjectContext> context(new QBPrivateManagedObjectContext());
    context->setPersistentStoreCoordinator(mainContext ? mainContext->persistentStoreCoordinator() : nullptr);
    ManagedObjectContextPrivate::keepSavedChanges(*context);
    return context;
}

QBPrivateManagedObjectContext::SavedChangesHandle QBPrivateManagedObjectContext::takeSavedChanges()
{
    SavedChangesHandle handle;
    handle.m_changes = ManagedObjectContextPrivate::takeSaved(*this);
    return handle;
}

void QBPrivateManagedObjectContext::SavedChangesHandle::mergeInto(ManagedObjectContext& context, ChangeOrigin origin)
{
    if (m_changes && m_next <= m_changes->objects.size())
        m_next = ManagedObjectContextPrivate::mergeSaved(context, *m_changes, origin, m_next,
                                                         std::chrono::steady_clock::time_point::max()) + 1;
}

bool QBPrivateManagedObjectContext::SavedChangesHandle::mergeSliceInto(ManagedObjectContext& context,
                                                                       ChangeOrigin origin,
                                                                       std::chrono::milliseconds budget)
{
    if (!m_changes || m_next > m_changes->objects.size())
        return true;
    const std::size_t next = ManagedObjectContextPrivate::mergeSaved(context, *m_changes, origin, m_next,
                                                                     std::chrono::steady_clock::now() + budget);
    // Past the end once the last slice (with the relations) is in.
    m_next = next == m_changes->objects.size() ? next + 1 : next;
    return m_next > m_changes->objects.size();
}

qsizetype QBPrivateManagedObjectContext::SavedChangesHandle::objectCount() const
{
    return m_changes ? static_cast<qsizetype>(m_changes->objects.size()) : 0;
}

DispatchQueue QBPrivateManagedObjectContext::saveQueue()
{
    static const DispatchQueue queue(QStringLiteral("Safe Database"));
    return queue;
}

namespace {

// The saves into one parent that are on their way through the save queue, and the parent's
// commits. Saves into a parent follow one another through the queue; when one finds another
// save into the same parent waiting behind it, it leaves the parent's save to that one and waits
// for it outside the queue. The last of such a run saves the parent once for all of them, and
// each learns the outcome of the commit that wrote its changes.
class SaveGroup {
public:
    void enter()
    {
        std::lock_guard lock(m_mutex);
        ++m_queued;
    }

    // What a save does once its changes reached the parent.
    enum class Next {
        Commit,    // save the parent, for itself and the saves waiting for it
        Wait,      // wait for the commit of a save that follows
        Leave,     // nothing: the changes may stay in the parent until a later commit
    };

    // Called in the queue, after this save's changes reached the parent: the number that names
    // them, and what to do next. `durable` saves must see their changes in the store before
    // they return; the others only need them in the parent.
    std::pair<std::uint64_t, Next> merged(bool durable)
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t generation = ++m_merged;
        // A run shares one commit among at most a few saves, so none waits long for it.
        const bool followed = m_queued > 1 && generation - m_lastCommitStarted < maximumShared;
        --m_queued;
        if (followed) {
            if (!durable)
                return {generation, Next::Leave};
            m_waiting = true;
            return {generation, Next::Wait};
        }
        if (!durable && !m_waiting)
            return {generation, Next::Leave};
        m_lastCommitStarted = generation;
        m_waiting = false;
        return {generation, Next::Commit};
    }

    void committed(std::uint64_t generation, bool ok)
    {
        {
            std::lock_guard lock(m_mutex);
            m_commits.emplace_back(generation, ok);
            while (m_commits.size() > 256)
                m_commits.pop_front();
        }
        m_changed.notify_all();
    }

    // Waits for the first commit that holds the changes of `generation` and answers whether it
    // succeeded.
    bool waitForCommit(std::uint64_t generation)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            for (const auto& [g, ok] : m_commits)
                if (g >= generation)
                    return ok;
            m_changed.wait(lock);
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    static constexpr std::uint64_t maximumShared = 8;
    int m_queued = 0;
    bool m_waiting = false;  // a durable save waits for a commit not yet begun
    std::uint64_t m_merged = 0;
    std::uint64_t m_lastCommitStarted = 0;
    std::deque<std::pair<std::uint64_t, bool>> m_commits;
};

std::shared_ptr<SaveGroup> saveGroupFor(const ManagedObjectContext* parent)
{
    static std::mutex mutex;
    static std::unordered_map<const ManagedObjectContext*, std::weak_ptr<SaveGroup>> groups;
    std::lock_guard lock(mutex);
    std::weak_ptr<SaveGroup>& slot = groups[parent];
    std::shared_ptr<SaveGroup> group = slot.lock();
    if (!group) {
        group = std::make_shared<SaveGroup>();
        slot = group;
    }
    // Entries of parents no longer saved into are dropped now and then.
    if (groups.size() > 64)
        std::erase_if(groups, [](const auto& entry) { return entry.second.expired(); });
    return group;
}

}  // namespace

Result<void> QBPrivateManagedObjectContext::qzSaveToParent(ChangeOrigin origin)
{
    return saveToParent(origin, true);
}

Result<void> QBPrivateManagedObjectContext::qzSaveToParentLeavingCommit(ChangeOrigin origin)
{
    return saveToParent(origin, false);
}

Result<void> QBPrivateManagedObjectContext::saveToParent(ChangeOrigin origin, bool durable)
{
    if (VelQueue::isMain()) {
        // Waiting here for the save queue while another save on it waits for the main queue would
        // never end.
        velAssert(false, "![VelQueue isMain]");
        logWarn(QStringLiteral("qzSaveToParent refused on the main thread; the changes stay in the private context"));
        return StoreError::make(StoreError::InvalidRequest,
                                QStringLiteral("qzSaveToParent must not run on the main thread"));
    }
    const std::shared_ptr<ManagedObjectContext> parent = parentContext();
    const std::shared_ptr<SaveGroup> group = saveGroupFor(parent.get());
    group->enter();
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    Result<void> outcome;
    std::optional<std::uint64_t> sharedCommit;
    saveQueue().sync([&] {
        auto self = std::static_pointer_cast<QBPrivateManagedObjectContext>(weak.lock());
        if (self) {
            self->processPendingChanges();
            if (!self->qzSaveAndHandleError(origin))
                outcome = StoreError::make(StoreError::SqlFailed, QStringLiteral("Saving the private context failed"));
        }
        // Whatever became of this save, the last of a run saves the parent.
        const auto [generation, next] = group->merged(durable);
        if (!parent || next == SaveGroup::Next::Leave)
            return;
        if (next == SaveGroup::Next::Wait) {
            sharedCommit = generation;
            return;
        }
        bool parentSaved = true;
        parent->performAndWait([&] { parentSaved = parent->qzSaveAndHandleError(); });
        group->committed(generation, parentSaved);
        if (!parentSaved && outcome)
            outcome = StoreError::make(StoreError::SqlFailed, QStringLiteral("Saving the parent context failed"));
    });
    if (sharedCommit && !group->waitForCommit(*sharedCommit) && outcome)
        outcome = StoreError::make(StoreError::SqlFailed, QStringLiteral("Saving the parent context failed"));
    return outcome;
}
