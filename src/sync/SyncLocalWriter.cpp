#include "sync/SyncLocalWriter.h"

#include "model/library/SyncStatusKeeper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLogger.h"
#include "sync/SyncTransaction.h"

#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <mutex>

namespace {

struct Batch {
    QByteArray bytes;
    qsizetype recordCount = 0;
};

bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

struct SyncLocalWriter::State : std::enable_shared_from_this<SyncLocalWriter::State> {
    SyncStatusKeeper& keeper;
    OperationQueue& queue;
    const QString folder;

    mutable std::mutex lock;
    std::deque<Batch> pending;
    std::int64_t next = -1;  // known once the queue has run; until then the status's localIndex
    bool retryScheduled = false;
    bool failing = false;  // the first waiting batch failed its last attempt
    bool closed = false;
    std::chrono::milliseconds retryDelay{5000};
    std::function<void(std::int64_t)> afterFileWritten;

    State(SyncStatusKeeper& k, OperationQueue& q, QString f) : keeper(k), queue(q), folder(std::move(f)) {}

    // The operation holds the state, so batches queued before the writer goes away still reach
    // their files.
    void queueDrain()
    {
        queue.addOperation([state = shared_from_this()] { state->drain(); });
    }

    void scheduleRetry()
    {
        std::chrono::milliseconds delay;
        {
            std::lock_guard guard(lock);
            failing = true;
            if (retryScheduled || closed)
                return;
            retryScheduled = true;
            delay = retryDelay;
        }
        DispatchQueue::global().asyncAfter(delay, [weak = weak_from_this()] {
            const auto state = weak.lock();
            if (!state)
                return;
            {
                std::lock_guard guard(state->lock);
                state->retryScheduled = false;
                if (state->closed)
                    return;
            }
            state->queueDrain();
        });
    }

    // Runs on the write queue: writes the waiting batches in order, stopping at the first failure.
    void drain()
    {
        for (;;) {
            Batch batch;
            std::int64_t number;
            std::function<void(std::int64_t)> hook;
            {
                std::lock_guard guard(lock);
                if (pending.empty())
                    return;
                next = std::max(next, keeper.status().localIndex);
                batch = pending.front();
                number = next;
                hook = afterFileWritten;
            }
            const Result<QString> path = numberedFileUrl(folder, number, false);
            if (!path) {
                VelLogger::shared().warn(QStringLiteral("Error writing to file: ") + path.error().message);
                scheduleRetry();
                return;
            }
            if (somethingAt(*path)) {
                VelLogger::shared().info(QStringLiteral("Transaction file %1 exists already, using the next number").arg(number));
                std::lock_guard guard(lock);
                next = number + 1;
                continue;
            }
            const Result<void> written = writeTransactionFile(*path, batch.bytes);
            if (!written) {
                if (somethingAt(*path))
                    continue;  // taken meanwhile: the next round steps over it
                VelLogger::shared().warn(QStringLiteral("Error writing to file: ") + written.error().message);
                scheduleRetry();
                return;
            }
            if (hook)
                hook(number);
            keeper.update([number](SyncStatus& status) { status.localIndex = std::max(status.localIndex, number + 1); });
            {
                std::lock_guard guard(lock);
                next = number + 1;
                pending.pop_front();
                failing = false;
            }
            VelLogger::shared().info(QStringLiteral("Wrote transaction file %1 with %2 changes").arg(number).arg(batch.recordCount));
        }
    }
};

SyncLocalWriter::SyncLocalWriter(SyncStatusKeeper& statusKeeper, OperationQueue& writeQueue, QString localChangesFolder)
    : m_state(std::make_shared<State>(statusKeeper, writeQueue, std::move(localChangesFolder)))
{
}

SyncLocalWriter::~SyncLocalWriter()
{
    std::lock_guard guard(m_state->lock);
    m_state->closed = true;
    if (m_state->failing)
        VelLogger::shared().warn(QStringLiteral("%1 batches of changes could not be written").arg(m_state->pending.size()));
}

QString SyncLocalWriter::localChangesFolder() const
{
    return m_state->folder;
}

bool SyncLocalWriter::writeChanges(const QList<Value>& records, std::int64_t time)
{
    const Result<QByteArray> bytes = encodeTransaction(records, time);
    if (!bytes) {
        VelLogger::shared().warn(QStringLiteral("Error writing changes: ") + bytes.error().message);
        return false;
    }
    {
        std::lock_guard guard(m_state->lock);
        m_state->pending.push_back(Batch{*bytes, records.size()});
    }
    m_state->queueDrain();
    return true;
}

void SyncLocalWriter::retryPending()
{
    m_state->queueDrain();
}

void SyncLocalWriter::waitUntilWritten()
{
    m_state->queue.waitUntilAllOperationsAreFinished();
}

qsizetype SyncLocalWriter::pendingCount() const
{
    std::lock_guard guard(m_state->lock);
    return qsizetype(m_state->pending.size());
}

std::int64_t SyncLocalWriter::nextNumber() const
{
    std::lock_guard guard(m_state->lock);
    return std::max(m_state->next, m_state->keeper.status().localIndex);
}

void SyncLocalWriter::setRetryDelay(std::chrono::milliseconds delay)
{
    std::lock_guard guard(m_state->lock);
    m_state->retryDelay = delay;
}

void SyncLocalWriter::setAfterFileWritten(std::function<void(std::int64_t number)> hook)
{
    std::lock_guard guard(m_state->lock);
    m_state->afterFileWritten = std::move(hook);
}
