// Closing a library in order, its sync triggers, the full sync and the start of its imports.

#include "model/library/LibraryTestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/AssetStore.h"
#include "model/library/SyncStatus.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Plist.h"
#include "platform/store/ManagedObjectContext.h"

#include <QThread>
#include <QTimer>

#include <atomic>

using namespace librarytest;

namespace {

// An import controller that reports what it is asked and when it goes.
struct RecordingImport : QBImport {
    // Held by shared pointer, because the destructor still writes to it at a moment the library
    // decides.
    std::shared_ptr<EventLog> log;
    explicit RecordingImport(std::shared_ptr<EventLog> events) : log(std::move(events)) {}
    ~RecordingImport() override { log->append(QStringLiteral("import released")); }
    bool stopAllWithCompletionBlock(std::function<void()> completion) override
    {
        // Logged before the base call, so the entry marks the request to stop and not the end of
        // the wait for running imports.
        log->append(QStringLiteral("imports stopped"));
        return QBImport::stopAllWithCompletionBlock(std::move(completion));
    }
    // Replaces the base behaviour, so a test can see that fake documents were asked for while none
    // are made.
    void createFakePDFFiles(const QString& libraryPath) override { log->append(QStringLiteral("fake ") + libraryPath); }
};

}  // namespace

// Fixture whose sync engine and import controller write to one shared log, which makes the order
// of events across both comparable. The library gets them through factories, so whatever a test
// wants changed has to be set before it opens a library.
class LibraryClosingTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        QBSyncEngine::setFactory([this](QBBillvaneLibrary&) -> std::shared_ptr<QBSyncEngine> {
            auto made = std::make_shared<RecordingEngine>();
            made->log = log;
            // Every engine of a test gets the same folder, so a library opened again finds, or
            // misses, what the earlier one left there.
            made->storage = path(QStringLiteral("storage"));
            // Copied when the engine is made; a value assigned to the fixture after opening has no
            // effect on that engine.
            made->firstSync = firstSync;
            // The strong reference lets a test read the counters after the closed library has let
            // go of its engine.
            engine = made;
            return made;
        });
        QBImport::Factory::set([this] { return std::make_unique<RecordingImport>(log); });
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::shared_ptr<RecordingEngine> engine;
    std::function<std::shared_ptr<Operation>()> firstSync;
};

TEST_F(LibraryClosingTest, ImportsAreDrainedBeforeTheEngineAndTheContextGo)
{
    LogRecorder capture;
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    OperationQueue& queue = library->import()->importQueue();
    // Headless, the queue runs once the library is shown, and the setup raises its limit.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !queue.isSuspended() && queue.maxConcurrentOperationCount() == 8; }));
    // With one slot, the second operation has to wait behind the sleeping one and is still queued
    // when closing starts.
    queue.setMaxConcurrentOperationCount(1);

    std::atomic<bool> running = false;
    std::weak_ptr<QBBillvaneLibrary> weak = library;
    // The weak pointer is captured by value because the test resets its own pointer while this
    // block may still run. A strong one would keep the library alive from inside its own queue.
    queue.addOperation([&, weak] {
        running = true;
        QThread::msleep(150);
        const auto open = weak.lock();
        log->append(open && open->moc() ? QStringLiteral("import finished with context") : QStringLiteral("import finished without context"));
    });
    queue.addOperation([&] { log->append(QStringLiteral("queued import ran")); });
    // Closing must begin while the first operation is under way, otherwise there would be nothing
    // to drain.
    ASSERT_TRUE(testsupport::spinUntil([&] { return running.load(); }));
    // Not synchronized here, so the value can reach Settings.plist only through closing.
    library->settings()->setObject(Value(QStringLiteral("changed")), QStringLiteral("SomeSetting"));
    const QString temporary = assetTemporaryFolder(QStringLiteral("ws1"), libraryUrlString(folder));
    ASSERT_TRUE(writeFile(QDir(temporary).filePath(QStringLiteral("copy.pdf")), "copy"));

    closeAll();
    // After this the test holds no strong reference, and neither the queue nor anything else of
    // the import controller is used again.
    library.reset();
    ASSERT_TRUE(testsupport::spinUntil([&] { return log->indexOf(QStringLiteral("import released")) >= 0; }));

    const QStringList events = log->events();
    // The first position of each entry counts, as one close can log more than one stop. The
    // expected order is stop request, end of the running import with the context still there, then
    // the engine's stop.
    EXPECT_LT(events.indexOf(QStringLiteral("imports stopped")), events.indexOf(QStringLiteral("import finished with context")));
    EXPECT_LT(events.indexOf(QStringLiteral("import finished with context")), events.indexOf(QStringLiteral("sync stop")));
    EXPECT_FALSE(events.contains(QStringLiteral("queued import ran")));
    EXPECT_FALSE(capture->contains(QStringLiteral("An important assertion did fail"))) << "every helper is detached first";
    EXPECT_FALSE(QFileInfo::exists(temporary));
    const Result<Value> stored = readPlistFile(QDir(folder).filePath(QStringLiteral("Settings.plist")));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->value(QStringLiteral("SomeSetting")).stringValue(), QStringLiteral("changed"));
}

TEST_F(LibraryClosingTest, AClosedLibraryHoldsNothingAndIgnoresRequests)
{
    std::shared_ptr<QBBillvaneLibrary> library = open(createLibrary());
    ASSERT_TRUE(library);
    ASSERT_TRUE(library->sync());
    ASSERT_TRUE(library->syncTimer());
    closeAll();

    EXPECT_TRUE(library->isClosed());
    EXPECT_FALSE(library->sync());
    EXPECT_FALSE(library->coredata());
    EXPECT_FALSE(library->moc());
    EXPECT_FALSE(library->syncTimer());
    EXPECT_FALSE(library->settings());
    EXPECT_FALSE(library->import());
    EXPECT_FALSE(library->state());
    // Only the difference matters from here on: none of the requests below may reach the engine.
    const int before = engine->syncs;
    library->doSync();
    library->triggerTimerSync();
    // Posted twice because the first activation does not sync even in an open library; a single
    // post would prove nothing.
    NotificationCenter::defaultCenter().post(QBBillvaneLibrary::windowDidBecomeKeyNotification);
    NotificationCenter::defaultCenter().post(QBBillvaneLibrary::windowDidBecomeKeyNotification);
    EXPECT_EQ(engine->syncs, before);
    // Closing again has to return quietly although the parts it would shut down are gone.
    library->close();
}

TEST_F(LibraryClosingTest, TimerAndWindowTriggersFollowTheUserDefaults)
{
    std::shared_ptr<QBBillvaneLibrary> library = open(createLibrary());
    ASSERT_TRUE(library);
    ASSERT_TRUE(library->syncTimer());
    // QTimer counts in milliseconds, so this is eight seconds.
    EXPECT_EQ(library->syncTimer()->interval(), 8000);
    EXPECT_TRUE(library->syncTimer()->isActive());

    const auto activate = [] { NotificationCenter::defaultCenter().post(QBBillvaneLibrary::windowDidBecomeKeyNotification); };
    // The first activation is the library window appearing; every later one syncs.
    activate();
    EXPECT_EQ(engine->syncs, 0);
    activate();
    activate();
    // Three activations less the first one give two syncs, while the activation count takes in all
    // three.
    EXPECT_EQ(engine->syncs, 2);
    EXPECT_EQ(library->windowActiveCount(), 3);

    library->triggerTimerSync();
    EXPECT_EQ(engine->syncs, 3);

    // Set while the library is open: the default is looked up at each trigger, so it takes effect
    // without opening again.
    QBUserDefaults::standard()->setBool(true, QStringLiteral("SyncIgnoreTimeInterval"));
    library->triggerTimerSync();
    EXPECT_EQ(engine->syncs, 3);
    activate();
    library->doSync();
    // Three syncs so far, plus one for the fourth activation and one for the command, make five.
    EXPECT_EQ(engine->syncs, 5) << "the timer default leaves activation and the command alone";

    QBUserDefaults::standard()->setBool(true, QStringLiteral("SyncIgnoreWindowActive"));
    activate();
    EXPECT_EQ(engine->syncs, 5);
    EXPECT_EQ(library->windowActiveCount(), 5) << "activations are counted all the same";
    library->doSync();
    EXPECT_EQ(engine->syncs, 6);
}

TEST_F(LibraryClosingTest, FirstSyncRunsOnTheImportQueueOnceTheLibraryIsShown)
{
    std::atomic<int> ran = 0;
    // Assigned before opening, since the engine takes its copy when it is made.
    firstSync = [&]() -> std::shared_ptr<Operation> {
        return std::make_shared<BlockOperation>([&] { ++ran; });
    };
    const QString folder = createLibrary();
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("fake.json")), "[]"));
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    // The counter is atomic because the operation runs on the import queue while this thread
    // spins.
    EXPECT_TRUE(testsupport::spinUntil([&] { return ran.load() == 1; }));
    EXPECT_TRUE(log->events().contains(QStringLiteral("fake ") + folder));
    EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("fake.json"))), "[]");
}

TEST_F(LibraryClosingTest, FullSyncDeletesTheLocalStorageAndOpensTheLibraryAgain)
{
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    DocumentEntity::makeWithMOC(library->moc().get())->setTitle(QStringLiteral("only in the local store"));
    library->saveDocument();
    const QString storage = path(QStringLiteral("storage"));
    ASSERT_TRUE(writeFile(QDir(storage).filePath(QStringLiteral("status.json")), "{}"));
    // Shows that the folder given to the engine really is where the open library keeps its store,
    // so the checks below look in the right place.
    ASSERT_TRUE(QFileInfo::exists(QDir(storage).filePath(QStringLiteral("database.sqlite"))));

    library->doSyncFull();
    EXPECT_TRUE(library->isClosed());
    // Closing is finished when the call returns, but the library is opened again later from the
    // event loop, hence the wait.
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller.documents().size() == 1; }));
    std::shared_ptr<QBBillvaneLibrary> reopened = controller.documents().first();
    // The old library is still held by the test, so its address cannot have been reused for the
    // new one.
    EXPECT_NE(reopened, library);
    EXPECT_EQ(reopened->fileURL(), folder);
    EXPECT_FALSE(QFileInfo::exists(QDir(storage).filePath(QStringLiteral("status.json"))));
    EXPECT_EQ(reopened->moc()->qzCount(DocumentEntity::entityName()), 0) << "the store is rebuilt from the folder";
}

TEST_F(LibraryClosingTest, WithoutSyncEngineSyncRequestsDoNothing)
{
    // Replaces the factory of the fixture with an empty one before the library is opened, which
    // leaves the library without an engine.
    QBSyncEngine::setFactory({});
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->sync());
    EXPECT_FALSE(library->tempFolderUrl());
    EXPECT_FALSE(library->assetStoreLocally("pdf", std::nullopt, std::nullopt));
    EXPECT_TRUE(library->fileUrlForAssetUrl(QStringLiteral("asset:///c/1/a.pdf?t=application%2Fpdf&s=3&d=x")).isEmpty());
    library->doSync();
    library->doSyncFull();
    // A full sync opens the library again from the event loop, so the loop gets time to turn
    // before the state is checked.
    testsupport::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(library->isClosed());
    EXPECT_EQ(controller.documents(), QList<std::shared_ptr<QBBillvaneLibrary>>{library});
}

// A close asked for while the first one waits for a running import (the main queue turns
// meanwhile) is the same close: it is ignored, not begun again inside the first.
TEST_F(LibraryClosingTest, ASecondCloseWhileTheFirstDrainsIsIgnored)
{
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> library = open(folder);
    ASSERT_TRUE(library);
    OperationQueue& queue = library->import()->importQueue();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !queue.isSuspended(); }));
    std::atomic<bool> running = false;
    queue.addOperation([&] {
        running = true;
        QThread::msleep(150);
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return running.load(); }));
    // Taken as a baseline, so that only the stops logged by the close below are counted.
    const qsizetype before = log->events().count(QStringLiteral("imports stopped"));
    bool secondDone = false;
    // Queued before the first close starts and run while that close turns the main queue. The
    // block refers to locals of the test, so the test has to wait for it before it returns.
    DispatchQueue::main().async([&] {
        library->close();
        secondDone = true;
    });
    library->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return secondDone; }));
    EXPECT_TRUE(library->isClosed());
    // A second close that began anew would stop the engine twice and raise the number of import
    // stops as well.
    EXPECT_EQ(log->events().count(QStringLiteral("sync stop")), 1);
    EXPECT_EQ(log->events().count(QStringLiteral("imports stopped")) - before, 2) << "one drain and one stop, of one close";
}
