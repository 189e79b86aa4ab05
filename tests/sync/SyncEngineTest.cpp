// The sync engine object: its start from the library folder, its triggers, debouncing, one run at
// a time, the hooks of the collector and reader, and its place in an opened library.

#include "model/library/LibraryTestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncStatus.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/QZDebouncer.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "sync/SyncDataObserverCRDT.h"
#include "sync/SyncOperation.h"
#include "sync/SyncServices.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

using namespace librarytest;

namespace {

// Counts the runs that reach the reader.
struct Runs {
    // Raised after the sleep but before change is called, so a count of 1 does not yet mean that
    // the child context was changed. Atomic, as a run and the polling test can be on different
    // threads.
    std::atomic<int> count = 0;
    // Runs that are inside the counted part right now; a test waits for 1 to catch a run in the
    // middle of its sleep.
    std::atomic<int> active = 0;
    // Entries into the counted part that found another run already there; stays 0 as long as runs
    // take turns.
    std::atomic<int> overlapped = 0;
    // Stretches each run so that a second one would have time to overlap with it. It is a plain
    // int and has to be set before the first run starts.
    int sleepMs = 0;
};

// A reader that counts its runs and lets a test change the child context.
struct ReaderDouble : SyncDataObserverCRDT::RemoteChanges {
    // Not owned, and null in tests that do not count. The Runs object must live until the last run
    // using it has ended.
    Runs* runs = nullptr;
    // Called with the child context in place of reading files; whatever it inserts there plays the
    // part of another machine's changes.
    std::function<void(ManagedObjectContext&)> change;
    std::atomic<int> commits = 0;

    std::optional<SyncApplyOutcome> applyRemoteChanges(ManagedObjectContext& child) override
    {
        if (runs) {
            // fetch_add adds and returns the old value in one step, so two runs entering together
            // cannot both see 0: the second gets 1 and is counted as overlapping.
            if (runs->active.fetch_add(1) > 0)
                ++runs->overlapped;
            if (runs->sleepMs)
                QThread::msleep(runs->sleepMs);
            ++runs->count;
            --runs->active;
        }
        if (change)
            change(child);
        return SyncApplyOutcome{};
    }
    void commit(const SyncApplyOutcome&) override { ++commits; }
};

}  // namespace

// Sets up a library object on a real folder with a store of its own, without opening the library.
// Most tests therefore build the engine themselves and decide when it starts observing.
class SyncEngineTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = createLibrary();
        library = QBBillvaneLibrary::make();
        library->setFileURL(folder);
        stack = std::make_unique<QBCoreData>(path(QStringLiteral("store/database.sqlite")));
        // The context belongs to stack, so the library must let go of it before stack is
        // destroyed; TearDown keeps that order.
        library->setMoc(stack->moc());
        ASSERT_TRUE(library->moc());
    }
    void TearDown() override
    {
        // The order matters: running operations use the engine and the library's context, so they
        // end first. Then the engine goes, calls still waiting on this thread get a moment to
        // arrive, and only after that are the context and its store taken away.
        if (engine)
            engine->syncQueue().waitUntilAllOperationsAreFinished();
        engine.reset();
        testsupport::spinFor(std::chrono::milliseconds(5));
        library->setMoc(nullptr);
        stack.reset();
        LibraryTest::TearDown();
    }

    // The reader is also kept in the fixture, so a test can set its change function after the
    // engine is made. A second call replaces it, and the member then belongs to the newer engine.
    std::shared_ptr<SyncDataObserverCRDT> makeEngine(Runs* runs = nullptr)
    {
        auto made = std::make_shared<SyncDataObserverCRDT>(*library);
        reader = std::make_shared<ReaderDouble>();
        reader->runs = runs;
        made->setRemoteChanges(reader);
        return made;
    }

    QString infoPath() const { return QDir(folder).filePath(QStringLiteral("info.json")); }

    QString folder;
    std::shared_ptr<QBBillvaneLibrary> library;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<SyncDataObserverCRDT> engine;
    std::shared_ptr<ReaderDouble> reader;
};

TEST_F(SyncEngineTest, StartsFromTheLibrarysIdentityAndKeepsItsClientId)
{
    // Read before the engine exists, so the workspace id compared below is the library's own and
    // not one the engine wrote.
    const std::optional<SyncInfoFile> info = readInfoFile(infoPath());
    ASSERT_TRUE(info);
    engine = makeEngine();
    EXPECT_EQ(engine->workspaceId(), info->workspaceId);
    EXPECT_TRUE(engine->firstRun());
    EXPECT_EQ(engine->syncRound(), 0);
    EXPECT_FALSE(engine->isRemoteChangesMode());
    EXPECT_FALSE(engine->debouncer()) << "no debouncer before observing";
    EXPECT_EQ(engine->localClientId().size(), 26);
    EXPECT_EQ(engine->status().localClientId, engine->localClientId());
    EXPECT_EQ(engine->localStorageUrl(), localStorageUrl(info->workspaceId, libraryUrlString(folder)));
    EXPECT_EQ(engine->statusFileUrl(), QDir(engine->localStorageUrl()).filePath(QStringLiteral("status.json")));
    EXPECT_TRUE(QFileInfo(engine->statusFileUrl()).isFile());
    EXPECT_EQ(engine->transactionsFolderUrl(), QDir(folder).filePath(QStringLiteral("transactions")));
    EXPECT_EQ(engine->localChangesFolderUrl(), QDir(folder).filePath(QStringLiteral("transactions/") + engine->localClientId()));
    EXPECT_EQ(engine->filesFolderUrl(), QDir(folder).filePath(QStringLiteral("assets")));
    EXPECT_EQ(engine->localFilesFolderUrl(), QDir(folder).filePath(QStringLiteral("assets/") + engine->localClientId()));
    EXPECT_EQ(engine->queue().maxConcurrentOperationCount(), 1);
    EXPECT_EQ(engine->syncQueue().maxConcurrentOperationCount(), 1);
    // A field can have another name in the external form than in the model: countryString goes out
    // as iban.
    EXPECT_EQ(engine->mapField().toExternal(QStringLiteral("countryString")), QStringLiteral("iban"));
    EXPECT_FALSE(QFileInfo::exists(engine->transactionsFolderUrl())) << "folders are made by the first write";

    const QString client = engine->localClientId();
    // The engine looks for the store beside its status file. The fixture keeps its store
    // elsewhere, so this path is still empty and the first engines count as first runs.
    const QString store = QDir(engine->localStorageUrl()).filePath(QStringLiteral("database.sqlite"));
    engine.reset();
    // Without its store the machine starts again as a new client (its old files are read back).
    engine = makeEngine();
    EXPECT_NE(engine->localClientId(), client);
    EXPECT_TRUE(engine->firstRun());
    // With the store the library made, it is the same machine.
    const QString kept = engine->localClientId();
    // The bytes are no database; that the file is there is enough for the engine to keep its
    // client id and report no first run.
    ASSERT_TRUE(writeFile(store, QByteArray("store")));
    engine.reset();
    engine = makeEngine();
    EXPECT_EQ(engine->localClientId(), kept);
    EXPECT_FALSE(engine->firstRun());
}

TEST_F(SyncEngineTest, UnreadableInfoIsWrittenAnewWithAFreshWorkspace)
{
    ASSERT_TRUE(writeFile(infoPath(), "{ broken"));
    engine = makeEngine();
    // Read only after the engine is made, since its construction is what replaces the broken file.
    // Both ids on disk must then match the engine's.
    const std::optional<SyncInfoFile> info = readInfoFile(infoPath());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->workspaceId, engine->workspaceId());
    EXPECT_EQ(info->createClientId, engine->localClientId());
}

TEST_F(SyncEngineTest, LazyTriggersSkipOnlyThisMachinesOwnTransactions)
{
    engine = makeEngine();
    engine->startObserving();
    const QString own = engine->localChangesFolderUrl();
    struct Case {
        const char* name;
        std::optional<QUrl> url;
        bool queued;
    };
    // Only the folder transactions/client and what lies below it are skipped. The name with an
    // added x begins with the same text but is another client's folder, so a bare prefix
    // comparison would wrongly skip it. An asset with our own client id in its path still queues a
    // run.
    const Case cases[] = {
        {"own transaction file", QUrl::fromLocalFile(own + QStringLiteral("/1/5")), false},
        {"own transaction folder", QUrl::fromLocalFile(own), false},
        {"another client's transactions", QUrl::fromLocalFile(engine->transactionsFolderUrl() + QStringLiteral("/other/1/0")), true},
        {"a client id that starts like ours", QUrl::fromLocalFile(own + QStringLiteral("x/1/0")), true},
        {"an asset", QUrl::fromLocalFile(engine->filesFolderUrl() + QStringLiteral("/") + engine->localClientId() + QStringLiteral("/1/3")), true},
        {"settings", QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("Settings.plist"))), true},
        {"no item", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        engine->triggerLazySync(c.url);
        // cancel tells whether a request was waiting, so it both answers the question and clears
        // the debouncer for the next case, without waiting for a run.
        EXPECT_EQ(engine->debouncer()->cancel(), c.queued);
        EXPECT_EQ(log->contains(QStringLiteral("Skip changed folder: ")), !c.queued);
    }

    // With this setting even a trigger without an item, which queued a run in the table above,
    // queues nothing.
    QBUserDefaults::standard()->setBool(true, QStringLiteral("SyncIgnoreFileChanges"));
    engine->triggerLazySync(std::nullopt);
    EXPECT_FALSE(engine->debouncer()->cancel());
}

TEST_F(SyncEngineTest, ABurstOfLazyTriggersRunsOnceAfterTheLast)
{
    Runs runs;
    engine = makeEngine(&runs);
    engine->startObserving();
    QElapsedTimer sinceLast;
    for (int i = 0; i < 10; ++i) {
        engine->triggerLazySync(std::nullopt);
        // Started again after each trigger, so it ends up measuring from the tenth one. The
        // triggers take about 30 ms each, less than the delay, so each falls into the wait of the
        // one before.
        sinceLast.start();
        testsupport::spinFor(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return runs.count.load() == 1; }, std::chrono::seconds(2)));
    // Shows that the last trigger restarted the wait. A delay counted from the first would end
    // roughly 270 ms earlier and fail here.
    EXPECT_GE(sinceLast.elapsed(), 450);
    testsupport::spinFor(std::chrono::milliseconds(150));
    EXPECT_EQ(runs.count.load(), 1);
}

TEST_F(SyncEngineTest, ImmediateSyncCancelsThePendingLazyRequest)
{
    Runs runs;
    engine = makeEngine(&runs);
    engine->startObserving();
    engine->triggerLazySync(std::nullopt);
    engine->triggerSync();
    // The limit of 300 ms is below the 450 ms that a lazy request waits at least, so a run seen in
    // time comes from triggerSync.
    ASSERT_TRUE(testsupport::spinUntil([&] { return runs.count.load() == 1; }, std::chrono::milliseconds(300)));
    // Waits past the lazy delay; a request that was not cancelled would show up as a second run.
    testsupport::spinFor(std::chrono::milliseconds(650));
    EXPECT_EQ(runs.count.load(), 1);
}

TEST_F(SyncEngineTest, SyncRequestsQueueOneRunEachAndRunsNeverOverlap)
{
    Runs runs;
    runs.sleepMs = 40;
    engine = makeEngine(&runs);
    // Not observing: lazy requests need the debouncer, immediate ones do not.
    engine->triggerLazySync(std::nullopt);
    engine->triggerSync();
    engine->triggerSyncForce();
    // Two of the three requests run: the lazy one is dropped for want of a debouncer, and the
    // other two are not merged into one.
    ASSERT_TRUE(testsupport::spinUntil([&] { return runs.count.load() == 2; }));
    EXPECT_EQ(runs.overlapped.load(), 0);
    EXPECT_EQ(engine->syncRound(), 2);
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.count.load(), 2);
}

TEST_F(SyncEngineTest, ARunThatMeetsAnActiveRunReturnsAtOnce)
{
    engine = makeEngine();
    LogRecorder log;
    // The test itself plays the running sync and holds the engine busy until endRun.
    ASSERT_TRUE(engine->beginRun());
    EXPECT_TRUE(engine->syncActive());
    EXPECT_FALSE(engine->beginRun());
    EXPECT_TRUE(log->contains(QStringLiteral("Sync is already active")));
    // An operation queued meanwhile reads nothing and saves nothing, and still tells the window.
    reader->change = [](ManagedObjectContext& child) { DocumentEntity::makeWithMOC(&child); };
    engine->triggerSync();
    // The call to the window marks the end of the queued operation; only then do the two zero
    // checks below mean anything.
    ASSERT_TRUE(testsupport::spinUntil([&] { return ui->finishLoadingCalls == 1; }));
    EXPECT_EQ(library->moc()->qzCount(DocumentEntity::entityName()), 0);
    EXPECT_EQ(reader->commits.load(), 0);
    engine->endRun();
    EXPECT_FALSE(engine->syncActive());
    // Only the run begun by the test counts as a round. The refused beginRun and the operation
    // that returned at once do not.
    EXPECT_EQ(engine->syncRound(), 1);
}

TEST_F(SyncEngineTest, LocalChangesReachTheCollectorOnlyWhileObserving)
{
    engine = makeEngine();
    int notified = 0;
    // Adds up inserted objects, not calls, so the result does not depend on how changes are
    // grouped.
    engine->setLocalChangesHandler([&](const ObjectsDidChange& change) { notified += static_cast<int>(change.inserted.size()); });
    ManagedObjectContext& context = *library->moc();
    DocumentEntity::makeWithMOC(&context);
    // Delivers the pending changes at once, so the count can be checked without running the event
    // loop.
    context.processPendingChanges();
    EXPECT_EQ(notified, 0);

    engine->startObserving();
    DocumentEntity::makeWithMOC(&context);
    context.processPendingChanges();
    // One, not two: the document made before observing started is not reported afterwards.
    EXPECT_EQ(notified, 1);

    engine->stopObserving();
    EXPECT_FALSE(engine->debouncer());
    DocumentEntity::makeWithMOC(&context);
    context.processPendingChanges();
    engine->triggerLazySync(std::nullopt);
    EXPECT_EQ(notified, 1);
}

TEST_F(SyncEngineTest, RemoteChangesArriveMarkedRemoteAndTheWindowIsTold)
{
    engine = makeEngine();
    engine->startObserving();
    reader->change = [](ManagedObjectContext& child) {
        DocumentEntity::makeWithMOC(&child)->setTitle(QStringLiteral("from another machine"));
    };
    QList<ChangeOrigin> origins;
    engine->setLocalChangesHandler([&](const ObjectsDidChange& change) {
        // Changes without inserts are left out, so the list holds one origin for the new document
        // and nothing for other notifications of the same run.
        if (!change.inserted.isEmpty())
            origins.append(change.origin);
    });
    engine->triggerSync();
    ASSERT_TRUE(testsupport::spinUntil([&] { return ui->finishLoadingCalls == 1; }));
    EXPECT_EQ(library->moc()->qzCount(DocumentEntity::entityName()), 1);
    EXPECT_EQ(origins, QList<ChangeOrigin>{ChangeOrigin::Remote});
    EXPECT_FALSE(engine->isRemoteChangesMode());
    EXPECT_FALSE(library->moc()->hasChanges()) << "the main context is saved to the store";

    // A run without changes saves nothing and still tells the window.
    reader->change = {};
    engine->triggerSync();
    ASSERT_TRUE(testsupport::spinUntil([&] { return ui->finishLoadingCalls == 2; }));
    EXPECT_EQ(origins.size(), 1);
}

TEST_F(SyncEngineTest, AnOpenedLibraryRunsItsEngineAndStopsIt)
{
    // Has to come before open, as the library gets its engine while it is being opened.
    installSyncEngine();
    std::shared_ptr<QBBillvaneLibrary> opened = open(folder);
    ASSERT_TRUE(opened);
    // The library owns the engine, so this bare pointer is used only up to closeAll.
    auto* running = dynamic_cast<SyncDataObserverCRDT*>(opened->sync());
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->debouncer()) << "observing";
    // The opened library keeps its store in the engine's local folder, the place whose store
    // decides whether the client id is kept.
    EXPECT_EQ(QFileInfo(opened->coredata()->storeURL()).absolutePath(), running->localStorageUrl());
    // The first merge runs on the import queue once the library is shown.
    EXPECT_TRUE(testsupport::spinUntil([&] { return ui->finishLoadingCalls == 1 && running->syncRound() == 1; }));

    // Assets of this machine are numbered from the engine's status.
    const std::optional<QString> asset = opened->assetStoreLocally("%PDF-1.4", QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
    ASSERT_TRUE(asset);
    EXPECT_TRUE(QFileInfo(opened->fileUrlForAssetUrl(*asset).toLocalFile()).isFile());
    EXPECT_EQ(running->status().localAssetIndex, 1);

    closeAll();
    EXPECT_FALSE(opened->sync());
    // The engine is gone by now, so the path is worked out again from the workspace id and the
    // folder, and the number is read from disk instead of memory.
    const std::optional<SyncStatus> written = readSyncStatus(
        localStorageUrl(readInfoFile(infoPath())->workspaceId, libraryUrlString(folder)) + QStringLiteral("/status.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->localAssetIndex, 1) << "the status write is finished when the engine stops";
}

TEST_F(SyncEngineTest, StoppingWaitsForTheRunningSyncSoItsChangesAreInTheContext)
{
    Runs runs;
    runs.sleepMs = 150;
    engine = makeEngine(&runs);
    reader->change = [](ManagedObjectContext& child) { DocumentEntity::makeWithMOC(&child); };
    engine->startObserving();
    engine->triggerSync();
    // Stops waiting while the reader is still asleep, before its document is made, so
    // stopObserving really meets a run in progress.
    ASSERT_TRUE(testsupport::spinUntil([&] { return runs.active.load() == 1; }));
    engine->stopObserving();
    EXPECT_EQ(engine->syncQueue().operationCount(), 0);
    // No event loop turn lies between stopping and this check, so stopObserving itself must have
    // brought the document into the main context.
    EXPECT_EQ(library->moc()->qzCount(DocumentEntity::entityName()), 1);
    EXPECT_FALSE(engine->syncActive());
}
