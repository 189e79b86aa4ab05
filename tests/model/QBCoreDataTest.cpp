/*
 * Exercises the Core Data style stack over a real SQLite file: opening on first use, errors while
 * opening, retrying, and saving. Asking for the context drives the rest, as it makes the folder,
 * opens the store and sets up the context. The failure tests damage the file system or the
 * database directly, then check what is reported and what state remains.
 */
#include "ModelFixture.h"

#include "support/TestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBUndoManager.h"

#include <QFile>

#include <sqlite3.h>

using modeltest::ModelFixture;


TEST(QBCoreData, OpensAndMakesTheStoreFolder)
{
    ModelFixture f;
    // Constructing the stack only records the path; the first call to moc() creates both folder
    // and file.
    QBCoreData stack(f.storePath());
    EXPECT_FALSE(QFile::exists(f.storePath()));  // nothing is opened until asked
    auto moc = stack.moc();
    ASSERT_NE(moc, nullptr);
    EXPECT_TRUE(QFile::exists(f.storePath()));
    EXPECT_EQ(stack.managedObjectContext(), moc);
    EXPECT_EQ(moc->concurrencyType(), ManagedObjectContext::ConcurrencyType::MainQueue);
    EXPECT_EQ(moc->mergePolicy(), MergePolicy::MergeByPropertyObjectTrump);
    EXPECT_NE(dynamic_cast<QBUndoManager*>(moc->undoManager()), nullptr);
    EXPECT_TRUE(moc->databaseURLString().endsWith(QStringLiteral("/library/database.sqlite")));
}

TEST(QBCoreData, AFileWhereTheFolderBelongsIsAnError)
{
    ModelFixture f;
    // A plain file takes the name of the store's parent folder, so that folder cannot be made.
    QFile blocker(f.dir.filePath(QStringLiteral("library")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QList<Error> presented;
    QBCoreData::setErrorPresenter([&](const Error& e) { presented.append(e); });
    QBCoreData stack(f.storePath());
    EXPECT_EQ(stack.moc(), nullptr);
    // The presenter is global and refers to the local list, so it is taken out before that list
    // goes away.
    QBCoreData::setErrorPresenter({});
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().domain, QStringLiteral("com.ostreda.error"));
    EXPECT_EQ(presented.first().code, 101);
    EXPECT_TRUE(presented.first().message.startsWith(QStringLiteral("Expected a folder to store application data, found a file (")));
}

// A store that cannot be opened leaves no coordinator behind: once the cause is gone, the next
// access opens it.
TEST(QBCoreData, AFailedOpenIsTriedAgain)
{
    ModelFixture f;
    QDir().mkpath(QFileInfo(f.storePath()).absolutePath());
    {
        QFile garbage(f.storePath());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // These bytes lack the header of an SQLite database, so the file exists but cannot be
        // opened as a store.
        garbage.write(QByteArray(8192, '\x7f'));
    }
    QBCoreData stack(f.storePath());
    {
        LogRecorder log;
        EXPECT_EQ(stack.persistentStoreCoordinator(), nullptr);
        EXPECT_EQ(stack.moc(), nullptr);
        EXPECT_TRUE(log->contains(QStringLiteral(
            "1 Error while opening database. Please contact support if this problem persists. Error domain: ObjectStore")));
    }
    // The same stack object is used again. With the bad file gone, asking for the context makes a
    // new database that can also be saved to.
    ASSERT_TRUE(QFile::remove(f.storePath()));
    auto moc = stack.moc();
    ASSERT_NE(moc, nullptr);
    DocumentEntity::makeWithMOC(moc.get());
    EXPECT_TRUE(moc->qzSaveAndHandleError());
}

TEST(QBCoreData, SaveLogsAndReportsFailures)
{
    ModelFixture f;
    f.open();
    LogRecorder log;
    // Saving without changes succeeds and is still logged.
    EXPECT_TRUE(f.moc->qzSaveAndHandleError());
    EXPECT_TRUE(log->contains(QStringLiteral("32 saveAndHandleError")));

    // The file loses its table behind the store's back: the save fails, logs, keeps the changes.
    sqlite3* db = nullptr;
    // A second connection drops the table while the context stays open. It is closed before the
    // save, so the failure comes from the missing table and not from a lock.
    ASSERT_EQ(sqlite3_open(f.storePath().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE \"BaseEntity\"", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    DocumentEntity* d = DocumentEntity::makeWithMOC(f.moc.get());
    d->setTitle(QStringLiteral("kept"));
    EXPECT_FALSE(f.moc->qzSaveAndHandleError());
    EXPECT_TRUE(f.moc->hasChanges());
    EXPECT_EQ(d->title(), QStringLiteral("kept"));
    EXPECT_TRUE(log->contains(QStringLiteral("2 CoreData detailed error: ")));
    EXPECT_TRUE(log->contains(QStringLiteral("2 CoreData error domain: ObjectStore")));
}
