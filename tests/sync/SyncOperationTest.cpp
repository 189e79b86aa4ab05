// One sync run: the child context of the library's main context, the engine's reader applied to
// it, its save into the main context under the remote-changes flag and with the remote origin,
// the main context's save to the store, the reader's commit only after both saves succeeded, and
// the window told in every case.

#include "model/library/LibraryTestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncDataObserverCRDT.h"
#include "sync/SyncEngineParts.h"
#include "sync/SyncOperation.h"
#include "sync/SyncTransaction.h"

#include "platform/foundation/DispatchQueue.h"

#include <QDirIterator>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <mutex>

using namespace librarytest;

namespace {

// A reader that makes the changes a test asks for and records what is committed.
struct ScriptedReader : SyncDataObserverCRDT::RemoteChanges {
    std::function<void(ManagedObjectContext&)> change;
    QList<SyncTombstone> deletionsRead;
    int sleepMs = 0;
    std::atomic<int> active = 0;
    std::atomic<int> overlapped = 0;
    std::atomic<int> runs = 0;

    mutable std::mutex mutex;
    QList<SyncApplyOutcome> commits;

    // Whether the run rebuilds an empty store (its parts are then written beside the main
    // context), and how many parts it has.
    bool rebuilds = false;
    int parts = 1;

    std::optional<SyncApplyOutcome> applyRemoteChanges(ManagedObjectContext& child) override
    {
        if (active.fetch_add(1) > 0)
            ++overlapped;
        if (sleepMs)
            QThread::msleep(sleepMs);
        if (change)
            change(child);
        const int run = ++runs;
        --active;
        SyncApplyOutcome outcome;
        outcome.tombstones = deletionsRead;
        outcome.more = run % parts != 0;
        return outcome;
    }
    bool rebuildsEmptyStore(ManagedObjectContext&) override { return rebuilds; }
    void commit(const SyncApplyOutcome& outcome) override
    {
        std::lock_guard lock(mutex);
        commits.append(outcome);
    }
    QList<SyncApplyOutcome> committed() const
    {
        std::lock_guard lock(mutex);
        return commits;
    }
};

// What the main context's change rounds with inserted objects said.
struct Round {
    ChangeOrigin origin;
    bool remoteChangesMode;
    bool operator==(const Round&) const = default;
};

}  // namespace

class SyncOperationTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = createLibrary();
        library = QBBillvaneLibrary::make();
        library->setFileURL(folder);
        stack = std::make_unique<QBCoreData>(path(QStringLiteral("store/database.sqlite")));
        library->setMoc(stack->moc());
        ASSERT_TRUE(library->moc());

        engine = std::make_shared<SyncDataObserverCRDT>(*library);
        // The real collector and writer; the reader is the test's.
        wireSyncEngine(engine);
        reader = std::make_shared<ScriptedReader>();
        engine->setRemoteChanges(reader);
        engine->startObserving();
        token = library->moc()->addObjectsDidChangeObserver([this](const ObjectsDidChange& change) {
            if (!change.inserted.isEmpty() || !change.updated.isEmpty())
                rounds.append({change.origin, engine->isRemoteChangesMode()});
        });
    }

    void TearDown() override
    {
        library->moc()->removeObserver(token);
        engine->stopObserving();
        engine.reset();
        testsupport::spinFor(std::chrono::milliseconds(5));
        library->setMoc(nullptr);
        stack.reset();
        LibraryTest::TearDown();
    }

    // Runs one operation through the engine's queue and waits until the window was told.
    void runOnce()
    {
        const int told = ui->finishLoadingCalls;
        engine->triggerSync();
        ASSERT_TRUE(testsupport::spinUntil([&] { return ui->finishLoadingCalls == told + 1; }));
        EXPECT_EQ(engine->syncQueue().operationCount(), 0);
    }

    QStringList transactionFiles() const
    {
        QStringList files;
        QDirIterator it(engine->localChangesFolderUrl(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    // Makes every insert into the store's tables fail (or stop failing).
    void refuseInserts(bool refuse)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(stack->storeURL().toUtf8().constData(), &db), SQLITE_OK);
        QStringList tables;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_%' ESCAPE '\\' "
                           "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            tables.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        sqlite3_finalize(st);
        for (int i = 0; i < tables.size(); ++i) {
            const QString sql = refuse ? QStringLiteral("CREATE TRIGGER refuse%1 BEFORE INSERT ON \"%2\" BEGIN SELECT "
                                                        "RAISE(ABORT, 'refused'); END")
                                             .arg(i)
                                             .arg(tables[i])
                                       : QStringLiteral("DROP TRIGGER IF EXISTS refuse%1").arg(i);
            ASSERT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << tables[i].toStdString();
        }
        sqlite3_close(db);
    }

    QString folder;
    std::shared_ptr<QBBillvaneLibrary> library;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<SyncDataObserverCRDT> engine;
    std::shared_ptr<ScriptedReader> reader;
    ManagedObjectContext::ObserverToken token = 0;
    QList<Round> rounds;
};

TEST_F(SyncOperationTest, RemoteChangesArriveUnderTheFlagAndAreNotWrittenBack)
{
    reader->change = [](ManagedObjectContext& child) {
        DocumentEntity::makeWithMOC(&child)->setTitle(QStringLiteral("from another machine"));
    };
    runOnce();

    EXPECT_EQ(rounds, (QList<Round>{Round{ChangeOrigin::Remote, true}}));
    EXPECT_FALSE(engine->isRemoteChangesMode());
    EXPECT_FALSE(library->moc()->hasChanges()) << "the main context is saved to the store";
    EXPECT_EQ(reader->committed().size(), 1);
    engine->queue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(transactionFiles().isEmpty());

    // The writer is there all the same: a local edit of the arrived document goes out.
    const auto documents = library->moc()->qzFetch(DocumentEntity::entityName());
    ASSERT_TRUE(documents && documents->size() == 1);
    dynamic_cast<DocumentEntity*>(documents->first())->setTitle(QStringLiteral("edited here"));
    ASSERT_TRUE(library->moc()->save().ok());
    engine->queue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(transactionFiles().size(), 1);
    EXPECT_EQ(rounds.last(), (Round{ChangeOrigin::Local, false}));
}

TEST_F(SyncOperationTest, ARunWithoutChangesSavesNothingAndStillTellsTheWindow)
{
    runOnce();
    EXPECT_TRUE(rounds.isEmpty());
    EXPECT_FALSE(engine->isRemoteChangesMode());
    EXPECT_EQ(reader->runs.load(), 1);
    EXPECT_EQ(reader->committed().size(), 1) << "the read positions are committed all the same";
}

TEST_F(SyncOperationTest, WithoutAnEngineTheWindowIsStillTold)
{
    OperationQueue queue(QStringLiteral("test"));
    queue.addOperation(std::make_shared<SyncOperation>(library, library->moc(), std::weak_ptr<SyncDataObserverCRDT>()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return ui->finishLoadingCalls == 1; }));
    EXPECT_EQ(reader->runs.load(), 0);
    EXPECT_TRUE(rounds.isEmpty());
}

// Both ways a part reaches the store: saved through the main context, or (a first run that
// rebuilds an empty store) written beside it.
class SyncOperationPathTest : public SyncOperationTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Paths, SyncOperationPathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Beside") : std::string("ThroughTheMainContext");
                         });

TEST_P(SyncOperationPathTest, AFailedSaveClearsTheFlagAndCommitsNothingUntilASaveSucceeds)
{
    reader->rebuilds = GetParam();
    LogRecorder log;
    refuseInserts(true);
    reader->change = [](ManagedObjectContext& child) { DocumentEntity::makeWithMOC(&child); };
    reader->deletionsRead = {SyncTombstone{QStringLiteral("gone1"), QStringLiteral("doc"), 3}};
    runOnce();

    EXPECT_TRUE(log->contains(QStringLiteral("Error saving privateMoc: ")));
    EXPECT_FALSE(engine->isRemoteChangesMode());
    EXPECT_TRUE(reader->committed().isEmpty()) << "neither tombstones nor read positions go ahead of the store";
    EXPECT_TRUE(engine->firstRun());

    // The next run whose saves succeed commits its own deletions and those kept from the failed one.
    refuseInserts(false);
    reader->change = {};
    reader->deletionsRead = {SyncTombstone{QStringLiteral("gone2"), QStringLiteral("doc"), 4}};
    runOnce();
    const QList<SyncApplyOutcome> commits = reader->committed();
    ASSERT_EQ(commits.size(), 1);
    QStringList uids;
    for (const SyncTombstone& t : commits.first().tombstones)
        uids.append(t.uid);
    EXPECT_EQ(uids, (QStringList{QStringLiteral("gone1"), QStringLiteral("gone2")}));
    EXPECT_FALSE(engine->firstRun());
}

TEST_F(SyncOperationTest, QueuedOperationsRunStrictlyOneAfterTheOther)
{
    reader->sleepMs = 30;
    std::atomic<int> seenAtStart[2] = {-1, -1};
    reader->change = [&](ManagedObjectContext& child) {
        // What the child sees through the main context: the documents of the earlier runs.
        const int run = reader->runs.load();
        if (run < 2)
            seenAtStart[run] = static_cast<int>(child.qzCount(DocumentEntity::entityName()));
        DocumentEntity::makeWithMOC(&child);
    };
    engine->triggerSync();
    engine->triggerSync();
    ASSERT_TRUE(testsupport::spinUntil([&] { return ui->finishLoadingCalls == 2; }));
    EXPECT_EQ(reader->overlapped.load(), 0);
    EXPECT_EQ(seenAtStart[0].load(), 0);
    EXPECT_EQ(seenAtStart[1].load(), 1) << "the second run starts after the first one's save";
    EXPECT_EQ(reader->committed().size(), 2);
    EXPECT_EQ(engine->syncRound(), 2);
}

// A first run that rebuilds an empty store writes its parts from the sync thread: the main
// context never saves, takes each part in as remote changes under the flag, in order, before the
// window is told, and writes nothing back out.
TEST_F(SyncOperationTest, PartsThatRebuildAnEmptyStoreAreWrittenBesideTheMainContext)
{
    reader->rebuilds = true;
    reader->parts = 3;
    std::atomic<int> made = 0;
    reader->change = [&](ManagedObjectContext& child) {
        DocumentEntity::makeWithMOC(&child)->setTitle(QStringLiteral("part %1").arg(++made));
    };
    int mainSaves = 0;
    const auto saving = library->moc()->addWillSaveObserver([&](ManagedObjectContext*) { ++mainSaves; });
    QStringList arrived;
    int toldAt = -1;
    const auto watching = library->moc()->addObjectsDidChangeObserver([&](const ObjectsDidChange& change) {
        for (ManagedObject* o : change.inserted)
            if (auto* d = dynamic_cast<DocumentEntity*>(o))
                arrived.append(d->title());
    });
    const int told = ui->finishLoadingCalls;
    engine->triggerSync();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        if (toldAt < 0 && ui->finishLoadingCalls == told + 1)
            toldAt = static_cast<int>(arrived.size());
        return toldAt >= 0;
    }));
    library->moc()->removeObserver(saving);
    library->moc()->removeObserver(watching);

    EXPECT_EQ(arrived, (QStringList{"part 1", "part 2", "part 3"}));
    EXPECT_EQ(toldAt, 3) << "every part is in the main context before the window is told";
    EXPECT_EQ(mainSaves, 0);
    EXPECT_EQ(rounds, (QList<Round>(3, Round{ChangeOrigin::Remote, true})));
    EXPECT_FALSE(library->moc()->hasChanges());
    EXPECT_EQ(reader->committed().size(), 3);
    EXPECT_EQ(library->moc()->qzCount(DocumentEntity::entityName()), 3);
    engine->queue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(transactionFiles().isEmpty());
}

namespace {

const QString remoteClient = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");

Value changeRecord(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value v{Value::Dictionary{}};
    for (const auto& [key, value] : entries)
        v.insert(QString::fromLatin1(key), value);
    return v;
}

}  // namespace

// A first run that rebuilds an empty store in two parts, with an edit typed in the main context
// while the second part is applied: the edit is weighed against what the part wrote as it would
// be against a child's save. A newer remote value replaces it, an older one leaves it standing,
// and a field the edit did not touch takes the remote value either way.
struct TypedEditCase {
    int remoteVersion;  // of the second part's record; the edit typed here is version 2
    const char* title;  // what the document's title ends as
};

void PrintTo(const TypedEditCase& c, std::ostream* os)
{
    *os << "remote version " << c.remoteVersion;
}

class SyncOperationTypedEditTest : public SyncOperationTest, public ::testing::WithParamInterface<TypedEditCase> {};

INSTANTIATE_TEST_SUITE_P(Versions, SyncOperationTypedEditTest,
                         ::testing::Values(TypedEditCase{3, "remote title"}, TypedEditCase{1, "typed here"}),
                         [](const ::testing::TestParamInfo<TypedEditCase>& info) {
                             return info.param.remoteVersion > 2 ? std::string("NewerRemoteValue")
                                                                 : std::string("OlderRemoteValue");
                         });

TEST_P(SyncOperationTypedEditTest, AnEditTypedWhileAFirstRunWritesBesideIsWeighedAtTheMerge)
{
    const TypedEditCase c = GetParam();
    {
        // The real reader, in parts of the size the engine reads.
        engine->stopObserving();
        wireSyncEngine(engine);
        engine->startObserving();
        ASSERT_TRUE(engine->firstRun());

        const QString transactions = QDir(folder).filePath(QStringLiteral("transactions"));
        QList<Value> first{changeRecord({{"_id", "x"}, {"_type", "doc"}, {"_v", 1}, {"title", "remote 1"}})};
        for (int i = 0; first.size() < 1000; ++i)
            first.append(changeRecord({{"_id", QStringLiteral("tag%1").arg(i)}, {"_type", "tag"}, {"_v", 1},
                                       {"title", QStringLiteral("tag %1").arg(i)}}));
        const QList<Value> second{changeRecord({{"_id", "x"}, {"_type", "doc"}, {"_v", c.remoteVersion},
                                                {"title", "remote title"}, {"notes", "remote notes"}})};
        std::int64_t number = 0;
        for (const QList<Value>& records : {first, second}) {
            const QString file = transactionFileUrl(transactions, remoteClient, number, false).value();
            ASSERT_TRUE(writeTransactionFile(file, encodeTransaction(records, 1704067200 + number).value()).ok());
            ++number;
        }

        std::atomic<int> parts = 0;
        engine->setBeforeMerge([&] {
            if (++parts != 2)
                return;
            DispatchQueue::main().sync([&] {
                const auto found = library->moc()->qzFetch(DocumentEntity::entityName());
                ASSERT_TRUE(found && found->size() == 1);
                dynamic_cast<DocumentEntity*>(found->first())->setTitle(QStringLiteral("typed here"));
                library->moc()->processPendingChanges();
            });
        });
        int mainSaves = 0;
        const auto saving = library->moc()->addWillSaveObserver([&](ManagedObjectContext*) { ++mainSaves; });
        runOnce();
        library->moc()->removeObserver(saving);
        engine->setBeforeMerge({});

        EXPECT_EQ(parts.load(), 2);
        EXPECT_EQ(mainSaves, 0) << "both parts were written beside the main context";
        const auto documents = library->moc()->qzFetch(DocumentEntity::entityName());
        ASSERT_TRUE(documents && documents->size() == 1);
        auto* x = dynamic_cast<DocumentEntity*>(documents->first());
        EXPECT_EQ(x->title(), QString::fromLatin1(c.title));
        EXPECT_EQ(x->notes(), QStringLiteral("remote notes"));
        EXPECT_EQ(library->moc()->qzCount(QStringLiteral("TagEntity")), 999);

        // What the main context saves now keeps both.
        ASSERT_TRUE(library->moc()->save().ok());
        library->moc()->refreshAllObjects();
        EXPECT_EQ(x->title(), QString::fromLatin1(c.title));
        EXPECT_EQ(x->notes(), QStringLiteral("remote notes"));
        EXPECT_FALSE(engine->firstRun());
    }
}
