/*
 * Checks that a save is kept whole or not at all when the saving process dies. The test binary
 * starts itself again as a child that runs only the writer test, with settings passed through
 * environment variables. The child either exits at a fixed write inside its first save or saves
 * batch after batch until it is killed. The parent then opens the same file and compares items,
 * outbox entries and SQLite's integrity check with what whole saves would leave. Both crash tests
 * run once per journal mode.
 */
#include "StoreFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

using storetest::StoreFixture;

namespace {

const char* const pathVariable = "VANTEO_STORE_CRASH_PATH";
const char* const modeVariable = "VANTEO_STORE_CRASH_MODE";
const char* const journalVariable = "VANTEO_STORE_CRASH_JOURNAL";
// Items per save in loop mode. The kill test divides by it to tell whole saves from partial ones.
constexpr int batchSize = 50;

QString integrityOf(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return QStringLiteral("cannot open");
    sqlite3_stmt* s = nullptr;
    QString result;
    // The text belongs to the statement, so it is copied into a QString before the finalize below.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return result;
}

// The store's own rollback journal, and the write-ahead log that libraries use.
const QStringList journalModes = {QStringLiteral("DELETE"), QStringLiteral("WAL")};

StoreOptions withJournal(const QString& mode)
{
    StoreOptions options;
    options.journalMode = mode;
    return options;
}

// Keeps the order the store returns, which the callers compare too. A failed read is reported and
// gives an empty list.
QStringList outboxTexts(PersistentStore& store)
{
    QStringList texts;
    const auto entries = store.outboxEntries();
    EXPECT_TRUE(entries.ok());
    if (entries)
        for (const OutboxEntry& e : *entries)
            texts.append(QString::fromUtf8(e.data));
    return texts;
}

// The caller owns the returned process. The filter limits the child to the writer test, so it does
// not start the crash tests again.
QProcess* startWriter(const QString& path, const char* mode, const QString& journal)
{
    auto* p = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(pathVariable), path);
    env.insert(QString::fromLatin1(modeVariable), QString::fromLatin1(mode));
    env.insert(QString::fromLatin1(journalVariable), journal);
    p->setProcessEnvironment(env);
    // Keeps the progress lines on stdout apart from error text on stderr.
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=StoreCrash.WriterProcess")});
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
}

}  // namespace

// Not a test of its own: the process the crash tests start and stop in the middle of a save.
TEST(StoreCrash, WriterProcess)
{
    const QString path = qEnvironmentVariable(pathVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the helper process of the other StoreCrash tests";
    const QString mode = qEnvironmentVariable(modeVariable);
    StoreOptions options = withJournal(qEnvironmentVariable(journalVariable, QStringLiteral("DELETE")));
    if (mode == QLatin1StringView("exit"))
        options.afterEachWrite = [](int written) {
            // _exit runs no destructors or exit handlers, so nothing gets the chance to commit,
            // roll back or close the database.
            if (written == 60)
                ::_exit(3);  // gone in the middle of the transaction, as in a crash
        };
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(storetest::makeModel());
    ASSERT_TRUE(coordinator->addPersistentStore(path, options).ok());
    auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    context->setNotificationCenter(nullptr);
    // Has no end of its own: the exit hook, a kill or a failed assertion stops it.
    for (int batch = 0;; ++batch) {
        // Exit mode inserts 100 items, so write 60 comes before the save has written them all.
        for (int i = 0; i < (mode == QLatin1StringView("exit") ? 100 : batchSize); ++i) {
            ManagedObject* o = context->insertNewObject(QStringLiteral("Item"));
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("title"), QStringLiteral("b%1").arg(batch)).ok());
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("content"), QString(2000, QLatin1Char('x'))).ok());
        }
        // What must leave the process after the save commits with it.
        context->addToOutbox(QStringLiteral("b%1").arg(batch).toUtf8());
        ASSERT_TRUE(context->save().ok());
        std::printf("saved %d\n", batch);
        // Stdout is a pipe here and would be buffered; without the flush the parent could wait
        // long for a line already printed.
        std::fflush(stdout);
    }
}

TEST(StoreCrash, ExitInsideASaveLeavesNothingHalfWritten)
{
    for (const QString& journal : journalModes) {
        SCOPED_TRACE(journal.toStdString());
        StoreFixture f;
        f.open(withJournal(journal));
        for (int i = 0; i < 10; ++i)
            f.item(QStringLiteral("kept"));
        f.context->addToOutbox("kept");
        ASSERT_TRUE(f.context->save().ok());
        // Drops the fixture's context and coordinator before the child works on the same file.
        f.context.reset();
        f.coordinator.reset();

        std::unique_ptr<QProcess> writer(startWriter(f.path(), "exit", journal));
        ASSERT_TRUE(writer->waitForFinished(30000));
        // Code 3 comes only from the hook, so it shows that the child died inside the save and not
        // through a failed assertion.
        EXPECT_EQ(writer->exitCode(), 3) << writer->readAllStandardError().toStdString();
        // The save was under way: its pages sit in the journal or the log.
        EXPECT_TRUE(QFile::exists(f.path() + (journal == QLatin1StringView("WAL") ? QStringLiteral("-wal") : QStringLiteral("-journal"))));

        f.open(withJournal(journal));
        // Only the first 10 items count: none of the child's 100 may appear, though some were
        // already written.
        EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 10);
        EXPECT_EQ(f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'kept'")).size(), 10);
        EXPECT_EQ(outboxTexts(*f.coordinator->persistentStores().first()), QStringList{QStringLiteral("kept")});
        EXPECT_EQ(integrityOf(f.path()), QStringLiteral("ok"));
        // The store works on: a new save after the crash.
        f.item(QStringLiteral("after"));
        ASSERT_TRUE(f.context->save().ok());
        // Opens the file afresh, so the 11 items are counted from a new context and not the one
        // that saved them.
        f.reopen(withJournal(journal));
        EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 11);
    }
}

TEST(StoreCrash, KilledWhileSavingKeepsWholeSaves)
{
    for (const QString& journal : journalModes) {
        SCOPED_TRACE(journal.toStdString());
        StoreFixture f;
        // Any mode other than "exit" loops. The fixture has not opened the store, so the child
        // creates it.
        std::unique_ptr<QProcess> writer(startWriter(f.path(), "loop", journal));
        QByteArray out;
        // Output is gathered across reads because a line may arrive in pieces. The loop also ends
        // if the child stops early, which the assertion below reports.
        while (!out.contains("saved 5\n") && writer->state() == QProcess::Running) {
            writer->waitForReadyRead(10000);
            out += writer->readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("saved 5\n")) << writer->readAllStandardError().toStdString();
        writer->kill();  // SIGKILL, at whatever point the next saves are
        ASSERT_TRUE(writer->waitForFinished(10000));

        // The log of a killed writer is replayed by the next connection.
        f.open(withJournal(journal));
        const qsizetype count = f.context->qzCount(QStringLiteral("Item"));
        // Batches 0 to 5 were reported as saved, so at least 300 items must be there; later saves
        // may have committed before the kill.
        EXPECT_GE(count, 6 * batchSize);
        EXPECT_EQ(count % batchSize, 0) << "a save was kept in part";
        QStringList expectedOutbox;
        // With 350 items, for example, the batches must be b0 to b6 with 50 items each, leaving no
        // gap in the sequence.
        for (qsizetype batch = 0; batch < count / batchSize; ++batch) {
            EXPECT_EQ(f.fetch(QStringLiteral("Item"), QStringLiteral("title == %@"), {QStringLiteral("b%1").arg(batch)}).size(),
                      batchSize);
            expectedOutbox.append(QStringLiteral("b%1").arg(batch));
        }
        // Every save that was kept kept its outbox entry, and none other did.
        EXPECT_EQ(outboxTexts(*f.coordinator->persistentStores().first()), expectedOutbox);
        EXPECT_EQ(integrityOf(f.path()), QStringLiteral("ok"));
    }
}
