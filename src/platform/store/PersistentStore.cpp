/*
 * Keeps the objects of a model in one SQLite file, with a table for each root entity and a join
 * table for each many-to-many relation. Reads turn an entity and a predicate into SQL with bound
 * values, run it through statements kept by their text, and answer snapshots, identifiers, plain
 * values or counts; decoded rows are shared through a cache by primary key. A save settles its
 * conflicts first, writes in one transaction and then replaces the cached snapshots of the objects
 * it wrote. One lock guards the connection, the caches and the flags of a background thread, which
 * feeds the search index and copies the write-ahead log into the file. A store has to come from
 * open(), since the schema step fills the table and column maps that the other calls look things
 * up in.
 */
#include "platform/store/PersistentStore.h"

#include "platform/store/ManagedObjectModel.h"
#include "platform/store/SqlPredicate_p.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreSchema_p.h"
#include "platform/store/StoreSearchIndex_p.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// One prepared statement, reset and cleared when the holder goes away.
class Statement {
public:
    Statement() = default;
    // Borrows the statement: it belongs to the `statements` map, so the holder never finalizes it.
    // As the same SQL gives the same statement, two live holders for one text would reset each
    // other's rows and bindings.
    explicit Statement(sqlite3_stmt* s) : m_s(s) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Resetting ends a query that was left half read, so it no longer holds a read open on the
    // file. Clearing the bindings frees the bound texts and blobs, and leaves NULL for parameters
    // that the next user does not bind, which the inserts count on.
    ~Statement()
    {
        if (m_s) {
            sqlite3_reset(m_s);
            sqlite3_clear_bindings(m_s);
        }
    }
    sqlite3_stmt* get() const { return m_s; }

private:
    sqlite3_stmt* m_s = nullptr;
};

// The store's lock, which knows whether someone waits for it and how often it was taken: the
// search index's catching up lets the others go first between its pieces.
class StoreLock {
public:
    // Tries without waiting first, so `m_waiting` rises only for a thread that really has to wait.
    // That lets awaited() tell the background thread about contention, not about mere use.
    void lock()
    {
        // The background thread's own requests stay out of the count. Its condition variable waits
        // take the lock again each time they end, and counting those would make waitForQuiet() see
        // a new request after every pause and never find one quiet.
        if (!t_background)
            m_taken.fetch_add(1, std::memory_order_relaxed);
        if (m_mutex.try_lock())
            return;
        // Raised before blocking and lowered once the lock is held, so a background piece that
        // looks at awaited() between two batches sees the waiter in time to end early.
        m_waiting.fetch_add(1, std::memory_order_relaxed);
        m_mutex.lock();
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    // Counts the request even when the lock is not obtained, as a failed try also shows that
    // someone wants the store now.
    bool try_lock()
    {
        if (!t_background)
            m_taken.fetch_add(1, std::memory_order_relaxed);
        return m_mutex.try_lock();
    }
    void unlock() { m_mutex.unlock(); }
    // A hint without ordering guarantees: the answer may be out of date at once. It only decides
    // how soon the background thread gives way, so an old value costs a little waiting and nothing
    // else.
    bool awaited() const { return m_waiting.load(std::memory_order_relaxed) > 0; }
    // How often threads other than the store's own background thread asked for the lock.
    std::uint64_t takenByOthers() const { return m_taken.load(std::memory_order_relaxed); }
    // Marks the calling thread as the store's background thread.
    static void markBackground() { t_background = true; }

private:
    // The mark belongs to the thread and not to one lock, so a marked thread is left out of the
    // count of any store's lock it takes.
    static thread_local bool t_background;
    // Compared for equality only, to see whether anyone asked between two looks. It guards no
    // data, so relaxed ordering is enough.
    std::atomic<std::uint64_t> m_taken{0};
    std::mutex m_mutex;
    std::atomic<int> m_waiting{0};
};

thread_local bool StoreLock::t_background = false;

// Pages in the write-ahead log after which it is copied back into the file (SQLite's own default).
constexpr int walCheckpointPages = 1000;

// Parameter numbers start at 1. Texts and blobs are bound with SQLITE_TRANSIENT, which makes
// SQLite copy them at once; the local buffers they come from are gone when this returns, long
// before the statement is stepped.
void bindValue(sqlite3_stmt* s, int index, const Value& v)
{
    switch (v.type()) {
    case Value::Type::Null:
        sqlite3_bind_null(s, index);
        return;
    case Value::Type::Bool:
        sqlite3_bind_int(s, index, v.boolValue() ? 1 : 0);
        return;
    case Value::Type::Integer:
        sqlite3_bind_int64(s, index, v.integerValue());
        return;
    case Value::Type::Real:
        sqlite3_bind_double(s, index, v.realValue());
        return;
    case Value::Type::Decimal: {
        // Written as text, so no digit is lost to a binary fraction. The database would therefore
        // compare decimals character by character, with "10" before "9", and fetch() does not let
        // SQL sort by them.
        const QByteArray text = v.decimalValue().toString().toLatin1();
        sqlite3_bind_text(s, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return;
    }
    case Value::Type::String: {
        const QString text = v.stringValue();
        // The length is in bytes and not in characters, and a UTF-16 unit has two: "abc" is passed
        // as 6.
        sqlite3_bind_text16(s, index, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
        return;
    }
    case Value::Type::Date:
        // Dates are whole milliseconds since 1970 in UTC. columnValue() builds them again from the
        // same number, and as integers they sort correctly in SQL.
        sqlite3_bind_int64(s, index, v.dateValue().toMSecsSinceEpoch());
        return;
    case Value::Type::Data: {
        const QByteArray data = v.dataValue();
        sqlite3_bind_blob(s, index, data.constData(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        return;
    }
    // Arrays and dictionaries have no column form; they are written as NULL, so nothing of them
    // can be read back.
    case Value::Type::Array:
    case Value::Type::Dictionary:
        sqlite3_bind_null(s, index);
        return;
    }
}

// Binds the values to the statement's parameters ?1, ?2, … in order.
void bindValues(sqlite3_stmt* s, const QList<Value>& values)
{
    for (int i = 0; i < values.size(); ++i)
        bindValue(s, i + 1, values[i]);
}

// Reads by the attribute's type but looks at the storage class first. The columns are added
// without a declared type, so SQLite lets any class stand in them, and its getters would convert
// silently: a text read as an integer gives 0. A class that does not fit becomes a null value
// instead, or an empty byte array for binary attributes.
Value columnValue(sqlite3_stmt* s, int column, AttributeType type)
{
    const int kind = sqlite3_column_type(s, column);
    if (kind == SQLITE_NULL)
        return Value();
    switch (type) {
    case AttributeType::Boolean:
        return kind == SQLITE_INTEGER ? Value(sqlite3_column_int64(s, column) != 0) : Value();
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return kind == SQLITE_INTEGER ? Value(static_cast<long long>(sqlite3_column_int64(s, column))) : Value();
    case AttributeType::Double:
        // A whole number stored as an integer is accepted too and widened, so 3 reads as 3.0.
        return (kind == SQLITE_FLOAT || kind == SQLITE_INTEGER) ? Value(sqlite3_column_double(s, column)) : Value();
    case AttributeType::Date:
        return kind == SQLITE_INTEGER ? Value(QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, column), Qt::UTC))
                                      : Value();
    case AttributeType::Decimal: {
        if (kind != SQLITE_TEXT)
            return Value();
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        const auto d = ::Decimal::parse(QString::fromLatin1(t, sqlite3_column_bytes(s, column)));
        return d ? Value(*d) : Value();
    }
    case AttributeType::String: {
        if (kind != SQLITE_TEXT)
            return Value();
        // The text is asked for before its length. sqlite3_column_bytes() then counts the bytes of
        // the UTF-8 form just produced; the other way round, a conversion in between could make
        // pointer and length disagree.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return Value(QString::fromUtf8(t, sqlite3_column_bytes(s, column)));
    }
    case AttributeType::Binary: {
        if (kind != SQLITE_BLOB)
            return Value(QByteArray());
        const auto* b = static_cast<const char*>(sqlite3_column_blob(s, column));
        return Value(QByteArray(b, sqlite3_column_bytes(s, column)));
    }
    }
    return Value();
}

// A property value in the form it is written to its column.
Value storedForm(const PropertyValue& v)
{
    // Only the key goes into the relation's column. Where the destination has sub-entities,
    // writeObject() and insertRows() bind the entity's number to a second column beside it.
    if (v.isObjectID())
        return Value(static_cast<long long>(v.objectID().primaryKey()));
    return v.value();
}

}  // namespace

// Walks up through the super-entities, because an indexed attribute may be declared on an ancestor
// while the object written belongs to a sub-entity. save() asks this to decide whether the index
// has anything to catch up on.
static bool hasSearchIndex(const EntityDescription* entity)
{
    for (const EntityDescription* e = entity; e; e = e->superentity())
        if (!e->searchIndexedAttributes().isEmpty())
            return true;
    return false;
}

// State and workings behind the public class. Once the store is open, the methods here expect the
// caller to hold `mutex` and do not take it themselves, as it is not recursive and a second lock
// on the same thread would hang. The exceptions are checkpoint(), runInBackground() and the
// destructor, which manage the lock on their own.
struct PersistentStore::Members {
    StoreLock mutex;
    sqlite3* db = nullptr;
    QString path;
    QString identifier;
    // Derived from `identifier` once the schema step has read or made it, and put into the object
    // identifiers this store hands out, by which the coordinator finds the store again.
    std::uint32_t tag = 0;
    std::shared_ptr<const ManagedObjectModel> model;
    StoreOptions options;
    StoreSchema schema;

    // Owns each prepared statement, keyed by its exact SQL. Entries stay until the destructor
    // finalizes them, which is what allows the write plans and the join and insert maps below to
    // keep plain pointers to them.
    QHash<QString, sqlite3_stmt*> statements;

    // Counts by their SQL and arguments, with the state of the database they were made in.
    struct CachedCount {
        std::int64_t changes = 0;      // sqlite3_total_changes64 of this connection
        std::int64_t dataVersion = 0;  // PRAGMA data_version: commits of other connections
        std::int64_t count = 0;
        // The statement, kept for counts that a save of this connection brings up to date: those
        // whose condition reads the counted table's own columns only.
        QString sql;
        QList<Value> binds;
        // The root entity whose table is counted. KeptCounts compares it with the root of each
        // written object to find the rows of a save that can alter this count.
        const EntityDescription* root = nullptr;
        // False when the condition holds a subquery or a join, since rows of other tables could
        // then change the count unnoticed. Such an entry is simply left to go out of date at the
        // next save.
        bool followsOwnRows = false;
    };
    // The key is the SQL followed by a description of each argument. An entry is an answer only
    // while both of its state numbers match the present ones; otherwise count() runs the query
    // again and replaces it.
    QHash<QString, CachedCount> countCache;
    class KeptCounts;

    // The search index takes in the rows its triggers noted a moment after the saves that wrote
    // them, on a thread of the store's own, and at once before it answers. It does so in pieces of
    // about `catchUpPiece` each (as many rows as took that long at the last piece's pace), so that
    // a save or fetch waits little for the lock.
    std::thread catchUpThread;
    // The "any" variety is needed because the lock is a StoreLock, while std::condition_variable
    // works with std::mutex alone.
    std::condition_variable_any catchUpWake;
    // Says that a piece is planned for `catchUpAt`. While it is set, further saves do not plan
    // another one, so a steady run of saves cannot keep pushing the time back.
    bool catchUpDue = false;
    bool catchUpStop = false;
    std::chrono::steady_clock::time_point catchUpAt;
    static constexpr std::chrono::milliseconds catchUpPiece{20};
    // Rows in a piece that starts after the patience ran out. It adapts to the measured pace of
    // the last such piece and stays from 8 to 1000.
    int catchUpRows = 20;
    // A piece starts once no one else has asked for the lock for `catchUpQuiet`: it then takes in
    // `catchUpBatch` rows at a time and ends as soon as someone waits for the lock, so saves and
    // reads that follow one another closely (a sync's parts, a window's fetches) wait for a batch
    // at most. Without such a pause, a piece of the usual size starts `catchUpPatience` after it
    // was due, so the index still keeps up with a long run of them.
    static constexpr std::chrono::milliseconds catchUpQuiet{3};
    static constexpr std::chrono::milliseconds catchUpPatience{1000};
    static constexpr int catchUpBatch = 8;
    std::optional<std::chrono::steady_clock::time_point> catchUpLatest;  // of the piece that waits

    // With a write-ahead log, the same thread copies the log back into the file once it has grown,
    // on a connection of its own and without the lock, so that no save (and no piece of the
    // catching up) waits for that copy and its flush. A commit is durable once it is in the log,
    // so this changes nothing about what survives a crash.
    QByteArray fileName;  // of the open file, for the second connection
    sqlite3* checkpointDb = nullptr;  // the thread's own
    bool checkpointDue = false;
    bool checkpointRunning = false;  // the copy runs without the lock
    // Signalled when a copy of the log has ended and when the store closes;
    // waitForBackgroundWork() sleeps on it.
    std::condition_variable_any idleChanged;

    // With the lock held. The catching up writes only the index's own tables: the kept counts
    // stay valid through it. Its commit is not flushed by itself, as the index can be rebuilt
    // from the rows and the queue comes back with it; the next save's commit flushes both.
    // Answers whether noted rows remain (with a limit).
    Result<bool> catchUpSearchIndex(int limit = 0, const std::function<bool()>& goOn = {})
    {
        // Taken before anything is written, so that keepCountsThrough() can tell the counts that
        // were valid at this moment from those already out of date.
        const std::int64_t before = sqlite3_total_changes64(db);
        // Autocommit is on exactly when no transaction is open. Inside a caller's transaction the
        // work joins it and leaves beginning, committing and the flush setting to the caller.
        const bool own = sqlite3_get_autocommit(db) != 0;
        if (own) {
            // Set before BEGIN and put back after the transaction, as SQLite does not let this
            // setting change while one is open. Every way out from here has to restore FULL, or
            // later saves would commit without their flush.
            static_cast<void>(exec(QStringLiteral("PRAGMA synchronous=NORMAL")));
            if (auto r = exec(QStringLiteral("BEGIN IMMEDIATE")); !r) {
                static_cast<void>(exec(QStringLiteral("PRAGMA synchronous=FULL")));
                return r.error();
            }
        }
        Result<bool> done = StoreSearchIndex::catchUp(db, schema, *model, limit);
        // With `goOn`, another `limit` rows at a time for as long as it says so, in this transaction.
        while (goOn && limit > 0 && done && done.value() && goOn())
            done = StoreSearchIndex::catchUp(db, schema, *model, limit);
        // Holds the result of the commit apart from that of the indexing itself: a failed commit
        // is reported to the caller, but the counts are still carried along below, since only the
        // index's tables were touched.
        Result<bool> outcome = done;
        if (own) {
            if (!done)
                static_cast<void>(exec(QStringLiteral("ROLLBACK")));
            else if (auto r = exec(QStringLiteral("COMMIT")); !r) {
                static_cast<void>(exec(QStringLiteral("ROLLBACK")));
                outcome = r.error();
            }
            static_cast<void>(exec(QStringLiteral("PRAGMA synchronous=FULL")));
        }
        if (!done)
            return done.error();
        keepCountsThrough(before);
        return outcome;
    }

    // After writes of tables that no count reads (the index, the outbox), since the connection
    // had made `before` changes: counts that were valid then are valid still.
    void keepCountsThrough(std::int64_t before)
    {
        // Suppose the connection stood at 120 changes and the index work made 8 more. A count
        // stamped 120 is restamped 128 and stays usable, while one stamped 100 was already old and
        // keeps its number. The data version is left alone, so a commit by another connection
        // still puts the count out of date.
        const std::int64_t after = sqlite3_total_changes64(db);
        for (CachedCount& c : countCache)
            if (c.changes == before)
                c.changes = after;
    }

    // With the lock held.
    void scheduleSearchIndexCatchUp(std::chrono::milliseconds delay = std::chrono::milliseconds(250))
    {
        // The first request sets the time and later ones are absorbed: with saves at 0, 100 and
        // 200 ms the piece is still due at 250 ms. After the stop flag nothing may be planned, as
        // the destructor is about to join the thread.
        if (catchUpDue || catchUpStop)
            return;
        catchUpDue = true;
        catchUpAt = std::chrono::steady_clock::now() + delay;
        startBackgroundThread();
    }

    // With the lock held (commits happen under it).
    void scheduleCheckpoint()
    {
        // The due flag is cleared before a copy starts, so a commit made while one is running can
        // ask for another, and the pages it added are not forgotten.
        if (checkpointDue || catchUpStop)
            return;
        checkpointDue = true;
        startBackgroundThread();
    }

    // SQLite calls this after each commit to the log, with the number of pages the log now holds.
    // It only plans the copy, because the committing thread holds the store's lock and would make
    // everyone wait for the work. The answer has to be SQLITE_OK, as anything else would surface
    // as an error of the commit.
    static int walCommitted(void* members, sqlite3*, const char*, int pages)
    {
        if (pages >= walCheckpointPages)
            static_cast<Members*>(members)->scheduleCheckpoint();
        return SQLITE_OK;
    }

    // The thread is made at the first need, so a store that is only read may never have one. It
    // stays joinable until the destructor joins it, hence a single thread for the store's life. A
    // new thread first waits for the lock that the caller holds, then finds the due flags already
    // set.
    void startBackgroundThread()
    {
        if (!catchUpThread.joinable())
            catchUpThread = std::thread([this] { runInBackground(); });
        catchUpWake.notify_one();
    }

    // On the background thread, without the lock: copies what the log holds into the file, as far
    // as no reader still needs the log's older pages (a later pass takes the rest).
    void checkpoint()
    {
        // Opened at the first copy and used on the background thread alone, which is why it needs
        // no lock. The destructor closes it after that thread has been joined.
        if (!checkpointDb) {
            sqlite3* c = nullptr;
            // Without the create flag, a file that has been moved or deleted meanwhile is not made
            // again as an empty database.
            const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
            bool opened = sqlite3_open_v2(fileName.constData(), &c, flags, nullptr) == SQLITE_OK;
            // A connection takes up the log once it reads; it flushes as the store's own does.
            opened = opened && sqlite3_exec(c, "PRAGMA synchronous=FULL; SELECT 1 FROM sqlite_master LIMIT 1",
                                            nullptr, nullptr, nullptr) == SQLITE_OK;
            // A failed open usually still yields a handle that has to be closed, and closing a
            // null one does nothing. As `checkpointDb` stays null, the next copy tries to open the
            // connection again.
            if (!opened) {
                sqlite3_close_v2(c);
                // The store's own connection copies then, under the lock, as SQLite would.
                std::lock_guard lock(mutex);
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                return;
            }
            checkpointDb = c;
        }
        // A passive checkpoint waits neither for readers nor for writers and copies what it can.
        // The result is not needed: if the log remains long, the next commit reports its pages to
        // walCommitted() and another copy becomes due.
        sqlite3_wal_checkpoint_v2(checkpointDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    // How the wait for a pause ended. With stop the main loop starts over and the piece stays due;
    // quiet allows a piece limited by time and by waiters; patienceOver runs one of `catchUpRows`
    // rows even though the store is busy.
    enum class Turn { stop, quiet, patienceOver };
    // With the lock held: waits until no one else has asked for the lock for `catchUpQuiet` (or
    // until `catchUpPatience` is over); stop when the thread is to stop or copy the log first.
    Turn waitForQuiet(std::unique_lock<StoreLock>& lock)
    {
        // The patience runs from the first wait for this piece, through copies of the log.
        if (!catchUpLatest)
            catchUpLatest = std::chrono::steady_clock::now() + catchUpPatience;
        // With 40 requests seen at first and 42 after 3 ms, the loop goes round once more; if 42
        // still stands after another 3 ms, the store is quiet and the piece may start.
        std::uint64_t seen = mutex.takenByOthers();
        while (std::chrono::steady_clock::now() < *catchUpLatest) {
            // Waiting gives the lock away for those 3 ms, so others can work meanwhile. A true
            // answer means that the stop or copy flag was set, and a false one that the time
            // passed without either.
            if (catchUpWake.wait_for(lock, catchUpQuiet, [this] { return catchUpStop || checkpointDue; }))
                return Turn::stop;
            const std::uint64_t taken = mutex.takenByOthers();
            if (taken == seen)
                return Turn::quiet;
            seen = taken;
        }
        // Also reached without any waiting when copies of the log used up the whole patience
        // before this call.
        return Turn::patienceOver;
    }

    // Body of the background thread. It holds the lock except while it waits on a condition,
    // copies the log or lets waiting threads go first. Each round starts by testing the flags
    // again, so `continue` is enough after any interruption: closing comes first, then a due copy
    // of the log, then the index.
    void runInBackground()
    {
        // Has to come before the first lock, or that request would be counted as one from outside.
        StoreLock::markBackground();
        std::unique_lock lock(mutex);
        for (;;) {
            catchUpWake.wait(lock, [this] { return catchUpStop || catchUpDue || checkpointDue; });
            if (catchUpStop)
                return;
            if (checkpointDue) {
                // Cleared while the lock is still held and before the copy, so that a commit
                // during the copy can set it anew. Between the two flags there is no moment at
                // which waitForBackgroundWork() could take the thread for idle while a copy is
                // still ahead.
                checkpointDue = false;
                checkpointRunning = true;
                lock.unlock();
                checkpoint();
                lock.lock();
                checkpointRunning = false;
                idleChanged.notify_all();
                continue;
            }
            // Sleeps until the planned time. A true answer means that closing or a copy of the log
            // goes first; the piece stays due and its time is looked at again in the next round.
            if (catchUpWake.wait_until(lock, catchUpAt, [this] { return catchUpStop || checkpointDue; }))
                continue;
            // More rows wait: the next piece is due at once, and whoever waited for the lock
            // meanwhile takes it first.
            const auto letWaitersGoFirst = [&] {
                // Set before the lock is given away: a save that gets in between then finds a
                // piece already planned and does not put it off by the usual 250 ms.
                catchUpDue = true;
                catchUpAt = std::chrono::steady_clock::now();
                lock.unlock();
                // Gives way for at most 100 naps of 1 ms each. The bound keeps a constant queue
                // for the lock from stopping the index for good.
                for (int i = 0; i < 100 && mutex.awaited(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::yield();
                lock.lock();
            };
            const Turn turn = waitForQuiet(lock);
            // Leaves `catchUpDue` and `catchUpLatest` as they are, so the same piece is taken up
            // again later and its patience keeps running.
            if (turn == Turn::stop)
                continue;
            catchUpLatest.reset();
            // From here the piece counts as taken. If it fails, no other is planned in this loop;
            // the next save of an indexed entity plans one, and a search catches up by itself.
            catchUpDue = false;
            const auto started = std::chrono::steady_clock::now();
            if (turn == Turn::quiet) {
                const auto until = started + catchUpPiece;
                // Takes in 8 rows, then asks the function whether to take 8 more. It ends when the
                // rows run out, when 20 ms have passed or when a thread waits for the lock, so a
                // waiter is held up by about one batch and the commit.
                const Result<bool> more = catchUpSearchIndex(catchUpBatch, [this, until] {
                    return !mutex.awaited() && std::chrono::steady_clock::now() < until;
                });
                if (more && more.value())
                    letWaitersGoFirst();
                continue;
            }
            // No pause came, so the piece gets a fixed number of rows and does not look for
            // waiters. Otherwise a busy store would end each piece after its first batch, and the
            // index would fall behind.
            const Result<bool> more = catchUpSearchIndex(catchUpRows);
            if (!more || !more.value())
                continue;
            // At least 0.1 ms, which keeps the division below away from zero. For example, 20 rows
            // in 10 ms would make 40 rows for the aimed 20 ms, but growth stops at 20 * 3 / 2 + 1
            // = 31; 20 rows in 40 ms bring the next piece down to 10.
            const double took = std::max(
                0.1, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            // At this piece's pace, growing by half at most, as rows differ.
            catchUpRows = std::clamp(static_cast<int>(catchUpRows * (double(catchUpPiece.count()) / took)), 8,
                                     std::min(catchUpRows * 3 / 2 + 1, 1000));
            letWaitersGoFirst();
        }
    }

    // The number of rows among `keys` that a counting statement counts.
    Result<std::int64_t> countAmong(const QString& sql, const QList<Value>& binds, std::vector<std::int64_t> keys)
    {
        // Sorting puts consecutive keys side by side for the search for runs, and removing
        // duplicates keeps a key that falls both into a range and into a list from being counted
        // twice.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::int64_t n = 0;
        // Runs of consecutive keys (the rows one save inserts) are counted as a range each, one
        // walk of the index; the other keys by a chunk of them at once.
        constexpr std::size_t shortestRun = 16;
        std::vector<std::int64_t> single;
        // For the keys 5 to 24 and 40, the first twenty form a run and are counted as BETWEEN 5
        // AND 24, while 40 goes to `single`. Runs shorter than 16 go there whole.
        for (std::size_t first = 0; first < keys.size();) {
            std::size_t end = first + 1;
            while (end < keys.size() && keys[end] == keys[end - 1] + 1)
                ++end;
            if (end - first < shortestRun) {
                single.insert(single.end(), keys.begin() + static_cast<std::ptrdiff_t>(first),
                              keys.begin() + static_cast<std::ptrdiff_t>(end));
            } else {
                // The condition is appended to the text as it stands, so `sql` has to end inside
                // its WHERE clause, as the counting statements made by count() do.
                auto prepared = prepare(sql + QStringLiteral(" AND t._pk BETWEEN ? AND ?"));
                if (!prepared)
                    return prepared.error();
                Statement s(prepared.value());
                bindValues(s.get(), binds);
                // The two bounds follow the statement's own arguments: with three of those they
                // are parameters 4 and 5.
                sqlite3_bind_int64(s.get(), static_cast<int>(binds.size()) + 1, keys[first]);
                sqlite3_bind_int64(s.get(), static_cast<int>(binds.size()) + 2, keys[end - 1]);
                if (sqlite3_step(s.get()) != SQLITE_ROW)
                    return sqlError(QStringLiteral("Cannot count objects"));
                n += sqlite3_column_int64(s.get(), 0);
            }
            first = end;
        }
        keys = std::move(single);
        // A statement counts up to a chunk of the remaining keys at once.
        constexpr std::size_t chunk = 128;
        // 300 remaining keys make three statements, of 128, 128 and 44 marks. Since no list is
        // longer than 128, a count needs at most that many different texts of this form, and
        // repeated sizes find their statement already prepared.
        for (std::size_t first = 0; first < keys.size(); first += chunk) {
            const std::size_t count = std::min(chunk, keys.size() - first);
            QString marks = QStringLiteral("?");
            for (std::size_t i = 1; i < count; ++i)
                marks += QStringLiteral(",?");
            auto prepared = prepare(sql + QStringLiteral(" AND t._pk IN (") + marks + QLatin1Char(')'));
            if (!prepared)
                return prepared.error();
            Statement s(prepared.value());
            bindValues(s.get(), binds);
            for (std::size_t i = 0; i < count; ++i)
                sqlite3_bind_int64(s.get(), static_cast<int>(binds.size() + i) + 1, keys[first + i]);
            if (sqlite3_step(s.get()) != SQLITE_ROW)
                return sqlError(QStringLiteral("Cannot count objects"));
            n += sqlite3_column_int64(s.get(), 0);
        }
        return n;
    }

    // Prepared writes: the SQL and where each property's value is bound.
    struct WritePlan {
        QString sql;
        std::vector<int> position;        // by property index; 0 without a column
        std::vector<int> entityPosition;  // the entity column of a polymorphic to-one
        int keyPosition = 0;              // updates: the primary key's parameter
        sqlite3_stmt* statement = nullptr;  // owned by `statements`
    };
    // Owns the plans. A key is "i" and the entity's index for inserts, or "u", the index and the
    // changed property indexes for updates, such as "u3,2,5". `insertPlans` and `lastUpdate` point
    // into it, so plans stay until the destructor.
    QHash<QByteArray, WritePlan*> writePlans;
    // The update plan used last, by entity and changed property indexes (sorted).
    struct LastUpdate {
        const EntityDescription* entity = nullptr;
        std::vector<int> indexes;
        WritePlan* plan = nullptr;
    } lastUpdate;
    std::vector<int> updateIndexes;  // reused by writeObject
    // A shortcut past the text key for inserts; an entry is null until the first object of its
    // entity is written.
    std::vector<WritePlan*> insertPlans;  // by entity index
    QHash<const JoinTable*, sqlite3_stmt*> joinInserts;  // owned by `statements`
    QHash<const JoinTable*, sqlite3_stmt*> joinDeletes;

    // Per root entity: the next key and the cache of committed rows.
    struct Table {
        // Atomic because newObjectID() hands out keys without the store's lock. A key whose object
        // is never saved just leaves a gap.
        std::atomic<std::int64_t> nextKey{1};
        // Snapshots by primary key, shared by the entities of the tree, whose keys come from the
        // same counter. rowsFor() answers from here in preference to decoding a row again, so a
        // write that did not replace its entry would go on being read with the old values.
        std::unordered_map<std::int64_t, SnapshotRef> rows;
        QStringList columns;  // without _pk, _ent
    };
    // Looked up by root entity only; a sub-entity finds nothing here and has to go through
    // table(). The pointers lead into `tableStore`, which owns the tables.
    QHash<const EntityDescription*, Table*> tables;
    std::vector<std::unique_ptr<Table>> tableStore;

    // Per entity: for each property index the position of its column in a table's column list
    // (-1 without one), and for polymorphic to-ones the position of the entity column.
    QHash<const EntityDescription*, std::vector<int>> columnIndex;
    QHash<const EntityDescription*, std::vector<int>> entityColumnIndex;

    // Reused from row to row to save allocations, and therefore only to be touched with the lock
    // held.
    SnapshotBuilder builder;

    // The order matters: the thread is stopped and joined first, since it uses the connections and
    // the index statements. Then its own connection is closed, the plans go, and the statements
    // are finalized before the connection they were prepared on is closed.
    ~Members()
    {
        {
            // The flag is set with the lock held, so the thread cannot test it, find it false and
            // fall asleep after the notification has already passed.
            std::lock_guard lock(mutex);
            catchUpStop = true;
        }
        catchUpWake.notify_all();
        idleChanged.notify_all();
        if (catchUpThread.joinable())
            catchUpThread.join();
        if (checkpointDb)
            sqlite3_close_v2(checkpointDb);
        qDeleteAll(writePlans);
        for (sqlite3_stmt* s : std::as_const(statements))
            sqlite3_finalize(s);
        if (db)
            sqlite3_close_v2(db);
    }

    // Reads the latest error of the connection, so it has to be called before anything else runs
    // on it. In `rollback(m->sqlError(...))` the message is made first, as an argument, and only
    // then does the ROLLBACK replace it.
    Error sqlError(const QString& what) const
    {
        return StoreError::make(StoreError::SqlFailed,
                                QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
    }

    // Changes with every commit of another connection to the file.
    Result<std::int64_t> dataVersion()
    {
        // This number does not move with commits of the connection that asks. That is why the kept
        // counts also remember the connection's own total of changes: together the two notice any
        // writer.
        auto prepared = prepare(QStringLiteral("PRAGMA data_version"));
        if (!prepared)
            return prepared.error();
        Statement s(prepared.value());
        if (sqlite3_step(s.get()) != SQLITE_ROW)
            return sqlError(QStringLiteral("Cannot read the data version"));
        return sqlite3_column_int64(s.get(), 0);
    }

    // Prepares each SQL text once and hands out the same statement from then on. Callers wrap it
    // in a Statement, which leaves it reset and unbound for the next one. Values belong in
    // parameters, since a value written into the text would make a new statement for each value.
    Result<sqlite3_stmt*> prepare(const QString& sql)
    {
        if (sqlite3_stmt* s = statements.value(sql))
            return s;
        sqlite3_stmt* s = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v3(db, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_PREPARE_PERSISTENT, &s,
                               nullptr) != SQLITE_OK)
            return sqlError(QStringLiteral("Cannot prepare statement"));
        statements.insert(sql, s);
        return s;
    }

    // For SQL without parameters and without rows to read. The message is allocated by SQLite and
    // has to be freed with its own function, which accepts null.
    Result<void> exec(const QString& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            const QString text = message ? QString::fromUtf8(message) : QString();
            sqlite3_free(message);
            return StoreError::make(StoreError::SqlFailed, QStringLiteral("%1 (%2)").arg(text, sql));
        }
        return Result<void>::success();
    }

    // Leads from any entity to the table of its root. The entity has to belong to the store's
    // model, as the pointer found is used without a test.
    Table& table(const EntityDescription* entity) { return *tables.value(entity->rootEntity()); }

    // Reads the row the statement stands on (columns: _pk, _ent, then the table's columns).
    SnapshotRef decodeRow(sqlite3_stmt* s, const EntityDescription* entity)
    {
        // Goes through the entity's row layout and sets a slot only for a column that holds a
        // value of the expected storage class. A column that is null or of another class leaves
        // its slot unset instead of being converted. The result columns must be those of
        // selectList(), as positions are worked out and not looked up by name.
        const RowLayout& layout = entity->rowLayout();
        const auto& columns = columnIndex[entity];
        const auto& entityColumns = entityColumnIndex[entity];
        builder.start(entity, tag, 1);
        for (int i = 0; i < static_cast<int>(layout.entries.size()); ++i) {
            const SlotLayout& slot = layout.entries[i];
            // Has to come before the column position is used, because a property without a column
            // has -1 there.
            if (slot.kind == SlotKind::None)
                continue;
            // The first two result columns are _pk and _ent, so the table column at position 2 is
            // read from result column 4.
            const int c = columns[i] + 2;
            const int kind = sqlite3_column_type(s, c);
            if (kind == SQLITE_NULL)
                continue;
            switch (slot.kind) {
            case SlotKind::None:
                break;
            case SlotKind::Bool:
                if (kind == SQLITE_INTEGER)
                    builder.setBool(i, sqlite3_column_int64(s, c) != 0);
                break;
            case SlotKind::Integer:
                if (kind == SQLITE_INTEGER)
                    builder.setInteger(i, sqlite3_column_int64(s, c));
                break;
            case SlotKind::Double:
                if (kind == SQLITE_FLOAT || kind == SQLITE_INTEGER)
                    builder.setDouble(i, sqlite3_column_double(s, c));
                break;
            case SlotKind::Date:
                if (kind == SQLITE_INTEGER)
                    builder.setDateMSecs(i, sqlite3_column_int64(s, c));
                break;
            case SlotKind::Decimal:
                if (kind == SQLITE_TEXT) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                    builder.setDecimalText(i, t, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
                }
                break;
            case SlotKind::Text:
                if (kind == SQLITE_TEXT) {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                    builder.setTextUtf8(i, t, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
                }
                break;
            case SlotKind::Data:
                if (kind == SQLITE_BLOB) {
                    const void* b = sqlite3_column_blob(s, c);
                    builder.setData(i, b, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
                }
                break;
            case SlotKind::ToOne:
                if (kind == SQLITE_INTEGER) {
                    int entityIndex = -1;
                    // With sub-entities as possible destinations, the key alone does not say which
                    // entity the related object has. The number beside it is turned into the
                    // entity's index; -1 is passed when the column is missing or the number is not
                    // in the schema.
                    if (slot.polymorphic && entityColumns[i] >= 0) {
                        const EntityDescription* dest =
                            schema.entityForNumber(sqlite3_column_int(s, entityColumns[i] + 2));
                        entityIndex = dest ? dest->index() : -1;
                    }
                    builder.setToOne(i, sqlite3_column_int64(s, c), entityIndex);
                }
                break;
            }
        }
        return builder.finish();
    }

    // Made once a table: every fetch starts with it.
    QString selectList(const EntityDescription* root)
    {
        // Takes a root entity, since the columns come from `tables` by that key. The order of the
        // list, _pk, _ent and then the table's columns, is what decodeRow() and rowsFor() count
        // on.
        if (const auto made = selectLists.constFind(root); made != selectLists.constEnd())
            return *made;
        QStringList parts{QStringLiteral("t._pk"), QStringLiteral("t._ent")};
        for (const QString& c : tables.value(root)->columns)
            parts.append(QStringLiteral("t.") + sqlQuoted(c));
        return *selectLists.insert(root, parts.join(QStringLiteral(", ")));
    }
    QHash<const EntityDescription*, QString> selectLists;

    // Binds and runs a query whose rows start with _pk, _ent; answers cached or decoded snapshots.
    Result<std::vector<std::pair<std::int64_t, SnapshotRef>>> rowsFor(const QString& sql, const QList<Value>& binds)
    {
        auto prepared = prepare(sql);
        if (!prepared)
            return prepared.error();
        Statement s(prepared.value());
        bindValues(s.get(), binds);
        std::vector<std::pair<std::int64_t, SnapshotRef>> rows;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const std::int64_t pk = sqlite3_column_int64(s.get(), 0);
            // A number outside the present model, perhaps of an entity that the file knows and the
            // model does not, gives null here, and the row is left out instead of failing the
            // whole query.
            const EntityDescription* entity = schema.entityForNumber(sqlite3_column_int(s.get(), 1));
            if (!entity)
                continue;
            Table& t = table(entity);
            auto it = t.rows.find(pk);
            // A cached snapshot is handed out as it is, without decoding the row, so readers of
            // one object share one snapshot. The entity is compared as well, and a row that now
            // names another entity is decoded afresh.
            if (it != t.rows.end() && it->second->entity() == entity) {
                rows.emplace_back(pk, it->second);
                continue;
            }
            SnapshotRef snapshot = decodeRow(s.get(), entity);
            t.rows[pk] = snapshot;
            rows.emplace_back(pk, std::move(snapshot));
        }
        // The loop ends both at the last row and on failure, and only SQLITE_DONE means that the
        // rows are complete. Rows decoded before a failure stay in the cache.
        if (rc != SQLITE_DONE)
            return sqlError(QStringLiteral("Cannot read objects"));
        return rows;
    }

    // A condition on the table under the alias `t`, together with its arguments in the order of
    // their question marks.
    struct Where {
        QString sql;
        QList<Value> binds;
        // False when the SQL lets through more rows than the predicate does; the reader of the
        // rows then has to test each object against the predicate itself.
        bool exact = true;
    };

    // Builds the condition in two parts: the entity numbers, needed because a whole entity tree
    // shares one table, and the predicate. With `requireExact`, a predicate that SQL cannot
    // express exactly sets `*translatable` to false, and the returned condition then covers the
    // entities alone, so callers have to look at the flag before they use it.
    Where whereFor(const Query& q, bool requireExact, bool* translatable)
    {
        Where w;
        QStringList marks;
        for (int n : schema.entityNumbers(q.entity, q.includesSubentities)) {
            marks.append(QStringLiteral("?"));
            w.binds.append(Value(n));
        }
        w.sql = QStringLiteral("t._ent IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        *translatable = true;
        if (!q.predicate)
            return w;
        SqlPredicateTranslator translator(schema, q.entity, tag);
        if (auto exact = translator.translate(*q.predicate)) {
            w.sql += QStringLiteral(" AND ") + exact->sql;
            w.binds.append(exact->binds);
            return w;
        }
        // No exact translation exists from here on. A fetch can still narrow the rows with a wider
        // condition and filter afterwards, but a count or a grouping would come out too high, so
        // those ask for exactness and give up.
        w.exact = false;
        if (requireExact) {
            *translatable = false;
            return w;
        }
        SqlFragment superset = translator.translateSuperset(*q.predicate);
        // A superset of "1" is true for each row and would add nothing but text.
        if (superset.sql != QLatin1StringView("1")) {
            w.sql += QStringLiteral(" AND ") + superset.sql;
            w.binds.append(superset.binds);
        }
        return w;
    }

    Result<void> createSchema();
    Result<void> writeObject(const ObjectWrite& w, const std::vector<std::pair<int, PropertyValue>>& values,
                             bool insert);
    // New objects of one entity, in one statement (see save()).
    using InsertRow = std::pair<const ObjectWrite*, const std::vector<std::pair<int, PropertyValue>>*>;
    Result<void> insertRows(const EntityDescription* e, const std::vector<InsertRow>& rows);
    // The rows one such statement takes for the entity (its parameters stay well below SQLite's
    // bound).
    std::size_t rowsPerInsert(const EntityDescription* e);
    // The parameters of one row of the entity's insert statement.
    QHash<const EntityDescription*, int> insertWidths;
    // Multi-row insert statements by (entity, rows); owned by `statements`.
    QHash<QPair<const EntityDescription*, int>, sqlite3_stmt*> multiInserts;
};

// ---------------------------------------------------------------------------------------------
// Opening

PersistentStore::PersistentStore() : m(std::make_unique<Members>()) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete type of
// Members.
PersistentStore::~PersistentStore() = default;

// Answers true when nothing is left at the path, which includes files that were not there to begin
// with.
bool PersistentStore::removeFiles(const QString& path)
{
    bool removed = true;
    // The database itself, then the write-ahead log, its shared memory file and the rollback
    // journal. A log or journal left behind could otherwise be applied to a new database of the
    // same name.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        const QString file = path + suffix;
        // exists() follows links, so a link whose target is gone counts as missing; the second
        // test finds it. The removal stands before `&& removed`, so the remaining files are still
        // tried after one has failed.
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            removed = QFile::remove(file) && removed;
    }
    return removed;
}

Result<std::shared_ptr<PersistentStore>> PersistentStore::open(const QString& path,
                                                               std::shared_ptr<const ManagedObjectModel> model,
                                                               const StoreOptions& options)
{
    if (!model || !model->isFinalized())
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("The model is not finalised."));
    std::shared_ptr<PersistentStore> store(new PersistentStore());
    Members& m = *store->m;
    m.path = path;
    m.model = std::move(model);
    m.options = options;

    // NOMUTEX leaves out SQLite's own locking of the connection. The store's lock takes its place,
    // so no call on this connection may be made outside it once the store is in use.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.toUtf8().constData(), &m.db, flags, nullptr) != SQLITE_OK) {
        // SQLite hands back a connection even when opening fails, and its message can be asked
        // for; only when there was no memory for it is the pointer null.
        const QString message = m.db ? QString::fromUtf8(sqlite3_errmsg(m.db)) : QStringLiteral("out of memory");
        return StoreError::make(StoreError::OpenFailed, QStringLiteral("Cannot open %1: %2").arg(path, message));
    }
    sqlite3_extended_result_codes(m.db, 1);
    // Another connection to the file, in this process or another, may hold its lock for a moment.
    // SQLite then retries for up to 5 seconds before it reports the file as busy.
    sqlite3_busy_timeout(m.db, 5000);
    registerFoldFunction(m.db);

    // The journal mode must be known to work before anything is written.
    const QString mode = options.journalMode.isEmpty() ? QStringLiteral("DELETE") : options.journalMode;
    for (const QChar c : mode)
        if (!c.isLetter())
            return StoreError::make(StoreError::OpenFailed, QStringLiteral("Unknown journal mode %1").arg(mode));
    {
        // Prepared by hand and finalized at once, as it runs a single time. It is also the first
        // statement that needs the file's contents, so a file that is no database shows itself
        // here, hence the wording of the error.
        sqlite3_stmt* s = nullptr;
        const QByteArray sql = QStringLiteral("PRAGMA journal_mode=%1").arg(mode).toUtf8();
        if (sqlite3_prepare_v2(m.db, sql.constData(), -1, &s, nullptr) != SQLITE_OK) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(m.db));
            return StoreError::make(StoreError::OpenFailed, QStringLiteral("%1 is not a store: %2").arg(path, message));
        }
        const int rc = sqlite3_step(s);
        // SQLite answers with the mode that is really in force, which can differ from the one
        // asked for. The text belongs to the statement and has to be compared before that is
        // finalized.
        const bool wal = rc == SQLITE_ROW &&
                         qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal") == 0;
        sqlite3_finalize(s);
        if (rc != SQLITE_ROW) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(m.db));
            return StoreError::make(StoreError::OpenFailed, QStringLiteral("%1 is not a store: %2").arg(path, message));
        }
        if (wal) {
            // In place of SQLite's own copying at the commit that fills the log (see Members).
            m.fileName = QByteArray(sqlite3_db_filename(m.db, "main"));
            // SQLite's automatic checkpoint is itself such a hook, and a connection has room for
            // one, so setting this one switches the other off. The pointer stays valid because
            // Members lives on the heap for as long as its connection.
            sqlite3_wal_hook(m.db, &Members::walCommitted, &m);
        }
    }
    if (auto r = m.exec(QStringLiteral("PRAGMA synchronous=FULL")); !r)
        return StoreError::make(StoreError::OpenFailed, r.error().message);
    // A negative size is in KiB and not in pages, so this is about 4 MB whatever the page size.
    // save() returns to the same number after a large save.
    if (auto r = m.exec(QStringLiteral("PRAGMA cache_size=-4000")); !r)
        return StoreError::make(StoreError::OpenFailed, r.error().message);
    // A statement that writes many rows at once keeps the pages it changes in a journal of its own
    // until it ends; beyond 64 KiB SQLite spills that journal into a temporary file, one write per
    // page. Kept in memory, a save of a thousand new rows writes only its log.
    if (auto r = m.exec(QStringLiteral("PRAGMA temp_store=MEMORY")); !r)
        return StoreError::make(StoreError::OpenFailed, r.error().message);

    if (auto r = m.createSchema(); !r)
        return r.error();
    // Only possible after the schema step, which reads the identifier from the file or makes it.
    m.tag = ObjectID::tagForStoreIdentifier(m.identifier);
    return store;
}

// Brings the file up to the model in a single transaction, so a failure at any step leaves the
// file as it was. It creates what is missing, adds columns, rebuilds the column index where it
// differs, and fills the in-memory tables and column positions on the way. Running it on a file
// that is already up to date changes nothing in it.
Result<void> PersistentStore::Members::createSchema()
{
    auto fail = [this](const Error& e) -> Result<void> {
        static_cast<void>(exec(QStringLiteral("ROLLBACK")));
        return StoreError::make(StoreError::MigrationFailed, e.message);
    };
    // The write lock is taken at once, so two processes opening a new file cannot both make an
    // identifier. A failure here returns without a rollback, since no transaction has begun.
    if (auto r = exec(QStringLiteral("BEGIN IMMEDIATE")); !r)
        return StoreError::make(StoreError::OpenFailed, QStringLiteral("%1 is not a store: %2").arg(path, r.error().message));
    if (auto r = exec(QStringLiteral("CREATE TABLE IF NOT EXISTS _meta (key TEXT PRIMARY KEY, value)")); !r)
        return fail(r.error());
    if (auto r = exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS _entities (number INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL)"));
        !r)
        return fail(r.error());
    if (auto r = exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS _outbox (_seq INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL)"));
        !r)
        return fail(r.error());

    {
        // The block ends the statement after its one row, so no read is left open while the tables
        // are changed below.
        auto s = prepare(QStringLiteral("SELECT value FROM _meta WHERE key = 'identifier'"));
        if (!s)
            return fail(s.error());
        Statement st(s.value());
        if (sqlite3_step(st.get()) == SQLITE_ROW)
            identifier = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
    }
    // Made a single time and kept in the file. Object URIs carry it, and the tag is derived from
    // it, so a new one would cut off the references that were stored elsewhere.
    if (identifier.isEmpty()) {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        auto s = prepare(QStringLiteral("INSERT INTO _meta (key, value) VALUES ('identifier', ?)"));
        if (!s)
            return fail(s.error());
        Statement st(s.value());
        bindValue(st.get(), 1, Value(identifier));
        if (sqlite3_step(st.get()) != SQLITE_DONE)
            return fail(sqlError(QStringLiteral("Cannot write the store identifier")));
    }

    // The numbers already given to entities in this file. Rows name their entity by number in
    // _ent, so known entities have to keep theirs whatever order the model lists them in.
    QHash<QString, int> stored;
    {
        auto s = prepare(QStringLiteral("SELECT number, name FROM _entities"));
        if (!s)
            return fail(s.error());
        Statement st(s.value());
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            stored.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1))),
                          sqlite3_column_int(st.get(), 0));
    }
    // Gives the schema both the model and the stored numbers; the numbers it had to add are
    // recorded right after, in the same transaction as the tables that will use them.
    schema.build(*model, stored);
    for (auto it = schema.newEntityNumbers().constBegin(); it != schema.newEntityNumbers().constEnd(); ++it) {
        auto s = prepare(QStringLiteral("INSERT INTO _entities (number, name) VALUES (?, ?)"));
        if (!s)
            return fail(s.error());
        Statement st(s.value());
        bindValue(st.get(), 1, Value(it.value()));
        bindValue(st.get(), 2, Value(it.key()));
        if (sqlite3_step(st.get()) != SQLITE_DONE)
            return fail(sqlError(QStringLiteral("Cannot record an entity")));
    }

    for (const StoreSchema::TableColumns& t : schema.tables()) {
        const QString name = sqlQuoted(t.root->name());
        // The table starts with its two fixed columns only. The others are added one by one below,
        // so a new file and an older one that lacks some columns take the same path.
        if (auto r = exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (_pk INTEGER PRIMARY KEY, _ent INTEGER NOT NULL)")
                              .arg(name));
            !r)
            return fail(r.error());
        QStringList existing;
        {
            auto s = prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
            if (!s)
                return fail(s.error());
            Statement st(s.value());
            bindValue(st.get(), 1, Value(t.root->name()));
            while (sqlite3_step(st.get()) == SQLITE_ROW)
                existing.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0))));
        }
        // Existing rows read NULL in a column added here, which decodes as an unset value. Columns
        // that the model no longer names stay in the file with their values. No type is declared,
        // so SQLite stores each value just as it was bound.
        for (const QString& column : t.columns) {
            if (existing.contains(column))
                continue;
            if (auto r = exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(name, sqlQuoted(column))); !r)
                return fail(r.error());
        }
        if (auto r = exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (_ent)")
                              .arg(sqlQuoted(t.root->name() + QStringLiteral("__ent")), name));
            !r)
            return fail(r.error());
        for (const QString& column : t.indexed) {
            if (auto r = exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                  .arg(sqlQuoted(t.root->name() + QLatin1Char('_') + column), name, sqlQuoted(column)));
                !r)
                return fail(r.error());
        }
        // The narrow index of column reads, made again when the model names other columns.
        {
            // Stays empty when the model asks for no such index. An index that does not exist also
            // reads back as an empty list, so the comparison below covers making, remaking and
            // dropping it.
            QStringList wanted;
            if (!t.columnIndexed.isEmpty())
                wanted << QStringLiteral("_ent") << QStringLiteral("_pk") << t.columnIndexed;
            const QString index = StoreSchema::columnIndexFor(t.root);
            QStringList present;
            auto s = prepare(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"));
            if (!s)
                return fail(s.error());
            Statement st(s.value());
            bindValue(st.get(), 1, Value(index));
            while (sqlite3_step(st.get()) == SQLITE_ROW)
                present.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0))));
            // With _ent, _pk and a date wanted but only _ent and _pk present, the index is dropped
            // and made again. The order of the columns counts too, since another order makes
            // another index.
            if (present != wanted) {
                if (auto r = exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(sqlQuoted(index))); !r)
                    return fail(r.error());
                QStringList quoted;
                for (const QString& column : std::as_const(wanted))
                    quoted.append(sqlQuoted(column));
                if (!wanted.isEmpty())
                    if (auto r = exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                                          .arg(sqlQuoted(index), name, quoted.join(QStringLiteral(", "))));
                        !r)
                        return fail(r.error());
            }
        }

        auto table = std::make_unique<Table>();
        table->columns = t.columns;
        {
            // The highest key in use plus one. In an empty table MAX gives NULL, which reads as 0,
            // so the first object gets key 1.
            auto s = prepare(QStringLiteral("SELECT MAX(_pk) FROM %1").arg(name));
            if (!s)
                return fail(s.error());
            Statement st(s.value());
            if (sqlite3_step(st.get()) == SQLITE_ROW)
                table->nextKey = sqlite3_column_int64(st.get(), 0) + 1;
        }
        // The entities of a tree share one column list but number their properties each in their
        // own way, so every one gets its own map from property index to column position. A value
        // of -1 marks a property that has no column.
        for (const EntityDescription* e : t.root->entityTree()) {
            std::vector<int> index(e->properties().size(), -1);
            std::vector<int> entityIndex(e->properties().size(), -1);
            for (const PropertyDescription* p : e->properties()) {
                if (!StoreSchema::hasColumn(p))
                    continue;
                index[p->index()] = static_cast<int>(t.columns.indexOf(StoreSchema::columnFor(p)));
                if (const auto* r = p->asRelationship(); r && StoreSchema::hasEntityColumn(r))
                    entityIndex[p->index()] = static_cast<int>(t.columns.indexOf(StoreSchema::entityColumnFor(r)));
            }
            columnIndex.insert(e, index);
            entityColumnIndex.insert(e, entityIndex);
        }
        // The plain pointer stays good when the owner is moved into `tableStore`, because only the
        // unique_ptr moves and not the table.
        tables.insert(t.root, table.get());
        tableStore.push_back(std::move(table));
    }

    for (const JoinTable& j : schema.joinTables()) {
        // The primary key lets a pair stand only once and makes reading from the _a side a walk of
        // the table itself. The second index holds the pairs the other way round, for relations
        // read from the _b side.
        const QString name = sqlQuoted(j.name);
        if (auto r = exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (_a INTEGER NOT NULL, _b INTEGER NOT NULL, "
                                         "PRIMARY KEY (_a, _b)) WITHOUT ROWID")
                              .arg(name));
            !r)
            return fail(r.error());
        if (auto r = exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (_b, _a)")
                              .arg(sqlQuoted(j.name + QStringLiteral("_b")), name));
            !r)
            return fail(r.error());
    }
    // After the entity tables, since the index depends on them, and still inside the transaction,
    // so a file never has the tables without it.
    if (auto r = StoreSearchIndex::create(db, schema, *model); !r)
        return fail(r.error());
    if (auto r = exec(QStringLiteral("COMMIT")); !r)
        return fail(r.error());
    return Result<void>::success();
}

// ---------------------------------------------------------------------------------------------
// Reading

const QString& PersistentStore::path() const { return m->path; }
QString PersistentStore::urlString() const { return QUrl::fromLocalFile(QFileInfo(m->path).absoluteFilePath()).toString(); }
const QString& PersistentStore::identifier() const { return m->identifier; }

// Turns the key lists into sets, one for each list and in the same order. It takes no lock itself,
// because searchIndexKeys() does and the lock is not recursive.
Result<QList<QSet<std::int64_t>>> PersistentStore::searchIndexMatches(const EntityDescription* entity,
                                                                      const QList<std::pair<QString, QString>>& tests)
{
    auto keys = searchIndexKeys(entity, tests);
    if (!keys)
        return keys.error();
    QList<QSet<std::int64_t>> sets;
    for (const std::vector<std::int64_t>& k : keys.value())
        sets.append(QSet<std::int64_t>(k.cbegin(), k.cend()));
    return sets;
}

Result<QList<std::vector<std::int64_t>>> PersistentStore::searchIndexKeys(const EntityDescription* entity,
                                                                         const QList<std::pair<QString, QString>>& tests)
{
    std::lock_guard lock(m->mutex);
    // Rows written by recent saves may still wait in the index's queue. They are taken in first,
    // so a search sees what has been saved; if that fails, the search fails too instead of missing
    // rows silently.
    if (auto r = m->catchUpSearchIndex(); !r)
        return r.error();
    return StoreSearchIndex::matches(m->db, entity, tests);
}

std::int64_t PersistentStore::searchIndexSize(const EntityDescription* entity)
{
    std::lock_guard lock(m->mutex);
    // A failure is passed over here: the size is then that of the index as it stands, without the
    // rows still waiting.
    static_cast<void>(m->catchUpSearchIndex());
    return StoreSearchIndex::sizeInBytes(m->db, entity);
}
// Brings the index up to date on the calling thread, then waits until no copy of the log is due or
// running. A steady stream of commits from other threads can prolong the wait.
void PersistentStore::waitForBackgroundWork()
{
    std::unique_lock lock(m->mutex);
    // The index's catching up commits too, which can make a copy of the log due.
    static_cast<void>(m->catchUpSearchIndex());
    // Waiting releases the lock, which the background thread needs to take up the copy and to
    // report its end. The stop flag ends the wait as well, as no copy would come any more.
    m->idleChanged.wait(lock, [this] { return m->catchUpStop || (!m->checkpointDue && !m->checkpointRunning); });
}

std::uint32_t PersistentStore::tag() const { return m->tag; }
const ManagedObjectModel& PersistentStore::model() const { return *m->model; }
std::shared_ptr<const ManagedObjectModel> PersistentStore::sharedModel() const { return m->model; }

// Works without the lock: the counter is atomic, and the table map no longer changes after
// opening. Entities of one tree draw from the same counter, so a key is unique within their shared
// table. The row itself does not exist until a save inserts it.
ObjectID PersistentStore::newObjectID(const EntityDescription* entity)
{
    Members::Table* t = m->tables.value(entity->rootEntity());
    const std::int64_t key = t->nextKey.fetch_add(1);
    return ObjectID(entity, key, m->tag);
}

std::size_t PersistentStore::cachedRowCount() const
{
    std::lock_guard lock(m->mutex);
    std::size_t n = 0;
    for (const auto& t : m->tableStore)
        n += t->rows.size();
    return n;
}

// Narrows, sorts and limits in SQL as far as that gives the same answer as working on the objects,
// and says in the result how far it went. When `exact` is false the rows may include some that
// fail the predicate, and when `limited` is false the limit and offset were not applied.
Result<PersistentStore::Rows> PersistentStore::fetch(const Query& query)
{
    std::lock_guard lock(m->mutex);
    bool translatable = true;
    const Members::Where where = m->whereFor(query, false, &translatable);
    QString sql = QStringLiteral("SELECT ") + m->selectList(query.entity->rootEntity()) + QStringLiteral(" FROM ") +
                  sqlQuoted(query.entity->rootEntity()->name()) + QStringLiteral(" t WHERE ") + where.sql;
    bool ordered = query.sortDescriptors.isEmpty();
    if (!query.sortDescriptors.isEmpty()) {
        QStringList order;
        for (const SortDescriptor& d : query.sortDescriptors) {
            const AttributeDescription* a = query.entity->attributeNamed(d.keyPath());
            // Numbers, dates and booleans sort in SQL as their values do. Strings and decimals are
            // kept as text and would be compared by their bytes, and key paths that are not
            // attributes of the entity have no column here.
            const bool numeric = a && !a->isLoadedOnDemand() &&
                                 (a->type() == AttributeType::Date || a->type() == AttributeType::Boolean ||
                                  a->type() == AttributeType::Integer16 || a->type() == AttributeType::Integer32 ||
                                  a->type() == AttributeType::Integer64 || a->type() == AttributeType::Double);
            // One key that SQL cannot sort by gives up the whole order, since sorting by the keys
            // before it alone would still not yield the rows in the order asked for.
            if (!numeric) {
                order.clear();
                break;
            }
            order.append(QStringLiteral("t.") + sqlQuoted(StoreSchema::columnFor(a)) +
                         (d.ascending() ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
        }
        if (!order.isEmpty()) {
            // The primary key comes last, so rows with equal sort values always come in the same
            // order, and pages read by limit and offset neither repeat nor skip one of them.
            sql += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", ")) + QStringLiteral(", t._pk");
            ordered = true;
        }
    }
    QList<Value> binds = where.binds;
    // A limit in SQL is right only when the database applies the full predicate and the full
    // order. With a wider condition and a limit of 10, four of the ten rows might fail the
    // predicate, and the caller would get six although more exist.
    const bool limited = where.exact && ordered && (query.limit > 0 || query.offset > 0);
    if (limited) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        // SQLite takes an OFFSET only together with a LIMIT, and -1 there means no limit, so an
        // offset can be used alone.
        binds.append(Value(static_cast<long long>(query.limit > 0 ? query.limit : -1)));
        binds.append(Value(static_cast<long long>(query.offset)));
    }
    auto rows = m->rowsFor(sql, binds);
    if (!rows)
        return rows.error();
    Rows out;
    out.rows = std::move(rows.value());
    out.exact = where.exact;
    out.limited = limited;
    return out;
}

// Answers an empty optional when the predicate has no exact SQL; the caller then has to count in
// another way. With `onlyKeys`, only rows with those keys are counted, and the kept counts are
// neither used nor filled.
Result<std::optional<std::int64_t>> PersistentStore::count(const Query& query, const std::vector<std::int64_t>* onlyKeys)
{
    std::lock_guard lock(m->mutex);
    bool translatable = true;
    const Members::Where where = m->whereFor(query, true, &translatable);
    if (!translatable)
        return std::optional<std::int64_t>();
    QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + sqlQuoted(query.entity->rootEntity()->name()) +
                  QStringLiteral(" t WHERE ") + where.sql;

    if (onlyKeys) {
        // A few rows by key, one lookup each with one kept statement.
        const Result<std::int64_t> n = m->countAmong(sql, where.binds, *onlyKeys);
        if (!n)
            return n.error();
        return std::optional<std::int64_t>(n.value());
    }

    // A count stands until this connection or another one writes: the list of a library asks
    // for the same count after every change it merges, and the rows change far less often.
    QString cacheKey = sql;
    // The arguments belong to the key because the SQL holds only question marks. The control
    // character between them keeps "a" and "bc" apart from "ab" and "c".
    for (const Value& bind : where.binds)
        cacheKey += QChar(0x1f) + bind.description();
    // Both state numbers are read before counting. Should another connection commit in between,
    // the count is stored under the older number and made again next time, which costs a query but
    // never serves an old result.
    const Result<std::int64_t> version = m->dataVersion();
    if (!version)
        return version.error();
    const std::int64_t changes = sqlite3_total_changes64(m->db);
    if (const auto cached = m->countCache.find(cacheKey); cached != m->countCache.end() &&
                                                           cached->changes == changes &&
                                                           cached->dataVersion == version.value())
        return std::optional<std::int64_t>(cached->count);

    auto prepared = m->prepare(sql);
    if (!prepared)
        return prepared.error();
    Statement s(prepared.value());
    bindValues(s.get(), where.binds);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return m->sqlError(QStringLiteral("Cannot count objects"));
    const std::int64_t n = sqlite3_column_int64(s.get(), 0);
    // Emptied as a whole once it has grown past 64 entries, which needs no record of what was used
    // last. The counts still in demand come back with their next query.
    if (m->countCache.size() > 64)
        m->countCache.clear();
    // A condition on other tables (a related object's values, members of a relation) can change
    // with rows this count does not hold; such a count is made again after a save.
    const bool ownRows = !where.sql.contains(QLatin1String("SELECT"), Qt::CaseInsensitive) &&
                         !where.sql.contains(QLatin1String("JOIN"), Qt::CaseInsensitive);
    // Everything that a later save needs to adjust the count goes in with it: the statement, its
    // arguments, the table it counts and whether its own rows alone decide it.
    m->countCache.insert(cacheKey, Members::CachedCount{changes, version.value(), n, sql, where.binds,
                                                        query.entity->rootEntity(), ownRows});
    return std::optional<std::int64_t>(n);
}

// Groups and counts in SQL, one dictionary for each group. The answer is an empty optional when
// that cannot be done exactly: no grouping key, a predicate or key path without a translation, an
// attribute loaded on demand, a to-one with several possible destination entities, or an aggregate
// other than "count:".
Result<std::optional<QList<PropertyDictionary>>> PersistentStore::groupedFetch(
    const Query& query, const QStringList& groupBy, const QList<ExpressionDescription>& aggregates)
{
    using Answer = std::optional<QList<PropertyDictionary>>;
    std::lock_guard lock(m->mutex);
    bool translatable = true;
    const Members::Where where = m->whereFor(query, true, &translatable);
    if (!translatable || groupBy.isEmpty())
        return Answer();
    SqlPredicateTranslator translator(m->schema, query.entity, m->tag);
    QStringList select;
    QList<Value> selectBinds;
    struct Group {
        QString name;
        const AttributeDescription* attribute;
        const RelationshipDescription* relation;
    };
    QList<Group> groups;
    for (const QString& key : groupBy) {
        auto v = translator.keyPathValue(key.split(QLatin1Char('.')));
        // For a to-one with an entity column the key alone does not name the object, as its entity
        // stands in a second column that is not part of the group.
        if (!v || (v->relation && StoreSchema::hasEntityColumn(v->relation)))
            return Answer();
        if (v->attribute && v->attribute->isLoadedOnDemand())
            return Answer();
        select.append(v->fragment.sql);
        selectBinds.append(v->fragment.binds);
        groups.append(Group{key, v->attribute, v->relation});
    }
    // Copied before the aggregates join the list, so that GROUP BY repeats the grouping
    // expressions alone, together with their arguments.
    QStringList groupSql = select;
    QList<Value> groupBinds = selectBinds;
    for (const ExpressionDescription& a : aggregates) {
        auto v = translator.keyPathValue(a.keyPath.split(QLatin1Char('.')));
        if (!v || a.function != QLatin1StringView("count:"))
            return Answer();
        // Counts the rows of the group in which the value is not NULL, so it can be lower than the
        // number of objects in the group.
        select.append(QStringLiteral("COUNT(") + v->fragment.sql + QLatin1Char(')'));
        selectBinds.append(v->fragment.binds);
    }
    const QString sql = QStringLiteral("SELECT ") + select.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                        sqlQuoted(query.entity->rootEntity()->name()) + QStringLiteral(" t WHERE ") + where.sql +
                        QStringLiteral(" GROUP BY ") + groupSql.join(QStringLiteral(", "));
    auto prepared = m->prepare(sql);
    if (!prepared)
        return prepared.error();
    Statement s(prepared.value());
    // Anonymous parameters are numbered as they appear in the text: the SELECT list, then WHERE,
    // then GROUP BY. With one argument in the list and two in the condition, the first of the
    // grouping is number 4.
    int bind = 1;
    for (const Value& v : selectBinds)
        bindValue(s.get(), bind++, v);
    for (const Value& v : where.binds)
        bindValue(s.get(), bind++, v);
    for (const Value& v : groupBinds)
        bindValue(s.get(), bind++, v);
    QList<PropertyDictionary> rows;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        PropertyDictionary row;
        for (int i = 0; i < groups.size(); ++i) {
            const Group& g = groups[i];
            if (g.relation) {
                if (sqlite3_column_type(s.get(), i) == SQLITE_NULL)
                    row.insert(g.name, PropertyValue());
                else
                    row.insert(g.name, PropertyValue(ObjectID(g.relation->destinationEntity(),
                                                              sqlite3_column_int64(s.get(), i), m->tag)));
            } else {
                row.insert(g.name, PropertyValue(columnValue(s.get(), i, g.attribute->type())));
            }
        }
        // The counts follow the groups in the row: with two grouping keys, the first aggregate is
        // column 2.
        for (int i = 0; i < aggregates.size(); ++i)
            row.insert(aggregates[i].name,
                       PropertyValue(Value(static_cast<long long>(sqlite3_column_int64(s.get(), groups.size() + i)))));
        rows.append(row);
    }
    if (rc != SQLITE_DONE)
        return m->sqlError(QStringLiteral("Cannot group objects"));
    return Answer(rows);
}

// Answers from the cache, or reads the row by its key and leaves it in the cache on the way
// through rowsFor(). An object that has no row gives a null reference and not an error, so callers
// have to test for it.
Result<SnapshotRef> PersistentStore::snapshot(const ObjectID& id)
{
    std::lock_guard lock(m->mutex);
    Members::Table& t = m->table(id.entity());
    auto it = t.rows.find(id.primaryKey());
    if (it != t.rows.end())
        return it->second;
    const QString sql = QStringLiteral("SELECT ") + m->selectList(id.entity()->rootEntity()) + QStringLiteral(" FROM ") +
                        sqlQuoted(id.entity()->rootEntity()->name()) + QStringLiteral(" t WHERE t._pk = ?");
    auto rows = m->rowsFor(sql, {Value(static_cast<long long>(id.primaryKey()))});
    if (!rows)
        return rows.error();
    if (rows->empty())
        return SnapshotRef();
    return rows->front().second;
}

// Reads a single column straight from the file and keeps nothing of it, so a large value takes
// memory only as long as the caller holds it. A null column and a missing row both give a null
// value.
Result<Value> PersistentStore::onDemandValue(const ObjectID& id, const AttributeDescription* attribute)
{
    std::lock_guard lock(m->mutex);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE _pk = ?")
                            .arg(sqlQuoted(StoreSchema::columnFor(attribute)), sqlQuoted(id.entity()->rootEntity()->name()));
    auto prepared = m->prepare(sql);
    if (!prepared)
        return prepared.error();
    Statement s(prepared.value());
    sqlite3_bind_int64(s.get(), 1, id.primaryKey());
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW)
        return columnValue(s.get(), 0, attribute->type());
    if (rc == SQLITE_DONE)
        return Value();
    return m->sqlError(QStringLiteral("Cannot read a value"));
}

// Leaves the locking to the overload for many objects, since taking the lock here too would hang.
Result<QList<ObjectID>> PersistentStore::members(const ObjectID& id, const RelationshipDescription* relation)
{
    auto all = members(QList<ObjectID>{id}, relation);
    if (!all)
        return all.error();
    return all->value(id);
}

// Reads the members of many owners with few queries. Each identifier asked for gets an entry, with
// an empty list when it has no members, so a caller need not tell "none" from "not read". Nothing
// here sorts the members.
Result<QHash<ObjectID, QList<ObjectID>>> PersistentStore::members(const QList<ObjectID>& ids,
                                                                  const RelationshipDescription* relation)
{
    std::lock_guard lock(m->mutex);
    QHash<ObjectID, QList<ObjectID>> out;
    if (ids.isEmpty())
        return out;
    const EntityDescription* dest = relation->destinationEntity();
    const QString destTable = sqlQuoted(dest->rootEntity()->name());
    QStringList destMarks;
    QList<Value> destBinds;
    for (int n : m->schema.entityNumbers(dest, true)) {
        destMarks.append(QStringLiteral("?"));
        destBinds.append(Value(n));
    }
    QString owner;
    QString member;
    QString from;
    if (relation->isManyToMany()) {
        // Tells which end of the relation this one is: the join table keeps the owner's key in _a
        // and the other one in _b, so the two columns swap roles when the relation is read from
        // the other end.
        bool ownerSide = false;
        const JoinTable* join = m->schema.joinTableFor(relation, &ownerSide);
        owner = ownerSide ? QStringLiteral("j._a") : QStringLiteral("j._b");
        member = ownerSide ? QStringLiteral("j._b") : QStringLiteral("j._a");
        // The join table first: the owners' keys pick its rows, and each row finds its member by key.
        from = sqlQuoted(join->name) + QStringLiteral(" j CROSS JOIN ") + destTable + QStringLiteral(" m ON m._pk = ") + member;
    } else {
        // A to-many relation with a to-one as its inverse has no table of its own: the members'
        // rows name their owner in the inverse's column, so the relation is read from there.
        owner = QStringLiteral("m.") + sqlQuoted(StoreSchema::columnFor(relation->inverseRelationship()));
        member = QStringLiteral("m._pk");
        from = destTable + QStringLiteral(" m");
    }
    // Query rows bring back only the owner's key, and this leads to its identifier. It works
    // because the owners of one relation share a table and thus have distinct keys; it also drops
    // identifiers given twice.
    QHash<std::int64_t, ObjectID> byKey;
    for (const ObjectID& id : ids) {
        byKey.insert(id.primaryKey(), id);
        out.insert(id, {});
    }
    const QList<std::int64_t> keys = byKey.keys();
    // Keeps the number of parameters in one statement bounded. 1000 owners take queries of 400,
    // 400 and 200 keys, and the two of equal length share one prepared statement.
    constexpr qsizetype chunk = 400;
    for (qsizetype start = 0; start < keys.size(); start += chunk) {
        const qsizetype n = std::min(chunk, keys.size() - start);
        QStringList marks;
        for (qsizetype i = 0; i < n; ++i)
            marks.append(QStringLiteral("?"));
        const QString sql = QStringLiteral("SELECT ") + owner + QStringLiteral(", ") + member +
                            QStringLiteral(", m._ent FROM ") + from + QStringLiteral(" WHERE ") + owner +
                            QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) +
                            QStringLiteral(") AND m._ent IN (") + destMarks.join(QLatin1Char(',')) + QLatin1Char(')');
        auto prepared = m->prepare(sql);
        if (!prepared)
            return prepared.error();
        Statement s(prepared.value());
        int bind = 1;
        for (qsizetype i = 0; i < n; ++i)
            sqlite3_bind_int64(s.get(), bind++, keys[start + i]);
        for (const Value& v : destBinds)
            bindValue(s.get(), bind++, v);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const ObjectID& ownerID = byKey[sqlite3_column_int64(s.get(), 0)];
            const EntityDescription* e = m->schema.entityForNumber(sqlite3_column_int(s.get(), 2));
            // The member's own row says which entity it has, so a member of a sub-entity gets an
            // identifier of that entity and not of the relation's declared destination.
            if (e)
                out[ownerID].append(ObjectID(e, sqlite3_column_int64(s.get(), 1), m->tag));
        }
        if (rc != SQLITE_DONE)
            return m->sqlError(QStringLiteral("Cannot read related objects"));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Column reads

namespace {

// A column's value as the committed state of a fetched object holds it (see decodeRow):
// values of another storage class read as nothing, a decimal text that does not parse as
// not-a-number.
PropertyValue committedColumnValue(sqlite3_stmt* s, int column, AttributeType type)
{
    const int kind = sqlite3_column_type(s, column);
    if (kind == SQLITE_NULL)
        return PropertyValue();
    switch (type) {
    case AttributeType::Decimal: {
        if (kind != SQLITE_TEXT)
            return PropertyValue();
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        const int n = sqlite3_column_bytes(s, column);
        // Decimal texts are short: widened on the stack, each byte as the Latin-1 reading takes it.
        std::optional<::Decimal> d;
        if (constexpr int onStack = 64; n <= onStack) {
            char16_t wide[onStack];
            // Goes through unsigned char because char may be signed: the byte 0xE9 has to become
            // 0x00E9 and not 0xFFE9.
            for (int i = 0; i < n; ++i)
                wide[i] = static_cast<unsigned char>(t[i]);
            d = ::Decimal::parse(QStringView(wide, n));
        } else {
            d = ::Decimal::parse(QString::fromLatin1(t, n));
        }
        // Differs from columnValue(), which gives null for a text that does not parse. Here it has
        // to match what a fetched object shows.
        return PropertyValue(d ? *d : ::Decimal::notANumber());
    }
    case AttributeType::Binary: {
        if (kind != SQLITE_BLOB)
            return PropertyValue();
        const auto* b = static_cast<const char*>(sqlite3_column_blob(s, column));
        const int n = sqlite3_column_bytes(s, column);
        // SQLite returns a null pointer for a blob of length zero. The empty literal makes an
        // array that is empty but not null, so an empty value stays distinct from a missing one.
        return PropertyValue(n > 0 ? QByteArray(b, n) : QByteArray(""));
    }
    default:
        return PropertyValue(columnValue(s, column, type));
    }
}

}  // namespace

// Gathers the rows of the visiting overload into one result, and turns its "false" into an empty
// optional. The lock is taken there and not here.
Result<std::optional<PersistentStore::ColumnRows>> PersistentStore::columnFetch(const ColumnQuery& query)
{
    using Answer = std::optional<ColumnRows>;
    ColumnRows out;
    out.width = query.properties.size();
    auto read = columnFetch(query, [&out](const ObjectID& id, const PropertyValue* values) { out.append(id, values); });
    if (!read)
        return read.error();
    if (!read.value())
        return Answer();
    return Answer(std::move(out));
}

// Hands each matching row to `row`, in the order of the primary keys. The visitor runs with the
// store's lock held, so it must not call back into the store. The value array is filled again for
// the next row, so what is to be kept has to be copied. False means that the predicate has no
// exact SQL and nothing was read; on an error, earlier rows have already been visited.
Result<bool> PersistentStore::columnFetch(const ColumnQuery& query, const ColumnRowVisitor& row)
{
    std::lock_guard lock(m->mutex);
    const Query rowQuery{query.entity, query.includesSubentities, query.predicate, {}};
    bool translatable = true;
    const Members::Where where = m->whereFor(rowQuery, true, &translatable);
    if (!translatable)
        return false;

    // Per property: its column, and for a to-one whose destination has sub-entities the column
    // of the destination's entity number.
    struct Column {
        const AttributeDescription* attribute = nullptr;
        const RelationshipDescription* relation = nullptr;
        int value = -1;
        int entity = -1;
    };
    std::vector<Column> columns;
    QStringList select{QStringLiteral("t._pk"), QStringLiteral("t._ent")};
    for (const PropertyDescription* p : query.properties) {
        Column c;
        // A property without a column, such as a to-many relation, is refused as an invalid
        // request before any row is read, so the visitor never sees a partly filled row.
        if (!p || !StoreSchema::hasColumn(p))
            return StoreError::make(StoreError::InvalidRequest,
                                    QStringLiteral("%1 has no column to read").arg(p ? p->name() : QString()));
        c.attribute = p->asAttribute();
        c.relation = p->asRelationship();
        // The length of the list before appending is the position the column will get. For a date
        // and a to-one with an entity column, the result has _pk at 0, _ent at 1, the date at 2,
        // the link at 3 and its entity number at 4.
        c.value = static_cast<int>(select.size());
        select.append(QStringLiteral("t.") + sqlQuoted(StoreSchema::columnFor(p)));
        if (c.relation && StoreSchema::hasEntityColumn(c.relation)) {
            c.entity = static_cast<int>(select.size());
            select.append(QStringLiteral("t.") + sqlQuoted(StoreSchema::entityColumnFor(c.relation)));
        }
        columns.push_back(c);
    }
    const QString sql = QStringLiteral("SELECT ") + select.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                        sqlQuoted(query.entity->rootEntity()->name()) + QStringLiteral(" t WHERE ") + where.sql +
                        QStringLiteral(" ORDER BY t._pk");
    auto prepared = m->prepare(sql);
    if (!prepared)
        return prepared.error();
    Statement s(prepared.value());
    bindValues(s.get(), where.binds);

    // One array for the whole read. Each slot has to be set for every row, also to nothing, or a
    // value of the row before would show through.
    std::vector<PropertyValue> values(columns.size());
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const EntityDescription* entity = m->schema.entityForNumber(sqlite3_column_int(s.get(), 1));
        if (!entity)
            continue;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            if (c.attribute) {
                values[i] = committedColumnValue(s.get(), c.value, c.attribute->type());
                continue;
            }
            if (sqlite3_column_type(s.get(), c.value) != SQLITE_INTEGER) {
                values[i] = PropertyValue();
                continue;
            }
            const EntityDescription* dest = c.relation->destinationEntity();
            // The number beside the key names the actual entity. It is accepted only when that is
            // the declared destination or one of its kind; otherwise the identifier falls back to
            // the declared one.
            if (c.entity >= 0 && sqlite3_column_type(s.get(), c.entity) == SQLITE_INTEGER) {
                const EntityDescription* e = m->schema.entityForNumber(sqlite3_column_int(s.get(), c.entity));
                if (e && e->isKindOfEntity(dest))
                    dest = e;
            }
            values[i] = PropertyValue(ObjectID(dest, sqlite3_column_int64(s.get(), c.value), m->tag));
        }
        row(ObjectID(entity, sqlite3_column_int64(s.get(), 0), m->tag), values.data());
    }
    if (rc != SQLITE_DONE)
        return m->sqlError(QStringLiteral("Cannot read columns"));
    return true;
}

// Lists a to-many relation of the whole store as pairs of owner and member. Instead of joining
// tables in SQL, it reads the sorted keys of both ends and looks them up while walking the links
// once. Pairs with an end that has no row are left out.
Result<std::vector<std::pair<ObjectID, ObjectID>>> PersistentStore::memberships(const RelationshipDescription* relation)
{
    std::lock_guard lock(m->mutex);
    std::vector<std::pair<ObjectID, ObjectID>> out;
    if (!relation || !relation->isToMany() || !relation->destinationEntity())
        return StoreError::make(StoreError::InvalidRequest, QStringLiteral("Not a to-many relation"));
    const EntityDescription* source = relation->entity();
    const EntityDescription* dest = relation->destinationEntity();

    // The keys of the rows of an entity tree with their entities, sorted by key, from a scan of
    // the table's entity index (the rows themselves are not read).
    using Keys = std::vector<std::pair<std::int64_t, const EntityDescription*>>;
    const auto keysOf = [&](const EntityDescription* e) -> Result<Keys> {
        QStringList marks;
        QList<Value> binds;
        for (int n : m->schema.entityNumbers(e, true)) {
            marks.append(QStringLiteral("?"));
            binds.append(Value(n));
        }
        auto prepared = m->prepare(QStringLiteral("SELECT _pk, _ent FROM ") + sqlQuoted(e->rootEntity()->name()) +
                                   QStringLiteral(" WHERE _ent IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
        if (!prepared)
            return prepared.error();
        Statement s(prepared.value());
        bindValues(s.get(), binds);
        Keys keys;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            if (const EntityDescription* entity = m->schema.entityForNumber(sqlite3_column_int(s.get(), 1)))
                keys.emplace_back(sqlite3_column_int64(s.get(), 0), entity);
        if (rc != SQLITE_DONE)
            return m->sqlError(QStringLiteral("Cannot read keys"));
        // The scan need not yield keys in ascending order across several entities, and the search
        // in the cursor works on a sorted list only.
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return keys;
    };
    // Keys asked in ascending order (the join table's rows come by their first column) are found
    // from where the last one was, a few steps on; others by a search of the whole list.
    struct Cursor {
        const Keys& keys;
        std::size_t at = 0;
        const EntityDescription* entityOf(std::int64_t key)
        {
            const auto below = [](const auto& entry, std::int64_t k) { return entry.first < k; };
            const std::size_t size = keys.size();
            std::size_t lo = 0;
            std::size_t hi = size;
            // When the cursor stands at or before the key, the search widens from there in
            // doubling steps: from position 10 it looks at 11, 12, 14 and 18 until it is no longer
            // below the key. A key behind the cursor, or a cursor at the end, falls back to the
            // whole list.
            if (at < size && keys[at].first <= key) {
                // keys[lo] is not above the key; hi grows until it is not below it.
                lo = at;
                hi = at + 1;
                for (std::size_t step = 1; hi < size && keys[hi].first < key; step *= 2) {
                    lo = hi;
                    hi = lo + step;
                }
                hi = std::min(hi, size);
            }
            // Searches only between the last entry known to be below the key and the first one
            // that is not. If everything in between is below, the answer is the upper end, which
            // is right for the same reason. The cursor stays there for the next key.
            at = std::size_t(std::lower_bound(keys.begin() + std::ptrdiff_t(lo), keys.begin() + std::ptrdiff_t(hi), key,
                                              below) -
                             keys.begin());
            return at < size && keys[at].first == key ? keys[at].second : nullptr;
        }
    };

    auto owners = keysOf(source);
    if (!owners)
        return owners.error();
    QString sql;
    Keys members;
    if (relation->isManyToMany()) {
        bool ownerSide = false;
        const JoinTable* join = m->schema.joinTableFor(relation, &ownerSide);
        if (!join)
            return StoreError::make(StoreError::InvalidRequest,
                                    QStringLiteral("%1 has no join table").arg(relation->name()));
        auto memberKeys = keysOf(dest);
        if (!memberKeys)
            return memberKeys.error();
        members = std::move(memberKeys.value());
        // The owner's key is selected first whichever end the relation is, so the loop below reads
        // the columns in one way.
        sql = (ownerSide ? QStringLiteral("SELECT _a, _b FROM ") : QStringLiteral("SELECT _b, _a FROM ")) +
              sqlQuoted(join->name);
    } else {
        // Kept on the members' key: their rows name the owner.
        QStringList marks;
        for (int n : m->schema.entityNumbers(dest, true))
            marks.append(QString::number(n));
        // The third column, _ent, exists only in this form. The loop may read it only for a
        // relation without a join table; members from a join table get their entity from the
        // sorted keys.
        sql = QStringLiteral("SELECT ") + sqlQuoted(StoreSchema::columnFor(relation->inverseRelationship())) +
              QStringLiteral(", _pk, _ent FROM ") + sqlQuoted(dest->rootEntity()->name()) + QStringLiteral(" WHERE _ent IN (") +
              marks.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    auto prepared = m->prepare(sql);
    if (!prepared)
        return prepared.error();
    Statement s(prepared.value());
    const bool joined = relation->isManyToMany();
    Cursor ownerKeys{owners.value()};
    Cursor memberKeys{members};
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        // An object that belongs to no owner has NULL in the inverse's column and forms no pair.
        if (sqlite3_column_type(s.get(), 0) != SQLITE_INTEGER)
            continue;
        const std::int64_t ownerKey = sqlite3_column_int64(s.get(), 0);
        const std::int64_t memberKey = sqlite3_column_int64(s.get(), 1);
        const EntityDescription* ownerEntity = ownerKeys.entityOf(ownerKey);
        const EntityDescription* memberEntity =
            joined ? memberKeys.entityOf(memberKey) : m->schema.entityForNumber(sqlite3_column_int(s.get(), 2));
        // A link whose owner or member has no row, or has an entity outside the relation's trees,
        // is passed over and not treated as an error.
        if (!ownerEntity || !memberEntity)
            continue;
        out.emplace_back(ObjectID(ownerEntity, ownerKey, m->tag), ObjectID(memberEntity, memberKey, m->tag));
    }
    if (rc != SQLITE_DONE)
        return m->sqlError(QStringLiteral("Cannot read memberships"));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

Result<void> PersistentStore::Members::writeObject(const ObjectWrite& w,
                                                   const std::vector<std::pair<int, PropertyValue>>& values, bool insert)
{
    // Works in three steps: find or make the plan, which is the SQL with the position of each
    // property; prepare its statement once; bind and run it. An insert names all columns of its
    // entity, while an update names only those that changed.
    const EntityDescription* e = w.id.entity();

    // Statements are made once per entity (inserts) and per set of changed properties (updates).
    std::vector<int>& indexes = updateIndexes;
    indexes.clear();
    QByteArray key;
    WritePlan* plan = nullptr;
    if (insert) {
        if (static_cast<std::size_t>(e->index()) >= insertPlans.size())
            insertPlans.resize(static_cast<std::size_t>(e->index()) + 1, nullptr);
        plan = insertPlans[static_cast<std::size_t>(e->index())];
        key = "i" + QByteArray::number(e->index());
    } else {
        // Changes of properties without a column, such as to-many relations, are not part of the
        // row; links in join tables are written by save() from the request's joins.
        for (const auto& [index, value] : values)
            if (StoreSchema::hasColumn(e->properties()[index]))
                indexes.push_back(index);
        // Without this, an update whose changes all lie outside the row would make an UPDATE with
        // an empty SET list, which is not valid SQL.
        if (indexes.empty())
            return Result<void>::success();
        // Makes the order of the changes irrelevant: a write of properties 5 and 2 and one of 2
        // and 5 both lead to the same plan.
        std::sort(indexes.begin(), indexes.end());
        // A save of many objects mostly changes the same properties of each.
        if (lastUpdate.plan && lastUpdate.entity == e && lastUpdate.indexes == indexes) {
            plan = lastUpdate.plan;
        } else {
            key = "u" + QByteArray::number(e->index());
            for (int i : indexes)
                key += ',' + QByteArray::number(i);
            plan = writePlans.value(key);
        }
    }
    if (!plan) {
        const QString tableName = sqlQuoted(e->rootEntity()->name());
        auto made = std::make_unique<WritePlan>();
        made->position.assign(e->properties().size(), 0);
        made->entityPosition.assign(e->properties().size(), 0);
        QStringList columns;
        // Inserts have _pk and _ent as their first two parameters, so properties begin at 3.
        // Updates begin at 1 and put the key after the last column.
        int position = insert ? 3 : 1;
        // Gives the property its place, and a second one to the entity number of a to-one that has
        // such a column. With a name and such a link, an insert has the name at 3, the link at 4
        // and its entity at 5, a width of 5. Columns and positions have to grow together, as the
        // question marks are counted from them.
        auto add = [&](const PropertyDescription* p) {
            columns.append(sqlQuoted(StoreSchema::columnFor(p)));
            made->position[p->index()] = position++;
            if (const auto* r = p->asRelationship(); r && StoreSchema::hasEntityColumn(r)) {
                columns.append(sqlQuoted(StoreSchema::entityColumnFor(r)));
                made->entityPosition[p->index()] = position++;
            }
        };
        if (insert) {
            for (const PropertyDescription* p : e->properties())
                if (StoreSchema::hasColumn(p))
                    add(p);
            QStringList marks;
            for (int i = 1; i < position; ++i)
                marks.append(QStringLiteral("?"));
            insertWidths.insert(e, position - 1);
            // insertRows() looks for ") VALUES (" in this text to make the form for many rows, so
            // that part has to keep its exact spelling.
            made->sql = QStringLiteral("INSERT INTO ") + tableName + QStringLiteral(" (_pk, _ent") +
                        (columns.isEmpty() ? QString() : QStringLiteral(", ") + columns.join(QStringLiteral(", "))) +
                        QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        } else {
            for (int i : indexes)
                add(e->properties()[i]);
            QStringList sets;
            for (const QString& c : columns)
                sets.append(c + QStringLiteral(" = ?"));
            // The counter now stands one past the last SET parameter, which is just where WHERE
            // has its question mark.
            made->keyPosition = position;
            made->sql = QStringLiteral("UPDATE ") + tableName + QStringLiteral(" SET ") + sets.join(QStringLiteral(", ")) +
                        QStringLiteral(" WHERE _pk = ?");
        }
        plan = made.get();
        writePlans.insert(key, made.release());
        if (insert)
            insertPlans[static_cast<std::size_t>(e->index())] = plan;
    }
    if (!insert && lastUpdate.plan != plan) {
        lastUpdate.plan = plan;
        lastUpdate.entity = e;
        lastUpdate.indexes = indexes;
    }

    // Prepared at the first use and kept in the plan afterwards, which saves the lookup by SQL
    // text for each further object.
    if (!plan->statement) {
        auto prepared = prepare(plan->sql);
        if (!prepared)
            return prepared.error();
        plan->statement = prepared.value();
    }
    Statement s(plan->statement);
    if (insert) {
        sqlite3_bind_int64(s.get(), 1, w.id.primaryKey());
        sqlite3_bind_int(s.get(), 2, schema.entityNumber(e));
    } else {
        sqlite3_bind_int64(s.get(), plan->keyPosition, w.id.primaryKey());
    }
    // Columns of an insert for which the write has no value are simply not bound; they are NULL
    // because the last holder of the statement cleared its bindings.
    for (const auto& [index, value] : values) {
        const int position = plan->position[index];
        if (position <= 0)
            continue;
        bindValue(s.get(), position, storedForm(value));
        if (const int ep = plan->entityPosition[index]; ep > 0) {
            // Key and entity number are always written as a pair: a link that is cleared sets both
            // columns to NULL, so no number of an earlier destination stays behind.
            const ObjectID dest = value.objectID();
            if (dest.isNull())
                sqlite3_bind_null(s.get(), ep);
            else
                sqlite3_bind_int(s.get(), ep, schema.entityNumber(dest.entity()));
        }
    }
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        return sqlError(insert ? QStringLiteral("Cannot insert an object") : QStringLiteral("Cannot update an object"));
    return Result<void>::success();
}

// The width comes from the one-row plan if there is one. Before the first insert it is counted
// here, and has to follow the same rule as writeObject(): two fixed columns, one for each property
// with a column, one more for each entity column.
std::size_t PersistentStore::Members::rowsPerInsert(const EntityDescription* e)
{
    int width = insertWidths.value(e, 0);
    if (width == 0) {
        width = 2;
        for (const PropertyDescription* p : e->properties())
            if (StoreSchema::hasColumn(p)) {
                ++width;
                if (const auto* r = p->asRelationship(); r && StoreSchema::hasEntityColumn(r))
                    ++width;
            }
    }
    // With 20 parameters a row, 16000 / 20 = 800 is cut to 64 rows; with 400 it is 40. The lower
    // bound of 1 keeps a very wide entity writable.
    return static_cast<std::size_t>(std::clamp(16000 / width, 1, 64));
}

// Writes several new objects of one entity with one statement. When the entity has no plan yet,
// the first row goes through writeObject(), which makes it, and the rest comes back here once. A
// single row needs no statement of its own and takes the one-row way.
Result<void> PersistentStore::Members::insertRows(const EntityDescription* e, const std::vector<InsertRow>& rows)
{
    const auto slot = static_cast<std::size_t>(e->index());
    if (slot >= insertPlans.size() || !insertPlans[slot]) {
        // The first row makes the one-row plan, which holds the columns and where each property goes.
        if (auto r = writeObject(*rows.front().first, *rows.front().second, true); !r)
            return r;
        if (rows.size() == 1)
            return Result<void>::success();
        return insertRows(e, std::vector<InsertRow>(rows.begin() + 1, rows.end()));
    }
    if (rows.size() == 1)
        return writeObject(*rows.front().first, *rows.front().second, true);
    const WritePlan* plan = insertPlans[static_cast<std::size_t>(e->index())];
    const int width = insertWidths.value(e);
    const int count = static_cast<int>(rows.size());
    // A reference into the map, so that preparing fills the entry. Statements differ by the number
    // of rows; since save() cuts long runs at a fixed size, the full size is reused and only the
    // remainders add others.
    sqlite3_stmt*& statement = multiInserts[qMakePair(e, count)];
    if (!statement) {
        // Keeps the text up to and including ") ", then adds VALUES and one bracketed group for
        // each row. If the text is not found, the save fails instead of running a broken
        // statement.
        const qsizetype values = plan->sql.indexOf(QStringLiteral(") VALUES ("));
        if (values < 0)
            return StoreError::make(StoreError::SqlFailed, QStringLiteral("Cannot make an insert of many rows"));
        QString row = QStringLiteral("(");
        for (int i = 0; i < width; ++i)
            row += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
        row += QLatin1Char(')');
        QString sql = plan->sql.left(values + 2) + QStringLiteral("VALUES ") + row;
        for (int i = 1; i < count; ++i)
            sql += QLatin1Char(',') + row;
        auto prepared = prepare(sql);
        if (!prepared)
            return prepared.error();
        statement = prepared.value();
    }
    Statement s(statement);
    for (int r = 0; r < count; ++r) {
        const ObjectWrite& w = *rows[static_cast<std::size_t>(r)].first;
        // Parameters run on through the rows: with a width of 5, position 4 of the third row is 2
        // * 5 + 4 = 14.
        const int base = r * width;
        sqlite3_bind_int64(s.get(), base + 1, w.id.primaryKey());
        sqlite3_bind_int(s.get(), base + 2, schema.entityNumber(e));
        for (const auto& [index, value] : *rows[static_cast<std::size_t>(r)].second) {
            const int position = plan->position[index];
            if (position <= 0)
                continue;
            bindValue(s.get(), base + position, storedForm(value));
            if (const int ep = plan->entityPosition[index]; ep > 0) {
                const ObjectID dest = value.objectID();
                if (dest.isNull())
                    sqlite3_bind_null(s.get(), base + ep);
                else
                    sqlite3_bind_int(s.get(), base + ep, schema.entityNumber(dest.entity()));
            }
        }
    }
    // The rows are one statement, so if one of them breaks a constraint none of them is written,
    // and save() rolls the rest back.
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        return sqlError(QStringLiteral("Cannot insert an object"));
    return Result<void>::success();
}

// Brings the kept counts of this connection through a save without counting again: for each
// count of the counted table's own columns, the rows the save writes are counted before and after
// it. Holds the write lock meanwhile, so no other connection commits in between. A save that
// deletes (and so may clear links in other rows) or drops writes keeps no count.
class PersistentStore::Members::KeptCounts {
public:
    // Keeps a reference and a pointer, so the store's members and the request have to outlive it.
    // Without a request nothing is followed.
    KeptCounts(Members& m, const SaveRequest* request) : m_m(m), m_request(request) {}

    // Runs inside the save's transaction and before its first write. For each count that is valid
    // now, it notes the rows the save will touch and takes away those that match already; after()
    // adds those that match then, and the difference is what the save did to the count.
    Result<void> before()
    {
        if (!m_request || m_m.countCache.isEmpty())
            return Result<void>::success();
        for (const ObjectWrite& w : m_request->writes)
            if (w.kind == ObjectWrite::Kind::Delete)
                return Result<void>::success();
        const Result<std::int64_t> version = m_m.dataVersion();
        if (!version)
            return version.error();
        const std::int64_t changes = sqlite3_total_changes64(m_m.db);
        for (auto it = m_m.countCache.begin(); it != m_m.countCache.end(); ++it) {
            // A count that is out of date already cannot be corrected by a difference and is left
            // to be made again.
            if (!it->followsOwnRows || it->changes != changes || it->dataVersion != version.value())
                continue;
            Followed f{it.key(), keysOf(it->root, true), 0};
            // Rows the save inserts are not there yet: they count only after it.
            const std::vector<std::int64_t> existing = keysOf(it->root, false);
            if (!existing.empty()) {
                const Result<std::int64_t> n = m_m.countAmong(it->sql, it->binds, existing);
                if (!n)
                    return n.error();
                // For example, a count of 100 where a save changes three rows, two of them
                // counted, starts at -2. If one of them still matches afterwards and one inserted
                // row matches too, the difference ends at 0 and the count stays 100.
                f.delta = -n.value();
            }
            m_followed.push_back(std::move(f));
        }
        return Result<void>::success();
    }

    // Runs after the last write and before COMMIT, so it sees the save's own rows while no other
    // connection can write. An error here makes save() roll back.
    Result<void> after()
    {
        for (Followed& f : m_followed) {
            if (f.keys.empty())
                continue;
            const auto it = m_m.countCache.constFind(f.key);
            const Result<std::int64_t> n = m_m.countAmong(it->sql, it->binds, f.keys);
            if (!n)
                return n.error();
            f.delta += n.value();
        }
        return Result<void>::success();
    }

    // Called once COMMIT has succeeded; after a rollback the kept counts must stay untouched.
    // Correcting the number and stamping it with the present state go together, which is what
    // makes count() accept it again.
    void committed()
    {
        if (m_followed.empty())
            return;
        const Result<std::int64_t> version = m_m.dataVersion();
        // Leaving early is harmless: the counts keep their old stamps, no longer match and are
        // made again when asked for.
        if (!version)
            return;
        const std::int64_t changes = sqlite3_total_changes64(m_m.db);
        for (const Followed& f : m_followed) {
            auto it = m_m.countCache.find(f.key);
            it->count += f.delta;
            it->changes = changes;
            it->dataVersion = version.value();
        }
    }

private:
    struct Followed {
        QString key;
        std::vector<std::int64_t> keys;  // the rows of the counted table the save writes
        std::int64_t delta;
    };

    // The keys of the written objects that live in this table, sorted and each once. Leaving out
    // the inserts gives the rows that exist before the save.
    std::vector<std::int64_t> keysOf(const EntityDescription* root, bool withInserts) const
    {
        std::vector<std::int64_t> keys;
        for (const ObjectWrite& w : m_request->writes)
            if (w.id.entity()->rootEntity() == root && (withInserts || w.kind != ObjectWrite::Kind::Insert))
                keys.push_back(w.id.primaryKey());
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return keys;
    }

    Members& m_m;
    const SaveRequest* m_request;
    std::vector<Followed> m_followed;
};

// Goes through fixed stages: settle conflicts, open the transaction, write objects, join rows,
// cleared links and the outbox, commit, then update the cached snapshots. A refused conflict
// returns before the transaction begins, and a failure within it rolls it back. The result holds
// the new snapshots of the inserted and updated objects and the identifiers of those whose write
// was dropped.
Result<SaveResult> PersistentStore::save(const SaveRequest& request)
{
    std::lock_guard lock(m->mutex);
    SaveResult result;

    // Settle conflicts first: a refused save must not have written anything.
    struct Planned {
        const ObjectWrite* write;
        // The values written: the write's own, unless the merge policy changed them.
        const std::vector<std::pair<int, PropertyValue>>* values;
        std::vector<std::pair<int, PropertyValue>> merged;
        SnapshotRef current;
        // Set for inserts that went out several to a statement, so the loop over the single writes
        // passes them by.
        bool writtenAlready = false;
    };
    std::vector<Planned> plan;
    // More than a saving: `values` may point at the `merged` list of the same element. If the
    // vector grew and moved its elements, those pointers would lead to the old place.
    plan.reserve(request.writes.size());
    for (const ObjectWrite& w : request.writes) {
        Planned p{&w, &w.values, {}, SnapshotRef(), false};
        if (w.kind == ObjectWrite::Kind::Update) {
            Members::Table& t = m->table(w.id.entity());
            auto it = t.rows.find(w.id.primaryKey());
            if (it == t.rows.end()) {
                // Not read yet (or gone): look at the file.
                const QString sql = QStringLiteral("SELECT ") + m->selectList(w.id.entity()->rootEntity()) +
                                    QStringLiteral(" FROM ") + sqlQuoted(w.id.entity()->rootEntity()->name()) +
                                    QStringLiteral(" t WHERE t._pk = ?");
                auto rows = m->rowsFor(sql, {Value(static_cast<long long>(w.id.primaryKey()))});
                if (!rows)
                    return rows.error();
                if (!rows->empty())
                    p.current = rows->front().second;
            } else {
                p.current = it->second;
            }
            // The row to update no longer exists. Under the Error policy the whole save is
            // refused; under the others this one write is dropped, reported in the result, and the
            // rest goes on.
            if (!p.current) {
                if (request.mergePolicy == MergePolicy::Error)
                    return StoreError::make(StoreError::MergeConflict,
                                            QStringLiteral("The object %1 was deleted meanwhile.")
                                                .arg(w.id.uriRepresentation()));
                result.dropped.insert(w.id);
                continue;
            }
            // A conflict is a stored version other than the one the writer started from. A write
            // without a base snapshot is never in conflict and goes through as it is.
            const bool conflict = w.base && p.current->version() != w.base->version();
            if (conflict) {
                switch (request.mergePolicy) {
                case MergePolicy::Error:
                    return StoreError::make(StoreError::MergeConflict,
                                            QStringLiteral("The object %1 was changed meanwhile.")
                                                .arg(w.id.uriRepresentation()));
                // The written values win for the properties they name, and the others keep what
                // the store has now. That is what an ordinary update does, so nothing has to be
                // changed.
                case MergePolicy::MergeByPropertyObjectTrump:
                    break;
                // Writes the whole object as the writer knew it, and not only its changes: the
                // base values overlaid with the changed ones. If another save changed the title
                // and this one only the date, the title goes back to the base value.
                case MergePolicy::Overwrite: {
                    std::vector<PropertyValue> all = w.base->toValues();
                    for (const auto& [index, value] : w.values)
                        all[index] = value;
                    for (int i = 0; i < static_cast<int>(all.size()); ++i)
                        if (w.base->hasSlot(i))
                            p.merged.emplace_back(i, all[i]);
                    for (const auto& [index, value] : w.values)
                        if (!w.base->hasSlot(index))
                            p.merged.emplace_back(index, value);
                    p.values = &p.merged;
                    break;
                }
                // Keeps only the changes of properties that the store has not changed since the
                // base. If both changed the title and only this write the date, the date is
                // written and the store's title stays.
                case MergePolicy::MergeByPropertyStoreTrump: {
                    std::vector<std::pair<int, PropertyValue>> kept;
                    for (const auto& [index, value] : w.values) {
                        const bool storeChanged = w.base->hasSlot(index) &&
                                                  !(w.base->propertyValue(index) == p.current->propertyValue(index));
                        if (!storeChanged)
                            kept.emplace_back(index, value);
                    }
                    p.merged = std::move(kept);
                    p.values = &p.merged;
                    break;
                }
                // The store's state wins entirely: the empty list writes nothing, and the object
                // is reported as dropped. It stays in the plan, so the result still brings its
                // current snapshot.
                case MergePolicy::Rollback:
                    p.values = &p.merged;  // nothing
                    result.dropped.insert(w.id);
                    break;
                }
            }
        }
        plan.push_back(std::move(p));
        // Moving the element took the list along, but `values` still points at the list of the
        // local variable, which is about to go. It is redirected to the list in the vector.
        if (plan.back().values == &p.merged)
            plan.back().values = &plan.back().merged;
    }

    // A large save updates every index of its table on each row: it gets a larger page cache for
    // its duration; reading needs little, so the cache stays small otherwise.
    const bool large = request.writes.size() + request.joins.size() > 2000;
    // About 64 MB instead of 4. A failure is ignored, as the save works with the small cache too,
    // only slower.
    if (large)
        static_cast<void>(m->exec(QStringLiteral("PRAGMA cache_size=-64000")));
    struct RestoreCache {
        Members* m;
        bool active;
        ~RestoreCache()
        {
            if (active)
                static_cast<void>(m->exec(QStringLiteral("PRAGMA cache_size=-4000")));
        }
    } restoreCache{m.get(), large};
    // Takes the write lock at the start, so another connection that is writing shows itself now
    // and not in the middle of the save.
    if (auto r = m->exec(QStringLiteral("BEGIN IMMEDIATE")); !r)
        return r.error();
    auto rollback = [this](const Error& e) -> Result<SaveResult> {
        static_cast<void>(m->exec(QStringLiteral("ROLLBACK")));
        return e;
    };
    Members::KeptCounts keptCounts(*m, &request);
    if (auto r = keptCounts.before(); !r)
        return rollback(r.error());
    int written = 0;
    // Counts the writes of this save and reports each to an optional hook. The hook runs inside
    // the transaction with the lock held, so it must not call the store.
    auto step = [&] {
        ++written;
        if (m->options.afterEachWrite)
            m->options.afterEachWrite(written);
    };

    // New objects of one entity that follow one another are written a few dozen to a statement:
    // a statement's own start and end cost more than its rows (the search index's triggers flush
    // what they gathered at each), so rows one by one would pay that for every object.
    std::vector<Members::InsertRow> rows;
    // First pass, for runs of inserts only. With three inserts, an update and another insert, the
    // three go out together here, and the last insert is alone and waits for the loop below.
    // Inserts in runs are thus written ahead of updates and deletions that stood before them.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const ObjectWrite& first = *plan[i].write;
        if (first.kind != ObjectWrite::Kind::Insert)
            continue;
        const EntityDescription* e = first.id.entity();
        // A run longer than this is cut: 150 new objects with a limit of 64 are written as 64, 64
        // and 22.
        const std::size_t limit = m->rowsPerInsert(e);
        std::size_t end = i + 1;
        while (end < plan.size() && end - i < limit && plan[end].write->kind == ObjectWrite::Kind::Insert &&
               plan[end].write->id.entity() == e)
            ++end;
        if (end - i < 2)
            continue;
        rows.clear();
        for (std::size_t k = i; k < end; ++k)
            rows.emplace_back(plan[k].write, plan[k].values);
        if (auto r = m->insertRows(e, rows); !r)
            return rollback(r.error());
        for (std::size_t k = i; k < end; ++k) {
            plan[k].writtenAlready = true;
            step();
        }
        // The loop adds one, so the next round starts at the first write after the run.
        i = end - 1;
    }

    for (const Planned& p : plan) {
        const ObjectWrite& w = *p.write;
        if (p.writtenAlready)
            continue;
        switch (w.kind) {
        case ObjectWrite::Kind::Insert:
        case ObjectWrite::Kind::Update:
            if (auto r = m->writeObject(w, *p.values, w.kind == ObjectWrite::Kind::Insert); !r)
                return rollback(r.error());
            break;
        // Removes the row and then the object's links in the join tables, which have no foreign
        // keys to do it. Links from to-one relations without an inverse are cleared in a later
        // pass.
        case ObjectWrite::Kind::Delete: {
            const EntityDescription* e = w.id.entity();
            auto prepared = m->prepare(QStringLiteral("DELETE FROM %1 WHERE _pk = ?").arg(sqlQuoted(e->rootEntity()->name())));
            if (!prepared)
                return rollback(prepared.error());
            {
                Statement s(prepared.value());
                sqlite3_bind_int64(s.get(), 1, w.id.primaryKey());
                if (sqlite3_step(s.get()) != SQLITE_DONE)
                    return rollback(m->sqlError(QStringLiteral("Cannot delete an object")));
            }
            // Join rows of the object, on either side.
            for (const JoinTable& j : m->schema.joinTables()) {
                const RelationshipDescription* owner = j.owner;
                const RelationshipDescription* other = owner->inverseRelationship();
                // Both sides can apply: in a relation between objects of the same entity, the
                // deleted object may stand in _a of some rows and in _b of others.
                QStringList sides;
                if (e->isKindOfEntity(owner->entity()))
                    sides.append(QStringLiteral("_a"));
                if ((other && e->isKindOfEntity(other->entity())) ||
                    (!other && e->isKindOfEntity(owner->destinationEntity())))
                    sides.append(QStringLiteral("_b"));
                for (const QString& side : sides) {
                    auto del = m->prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(sqlQuoted(j.name), side));
                    if (!del)
                        return rollback(del.error());
                    Statement s(del.value());
                    sqlite3_bind_int64(s.get(), 1, w.id.primaryKey());
                    if (sqlite3_step(s.get()) != SQLITE_DONE)
                        return rollback(m->sqlError(QStringLiteral("Cannot delete relations")));
                }
            }
            break;
        }
        }
        step();
    }

    for (const JoinWrite& j : request.joins) {
        bool ownerSide = false;
        const JoinTable* join = m->schema.joinTableFor(j.relation, &ownerSide);
        if (!join)
            continue;
        // The pair is stored from the owning side's point of view: when the change comes from the
        // other end, the object's key goes to _b and the member's to _a.
        const std::int64_t a = ownerSide ? j.object.primaryKey() : j.member.primaryKey();
        const std::int64_t b = ownerSide ? j.member.primaryKey() : j.object.primaryKey();
        // Refers to the map entry itself, so a statement prepared below is remembered for the next
        // change of that relation. Adding a link that exists or removing one that does not changes
        // nothing and is no error.
        sqlite3_stmt*& cached = j.added ? m->joinInserts[join] : m->joinDeletes[join];
        if (!cached) {
            const QString sql = j.added
                                    ? QStringLiteral("INSERT OR IGNORE INTO %1 (_a, _b) VALUES (?, ?)").arg(sqlQuoted(join->name))
                                    : QStringLiteral("DELETE FROM %1 WHERE _a = ? AND _b = ?").arg(sqlQuoted(join->name));
            auto prepared = m->prepare(sql);
            if (!prepared)
                return rollback(prepared.error());
            cached = prepared.value();
        }
        Statement s(cached);
        sqlite3_bind_int64(s.get(), 1, a);
        sqlite3_bind_int64(s.get(), 2, b);
        if (sqlite3_step(s.get()) != SQLITE_DONE)
            return rollback(m->sqlError(QStringLiteral("Cannot write relations")));
        step();
    }

    // Links from relations without an inverse to objects deleted now.
    for (const Planned& p : plan) {
        if (p.write->kind != ObjectWrite::Kind::Delete)
            continue;
        const EntityDescription* e = p.write->id.entity();
        for (const EntityDescription* source : m->model->entities()) {
            for (const PropertyDescription* prop : source->properties()) {
                const auto* r = prop->asRelationship();
                // Only to-one relations without an inverse that could point at the deleted object
                // are handled. The test on the property's entity takes each relation where it is
                // declared, so an inherited one is not cleared again for each sub-entity.
                if (!r || prop->entity() != source || r->isToMany() || r->inverseRelationship() ||
                    !e->isKindOfEntity(r->destinationEntity()))
                    continue;
                QStringList marks;
                // Sub-entities inherit the relation and keep it in the same column, so their rows
                // are included.
                const QList<int> sources = m->schema.entityNumbers(source, true);
                for (qsizetype i = 0; i < sources.size(); ++i)
                    marks.append(QStringLiteral("?"));
                auto prepared = m->prepare(QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %2 = ? AND _ent IN (%3)")
                                               .arg(sqlQuoted(source->rootEntity()->name()),
                                                    sqlQuoted(StoreSchema::columnFor(r)), marks.join(QLatin1Char(','))));
                if (!prepared)
                    return rollback(prepared.error());
                Statement s(prepared.value());
                sqlite3_bind_int64(s.get(), 1, p.write->id.primaryKey());
                for (qsizetype i = 0; i < sources.size(); ++i)
                    sqlite3_bind_int(s.get(), static_cast<int>(i) + 2, sources[i]);
                if (sqlite3_step(s.get()) != SQLITE_DONE)
                    return rollback(m->sqlError(QStringLiteral("Cannot clear links")));
                // Cached rows that pointed there.
                Members::Table& t = m->table(source);
                for (auto& [key, snap] : t.rows) {
                    if (snap->entity()->isKindOfEntity(source) && snap->toOne(r->index()) == p.write->id)
                        snap = snap->withChanges(snap->version() + 1, {{r->index(), PropertyValue()}});
                }
            }
        }
    }

    // The entries are part of the save's transaction, so they exist exactly when the changes they
    // go with were committed. They receive ascending sequence numbers in the order given.
    if (!request.outbox.empty()) {
        auto prepared = m->prepare(QStringLiteral("INSERT INTO _outbox (data) VALUES (?)"));
        if (!prepared)
            return rollback(prepared.error());
        for (const QByteArray& data : request.outbox) {
            Statement s(prepared.value());
            sqlite3_bind_blob64(s.get(), 1, data.constData(), static_cast<sqlite3_uint64>(data.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(s.get()) != SQLITE_DONE)
                return rollback(m->sqlError(QStringLiteral("Cannot write the outbox")));
            step();
        }
    }

    if (auto r = keptCounts.after(); !r)
        return rollback(r.error());
    // A COMMIT can fail with the transaction still open, for instance while the file is busy, so
    // it is rolled back explicitly to leave the connection ready for the next save.
    if (auto r = m->exec(QStringLiteral("COMMIT")); !r)
        return rollback(r.error());
    keptCounts.committed();
    // One object of an indexed entity is enough, as the catching up takes in whatever rows are
    // noted, whoever wrote them.
    for (const Planned& p : plan)
        if (hasSearchIndex(p.write->id.entity())) {
            m->scheduleSearchIndexCatchUp();
            break;
        }

    // The cache follows the file only once the transaction is committed.
    result.snapshots.reserve(static_cast<qsizetype>(plan.size()));
    for (const Planned& p : plan) {
        const ObjectWrite& w = *p.write;
        Members::Table& t = m->table(w.id.entity());
        switch (w.kind) {
        case ObjectWrite::Kind::Insert: {
            // Sized for all properties of the entity, so those the write does not mention stay
            // empty, just as their columns are NULL in the new row.
            std::vector<PropertyValue> values(w.id.entity()->properties().size());
            for (const auto& [index, value] : *p.values)
                values[index] = value;
            SnapshotRef s = Snapshot::fromValues(w.id.entity(), m->tag, 1, values);
            t.rows[w.id.primaryKey()] = s;
            result.snapshots.insert(w.id, s);
            break;
        }
        case ObjectWrite::Kind::Update: {
            if (!p.current)
                break;
            // The version goes up with each written change, and that is how a later save from an
            // older base finds its conflict. A write that was merged down to nothing keeps the
            // current snapshot and its version.
            SnapshotRef s = p.values->empty() ? p.current : p.current->withChanges(p.current->version() + 1, *p.values);
            t.rows[w.id.primaryKey()] = s;
            result.snapshots.insert(w.id, s);
            break;
        }
        case ObjectWrite::Kind::Delete:
            t.rows.erase(w.id.primaryKey());
            break;
        }
    }
    return result;
}

Result<std::vector<OutboxEntry>> PersistentStore::outboxEntries()
{
    std::lock_guard lock(m->mutex);
    auto prepared = m->prepare(QStringLiteral("SELECT _seq, data FROM _outbox ORDER BY _seq"));
    if (!prepared)
        return prepared.error();
    std::vector<OutboxEntry> entries;
    Statement s(prepared.value());
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        OutboxEntry e;
        e.sequence = sqlite3_column_int64(s.get(), 0);
        const void* blob = sqlite3_column_blob(s.get(), 1);
        // Copies the bytes, since the pointer is valid only until the statement moves to the next
        // row.
        e.data = QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(s.get(), 1));
        entries.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE)
        return m->sqlError(QStringLiteral("Cannot read the outbox"));
    return entries;
}

// Runs as a transaction of its own, as none is open. A number that does not exist removes nothing
// and still succeeds, so removing an entry twice does no harm.
Result<void> PersistentStore::removeOutboxEntry(std::int64_t sequence)
{
    std::lock_guard lock(m->mutex);
    auto prepared = m->prepare(QStringLiteral("DELETE FROM _outbox WHERE _seq = ?"));
    if (!prepared)
        return prepared.error();
    // No kept count reads the outbox, so the counts valid at this moment are carried over the
    // deletion instead of being made again.
    const std::int64_t before = sqlite3_total_changes64(m->db);
    Statement s(prepared.value());
    sqlite3_bind_int64(s.get(), 1, sequence);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        return m->sqlError(QStringLiteral("Cannot remove an outbox entry"));
    m->keepCountsThrough(before);
    return Result<void>::success();
}

// ---------------------------------------------------------------------------------------------
// Coordinator

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : m_model(std::move(model))
{
}

// The coordinator shares ownership of the store, and the plain pointer returned stays valid at
// least as long as the coordinator keeps it. A store that fails to open is not added.
Result<PersistentStore*> PersistentStoreCoordinator::addPersistentStore(const QString& path, const StoreOptions& options)
{
    auto store = PersistentStore::open(path, m_model, options);
    if (!store)
        return store.error();
    m_stores.append(store.value());
    return store.value().get();
}

// Finds the entity by its name in the model and the store by the identifier in the URI, so the URI
// works wherever the file lies now. Whether the object still has a row is not looked up; nothing
// is returned for a URI that does not parse or names an unknown entity or store.
std::optional<ObjectID> PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QString& uri) const
{
    const auto parts = ObjectID::parseURI(uri);
    if (!parts)
        return std::nullopt;
    const EntityDescription* entity = m_model->entityNamed(parts->entityName);
    if (!entity)
        return std::nullopt;
    for (const auto& store : m_stores)
        if (store->identifier() == parts->storeIdentifier)
            return ObjectID(entity, parts->primaryKey, store->tag());
    return std::nullopt;
}

// Compares the tag that the store put into the identifier. Null means that no store added here has
// this tag, so callers have to test the result.
PersistentStore* PersistentStoreCoordinator::storeForID(const ObjectID& id) const
{
    for (const auto& store : m_stores)
        if (store->tag() == id.storeTag())
            return store.get();
    return nullptr;
}
