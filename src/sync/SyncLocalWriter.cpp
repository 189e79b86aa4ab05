/*
 * Batches are encoded on the caller's thread and handed to an outbox; a drain on the write queue
 * then turns each committed one into the next numbered file. The drain takes the batches in the
 * outbox's order and stops at the first it cannot write, leaving a timer to queue another drain.
 * The public methods are thin: all mutable state sits in a shared State behind one mutex, which
 * queued operations keep alive after the writer itself is gone. The status keeper and the queue
 * are held by reference, so both must outlive those operations.
 */
#include "sync/SyncLocalWriter.h"

#include "model/library/SyncStatusKeeper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLogger.h"
#include "sync/SyncOutbox.h"
#include "sync/SyncTransaction.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <set>

namespace {

// exists() follows links and is false for a dangling one, so the link itself is tested too;
// otherwise its number would look free.
bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A file that cannot be opened reads as empty, so it does not match a batch that has bytes.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Counts the lines after the header line, for the log only. "h\na\nb" gives 2: one newline after
// the header, plus one for the last record, which is expected to end without a newline. A header
// alone gives 0.
qsizetype recordCountOf(const QByteArray& bytes)
{
    const qsizetype header = bytes.indexOf('\n');
    if (header < 0 || header + 1 >= bytes.size())
        return 0;
    return QByteArrayView(bytes).sliced(header + 1).count('\n') + 1;
}

}  // namespace

struct SyncLocalWriter::State : std::enable_shared_from_this<SyncLocalWriter::State> {
    SyncStatusKeeper& keeper;
    OperationQueue& queue;
    const QString folder;

    // Guards the mutable fields below. It is released before work on files or the outbox, so
    // callers on other threads are not held up by a slow disk.
    mutable std::mutex lock;
    std::shared_ptr<SyncOutbox> outbox = std::make_shared<SyncMemoryOutbox>();
    std::int64_t next = -1;  // known once the queue has run; until then the status's localIndex
    // Batches in place whose removal from the outbox failed: not written again this session.
    std::set<std::int64_t> written;
    bool checkedLast = false;  // the file before the first due number was compared once
    bool retryScheduled = false;
    bool failing = false;  // the first waiting batch failed its last attempt
    bool closed = false;
    qsizetype waiting = 0;
    std::chrono::milliseconds retryDelay{5000};
    std::function<void(std::int64_t)> afterFileWritten;

    State(SyncStatusKeeper& k, OperationQueue& q, QString f) : keeper(k), queue(q), folder(std::move(f)) {}

    // The operation holds the state, so batches queued before the writer goes away still reach
    // their files.
    void queueDrain()
    {
        queue.addOperation([state = shared_from_this()] { state->drain(); });
    }

    // At most one timer is pending, however many drains fail meanwhile. The timer holds the state
    // weakly, so waiting for a retry does not keep it alive, and it clears the flag before
    // queueing so that the next failure can schedule again.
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

    // The batch is in the folder as file `number`: the status counts it, then it leaves the outbox.
    void finish(SyncOutbox& box, const SyncOutboxEntry& entry, std::int64_t number)
    {
        // The maximum matters when a file found at an earlier number is finished: with localIndex
        // 7, finishing file 6 leaves 7, while finishing file 7 gives 8.
        keeper.update([number](SyncStatus& status) { status.localIndex = std::max(status.localIndex, number + 1); });
        keeper.writeNow();
        const Result<void> removed = box.remove(entry.sequence);
        std::lock_guard guard(lock);
        next = std::max(next, number + 1);
        failing = false;
        if (!removed) {
            VelLogger::shared().error(QStringLiteral("A written batch stays in the outbox: ") + removed.error().message);
            // Without this the drain would find the batch due again in its next round and write it
            // a second time.
            written.insert(entry.sequence);
        }
    }

    // Runs on the write queue: writes the committed batches in order, stopping at the first
    // failure.
    void drain()
    {
        std::shared_ptr<SyncOutbox> box;
        {
            std::lock_guard guard(lock);
            box = outbox;
        }
        // Ends because every batch finished in a round has either left the outbox or is in
        // `written`, so the next reading no longer counts it as due.
        for (;;) {
            const Result<QList<SyncOutboxEntry>> entries = box->committed();
            if (!entries) {
                VelLogger::shared().error(QStringLiteral("Cannot read the outbox: ") + entries.error().message);
                scheduleRetry();
                return;
            }
            QList<SyncOutboxEntry> due;
            {
                std::lock_guard guard(lock);
                for (const SyncOutboxEntry& e : *entries)
                    if (!written.contains(e.sequence))
                        due.append(e);
                waiting = due.size();
            }
            if (due.isEmpty())
                return;
            for (const SyncOutboxEntry& entry : std::as_const(due)) {
                if (!writeOne(*box, entry))
                    return;
                std::lock_guard guard(lock);
                waiting = std::max<qsizetype>(0, waiting - 1);
            }
            // Batches committed meanwhile follow in the next round.
        }
    }

    // False when the batch could not be written (a retry is scheduled).
    bool writeOne(SyncOutbox& box, const SyncOutboxEntry& entry)
    {
        for (;;) {
            std::int64_t number;
            bool compareLast;
            std::function<void(std::int64_t)> hook;
            {
                std::lock_guard guard(lock);
                next = std::max(next, keeper.status().localIndex);
                number = next;
                // Only the first batch tried is compared with the last file. A later batch may
                // rightly hold the same bytes as the one before it and still needs a file of its
                // own.
                compareLast = !checkedLast;
                checkedLast = true;
                hook = afterFileWritten;
            }
            // The process that made this batch may have died after its status write and before
            // the batch left the outbox: then the last file is this batch.
            if (compareLast && number > 0) {
                const Result<QString> last = numberedFileUrl(folder, number - 1, true);
                if (last && contentsOf(*last) == entry.bytes) {
                    VelLogger::shared().info(QStringLiteral("Transaction file %1 was written before"), number - 1);
                    finish(box, entry, number - 1);
                    return true;
                }
            }
            const Result<QString> path = numberedFileUrl(folder, number, false);
            if (!path) {
                VelLogger::shared().warn(QStringLiteral("Error writing to file: ") + path.error().message);
                scheduleRetry();
                return false;
            }
            if (somethingAt(*path)) {
                if (contentsOf(*path) == entry.bytes) {
                    // Written before the process stopped, neither counted nor taken out.
                    VelLogger::shared().info(QStringLiteral("Transaction file %1 was written before"), number);
                    finish(box, entry, number);
                    return true;
                }
                VelLogger::shared().info(QStringLiteral("Transaction file %1 exists already, using the next number"), number);
                std::lock_guard guard(lock);
                // With localIndex 5 and foreign files 5 and 6 in place, the rounds try 5, 6 and
                // then 7; finishing file 7 raises localIndex to 8, past the whole run.
                next = number + 1;
                continue;
            }
            const Result<void> done = writeTransactionFile(*path, entry.bytes);
            if (!done) {
                if (somethingAt(*path))
                    continue;  // taken meanwhile: the next round looks at it
                VelLogger::shared().warn(QStringLiteral("Error writing to file: ") + done.error().message);
                scheduleRetry();
                return false;
            }
            // Called without the lock, so the hook may use the writer's own methods.
            if (hook)
                hook(number);
            finish(box, entry, number);
            VelLogger::shared().info(QStringLiteral("Wrote transaction file %1 with %2 changes"), number, recordCountOf(entry.bytes));
            return true;
        }
    }
};

SyncLocalWriter::SyncLocalWriter(SyncStatusKeeper& statusKeeper, OperationQueue& writeQueue, QString localChangesFolder)
    : m_state(std::make_shared<State>(statusKeeper, writeQueue, std::move(localChangesFolder)))
{
}

// `closed` stops further retries only; drains already queued still run.
SyncLocalWriter::~SyncLocalWriter()
{
    std::lock_guard guard(m_state->lock);
    m_state->closed = true;
    if (m_state->failing)
        VelLogger::shared().warn(QStringLiteral("%1 batches of changes wait in the outbox for their files"), m_state->waiting);
}

void SyncLocalWriter::setOutbox(std::shared_ptr<SyncOutbox> outbox)
{
    if (!outbox)
        return;
    {
        std::lock_guard guard(m_state->lock);
        m_state->outbox = std::move(outbox);
        // The sequences were noted against the outbox being replaced and would hide unrelated
        // batches of the new one.
        m_state->written.clear();
    }
    m_state->queueDrain();
}

QString SyncLocalWriter::localChangesFolder() const
{
    return m_state->folder;
}

// True says only that the records could be encoded. When add() does not ask for a drain, the batch
// stays put until retryPending() or another drain finds it committed.
bool SyncLocalWriter::writeChanges(const QList<Value>& records, std::int64_t time)
{
    const Result<QByteArray> bytes = encodeTransaction(records, time);
    if (!bytes) {
        VelLogger::shared().warn(QStringLiteral("Error writing changes: ") + bytes.error().message);
        return false;
    }
    std::shared_ptr<SyncOutbox> box;
    {
        std::lock_guard guard(m_state->lock);
        box = m_state->outbox;
    }
    if (box->add(*bytes))
        m_state->queueDrain();
    return true;
}

void SyncLocalWriter::retryPending()
{
    m_state->queueDrain();
}

// A retry still in its delay is not on the queue yet, so this returns without waiting for it.
void SyncLocalWriter::waitUntilWritten()
{
    m_state->queue.waitUntilAllOperationsAreFinished();
}

// Batches whose file exists but which could not leave the outbox are not counted. An outbox that
// cannot be read gives 0.
qsizetype SyncLocalWriter::pendingCount() const
{
    std::shared_ptr<SyncOutbox> box;
    {
        std::lock_guard guard(m_state->lock);
        box = m_state->outbox;
    }
    const Result<QList<SyncOutboxEntry>> entries = box->committed();
    if (!entries)
        return 0;
    std::lock_guard guard(m_state->lock);
    qsizetype count = 0;
    for (const SyncOutboxEntry& e : *entries)
        count += m_state->written.contains(e.sequence) ? 0 : 1;
    return count;
}

std::int64_t SyncLocalWriter::nextNumber() const
{
    std::lock_guard guard(m_state->lock);
    // Before the first drain `next` is -1 and the status decides; after stepping over file 4
    // `next` is 5 while localIndex may still be 4, and 5 is returned.
    return std::max(m_state->next, m_state->keeper.status().localIndex);
}

// A retry already scheduled keeps the delay it started with.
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
