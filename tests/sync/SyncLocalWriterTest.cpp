#include "sync/SyncLocalWriter.h"

#include "SyncLocalFixture.h"

#include "platform/foundation/Json.h"

#include <QFile>

#include <csignal>
#include <cstdlib>

using synctest::SyncLocalTest;
using testsupport::spinFor;
using testsupport::spinUntil;

namespace {

Value change(std::int64_t version)
{
    Value::Dictionary record;
    record.insert(QStringLiteral("_id"), Value("d1"));
    record.insert(QStringLiteral("_type"), Value("doc"));
    record.insert(QStringLiteral("_v"), Value(static_cast<long long>(version)));
    record.insert(QStringLiteral("title"), Value(QStringLiteral("v%1").arg(version)));
    return Value(std::move(record));
}

std::int64_t versionIn(const SyncTransaction& transaction)
{
    return transaction.records.isEmpty() ? -1 : transaction.records.first().value(QStringLiteral("_v")).integerValue(-1);
}

}  // namespace

using SyncLocalWriterTest = SyncLocalTest;

TEST_F(SyncLocalWriterTest, TheFirstBatchIsFileZeroInFolderOneAndTheStatusCountsIt)
{
    ASSERT_TRUE(writer->writeChanges({change(1)}, 1700000123));
    writer->waitUntilWritten();
    EXPECT_TRUE(QFile::exists(changesFolder() + QStringLiteral("/1/0")));
    const SyncTransaction written = transactionOf(0);
    // The header's time is the collection time handed over, not the time of writing.
    EXPECT_EQ(written.header.t, 1700000123);
    EXPECT_EQ(written.records, QList<Value>{change(1)});
    EXPECT_EQ(statusLocalIndex(), 1);
    EXPECT_EQ(writer->nextNumber(), 1);
}

TEST_F(SyncLocalWriterTest, BatchesHandedOverQuicklyBecomeConsecutiveFilesInOrder)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writer->writeChanges({change(i)}, 1700000000 + i));
    writer->waitUntilWritten();
    ASSERT_EQ(fileCount(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(versionIn(transactionOf(i)), i) << "file " << i;
        EXPECT_EQ(transactionOf(i).header.t, 1700000000 + i) << "file " << i;
    }
    EXPECT_EQ(statusLocalIndex(), 20);
}

TEST_F(SyncLocalWriterTest, BatchesQueuedWhenTheWriterGoesAwayAreStillWritten)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writer->writeChanges({change(i)}, 1));
    collector.reset();
    writer.reset();
    keeper->waitUntilWritten();
    EXPECT_EQ(readSyncStatus(statusFile())->localIndex, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(QFile::exists(fileOf(i))) << i;
}

TEST_F(SyncLocalWriterTest, StepsOverFilesThatExistAlreadyAndNeverReplacesThem)
{
    // Files that a crash left without their status write, or that a status behind them missed.
    const QByteArray foreign = "left from before";
    for (int number : {0, 1}) {
        QDir().mkpath(QFileInfo(fileOf(number)).absolutePath());
        QFile file(fileOf(number));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(foreign);
    }
    ASSERT_TRUE(writer->writeChanges({change(7)}, 1));
    writer->waitUntilWritten();
    EXPECT_EQ(bytesOf(0), foreign);
    EXPECT_EQ(bytesOf(1), foreign);
    EXPECT_EQ(versionIn(transactionOf(2)), 7);
    EXPECT_EQ(statusLocalIndex(), 3);

    // A status that is ahead is honoured as well: numbers below it are used.
    SyncStatus ahead = startStatus();
    ahead.localIndex = 10;
    openWriter(ahead);
    ASSERT_TRUE(writer->writeChanges({change(8)}, 1));
    EXPECT_EQ(versionIn(transactionOf(10)), 8);
    EXPECT_FALSE(QFile::exists(fileOf(3)));
    EXPECT_EQ(statusLocalIndex(), 11);
}

TEST_F(SyncLocalWriterTest, AFailedWriteIsRetriedUnderItsNumberBeforeAnyLaterBatch)
{
    writer->setRetryDelay(std::chrono::milliseconds(20));
    ASSERT_TRUE(writer->writeChanges({change(1)}, 1));
    writer->waitUntilWritten();
    ASSERT_EQ(statusLocalIndex(), 1);

    // A file where the folder of file 1000 has to go: writing file 1000 fails until it is gone.
    SyncStatus status = startStatus();
    status.localIndex = 1000;
    openWriter(status);
    writer->setRetryDelay(std::chrono::milliseconds(20));
    const QString blocker = changesFolder() + QStringLiteral("/2");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(writer->writeChanges({change(2)}, 2));
    ASSERT_TRUE(writer->writeChanges({change(3)}, 3));
    writer->waitUntilWritten();
    spinFor(std::chrono::milliseconds(60));
    writer->waitUntilWritten();
    EXPECT_EQ(writer->pendingCount(), 2);
    EXPECT_EQ(statusLocalIndex(), 1);  // still what it was before the failed batches
    EXPECT_FALSE(QFile::exists(fileOf(1001)));

    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(spinUntil([&] { return writer->pendingCount() == 0; }));
    EXPECT_EQ(versionIn(transactionOf(1000)), 2);
    EXPECT_EQ(versionIn(transactionOf(1001)), 3);
    EXPECT_EQ(statusLocalIndex(), 1002);
}

TEST_F(SyncLocalWriterTest, ABatchThatCannotBeEncodedTakesNoNumber)
{
    Value::Dictionary bad;
    bad.insert(QStringLiteral("_id"), Value("d1"));
    bad.insert(QStringLiteral("date"), Value(QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(writer->writeChanges({Value(bad)}, 1));
    ASSERT_TRUE(writer->writeChanges({change(1)}, 1));
    EXPECT_EQ(versionIn(transactionOf(0)), 1);
    EXPECT_EQ(fileCount(), 1);
}

// The child half of the crash test: writes file 0 with its status, then dies right after file 1
// is in place and before its status is written.
static void writeAndDieBeforeTheSecondStatus(const QString& folder)
{
    SyncStatus status;
    status.localClientId = synctest::clientId;
    status.libraryUrl = QStringLiteral("file:///library");
    SyncStatusKeeper keeper(folder + QStringLiteral("/status.json"), status);
    SyncLocalWriter writer(keeper, keeper.queue(), folder + QStringLiteral("/changes"));
    writer.writeChanges({change(1)}, 1);
    writer.waitUntilWritten();
    writer.setAfterFileWritten([](std::int64_t number) {
        if (number == 1)
            std::raise(SIGKILL);
    });
    writer.writeChanges({change(2)}, 2);
    writer.waitUntilWritten();
    std::_Exit(0);  // not reached when the hook ran
}

TEST(SyncLocalWriterCrash, AProcessKilledBetweenFileAndStatusNeverHasItsNumberReused)
{
    // The child process runs this test again from the start ("threadsafe" death tests re-run the
    // program), so the folder travels through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const char* const variable = "VANTEO_SYNC_CRASH_FOLDER";
    QTemporaryDir dir;
    QString folder = qEnvironmentVariable(variable);
    if (folder.isEmpty()) {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        qputenv(variable, folder.toUtf8());
    }
    EXPECT_EXIT(writeAndDieBeforeTheSecondStatus(folder), ::testing::KilledBySignal(SIGKILL), "");
    qunsetenv(variable);

    const QString statusFile = folder + QStringLiteral("/status.json");
    const QString changes = folder + QStringLiteral("/changes");
    const std::optional<SyncStatus> status = readSyncStatus(statusFile);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->localIndex, 1);  // the status of file 1 was never written
    const QByteArray fileOne = [&] {
        QFile file(*numberedFileUrl(changes, 1, true));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(fileOne.isEmpty());

    // The library opens again with the status on disk and goes on.
    SyncStatusKeeper keeper(statusFile, *status);
    SyncLocalWriter writer(keeper, keeper.queue(), changes);
    ASSERT_TRUE(writer.writeChanges({change(3)}, 3));
    writer.waitUntilWritten();
    QFile one(*numberedFileUrl(changes, 1, true));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), fileOne);
    QFile two(*numberedFileUrl(changes, 2, true));
    ASSERT_TRUE(two.open(QIODevice::ReadOnly));
    const Result<SyncTransaction> third = decodeTransaction(two.readAll());
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(versionIn(*third), 3);
    keeper.waitUntilWritten();
    EXPECT_EQ(readSyncStatus(statusFile)->localIndex, 3);
}
