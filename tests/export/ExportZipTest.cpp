/*
 * Runs ExportZip::zipFolder on folders built in a temporary directory and examines what it leaves
 * on disk. The first test hands a finished archive to the external unzip program, once for its
 * integrity and once for its entry names. The second covers a cancelled run, a source that does
 * not exist and a target that cannot be created.
 */
#include "export/ExportZip.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE returns from this helper alone, so after a failed open the calling test still runs
// on, already marked as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Two runs of unzip: -tq tests the archive and its exit code goes to testExit, -Z1 prints one
// entry name per line.
QStringList unzipNames(const QString& archive, int* testExit)
{
    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    test.waitForFinished(60000);
    *testExit = test.exitCode();
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    list.waitForFinished(60000);
    return QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

TEST(ExportZipTest, ArchivesTheFolderContentsWithUtf8Names)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("work"));
    writeFile(folder + QStringLiteral("/Vanteo.csv"), "a;b\n");
    writeFile(folder + QStringLiteral("/Vanteo/Büro Ärger/2024-03-05 Łódź.pdf"), QByteArray(5000, 'x'));
    QDir().mkpath(folder + QStringLiteral("/Originals"));
    // A symbolic link leading out of the folder. The expected names below hold no entry for it, so
    // the export has to leave links out.
    QFile::link(QStringLiteral("/etc/passwd"), folder + QStringLiteral("/link"));

    const QString target = dir.filePath(QStringLiteral("Vanteo Export.zip"));
    // Starts outside the range of progress values, so a callback that is not called fails the
    // comparison with 1.0.
    double last = -1;
    ASSERT_TRUE(ExportZip::zipFolder(folder, target, [&last](double f) { last = f; return true; }));
    EXPECT_DOUBLE_EQ(last, 1.0);
    int testExit = -1;
    QStringList names = unzipNames(target, &testExit);
    EXPECT_EQ(testExit, 0);
    names.sort();
    // Folders have entries of their own ending in a slash, which is how the empty Originals
    // survives. The order is by character code: "Vanteo.csv" precedes "Vanteo/" because '.' sorts
    // just before '/'.
    EXPECT_EQ(names, (QStringList{"Originals/", "Vanteo.csv", "Vanteo/", "Vanteo/Büro Ärger/", "Vanteo/Büro Ärger/2024-03-05 Łódź.pdf"}));
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith(QLatin1Char('/')) || name.split(QLatin1Char('/')).contains(QStringLiteral("..")));
    // Only the archive is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Vanteo Export.zip"});
}

TEST(ExportZipTest, CancelAndFailureLeaveNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("work"));
    writeFile(folder + QStringLiteral("/a.bin"), QByteArray(1 << 20, 'a'));
    const QString target = dir.filePath(QStringLiteral("out.zip"));
    // Returning false from the progress callback cancels the run. The error code sets this apart
    // from a real failure, and neither a partial archive nor a temporary file may remain.
    const Result<void> cancelled = ExportZip::zipFolder(folder, target, [](double) { return false; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, ExportZip::cancelledCode);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});

    EXPECT_FALSE(ExportZip::zipFolder(dir.filePath(QStringLiteral("missing")), target));
    writeFile(dir.filePath(QStringLiteral("file")), "x");
    // The target's parent is a regular file here, so nothing can be created below it.
    EXPECT_FALSE(ExportZip::zipFolder(folder, dir.filePath(QStringLiteral("file/out.zip"))));
    EXPECT_FALSE(QFile::exists(target));
}
