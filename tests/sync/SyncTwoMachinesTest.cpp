// Two machines (two private folder roots, so two local storages, client ids and stores) with one
// library folder, each library opened and synced as the application does it.

#include "model/library/LibraryTestSupport.h"
#include "sync/harness/SyncMachine.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/Decimal.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Identifiers.h"
#include "sync/SyncDataObserverCRDT.h"
#include "sync/SyncFieldHistory.h"
#include "sync/SyncServices.h"
#include "sync/SyncTombstones.h"

#include <QDirIterator>

using namespace librarytest;
using syncharness::RootScope;
using syncharness::SyncMachine;

class SyncTwoMachinesTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        installSyncEngine();
        // Syncs run when a test asks, except where a test wants the folder events.
        QBUserDefaults::standard()->setBool(true, QStringLiteral("SyncIgnoreFileChanges"));
        folder = createLibrary();
        a = std::make_unique<SyncMachine>(path(QStringLiteral("machineA")), folder);
        b = std::make_unique<SyncMachine>(path(QStringLiteral("machineB")), folder);
        ASSERT_TRUE(a->open()) << a->error().toStdString();
        ASSERT_TRUE(b->open()) << b->error().toStdString();
        ASSERT_NE(a->clientId(), b->clientId());
    }

    void TearDown() override
    {
        a.reset();
        b.reset();
        LibraryTest::TearDown();
    }

    // The transaction files a machine has written.
    qsizetype filesOf(const SyncMachine& machine) const
    {
        qsizetype count = 0;
        QDirIterator it(machine.engine().localChangesFolderUrl(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // A document with values, a category and two tags, saved on the machine.
    DocumentEntity* makeDocument(SyncMachine& machine, const QString& title)
    {
        RootScope scope(machine.root());
        ManagedObjectContext& moc = machine.moc();
        auto* d = DocumentEntity::makeWithMOC(&moc);
        d->setTitle(title);
        d->setNotes(QStringLiteral("paid in cash"));
        d->setGross(Decimal::fromString(QStringLiteral("-123.45")));
        d->setConfirmed(true);
        d->setCategory(CategoryEntity::makeWithMOC(&moc, QStringLiteral("Travel"), false, QString()));
        for (const QString& name : {QStringLiteral("trip"), QStringLiteral("2026")}) {
            auto* tag = TagEntity::makeWithMOC(&moc);
            tag->setTitle(name);
            d->addTagsObject(tag);
        }
        EXPECT_TRUE(machine.save());
        return d;
    }

    QString folder;
    std::unique_ptr<SyncMachine> a;
    std::unique_ptr<SyncMachine> b;
};

TEST_F(SyncTwoMachinesTest, EditsTravelBothWaysWithTheirValuesAndAreNotWrittenBack)
{
    const QString uid = makeDocument(*a, QStringLiteral("Hotel"))->uid();
    b->sync();
    EXPECT_EQ(b->snapshot(), a->snapshot()) << b->snapshot().differenceTo(a->snapshot()).toStdString();
    const syncharness::StoreSnapshot arrived = b->snapshot();
    ASSERT_TRUE(arrived.documents.contains(uid));
    EXPECT_EQ(arrived.documents.value(uid).gross, QStringLiteral("-123.45"));
    EXPECT_EQ(arrived.documents.value(uid).tags.size(), 2);
    EXPECT_EQ(arrived.categories.size(), 1);
    EXPECT_TRUE(arrived.duplicateUids.isEmpty());
    EXPECT_EQ(filesOf(*b), 0) << "applied changes are not written out again";

    // Back the other way, onto the object that arrived.
    b->document(uid)->setTitle(QStringLiteral("Hotel, two nights"));
    ASSERT_TRUE(b->save());
    a->sync();
    EXPECT_EQ(a->document(uid)->title(), QStringLiteral("Hotel, two nights"));
    EXPECT_EQ(filesOf(*a), 1);
    EXPECT_EQ(filesOf(*b), 1);

    // Syncing again brings nothing new and makes nothing twice.
    a->sync();
    b->sync();
    EXPECT_EQ(a->snapshot(), b->snapshot());
    EXPECT_TRUE(a->snapshot().duplicateUids.isEmpty());
    EXPECT_EQ(a->documents().size(), 1);
}

TEST_F(SyncTwoMachinesTest, DeletionsAndTagChangesTravel)
{
    const QString kept = makeDocument(*a, QStringLiteral("Kept"))->uid();
    const QString deleted = makeDocument(*a, QStringLiteral("Deleted"))->uid();
    const QString trashed = makeDocument(*a, QStringLiteral("Trashed"))->uid();
    b->sync();
    ASSERT_EQ(b->documents().size(), 3);

    {
        RootScope scope(a->root());
        DocumentEntity* d = a->document(kept);
        TagEntity* removed = d->tags().first();
        const QString removedUid = removed->uid();
        d->removeTagsObject(removed);
        auto* added = TagEntity::makeWithMOC(&a->moc());
        added->setTitle(QStringLiteral("hotel"));
        d->addTagsObject(added);
        ASSERT_TRUE(a->moc().deleteObject(a->document(deleted)).ok());
        a->document(trashed)->setRotation(true);
        ASSERT_TRUE(a->save());
    }
    // A concurrent edit on B of the document that A deleted does not bring it back.
    b->document(deleted)->setNotes(QStringLiteral("edited meanwhile"));
    ASSERT_TRUE(b->save());

    b->sync();
    a->sync();
    EXPECT_EQ(a->snapshot(), b->snapshot()) << a->snapshot().differenceTo(b->snapshot()).toStdString();
    EXPECT_FALSE(b->document(deleted));
    EXPECT_FALSE(a->document(deleted));
    EXPECT_EQ(b->snapshot().documents.value(trashed).rotation, QStringLiteral("1"));
    QStringList titles;
    for (TagEntity* t : b->document(kept)->tags())
        titles.append(t->title());
    titles.sort();
    EXPECT_EQ(titles.size(), 2);
    EXPECT_TRUE(titles.contains(QStringLiteral("hotel")));
    EXPECT_TRUE(b->snapshot().duplicateUids.isEmpty());
    // The deletion B read is remembered, so a later record of the uid stays without effect.
    SyncTombstones tombstones(QDir(b->engine().localStorageUrl()).filePath(SyncTombstones::fileName()));
    EXPECT_TRUE(tombstones.contains(deleted));
}

TEST_F(SyncTwoMachinesTest, ARestartReadsOnlyTheFilesThatAreNew)
{
    const QString first = makeDocument(*a, QStringLiteral("First"))->uid();
    makeDocument(*a, QStringLiteral("Second"));
    b->sync();
    const QString client = b->clientId();
    b->close();

    const QString third = makeDocument(*a, QStringLiteral("Third"))->uid();
    {
        RootScope scope(a->root());
        a->document(first)->setTitle(QStringLiteral("First, corrected"));
        ASSERT_TRUE(a->save());
    }

    LogRecorder log;
    ASSERT_TRUE(b->open());
    EXPECT_EQ(b->clientId(), client) << "the same machine, from its status";
    QStringList read;
    for (const QString& line : log->messages())
        if (line.contains(QStringLiteral("Processed successfully cid=") + a->clientId()))
            read.append(line.section(QStringLiteral("index="), 1).section(QLatin1Char(' '), 0, 0));
    EXPECT_EQ(read, (QStringList{QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(b->snapshot(), a->snapshot()) << b->snapshot().differenceTo(a->snapshot()).toStdString();
    EXPECT_TRUE(b->document(third));
    EXPECT_EQ(b->documents().size(), 3);
}

TEST_F(SyncTwoMachinesTest, AnotherMachinesFileBringsASyncOfItsOwn)
{
    QBUserDefaults::standard()->setBool(false, QStringLiteral("SyncIgnoreFileChanges"));
    const QString uid = makeDocument(*a, QStringLiteral("Seen by the folder"))->uid();
    // No sync is asked for: the folder event, half a second later, brings it.
    EXPECT_TRUE(syncharness::spinUntil([&] { return b->document(uid) != nullptr; }, std::chrono::seconds(4)));
    // A's own file did not make A sync: it has nothing to read and nothing was counted.
    EXPECT_EQ(a->engine().syncRound(), 1);
}

// A folder that cannot take this machine's files (here a file stands where its transaction
// folder goes) keeps the batches in the store's outbox: through a close and an opening, and
// retried meanwhile. Once the folder takes them they go out first, in order, under the
// numbers that follow, and the other machine ends with every value.
TEST_F(SyncTwoMachinesTest, BatchesTheFolderCannotTakeWaitInTheStoreAcrossRestartsAndGoOutFirst)
{
    const QString changes = a->engine().localChangesFolderUrl();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(changes).absolutePath()));
    {
        QFile blocker(changes);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString first = makeDocument(*a, QStringLiteral("Written while blocked"))->uid();
    {
        RootScope scope(a->root());
        a->document(first)->setNotes(QStringLiteral("second batch"));
        ASSERT_TRUE(a->save());
    }
    const QString storage = a->engine().localStorageUrl();
    a->close();
    EXPECT_EQ(readSyncStatus(QDir(storage).filePath(QStringLiteral("status.json")))->localIndex, 0);

    // Still blocked at the next opening: nothing is lost, a new edit queues behind.
    ASSERT_TRUE(a->open());
    {
        RootScope scope(a->root());
        a->document(first)->setTitle(QStringLiteral("third batch"));
        ASSERT_TRUE(a->save());
    }
    a->close();

    ASSERT_TRUE(QFile::remove(changes));
    ASSERT_TRUE(a->open());
    ASSERT_EQ(filesOf(*a), 3);
    b->sync();
    ASSERT_TRUE(b->document(first));
    EXPECT_EQ(b->document(first)->title(), QStringLiteral("third batch"));
    EXPECT_EQ(b->document(first)->notes(), QStringLiteral("second batch"));
    EXPECT_EQ(b->snapshot(), a->snapshot()) << b->snapshot().differenceTo(a->snapshot()).toStdString();
    // The outbox is empty now: a restart writes nothing again.
    a->close();
    ASSERT_TRUE(a->open());
    EXPECT_EQ(filesOf(*a), 3);
}

// The deletions a machine made or read are kept in its store with the deletion itself: when the
// tombstones.json mirror never got written (a crash right after the save), an edit that a third
// machine made before it saw either deletion still brings neither document back.
TEST_F(SyncTwoMachinesTest, DeletionsKeptInTheStoreOutliveALostMirrorAndALateEdit)
{
    const QString readDeletion = makeDocument(*a, QStringLiteral("Deleted on A"))->uid();
    const QString ownDeletion = makeDocument(*a, QStringLiteral("Deleted on B"))->uid();
    SyncMachine c(path(QStringLiteral("machineC")), folder);
    ASSERT_TRUE(c.open()) << c.error().toStdString();
    b->sync();
    ASSERT_TRUE(b->document(readDeletion) && b->document(ownDeletion) && c.document(ownDeletion));
    {
        RootScope scope(a->root());
        ASSERT_TRUE(a->moc().deleteObject(a->document(readDeletion)).ok());
        ASSERT_TRUE(a->save());
    }
    {
        RootScope scope(b->root());
        ASSERT_TRUE(b->moc().deleteObject(b->document(ownDeletion)).ok());
        ASSERT_TRUE(b->save());
    }
    b->sync();
    ASSERT_FALSE(b->document(readDeletion));
    {
        RootScope scope(c.root());
        c.document(readDeletion)->setNotes(QStringLiteral("late edit"));
        c.document(ownDeletion)->setNotes(QStringLiteral("late edit"));
        ASSERT_TRUE(c.save());
    }
    const QString mirror = QDir(b->engine().localStorageUrl()).filePath(SyncTombstones::fileName());
    b->close();
    ASSERT_TRUE(QFile::remove(mirror));
    ASSERT_TRUE(b->open());
    b->sync();
    EXPECT_FALSE(b->document(readDeletion));
    EXPECT_FALSE(b->document(ownDeletion));
    c.sync();
    a->sync();
    EXPECT_EQ(b->snapshot(), c.snapshot()) << b->snapshot().differenceTo(c.snapshot()).toStdString();
    EXPECT_EQ(a->snapshot(), c.snapshot()) << a->snapshot().differenceTo(c.snapshot()).toStdString();
}

// A machine whose store is lost while its status.json survives gets its own earlier documents
// back whole, from its own transaction files, and goes on as a new client both machines agree on.
TEST_F(SyncTwoMachinesTest, ALostStoreWithASurvivingStatusLosesNothing)
{
    const QString uid = makeDocument(*a, QStringLiteral("Made on A"))->uid();
    {
        RootScope scope(a->root());
        a->document(uid)->setNotes(QStringLiteral("changed on A"));
        ASSERT_TRUE(a->save());
    }
    b->sync();
    const syncharness::StoreSnapshot before = a->snapshot();
    const QString oldClient = a->clientId();
    const QString store = QDir(a->engine().localStorageUrl()).filePath(QStringLiteral("database.sqlite"));
    a->close();
    ASSERT_TRUE(PersistentStore::removeFiles(store));

    ASSERT_TRUE(a->open());
    EXPECT_NE(a->clientId(), oldClient);
    EXPECT_EQ(a->snapshot(), before) << a->snapshot().differenceTo(before).toStdString();
    {
        RootScope scope(a->root());
        a->document(uid)->setTitle(QStringLiteral("after the loss"));
        ASSERT_TRUE(a->save());
    }
    b->sync();
    EXPECT_EQ(b->document(uid)->title(), QStringLiteral("after the loss"));
    EXPECT_EQ(b->snapshot(), a->snapshot()) << b->snapshot().differenceTo(a->snapshot()).toStdString();
}

// A user's edit made on B while a run holds A's records for the same document in its child: the
// conflict rule decides again at the merge, against the history B holds by then, so the newer
// local title stays while A's other field arrives; the version counter does not go back, and
// both machines end alike.
TEST_F(SyncTwoMachinesTest, AnEditMadeWhileARunAppliesRecordsIsWeighedAtTheMerge)
{
    const QString uid = makeDocument(*a, QStringLiteral("First"))->uid();
    b->sync();
    for (const char* notes : {"B one", "B two"}) {
        RootScope scope(b->root());
        b->document(uid)->setNotes(QString::fromLatin1(notes));
        ASSERT_TRUE(b->save());
    }
    {
        RootScope scope(a->root());
        a->document(uid)->setTitle(QStringLiteral("A's title"));
        a->document(uid)->setConfirmed(false);
        ASSERT_TRUE(a->save());
    }
    b->engine().setBeforeMerge([&] {
        DispatchQueue::main().sync([&] {
            RootScope scope(b->root());
            b->document(uid)->setTitle(QStringLiteral("B's title, typed during the sync"));
            b->moc().processPendingChanges();
        });
    });
    b->sync();
    b->engine().setBeforeMerge({});
    DocumentEntity* mine = b->document(uid);
    EXPECT_EQ(mine->title(), QStringLiteral("B's title, typed during the sync"));
    EXPECT_EQ(mine->confirmed(), std::optional<bool>(false));
    EXPECT_EQ(syncIndex(*mine), 4);
    {
        RootScope scope(b->root());
        mine->setNotes(QStringLiteral("B three"));
        ASSERT_TRUE(b->save());
    }
    EXPECT_EQ(syncIndex(*b->document(uid)), 5) << "no version is used twice";
    a->sync();
    EXPECT_EQ(a->document(uid)->title(), QStringLiteral("B's title, typed during the sync"));
    EXPECT_EQ(b->snapshot(), a->snapshot()) << b->snapshot().differenceTo(a->snapshot()).toStdString();
}

// A full sync throws the local store away: an edit not saved yet is saved and written out
// first, so the rebuilt store and the other machine both have it.
TEST_F(SyncTwoMachinesTest, AFullSyncWritesPendingEditsBeforeItThrowsTheStoreAway)
{
    const QString uid = makeDocument(*a, QStringLiteral("Before"))->uid();
    b->sync();
    {
        RootScope scope(a->root());
        a->document(uid)->setTitle(QStringLiteral("typed, not saved"));
        a->library().doSyncFull();
    }
    EXPECT_TRUE(a->library().isClosed());
    b->sync();
    ASSERT_TRUE(b->document(uid));
    EXPECT_EQ(b->document(uid)->title(), QStringLiteral("typed, not saved"));
}

// A cloud client cut one of A's transaction files short and kept the whole file beside it as a
// conflicted copy: B repairs the file from the copy and reads it and A's later files. A copy of
// another file that differs (the settings) is kept and reported once, not on every round; copies
// in the asset folders are not searched for.
TEST_F(SyncTwoMachinesTest, ATruncatedTransactionFileIsRepairedFromItsWholeConflictedCopy)
{
    QStringList uids;
    for (const char* title : {"zero", "one", "two"})
        uids.append(makeDocument(*a, QString::fromLatin1(title))->uid());
    const QString file = *numberedFileUrl(a->engine().localChangesFolderUrl(), 1, true);
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray whole = original.readAll();
    original.close();
    ASSERT_TRUE(writeFile(file + QStringLiteral(" (conflicted copy 2026-12-27 101010)"), whole));
    ASSERT_TRUE(writeFile(file, whole.left(whole.size() / 2)));
    const QString settingsCopy = QDir(folder).filePath(QStringLiteral("Settings (conflicted copy 2026-12-27 101010).plist"));
    ASSERT_TRUE(writeFile(settingsCopy, "<plist version=\"1.0\"><dict/></plist>"));
    const QString assetCopy = QDir(folder).filePath(QStringLiteral("assets/x/1 (conflicted copy 2026-12-27 101010)"));
    ASSERT_TRUE(writeFile(assetCopy, "asset"));

    LogRecorder log;
    b->sync();
    b->sync();
    for (const QString& uid : uids)
        EXPECT_TRUE(b->document(uid)) << uid.toStdString();
    EXPECT_EQ(b->snapshot(), a->snapshot()) << b->snapshot().differenceTo(a->snapshot()).toStdString();
    QFile repaired(file);
    ASSERT_TRUE(repaired.open(QIODevice::ReadOnly));
    EXPECT_EQ(repaired.readAll(), whole);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(" (conflicted copy 2026-12-27 101010)")));
    EXPECT_TRUE(QFileInfo::exists(settingsCopy));
    EXPECT_TRUE(QFileInfo::exists(assetCopy));
    qsizetype kept = 0;
    for (const QString& line : log->messages())
        kept += line.contains(QStringLiteral("Conflict version kept")) ? 1 : 0;
    EXPECT_EQ(kept, 1);
    for (const QString& line : log->messages())
        EXPECT_FALSE(line.contains(QStringLiteral("🪢")) && line.contains(QStringLiteral("assets/x"))) << line.toStdString();
}
