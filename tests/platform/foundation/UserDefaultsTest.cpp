// The program's user defaults: a property list in the configuration folder, shared by programs
// running at the same time.

#include "support/TestSupport.h"

#include "platform/foundation/Plist.h"
#include "platform/foundation/QBUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A fresh temporary folder backs each test, because gtest builds a new fixture object per test.
// Stores that take file() therefore start without anything on disk, and the tests cannot affect
// one another through the file.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The standard store is shared by the whole process, so it is reset here, keeping a value set
    // through it from reaching the next test.
    void TearDown() override { QBUserDefaults::setStandard(nullptr); }

    // Only the temporary folder exists at first, not config/vanteo below it. A test that creates a
    // file there by itself has to call mkpath first; synchronize() is expected to manage without.
    QString file() const { return m_dir.filePath(QStringLiteral("config/vanteo/defaults.plist")); }

    QTemporaryDir m_dir;
};

}  // namespace

// The inner block destroys the first store before the second one opens, so the values read back
// can only come from the file.
TEST_F(UserDefaultsTest, ValuesWrittenAreReadBackByTheNextRunAndRegisteredOnesAreNot)
{
    const QDateTime when = QDateTime(QDate(2025, 3, 10), QTime(14, 30), QTimeZone::utc());
    {
        QBUserDefaults defaults(file());
        defaults.registerDefaults({{QStringLiteral("showPayment"), Value(true)}});
        defaults.setObject(Value(QStringLiteral("file:///home/me/Tax.billvane")), QStringLiteral("QBPrefLastOpenDocumentURL"));
        defaults.setBool(true, QStringLiteral("SyncIgnoreTimeInterval"));
        defaults.setObject(Value(7), QStringLiteral("recoPages"));
        defaults.setObject(Value(when), QStringLiteral("LastReminder"));
        defaults.setObject(Value(Value::Array{Value("eng"), Value("deu")}), QStringLiteral("languages"));
        defaults.setObject(Value(QStringLiteral("gone")), QStringLiteral("Removed"));
        // Setting a null Value removes the key. "Removed" is set and removed before the write, so
        // it must not appear in the file, not even as an empty entry.
        defaults.setObject(Value(), QStringLiteral("Removed"));
        ASSERT_TRUE(defaults.synchronize());
    }
    // The property list is read directly here, without a store, to see what was really written.
    const Result<Value> onDisk = readPlistFile(file());
    ASSERT_TRUE(onDisk.ok());
    EXPECT_FALSE(onDisk->contains(QStringLiteral("showPayment")));
    EXPECT_FALSE(onDisk->contains(QStringLiteral("Removed")));

    QBUserDefaults again(file());
    EXPECT_EQ(again.objectForKey(QStringLiteral("QBPrefLastOpenDocumentURL")).stringValue(), QStringLiteral("file:///home/me/Tax.billvane"));
    EXPECT_TRUE(again.boolForKey(QStringLiteral("SyncIgnoreTimeInterval")));
    EXPECT_EQ(again.objectForKey(QStringLiteral("recoPages")).integerValue(), 7);
    EXPECT_EQ(again.objectForKey(QStringLiteral("LastReminder")).dateValue(), when);
    EXPECT_EQ(again.objectForKey(QStringLiteral("languages")).size(), 2);
    EXPECT_TRUE(again.objectForKey(QStringLiteral("Removed")).isNull());
    // This store registered nothing, so true could only come from the file, which would mean a
    // registered default had been saved as if the user had chosen it.
    EXPECT_FALSE(again.boolForKey(QStringLiteral("showPayment")));
}

// Both stores open before either one writes, so the second knows nothing of showTitle when it
// starts. Writing out only its own contents would erase that key; synchronize() has to merge with
// what the file holds by then.
TEST_F(UserDefaultsTest, TwoProgramsWritingKeepEachOthersChanges)
{
    QBUserDefaults window(file());
    QBUserDefaults command(file());
    window.setBool(true, QStringLiteral("showTitle"));
    ASSERT_TRUE(window.synchronize());
    command.setObject(Value(QStringLiteral("file:///b")), QStringLiteral("QBPrefLastOpenDocumentURL"));
    ASSERT_TRUE(command.synchronize());
    // The later writer read the file again, so it now also answers what the other one wrote.
    EXPECT_TRUE(command.boolForKey(QStringLiteral("showTitle")));

    QBUserDefaults next(file());
    EXPECT_TRUE(next.boolForKey(QStringLiteral("showTitle")));
    EXPECT_EQ(next.objectForKey(QStringLiteral("QBPrefLastOpenDocumentURL")).stringValue(), QStringLiteral("file:///b"));
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideNotLost)
{
    // QFile::open does not create missing folders, so the path is made before the damaged file is
    // placed there.
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile broken(file());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Cut off after a key, with no value and no closing tags, so it cannot be parsed as a property
    // list.
    broken.write("<plist><dict><key>x</key>");
    broken.close();

    QBUserDefaults defaults(file());
    EXPECT_TRUE(defaults.objectForKey(QStringLiteral("x")).isNull());
    // The original bytes must survive under the added suffix, so that a damaged file can still be
    // looked at or repaired by hand.
    QFile aside(file() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("<plist><dict><key>x</key>"));

    // After the move the normal path is free again, and a later write must produce a file that a
    // new store can read.
    defaults.setBool(true, QStringLiteral("showTitle"));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(QBUserDefaults(file()).boolForKey(QStringLiteral("showTitle")));
}

TEST_F(UserDefaultsTest, TheStandardStoreAnswersTheRegisteredValuesAndStoredOnesWin)
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    // With no file behind the store, values saved by an earlier run cannot hide the registered
    // ones checked below.
    EXPECT_TRUE(defaults->path().isEmpty());
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("showPayment")));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("recoCurrency")));
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("recoPages")), 3);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("QBPDFDisplayMode")), 1);
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("showReference")));
    EXPECT_TRUE(defaults->objectForKey(QStringLiteral("Beta")).isNull());

    // A stored false must beat the registered true, so the lookup has to go by whether a value is
    // stored, not by whether it is true. Removing the stored value lets the registered true show
    // through again.
    defaults->setBool(false, QStringLiteral("showPayment"));
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("showPayment")));
    defaults->setObject(Value(), QStringLiteral("showPayment"));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("showPayment")));

    QBUserDefaults beta;
    // The version text decides whether Beta is registered: "2.1b3" gives true, while "2.1" leaves
    // the key without a value instead of registering false.
    beta.registerApplicationDefaults(QStringLiteral("2.1b3"));
    EXPECT_TRUE(beta.boolForKey(QStringLiteral("Beta")));
    QBUserDefaults release;
    release.registerApplicationDefaults(QStringLiteral("2.1"));
    EXPECT_TRUE(release.objectForKey(QStringLiteral("Beta")).isNull());
}

TEST_F(UserDefaultsTest, AnObserverOfAKeyHearsEachChangeOfItsValueOnce)
{
    QBUserDefaults defaults(file());
    defaults.registerDefaults({{QStringLiteral("showTax"), Value(true)}});
    int told = 0;
    int other = 0;
    // The returned Observation keeps the callback registered until it is reset, so it has to be
    // held in a variable for as long as calls are expected.
    QBUserDefaults::Observation observation = defaults.observeKey(QStringLiteral("showTax"), [&] { ++told; });
    QBUserDefaults::Observation unrelated = defaults.observeKey(QStringLiteral("showBank"), [&] { ++other; });

    struct Step {
        const char* name;
        std::function<void()> change;
        int expected;  // observer calls after the step
    };
    // The steps build on each other and the expected counts are running totals. What matters is
    // the value the key answers, stored or registered: it starts true, becomes false in the second
    // step (1), stays false through the next three, as the new default is false too, and turns
    // true again when the default changes with nothing stored (2).
    const std::vector<Step> steps = {
        {"the registered value set again", [&] { defaults.setBool(true, QStringLiteral("showTax")); }, 0},
        {"a new value", [&] { defaults.setBool(false, QStringLiteral("showTax")); }, 1},
        {"the same value", [&] { defaults.setBool(false, QStringLiteral("showTax")); }, 1},
        {"a new default under a stored value", [&] { defaults.registerDefaults({{QStringLiteral("showTax"), Value(false)}}); }, 1},
        {"removed: the default answers, equal", [&] { defaults.setObject(Value(), QStringLiteral("showTax")); }, 1},
        {"a new default with no stored value", [&] { defaults.registerDefaults({{QStringLiteral("showTax"), Value(true)}}); }, 2},
        {"another key", [&] { defaults.setBool(true, QStringLiteral("showTitle")); }, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // No events run between the change and this check, so a change made on the main thread has
        // to reach its observer before the call returns.
        EXPECT_EQ(told, step.expected);
    }
    EXPECT_EQ(other, 0);

    // Set on another thread, it is told on the main thread, in a later turn.
    std::atomic<bool> onMain{false};
    QBUserDefaults::Observation threaded = defaults.observeKey(QStringLiteral("showNotes"), [&] {
        // A call on the worker thread would store false, and the wait below would then run out.
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // The main thread blocks in join() and runs no events meanwhile, so setBool must return
    // without waiting for the observer; otherwise both threads would hang.
    std::thread([&] { defaults.setBool(true, QStringLiteral("showNotes")); }).join();
    EXPECT_TRUE(testsupport::spinUntil([&] { return onMain.load(); }));

    observation.reset();
    EXPECT_FALSE(observation.isActive());
    // The key answers true at this point, so this is a real change; the count stays at 2 only
    // because the observation has ended.
    defaults.setBool(false, QStringLiteral("showTax"));
    EXPECT_EQ(told, 2);
}

TEST_F(UserDefaultsTest, TwoStoresOnOneFileSeeEachOthersWrites)
{
    QBUserDefaults window(file());
    QBUserDefaults command(file());
    int told = 0;
    QBUserDefaults::Observation heard = command.observeKey(QStringLiteral("showTitle"), [&] { ++told; });

    // The write happens by itself in the next turn; the other store picks it up from the folder.
    window.setBool(true, QStringLiteral("showTitle"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return command.boolForKey(QStringLiteral("showTitle")); }));
    EXPECT_EQ(told, 1);

    // A change not yet written survives picking up the other's write, and then wins in the file.
    command.setObject(Value(QStringLiteral("file:///mine")), QStringLiteral("QBPrefLastOpenDocumentURL"));
    window.setObject(Value(QStringLiteral("file:///theirs")), QStringLiteral("QBPrefLastOpenDocumentURL"));
    window.setBool(true, QStringLiteral("showTags"));
    ASSERT_TRUE(window.synchronize());
    // No events have run since the command store's own change, so its delayed write is still
    // pending. The reload must take showTags from the file yet keep the pending URL over the one
    // just read.
    command.reload();
    EXPECT_TRUE(command.boolForKey(QStringLiteral("showTags")));
    EXPECT_EQ(command.stringForKey(QStringLiteral("QBPrefLastOpenDocumentURL")), QStringLiteral("file:///mine"));
    ASSERT_TRUE(command.synchronize());
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return window.stringForKey(QStringLiteral("QBPrefLastOpenDocumentURL")) == QStringLiteral("file:///mine"); }));

    // Removing a key elsewhere removes it here.
    window.setObject(Value(), QStringLiteral("showTitle"));
    ASSERT_TRUE(window.synchronize());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !command.boolForKey(QStringLiteral("showTitle")); }));
    EXPECT_EQ(told, 2);
    // Running events a little longer gives a late or repeated file notification the chance to
    // arrive, which would raise the count if reloading unchanged contents told observers.
    testsupport::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(told, 2) << "told again without a change";
}

TEST_F(UserDefaultsTest, AWriteWaitsForTheLockAnotherProgramHolds)
{
    QBUserDefaults defaults(file());
    QDir().mkpath(QFileInfo(file()).absolutePath());
    // The test and the store meet on this file name, the path of the defaults plus ".lock". Its
    // folder must exist before it can be created.
    QLockFile other(file() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.lock());
    defaults.setBool(true, QStringLiteral("showTitle"));
    std::atomic<bool> done{false};
    // synchronize() blocks while the lock is held, so it runs on a second thread and leaves this
    // one free to check and then release it.
    std::thread writer([&] {
        EXPECT_TRUE(defaults.synchronize());
        done = true;
    });
    // The main thread stands for the other program here, so it runs no events meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms the call must still be waiting, and the missing file shows that nothing was
    // written ahead of getting the lock.
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(QFileInfo::exists(file()));
    // Unlocking has to come before join(), since the writer cannot finish while the lock is held.
    other.unlock();
    writer.join();
    EXPECT_TRUE(QBUserDefaults(file()).boolForKey(QStringLiteral("showTitle")));
}

namespace {
// Carries the file path from the parent test to the process it starts. It is put into the child's
// environment only, so in an ordinary run the writer test finds it empty and skips itself.
const char* const writerPath = "VANTEO_DEFAULTS_WRITER_PATH";
}

// Run as another program by the next test: writes one key and ends.
TEST(UserDefaultsWriter, Process)
{
    const QString path = qEnvironmentVariable(writerPath);
    if (path.isEmpty())
        GTEST_SKIP() << "run by AnObserverHearsAnotherProgramsChange";
    QBUserDefaults defaults(path);
    defaults.setObject(Value(QStringLiteral("from the other program")), QStringLiteral("LastSetting"));
    ASSERT_TRUE(defaults.synchronize());
}

TEST_F(UserDefaultsTest, AnObserverHearsAnotherProgramsChange)
{
    QBUserDefaults defaults(file());
    // Put in the file before the other process starts, so that the last check can show its write
    // kept this key.
    defaults.setBool(true, QStringLiteral("showTitle"));
    ASSERT_TRUE(defaults.synchronize());
    int told = 0;
    QBUserDefaults::Observation heard = defaults.observeKey(QStringLiteral("LastSetting"), [&] { ++told; });

    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(writerPath), file());
    writer.setProcessEnvironment(env);
    // Starts this same test program again, with a filter that limits it to the writer test.
    writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=UserDefaultsWriter.Process")});
    ASSERT_TRUE(writer.waitForFinished(60000));
    // A skipped test also ends with exit code 0, so this catches a failed write but does not prove
    // that one happened; the value read below does.
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardOutput().toStdString();

    ASSERT_TRUE(testsupport::spinUntil([&] { return told > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("LastSetting")), QStringLiteral("from the other program"));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("showTitle")));
}
