/*
 * Drives resolveConflictsAt over a temporary library folder and checks which files end up in
 * place, which versions are removed and what is logged. Most tests write files below the library
 * and copies folders, pair a copy's path with the path of its original, and hand these pairs to a
 * fake provider. The resolver gets its versions from that provider and asks it to remove those it
 * has finished with, so the list of removals shows which were settled. The last tests use the
 * provider that finds conflicted copies by their file names, first its name rule alone and then
 * its search together with the resolver.
 */
#include "sync/SyncConflictVersions.h"

#include "sync/SyncConflictCopies.h"

#include "model/ModelFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Serves as a folder name directly below transactions, so test paths have the shape
// transactions/client/1/7, like the engine's own folder for local changes.
const QString client = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaa");

// Conflict versions handed out as prepared; removal deletes the copy and is recorded.
class FakeVersions : public SyncConflictVersions {
public:
    // Stays unchanged when a version is removed, so tests can still use it after the run as the
    // list of expected values.
    QList<SyncConflictVersion> versions;
    // Filled in the order of the removal requests. An entry is added before the deletion is tried,
    // so it proves the request only; tests look at the file on disk separately.
    QList<SyncConflictVersion> removed;
    // When set, removeVersion returns before it records or deletes anything, so the copy stays on
    // disk and the removed list stays empty.
    bool removalFails = false;

    QList<SyncConflictVersion> unresolvedConflictVersions(const QString&) override { return versions; }
    bool removeVersion(const SyncConflictVersion& version) override
    {
        if (removalFails)
            return false;
        removed.append(version);
        const QFileInfo info(version.path);
        // QFileInfo also reports a link to a folder as a folder. The link test in front sends such
        // a link to QFile::remove, which deletes the link itself, and leaves removeRecursively to
        // real folders.
        return info.isDir() && !info.isSymLink() ? QDir(version.path).removeRecursively() : QFile::remove(version.path);
    }
};

// Each test gets its own temporary folder with two siblings in it, the library and the copies.
// Files placed beside them through outside() show whether a merge reads or writes beyond the
// library.
class SyncConflictVersionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with paths
        // built from a folder that could not be made.
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(library());
        QDir().mkpath(copies());
    }

    QString library() const { return m_dir.filePath(QStringLiteral("Tax.billvane")); }
    QString copies() const { return m_dir.filePath(QStringLiteral("copies")); }
    // QDir::filePath joins the parts without cleaning them, so a relative path such as ../escaped
    // reaches the resolver with its dots still in it.
    QString inLibrary(const QString& relative) const { return QDir(library()).filePath(relative); }
    QString inCopies(const QString& relative) const { return QDir(copies()).filePath(relative); }
    QString outside(const QString& relative) const { return m_dir.filePath(relative); }

    // Makes missing parent folders and replaces an existing file. The assertions need a void
    // function, and a failed one leaves only this helper: the calling test records the failure and
    // runs on.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // A file that cannot be opened gives nullopt, while an empty file gives an empty array, so a
    // missing file cannot pass for one with empty content.
    static std::optional<QByteArray> read(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }

    // A version at `copy` (below copies()) of `original` (relative to the library).
    SyncConflictVersion version(const QString& copy, const QString& original) const
    {
        // The path of the copy comes first and that of the original second. Neither has to exist
        // when the pair is built.
        return SyncConflictVersion{inCopies(copy), inLibrary(original)};
    }

    FakeVersions fake;

private:
    // Owns everything the test puts on disk: its destructor deletes the folder with the library,
    // the copies and the files outside both.
    QTemporaryDir m_dir;
};

// No versions is the case that returns false. The tests that supply versions expect true even
// where one is kept or cannot be removed, so true does not mean that everything was settled.
TEST_F(SyncConflictVersionsTest, withoutVersionsNothingHappens)
{
    LogRecorder log;
    EXPECT_FALSE(resolveConflictsAt(library(), fake));
    EXPECT_TRUE(log->messages().isEmpty());
}

TEST_F(SyncConflictVersionsTest, aFileOnlyTheVersionHoldsIsCopiedAndTheVersionRemoved)
{
    // None of the folders in this path exists yet, so the resolver has to create transactions, the
    // client folder and 1 before it can place the file 7.
    const QString relative = QStringLiteral("transactions/%1/1/7").arg(client);
    write(inCopies(QStringLiteral("7")), "seven");
    fake.versions = {version(QStringLiteral("7"), relative)};

    EXPECT_TRUE(resolveConflictsAt(library(), fake));

    EXPECT_EQ(read(inLibrary(relative)), QByteArray("seven"));
    EXPECT_EQ(fake.removed, fake.versions);
    EXPECT_FALSE(QFile::exists(inCopies(QStringLiteral("7"))));
}

TEST_F(SyncConflictVersionsTest, aFileInPlaceIsNeverReplacedAndADifferingVersionIsKept)
{
    write(inLibrary(QStringLiteral("Settings.plist")), "current");
    write(inCopies(QStringLiteral("differs")), "other machine");
    write(inCopies(QStringLiteral("same")), "current");
    // Both versions name the same original. The one with equal bytes holds nothing new and is
    // removed; the other is the only place where its bytes exist, so removing it would lose them.
    fake.versions = {version(QStringLiteral("differs"), QStringLiteral("Settings.plist")),
                     version(QStringLiteral("same"), QStringLiteral("Settings.plist"))};
    LogRecorder log;

    EXPECT_TRUE(resolveConflictsAt(library(), fake));

    EXPECT_EQ(read(inLibrary(QStringLiteral("Settings.plist"))), QByteArray("current"));
    EXPECT_EQ(fake.removed, QList<SyncConflictVersion>{fake.versions[1]});
    EXPECT_EQ(read(inCopies(QStringLiteral("differs"))), QByteArray("other machine"));
    // The expected text stops before the path, which changes with every temporary folder.
    EXPECT_TRUE(log->contains(QStringLiteral("2 🪢 Conflict version kept, its content is not merged: ")));
}

TEST_F(SyncConflictVersionsTest, theFirstOfTwoVersionsSuppliesAMissingFile)
{
    write(inCopies(QStringLiteral("first")), "first bytes");
    write(inCopies(QStringLiteral("second")), "second bytes");
    write(inCopies(QStringLiteral("empty")), "");
    // The order of the list decides the result. The empty version comes first and must not create
    // info.json, or the next one would meet a differing file and be kept. Then "first bytes" fills
    // the gap, and "second bytes" is compared with it and stays.
    fake.versions = {version(QStringLiteral("empty"), QStringLiteral("info.json")),
                     version(QStringLiteral("first"), QStringLiteral("info.json")),
                     version(QStringLiteral("second"), QStringLiteral("info.json"))};

    EXPECT_TRUE(resolveConflictsAt(library(), fake));

    EXPECT_EQ(read(inLibrary(QStringLiteral("info.json"))), QByteArray("first bytes"));
    // The empty file had nothing to merge; the second one differs from what is now in place.
    EXPECT_EQ(fake.removed, (QList<SyncConflictVersion>{fake.versions[0], fake.versions[1]}));
    EXPECT_TRUE(QFile::exists(inCopies(QStringLiteral("second"))));
}

TEST_F(SyncConflictVersionsTest, aFolderVersionIsMergedFileByFileWithoutEmptyFolders)
{
    // One version covers the whole tree: tx/1/0 equals the file in place, tx/1/1 is missing there,
    // and tx/2 holds folders but no file.
    write(inCopies(QStringLiteral("tx/1/0")), "zero");
    write(inCopies(QStringLiteral("tx/1/1")), "one");
    QDir().mkpath(inCopies(QStringLiteral("tx/2/empty")));
    const QString relative = QStringLiteral("transactions/") + client;
    write(inLibrary(relative + QStringLiteral("/1/0")), "zero");
    fake.versions = {version(QStringLiteral("tx"), relative)};

    EXPECT_TRUE(resolveConflictsAt(library(), fake));

    EXPECT_EQ(read(inLibrary(relative + QStringLiteral("/1/1"))), QByteArray("one"));
    // Folder 2 has no file to bring over, so it must not appear in the library.
    EXPECT_FALSE(QFileInfo::exists(inLibrary(relative + QStringLiteral("/2"))));
    // The folder is removed as one version after its files are merged, not once for each file.
    EXPECT_EQ(fake.removed.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(inCopies(QStringLiteral("tx"))));
}

TEST_F(SyncConflictVersionsTest, linksAreNeverFollowedAndNothingIsWrittenOutsideTheLibrary)
{
    // Lies beside the library and is read again at the end, which shows that it was neither
    // overwritten through a link nor deleted together with one.
    write(outside(QStringLiteral("secret")), "not for the library");
    ASSERT_TRUE(QFile::link(outside(QStringLiteral("secret")), inCopies(QStringLiteral("linkToFile"))));
    write(inCopies(QStringLiteral("folder/real")), "real");
    ASSERT_TRUE(QFile::link(outside(QStringLiteral("secret")), inCopies(QStringLiteral("folder/link"))));
    QDir().mkpath(outside(QStringLiteral("elsewhere")));
    // Here the link is inside the library: assets leads to elsewhere, so writing assets/file would
    // land outside although the path begins with the library folder.
    ASSERT_TRUE(QFile::link(outside(QStringLiteral("elsewhere")), inLibrary(QStringLiteral("assets"))));
    write(inCopies(QStringLiteral("escape")), "escape");
    write(inCopies(QStringLiteral("throughLink")), "through a link");
    // Four ways out of the library: a version that is a link, a folder with a link among its
    // files, an original that climbs out with two dots, and an original reached through a linked
    // folder.
    fake.versions = {version(QStringLiteral("linkToFile"), QStringLiteral("Settings.plist")),
                     version(QStringLiteral("folder"), QStringLiteral("docs")),
                     version(QStringLiteral("escape"), QStringLiteral("../escaped")),
                     version(QStringLiteral("throughLink"), QStringLiteral("assets/file"))};
    LogRecorder log;

    EXPECT_TRUE(resolveConflictsAt(library(), fake));

    EXPECT_FALSE(QFileInfo::exists(inLibrary(QStringLiteral("Settings.plist"))));
    EXPECT_EQ(read(inLibrary(QStringLiteral("docs/real"))), QByteArray("real"));
    EXPECT_FALSE(QFileInfo::exists(inLibrary(QStringLiteral("docs/link"))));
    EXPECT_FALSE(QFileInfo::exists(outside(QStringLiteral("escaped"))));
    EXPECT_FALSE(QFileInfo::exists(outside(QStringLiteral("elsewhere/file"))));
    EXPECT_EQ(read(outside(QStringLiteral("secret"))), QByteArray("not for the library"));
    // The versions that could not be merged stay for a later round.
    EXPECT_EQ(fake.removed, (QList<SyncConflictVersion>{fake.versions[0], fake.versions[1]}));
    EXPECT_TRUE(QFile::exists(inCopies(QStringLiteral("escape"))));
    EXPECT_TRUE(QFile::exists(inCopies(QStringLiteral("throughLink"))));
}

TEST_F(SyncConflictVersionsTest, aVersionThatCannotBeRemovedIsLogged)
{
    write(inCopies(QStringLiteral("v")), "v");
    fake.versions = {version(QStringLiteral("v"), QStringLiteral("notes.txt"))};
    fake.removalFails = true;
    LogRecorder log;

    // The merge itself succeeds, so the result is true although the copy remains. A later round
    // would find it equal to the file in place, like the version called same above.
    EXPECT_TRUE(resolveConflictsAt(library(), fake));

    EXPECT_EQ(read(inLibrary(QStringLiteral("notes.txt"))), QByteArray("v"));
    EXPECT_TRUE(log->contains(QStringLiteral("2 🪢 Could not remove the conflict version ")));
}

// --- Conflicted copies of cloud clients ---------------------------------------------------------

struct NameCase {
    const char* name;
    const char* original;  // nullptr: no conflicted copy
};

// Needs no folder on disk, because originalName judges by the text of the name alone.
class SyncConflictCopiesNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SyncConflictCopiesNameTest, tellsConflictedCopiesByTheirNames)
{
    const NameCase& c = GetParam();
    const std::optional<QString> original = SyncConflictCopies::originalName(QString::fromUtf8(c.name));
    // The message after EXPECT_FALSE is evaluated only when the check fails, which is when
    // original holds a value, so reading it there is valid.
    if (c.original)
        EXPECT_EQ(original, QString::fromUtf8(c.original));
    else
        EXPECT_FALSE(original.has_value()) << original->toStdString();
}

// The marker is cut out and the extension kept; in "Settings (Anna's conflicted copy 2024-05-01)
// (1).plist" the number behind the marker goes too. Upper and lower case both count. A plain
// "(copy)" or "(2)" is no marker, and neither is a file simply called conflict.txt.
INSTANTIATE_TEST_SUITE_P(
    Names, SyncConflictCopiesNameTest,
    ::testing::Values(NameCase{"5 (conflicted copy 2024-05-01)", "5"},
                      NameCase{"Settings (Anna's conflicted copy 2024-05-01).plist", "Settings.plist"},
                      NameCase{"Settings (conflicted copy 2024-05-01 101010).plist", "Settings.plist"},
                      NameCase{"Settings (Anna's conflicted copy 2024-05-01) (1).plist", "Settings.plist"},
                      NameCase{"info (conflict 2024-05-01).json", "info.json"},
                      NameCase{"info (Conflict).json", "info.json"},
                      NameCase{"Settings_conflict-20240501-101010.plist", "Settings.plist"},
                      NameCase{"5.sync-conflict-20240501-101010-ABCDEFG", "5"},
                      NameCase{"Settings.sync-conflict-20240501-101010-ABCDEFG.plist", "Settings.plist"},
                      NameCase{"Settings-laptop-safeBackup-0001.plist", "Settings.plist"},
                      NameCase{"aaaaaaaaaaaaaaaaaaaaaaaaaa (conflicted copy 2024-05-01)", "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
                      NameCase{"5", nullptr},
                      NameCase{"Settings.plist", nullptr},
                      NameCase{"invoice (copy).pdf", nullptr},
                      NameCase{"conflict.txt", nullptr},
                      NameCase{"notes (2).txt", nullptr},
                      NameCase{"aaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr}));

TEST_F(SyncConflictVersionsTest, conflictedCopiesBesideLibraryFilesAreMergedAndRemoved)
{
    const QString folder = QStringLiteral("transactions/%1/1/").arg(client);
    // One case of each outcome: the copy of 4 equals its original, the copy of 5 has no original
    // in place, and the copy of Settings.plist differs from it.
    write(inLibrary(folder + QStringLiteral("4")), "four");
    write(inLibrary(folder + QStringLiteral("5 (conflicted copy 2024-05-01)")), "five");
    write(inLibrary(folder + QStringLiteral("4.sync-conflict-20240501-101010-ABCDEFG")), "four");
    write(inLibrary(QStringLiteral("Settings.plist")), "mine");
    write(inLibrary(QStringLiteral("Settings (conflicted copy 2024-05-01).plist")), "theirs");
    // The search does not follow links.
    write(outside(QStringLiteral("other/x (conflicted copy 2024-05-01)")), "outside");
    ASSERT_TRUE(QFile::link(outside(QStringLiteral("other")), inLibrary(QStringLiteral("linked"))));
    SyncConflictCopies copies;

    const QList<SyncConflictVersion> found = copies.unresolvedConflictVersions(library());
    // Stops the test on a wrong count, as found[0] is read next. The three are the copies of
    // Settings.plist, 4 and 5; the one behind the link is not among them.
    ASSERT_EQ(found.size(), 3);
    // The copy in the top folder is expected first. The order of the two below transactions is
    // left open.
    EXPECT_EQ(found[0], (SyncConflictVersion{inLibrary(QStringLiteral("Settings (conflicted copy 2024-05-01).plist")),
                                             inLibrary(QStringLiteral("Settings.plist"))}));

    EXPECT_TRUE(resolveConflictsAt(library(), copies));

    EXPECT_EQ(read(inLibrary(folder + QStringLiteral("5"))), QByteArray("five"));
    EXPECT_FALSE(QFile::exists(inLibrary(folder + QStringLiteral("5 (conflicted copy 2024-05-01)"))));
    EXPECT_FALSE(QFile::exists(inLibrary(folder + QStringLiteral("4.sync-conflict-20240501-101010-ABCDEFG"))));
    EXPECT_EQ(read(inLibrary(QStringLiteral("Settings.plist"))), QByteArray("mine"));
    EXPECT_TRUE(QFile::exists(inLibrary(QStringLiteral("Settings (conflicted copy 2024-05-01).plist"))));
    // The differing copy of Settings.plist stays in the library, so a new search finds it again
    // while the two merged ones are gone.
    EXPECT_EQ(copies.unresolvedConflictVersions(library()).size(), 1);
}

}  // namespace
