/*
 * Drives DirectoryObserver against a real temporary folder and checks which paths it reports and
 * which folders it watches. A test builds folders, adds some as roots, changes files, then spins
 * until the path turns up in `events`, the list the observer's callback fills. Expected paths go
 * through path(), which cleans them, because they are compared with the reports as exact strings.
 * Events pile up during a test, so the list is cleared before a second report of a path already in
 * it is awaited.
 */
#include "platform/foundation/DirectoryObserver.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::spinFor;
using testsupport::spinUntil;

namespace {

class DirectoryObserverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& relative) const { return QDir::cleanPath(m_dir.filePath(relative)); }
    void touch(const QString& relative, const QByteArray& bytes = "x")
    {
        // Missing parents are made first, so one touch of `root/n1/n2/n3/file.txt` creates three
        // folders and the file in quick succession.
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void mkdir(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    // Waits until the path has been reported.
    bool reported(const QString& relative)
    {
        // An event already in the list satisfies this at once, and looking removes nothing from
        // the list.
        return spinUntil([&] { return events.contains(path(relative)); }, std::chrono::milliseconds(2000));
    }

    DirectoryObserver observer{[this](const QString& changed) { events.append(changed); }};
    QStringList events;

private:
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(DirectoryObserverTest, ReportsNewChangedAndRemovedFilesOfARoot)
{
    mkdir(QStringLiteral("root"));
    touch(QStringLiteral("root/old.txt"));
    ASSERT_TRUE(observer.addRoot(path(QStringLiteral("root"))));
    EXPECT_EQ(observer.roots(), QStringList{path(QStringLiteral("root"))});

    touch(QStringLiteral("root/new.txt"));
    EXPECT_TRUE(reported(QStringLiteral("root/new.txt")));
    touch(QStringLiteral("root/old.txt"), "changed");
    EXPECT_TRUE(reported(QStringLiteral("root/old.txt")));
    // The creation of new.txt is already in the list; without clearing, the removal below would
    // seem reported before it happened.
    events.clear();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("root/new.txt"))));
    EXPECT_TRUE(reported(QStringLiteral("root/new.txt")));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("root/old.txt")), path(QStringLiteral("root/renamed.txt"))));
    EXPECT_TRUE(reported(QStringLiteral("root/renamed.txt")));
    // No further wait here: the old name has to be reported no later than the new one.
    EXPECT_TRUE(events.contains(path(QStringLiteral("root/old.txt"))));
}

TEST_F(DirectoryObserverTest, WatchesSubfoldersThatExistAppearOrAreMovedIn)
{
    mkdir(QStringLiteral("root/a/b"));
    mkdir(QStringLiteral("outside/tree/deep"));
    ASSERT_TRUE(observer.addRoot(path(QStringLiteral("root"))));
    EXPECT_TRUE(observer.isWatching(path(QStringLiteral("root/a/b"))));

    touch(QStringLiteral("root/a/b/existing.txt"));
    EXPECT_TRUE(reported(QStringLiteral("root/a/b/existing.txt")));

    // A new nested folder with a file written at once: the file is reported even when it came
    // before the new folder's watch.
    touch(QStringLiteral("root/n1/n2/n3/file.txt"));
    EXPECT_TRUE(reported(QStringLiteral("root/n1/n2/n3/file.txt")));
    EXPECT_TRUE(observer.isWatching(path(QStringLiteral("root/n1/n2/n3"))));
    touch(QStringLiteral("root/n1/n2/n3/later.txt"));
    EXPECT_TRUE(reported(QStringLiteral("root/n1/n2/n3/later.txt")));

    // A tree moved in is watched throughout; one moved out is dropped.
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("outside/tree")), path(QStringLiteral("root/tree"))));
    EXPECT_TRUE(reported(QStringLiteral("root/tree")));
    // The report of `root/tree` alone does not prove that its subfolder is watched yet, so the
    // write waits for that watch.
    ASSERT_TRUE(spinUntil([&] { return observer.isWatching(path(QStringLiteral("root/tree/deep"))); }));
    touch(QStringLiteral("root/tree/deep/moved.txt"));
    EXPECT_TRUE(reported(QStringLiteral("root/tree/deep/moved.txt")));

    ASSERT_TRUE(QDir().rename(path(QStringLiteral("root/a")), path(QStringLiteral("outside/a"))));
    EXPECT_TRUE(reported(QStringLiteral("root/a")));
    EXPECT_TRUE(spinUntil([&] { return !observer.isWatching(path(QStringLiteral("root/a/b"))); }));
    EXPECT_FALSE(observer.isWatching(path(QStringLiteral("outside/a/b"))));
    // Silence can only be shown by letting time pass: the list is emptied, a file is written in
    // the folder that left, and 100 ms of spinning must bring nothing.
    events.clear();
    touch(QStringLiteral("outside/a/b/gone.txt"));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(events.isEmpty()) << events.join(QStringLiteral(", ")).toStdString();

    // A folder moved within the tree goes on being watched under its new path.
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("root/tree")), path(QStringLiteral("root/n1/tree"))));
    EXPECT_TRUE(reported(QStringLiteral("root/n1/tree")));
    touch(QStringLiteral("root/n1/tree/deep/again.txt"));
    EXPECT_TRUE(reported(QStringLiteral("root/n1/tree/deep/again.txt")));

    // A removed folder loses its watch.
    ASSERT_TRUE(QDir(path(QStringLiteral("root/n1"))).removeRecursively());
    EXPECT_TRUE(spinUntil([&] { return !observer.isWatching(path(QStringLiteral("root/n1/n2"))); }));
}

TEST_F(DirectoryObserverTest, SeveralRootsAtOnceAndManyChangesInOneBurst)
{
    mkdir(QStringLiteral("one"));
    mkdir(QStringLiteral("two/sub"));
    mkdir(QStringLiteral("three"));
    ASSERT_TRUE(observer.addRoot(path(QStringLiteral("one"))));
    ASSERT_TRUE(observer.addRoot(path(QStringLiteral("two"))));
    ASSERT_TRUE(observer.addRoot(path(QStringLiteral("two/sub"))));  // inside another root
    EXPECT_FALSE(observer.addRoot(path(QStringLiteral("missing"))));

    // Written before the burst, so a wrong report of it has the whole burst to arrive in.
    touch(QStringLiteral("three/not-watched"));
    for (int i = 0; i < 50; ++i) {
        touch(QStringLiteral("one/f%1").arg(i));
        touch(QStringLiteral("two/sub/g%1").arg(i));
    }
    // Waiting for the last file written to each folder is enough; the other 49 of each must be in
    // the list by then, which checks that none of the 100 is lost.
    EXPECT_TRUE(reported(QStringLiteral("one/f49")));
    EXPECT_TRUE(reported(QStringLiteral("two/sub/g49")));
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(events.contains(path(QStringLiteral("one/f%1").arg(i)))) << i;
        EXPECT_TRUE(events.contains(path(QStringLiteral("two/sub/g%1").arg(i)))) << i;
    }
    EXPECT_FALSE(events.contains(path(QStringLiteral("three/not-watched"))));

    // Removing the inner root keeps the folder watched for the outer one; removing the outer one
    // ends it.
    observer.removeRoot(path(QStringLiteral("two/sub")));
    EXPECT_TRUE(observer.isWatching(path(QStringLiteral("two/sub"))));
    observer.removeRoot(path(QStringLiteral("two")));
    EXPECT_FALSE(observer.isWatching(path(QStringLiteral("two/sub"))));
    EXPECT_EQ(observer.roots(), QStringList{path(QStringLiteral("one"))});
    // Reports still under way from the burst are let through before the list is emptied, so what
    // follows comes from the two writes below.
    spinFor(std::chrono::milliseconds(50));
    events.clear();
    touch(QStringLiteral("two/sub/after"));
    // This write serves as the marker: once it is reported, the earlier write under the dropped
    // root has had its chance.
    touch(QStringLiteral("one/after"));
    EXPECT_TRUE(reported(QStringLiteral("one/after")));
    EXPECT_FALSE(events.contains(path(QStringLiteral("two/sub/after"))));
}
