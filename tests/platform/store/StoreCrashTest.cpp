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
constexpr int batchSize = 50;

QString integrityOf(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return QStringLiteral("cannot open");
    sqlite3_stmt* s = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return result;
}

QProcess* startWriter(const QString& path, const char* mode)
{
    auto* p = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(pathVariable), path);
    env.insert(QString::fromLatin1(modeVariable), QString::fromLatin1(mode));
    p->setProcessEnvironment(env);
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
    StoreOptions options;
    if (mode == QLatin1StringView("exit"))
        options.afterEachWrite = [](int written) {
            if (written == 60)
                ::_exit(3);  // gone in the middle of the transaction, as in a crash
        };
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(storetest::makeModel());
    ASSERT_TRUE(coordinator->addPersistentStore(path, options).ok());
    auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    context->setNotificationCenter(nullptr);
    for (int batch = 0;; ++batch) {
        for (int i = 0; i < (mode == QLatin1StringView("exit") ? 100 : batchSize); ++i) {
            ManagedObject* o = context->insertNewObject(QStringLiteral("Item"));
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("title"), QStringLiteral("b%1").arg(batch)).ok());
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("content"), QString(2000, QLatin1Char('x'))).ok());
        }
        ASSERT_TRUE(context->save().ok());
        std::printf("saved %d\n", batch);
        std::fflush(stdout);
    }
}

TEST(StoreCrash, ExitInsideASaveLeavesNothingHalfWritten)
{
    StoreFixture f;
    f.open();
    for (int i = 0; i < 10; ++i)
        f.item(QStringLiteral("kept"));
    ASSERT_TRUE(f.context->save().ok());
    f.context.reset();
    f.coordinator.reset();

    std::unique_ptr<QProcess> writer(startWriter(f.path(), "exit"));
    ASSERT_TRUE(writer->waitForFinished(30000));
    EXPECT_EQ(writer->exitCode(), 3) << writer->readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(f.path() + QStringLiteral("-journal")));  // the save was under way

    f.open();
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 10);
    EXPECT_EQ(f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'kept'")).size(), 10);
    EXPECT_EQ(integrityOf(f.path()), QStringLiteral("ok"));
    // The store works on: a new save after the crash.
    f.item(QStringLiteral("after"));
    ASSERT_TRUE(f.context->save().ok());
    f.reopen();
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 11);
}

TEST(StoreCrash, KilledWhileSavingKeepsWholeSaves)
{
    StoreFixture f;
    std::unique_ptr<QProcess> writer(startWriter(f.path(), "loop"));
    QByteArray out;
    while (!out.contains("saved 5\n") && writer->state() == QProcess::Running) {
        writer->waitForReadyRead(10000);
        out += writer->readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("saved 5\n")) << writer->readAllStandardError().toStdString();
    writer->kill();  // SIGKILL, at whatever point the next saves are
    ASSERT_TRUE(writer->waitForFinished(10000));

    f.open();
    const qsizetype count = f.context->qzCount(QStringLiteral("Item"));
    EXPECT_GE(count, 6 * batchSize);
    EXPECT_EQ(count % batchSize, 0) << "a save was kept in part";
    for (qsizetype batch = 0; batch < count / batchSize; ++batch)
        EXPECT_EQ(f.fetch(QStringLiteral("Item"), QStringLiteral("title == %@"), {QStringLiteral("b%1").arg(batch)}).size(),
                  batchSize);
    EXPECT_EQ(integrityOf(f.path()), QStringLiteral("ok"));
}
