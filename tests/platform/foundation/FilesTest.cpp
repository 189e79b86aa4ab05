/*
 * Checks file helpers on real files, in a temporary folder made afresh for each fixture test:
 * private application folders, creating, copying, moving, listing and typing of items, atomic
 * writes and keeping relative paths inside a folder. The last tests convert between URLs and paths
 * without touching the disk. Many checks compare contents, permission bits or the full folder
 * listing after a call, so leftovers of an operation show up as well as its result. The folder
 * root override, the XDG variables and the shared VelLog are process-wide, so a test that replaces
 * one puts the earlier value back.
 */
#include "platform/foundation/Files.h"

#include "platform/foundation/DirectoryObserver.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/VelLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace {

// An ASSERT in a helper returns from the helper only, so a failed open is recorded but the calling
// test goes on. The bytes are flushed when the destructor of `file` closes it on return.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The marker text keeps a file that cannot be opened from comparing equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& folder)
{
    // Hidden and system entries are asked for so that a scratch file with a leading dot cannot
    // escape the comparisons; sorting by name gives the lists a fixed order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

unsigned mode(const QString& path)
{
    // Zeroed first, so a failed stat gives mode 0, which none of the checks here expects.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so 0100640 for a regular file comes out as 0640.
    return info.st_mode & 07777;
}

class FilesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& relative) const { return dir.filePath(relative); }

    QTemporaryDir dir;
};

// --- private folders ------------------------------------------------------------------------

// Each test starts without a root override and gives back the one the test run had.
class PrivateFoldersTest : public FilesTest {
protected:
    void SetUp() override
    {
        m_savedRoot = privateFolderRoot();
        setPrivateFolderRoot(QString());
    }
    void TearDown() override
    {
        // The temp folder is destroyed while the test's own root is still set; only then does the
        // saved root return.
        qbDestroyPrivateTempFolder();
        setPrivateFolderRoot(m_savedRoot);
    }

private:
    QString m_savedRoot;
};

TEST_F(PrivateFoldersTest, RootOverrideHoldsEveryFolder)
{
    setPrivateFolderRoot(dir.path());
    const QString root = QDir(dir.path()).absolutePath();
    EXPECT_EQ(privateFolderRoot(), root);
    // Filling the table already calls the six functions, so the root has to be set before it. Two
    // of them, qbPrivateFolder() and qbPrivateApplicationSupportFolder(), share `/support`.
    const struct {
        QString folder;
        QString expected;
    } cases[] = {
        {qbPrivateFolder(), root + QStringLiteral("/support")},
        {qbPrivateApplicationSupportFolder(), root + QStringLiteral("/support")},
        {qbPrivateCacheFolder(), root + QStringLiteral("/cache")},
        {qbPrivateLogFolder(), root + QStringLiteral("/Logs")},
        {qbDocumentFolder(), root + QStringLiteral("/Documents")},
        {qbLibraryFolder(), root + QStringLiteral("/Library")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.folder, c.expected);
    // Asking for these two folders is enough to create them: nothing in the test made them.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/support")).isDir());
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/cache")).isDir());
    EXPECT_TRUE(qbPrivateTempFolder().startsWith(root + QStringLiteral("/tmp/")));
}

TEST_F(PrivateFoldersTest, XdgLocationsAreHonoured)
{
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(path(QStringLiteral("state"))));
    // The folders are read into strings while the variables point into the test folder, and the
    // environment is restored before the checks. This depends on SetUp() having cleared the root
    // override, under which the folders would lie below that root instead.
    const QString data = qbPrivateApplicationSupportFolder();
    const QString cache = qbPrivateCacheFolder();
    const QString logs = qbPrivateLogFolder();
    const auto restore = [](const char* name, const QByteArray& value) {
        // A null value means the variable was not set, so it is removed again; one that was set
        // but empty is put back as empty.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_DATA_HOME", oldData);
    restore("XDG_CACHE_HOME", oldCache);
    restore("XDG_STATE_HOME", oldState);

    EXPECT_TRUE(data.startsWith(path(QStringLiteral("data/")))) << data.toStdString();
    EXPECT_TRUE(cache.startsWith(path(QStringLiteral("cache/")))) << cache.toStdString();
    EXPECT_TRUE(logs.startsWith(path(QStringLiteral("state/")))) << logs.toStdString();
    EXPECT_TRUE(logs.endsWith(QStringLiteral("/Logs")));
    EXPECT_TRUE(QFileInfo(data).isDir());
}

TEST_F(PrivateFoldersTest, TempFolderIsPrivateAndLastsUntilDestroyed)
{
    setPrivateFolderRoot(dir.path());
    const QString temp = qbPrivateTempFolder();
    ASSERT_FALSE(temp.isEmpty());
    // Only the owner may list, enter or change the folder. The next call has to return this same
    // folder rather than make another.
    EXPECT_EQ(mode(temp), 0700u);
    EXPECT_EQ(qbPrivateTempFolder(), temp);

    const QString pdf = qbPrivateTempFolderFileNameWithSuffix(QStringLiteral("pdf"));
    const QString other = qbPrivateTempFolderFileNameWithSuffix(QStringLiteral("pdf"));
    EXPECT_NE(pdf, other);
    EXPECT_TRUE(pdf.startsWith(temp + QLatin1Char('/')));
    EXPECT_TRUE(pdf.endsWith(QStringLiteral(".pdf")));
    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_FALSE(qbPrivateTempFolderFileNameWithSuffix(QString()).contains(QLatin1Char('.')));

    const QString folder = qbNewEmptyTempFolder();
    const QString second = qbNewEmptyTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_NE(folder, second);
    EXPECT_TRUE(folder.startsWith(temp + QLatin1Char('/')));
    EXPECT_TRUE(entries(folder).isEmpty());
    // A file is left inside so that the destroy below has to clear a folder that is not empty.
    writeFile(folder + QStringLiteral("/x"), "x");

    EXPECT_TRUE(qbDestroyPrivateTempFolder());
    EXPECT_FALSE(QFileInfo::exists(temp));
    const QString fresh = qbPrivateTempFolder();
    EXPECT_FALSE(fresh.isEmpty());
    // The next request after a destroy makes a folder with another name, so paths kept from before
    // do not point into it.
    EXPECT_NE(fresh, temp);
}

TEST_F(PrivateFoldersTest, TempFolderRemovedBehindOurBackIsMadeAnew)
{
    setPrivateFolderRoot(dir.path());
    const QString temp = qbPrivateTempFolder();
    ASSERT_TRUE(QDir(temp).removeRecursively());
    // The remembered folder no longer exists, which has to be noticed on this call rather than the
    // old path being handed out again.
    const QString again = qbPrivateTempFolder();
    EXPECT_TRUE(QFileInfo(again).isDir());
    EXPECT_NE(again, temp);
}

// --- items ----------------------------------------------------------------------------------

TEST_F(FilesTest, MakeDirsAndTests)
{
    const QString nested = path(QStringLiteral("a/b/c"));
    // On success the path itself comes back, on failure an empty string. A file in the way counts
    // as failure, whether it has the asked name or stands where a parent folder is needed.
    EXPECT_EQ(qbMakeDirs(nested), nested);
    EXPECT_TRUE(qbIsDir(nested));
    EXPECT_EQ(qbMakeDirs(nested), nested);  // already there
    writeFile(path(QStringLiteral("file")), "x");
    EXPECT_EQ(qbMakeDirs(path(QStringLiteral("file"))), QString());
    EXPECT_EQ(qbMakeDirs(path(QStringLiteral("file/sub"))), QString());
    EXPECT_EQ(qbMakeDirs(QString()), QString());

    EXPECT_TRUE(qbIsFile(path(QStringLiteral("file"))));
    EXPECT_FALSE(qbIsDir(path(QStringLiteral("file"))));
    EXPECT_FALSE(qbIsFile(nested));
    EXPECT_FALSE(qbIsFile(path(QStringLiteral("missing"))));
    EXPECT_FALSE(qbIsFile(QString()));
    EXPECT_FALSE(qbIsDir(QString()));
    EXPECT_EQ(qbFileSize(path(QStringLiteral("file"))), 1);
    EXPECT_EQ(qbFileSize(path(QStringLiteral("missing"))), 0);
}

TEST_F(FilesTest, RemoveFileAndFolder)
{
    writeFile(path(QStringLiteral("f")), "x");
    EXPECT_TRUE(qbRemoveFile(path(QStringLiteral("f"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("f"))));
    EXPECT_TRUE(qbRemoveFile(path(QStringLiteral("f"))));  // nothing there any more

    qbMakeDirs(path(QStringLiteral("tree/sub")));
    writeFile(path(QStringLiteral("tree/sub/.hidden")), "x");
    // Removing a file must refuse a folder and leave it as it was; qbRemoveFolder() is the one
    // that takes the tree, hidden entries included.
    EXPECT_FALSE(qbRemoveFile(path(QStringLiteral("tree"))));
    EXPECT_TRUE(qbIsDir(path(QStringLiteral("tree"))));
    EXPECT_TRUE(qbRemoveFolder(path(QStringLiteral("tree"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("tree"))));
    EXPECT_TRUE(qbRemoveFolder(path(QStringLiteral("tree"))));

    // A link to a folder goes away; the folder it points to stays whole.
    qbMakeDirs(path(QStringLiteral("kept")));
    writeFile(path(QStringLiteral("kept/data")), "x");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("kept")), path(QStringLiteral("link"))));
    EXPECT_TRUE(qbRemoveFolder(path(QStringLiteral("link"))));
    // isSymLink() looks at the link itself, where exists() would follow it to its target.
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("link"))).isSymLink());
    EXPECT_EQ(readFile(path(QStringLiteral("kept/data"))), QByteArray("x"));
}

TEST_F(FilesTest, RemoveFolderRefusesDangerousPaths)
{
    auto previous = VelLog::sharedObject();
    auto quiet = std::make_shared<VelLog>(QString());
    // A log that does not echo takes the place of the shared one while the seven refusals run,
    // which keeps them out of the test output.
    quiet->setEchoToStandardError(false);
    VelLog::setSharedObject(quiet);
    // Relative paths depend on the working directory. `//` and the home folder with a trailing
    // slash are other spellings of places that must survive, so comparing the text with `/` or the
    // home path alone would not catch them.
    for (const QString& dangerous : {QString(), QStringLiteral("relative/folder"), QStringLiteral("."),
                                     QStringLiteral("/"), QStringLiteral("//"), QDir::homePath(),
                                     QDir::homePath() + QLatin1Char('/')})
        EXPECT_FALSE(qbRemoveFolder(dangerous)) << dangerous.toStdString();
    VelLog::setSharedObject(previous);
    EXPECT_TRUE(QFileInfo(QDir::homePath()).isDir());
}

TEST_F(FilesTest, ForceCopyReplacesTheTarget)
{
    writeFile(path(QStringLiteral("new.pdf")), "new contents");
    // The old text is longer than the new: writing the 12 new bytes over it without truncating
    // would leave `new contents that are longer`.
    writeFile(path(QStringLiteral("target.pdf")), "old contents that are longer");
    ::chmod(QFile::encodeName(path(QStringLiteral("new.pdf"))).constData(), 0640);

    EXPECT_TRUE(qbForceCopy(path(QStringLiteral("new.pdf")), path(QStringLiteral("target.pdf"))));
    EXPECT_EQ(readFile(path(QStringLiteral("target.pdf"))), QByteArray("new contents"));
    EXPECT_EQ(readFile(path(QStringLiteral("new.pdf"))), QByteArray("new contents"));
    // The target takes the permissions of the source: 0640 was set on new.pdf, not on target.pdf.
    EXPECT_EQ(mode(path(QStringLiteral("target.pdf"))), 0640u);
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("new.pdf"), QStringLiteral("target.pdf")}));

    // A copy onto a missing target, onto itself, from a missing source, into a missing folder.
    EXPECT_TRUE(qbForceCopy(path(QStringLiteral("new.pdf")), path(QStringLiteral("fresh.pdf"))));
    EXPECT_EQ(readFile(path(QStringLiteral("fresh.pdf"))), QByteArray("new contents"));
    // A copy onto itself must succeed without emptying the file, which opening the target for
    // writing first would do.
    EXPECT_TRUE(qbForceCopy(path(QStringLiteral("new.pdf")), path(QStringLiteral("new.pdf"))));
    EXPECT_EQ(readFile(path(QStringLiteral("new.pdf"))), QByteArray("new contents"));
    EXPECT_FALSE(qbForceCopy(path(QStringLiteral("missing")), path(QStringLiteral("target.pdf"))));
    EXPECT_EQ(readFile(path(QStringLiteral("target.pdf"))), QByteArray("new contents"));
    EXPECT_FALSE(qbForceCopy(path(QStringLiteral("new.pdf")), path(QStringLiteral("nowhere/x.pdf"))));
    EXPECT_EQ(entries(dir.path()),
              (QStringList{QStringLiteral("fresh.pdf"), QStringLiteral("new.pdf"), QStringLiteral("target.pdf")}));
}

TEST_F(FilesTest, ForceCopyOfFolders)
{
    qbMakeDirs(path(QStringLiteral("source/inner")));
    writeFile(path(QStringLiteral("source/inner/a.txt")), "a");
    writeFile(path(QStringLiteral("source/.b")), "b");
    qbMakeDirs(path(QStringLiteral("target")));
    // stale.txt has no counterpart in the source, so its absence after the copy tells a
    // replacement from a merge.
    writeFile(path(QStringLiteral("target/stale.txt")), "stale");

    EXPECT_TRUE(qbForceCopy(path(QStringLiteral("source")), path(QStringLiteral("target"))));
    EXPECT_EQ(entries(path(QStringLiteral("target"))), (QStringList{QStringLiteral(".b"), QStringLiteral("inner")}));
    EXPECT_EQ(readFile(path(QStringLiteral("target/inner/a.txt"))), QByteArray("a"));
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("source"), QStringLiteral("target")}));

    // A file replaced by a folder, and a folder copied into itself.
    writeFile(path(QStringLiteral("plain")), "plain");
    EXPECT_TRUE(qbForceCopy(path(QStringLiteral("source")), path(QStringLiteral("plain"))));
    EXPECT_TRUE(qbIsDir(path(QStringLiteral("plain"))));
    // A copy into its own subtree could keep meeting the files it is making, so it is refused; the
    // listing below shows that nothing was created.
    EXPECT_FALSE(qbForceCopy(path(QStringLiteral("source")), path(QStringLiteral("source/inner/copy"))));
    EXPECT_EQ(entries(path(QStringLiteral("source/inner"))), QStringList{QStringLiteral("a.txt")});
}

TEST_F(FilesTest, MoveNeverReplaces)
{
    writeFile(path(QStringLiteral("a")), "a");
    writeFile(path(QStringLiteral("b")), "b");
    EXPECT_FALSE(qbMove(path(QStringLiteral("a")), path(QStringLiteral("b"))));
    EXPECT_EQ(readFile(path(QStringLiteral("b"))), QByteArray("b"));
    EXPECT_TRUE(qbMove(path(QStringLiteral("a")), path(QStringLiteral("c"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a"))));
    EXPECT_EQ(readFile(path(QStringLiteral("c"))), QByteArray("a"));
    EXPECT_FALSE(qbMove(path(QStringLiteral("missing")), path(QStringLiteral("d"))));
}

TEST_F(FilesTest, Listings)
{
    qbMakeDirs(path(QStringLiteral("f/sub/deeper")));
    qbMakeDirs(path(QStringLiteral("f/.hiddenFolder")));
    writeFile(path(QStringLiteral("f/b.pdf")), "x");
    writeFile(path(QStringLiteral("f/a.pdf")), "x");
    writeFile(path(QStringLiteral("f/.DS_Store")), "x");
    writeFile(path(QStringLiteral("f/sub/c.jpg")), "x");
    writeFile(path(QStringLiteral("f/sub/deeper/d.txt")), "x");
    // e.pdf has a visible name, but the recursive listing leaves it out because the folder above
    // it is hidden.
    writeFile(path(QStringLiteral("f/.hiddenFolder/e.pdf")), "x");

    // This listing goes one level deep and gives the bare names of files and folders, hidden ones
    // included; the recursive one below gives full paths of visible files only.
    EXPECT_EQ(qbListDir(path(QStringLiteral("f"))),
              (QStringList{QStringLiteral(".DS_Store"), QStringLiteral(".hiddenFolder"), QStringLiteral("a.pdf"),
                           QStringLiteral("b.pdf"), QStringLiteral("sub")}));
    EXPECT_TRUE(qbListDir(path(QStringLiteral("f/a.pdf"))).isEmpty());
    EXPECT_TRUE(qbListDir(path(QStringLiteral("missing"))).isEmpty());

    const QString f = QDir(path(QStringLiteral("f"))).absolutePath();
    EXPECT_EQ(qbListAllVisibleFilesInSubFolders(f),
              (QStringList{f + QStringLiteral("/a.pdf"), f + QStringLiteral("/b.pdf"), f + QStringLiteral("/sub/c.jpg"),
                           f + QStringLiteral("/sub/deeper/d.txt")}));
}

TEST_F(FilesTest, UnusedFileNames)
{
    for (const char* name : {"a.pdf", "a 2.pdf", "noext", ".hidden", "x.tar.gz"})
        writeFile(path(QString::fromLatin1(name)), "x");
    // The number goes before the last extension and starts at 2. Both `a.pdf` and `a 2.pdf` are
    // taken, so `a.pdf` gets 3. A number already in the asked name is part of that name, so `a
    // 2.pdf` gives `a 2 2.pdf`. A leading dot starts no extension, so `.hidden` gives `.hidden 2`,
    // and of `x.tar.gz` only `gz` counts as one.
    const struct {
        const char* asked;
        const char* answered;
    } cases[] = {
        {"free.pdf", "free.pdf"},
        {"a.pdf", "a 3.pdf"},
        {"a 2.pdf", "a 2 2.pdf"},
        {"noext", "noext 2"},
        {".hidden", ".hidden 2"},
        {"x.tar.gz", "x.tar 2.gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qbUnusedFileName(path(QString::fromLatin1(c.asked))), path(QString::fromLatin1(c.answered)))
            << c.asked;
}

TEST_F(FilesTest, TypesOfFilesAndFolders)
{
    writeFile(path(QStringLiteral("scan.pdf")), "%PDF-1.4\n");
    writeFile(path(QStringLiteral("scan")), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n");
    // The contents are no image, so the type has to come from the name, with the extension
    // recognised in capitals too.
    writeFile(path(QStringLiteral("photo.JPG")), "x");
    writeFile(path(QStringLiteral("records.json")), "[]");
    // The length is given because the first byte is zero and would end a plain C string, leaving
    // the file empty.
    writeFile(path(QStringLiteral("blob")), QByteArray("\x00\x01\x02\x03", 4));
    qbMakeDirs(path(QStringLiteral("plain")));
    qbMakeDirs(path(QStringLiteral("Shared.billvane-package/Files")));

    const struct {
        const char* name;
        const char* uti;
    } cases[] = {
        {"scan.pdf", "com.adobe.pdf"},
        {"scan", "com.adobe.pdf"},  // by content
        {"photo.JPG", "public.jpeg"},
        {"records.json", "public.json"},
        {"blob", "public.data"},
        {"plain", "public.folder"},
        {"Shared.billvane-package", "de.tavrolin.billvane.import-package"},
        {"missing.pdf", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qbFileUTI(path(QString::fromLatin1(c.name))), QString::fromLatin1(c.uti)) << c.name;

    // No entry names JPEG itself: photo.JPG passes because public.jpeg is a kind of public.image,
    // so the check follows the type hierarchy and not just equal names. JSON belongs to none of
    // the four.
    const QStringList importable{QStringLiteral("com.adobe.pdf"), QStringLiteral("public.image"),
                                 QStringLiteral("public.html"), QStringLiteral("public.xml")};
    EXPECT_TRUE(qbIsFile(path(QStringLiteral("scan.pdf")), importable));
    EXPECT_TRUE(qbIsFile(path(QStringLiteral("photo.JPG")), importable));
    EXPECT_FALSE(qbIsFile(path(QStringLiteral("records.json")), importable));
    EXPECT_TRUE(qbIsFile(path(QStringLiteral("records.json")), {QStringLiteral("public.json")}));
    EXPECT_FALSE(qbIsFile(path(QStringLiteral("missing.pdf")), importable));
    // The package is a folder on disk, yet it passes as a file once its own type is listed.
    EXPECT_TRUE(qbIsFile(path(QStringLiteral("Shared.billvane-package")),
                         {QStringLiteral("com.ostreda.billvane.import-package"),
                          QStringLiteral("de.tavrolin.billvane.import-package")}));

    EXPECT_TRUE(qbIsFilePackage(path(QStringLiteral("Shared.billvane-package")), {}));
    // The list works the other way round here than in qbIsFile(): a package whose type is in it is
    // turned down.
    EXPECT_FALSE(qbIsFilePackage(path(QStringLiteral("Shared.billvane-package")),
                                 {QStringLiteral("de.tavrolin.billvane.import-package")}));
    EXPECT_FALSE(qbIsFilePackage(path(QStringLiteral("plain")), {}));
    EXPECT_FALSE(qbIsFilePackage(path(QStringLiteral("scan.pdf")), {}));
}

TEST_F(FilesTest, TagNamesFromExtendedAttribute)
{
    writeFile(path(QStringLiteral("tagged")), "x");
    writeFile(path(QStringLiteral("untagged")), "x");
    // Split at the commas, this gives two tags and two empty pieces. The empty ones are dropped
    // and the space before `Travel` is trimmed, while the space inside `Tax 2024` stays.
    const QByteArray value("Tax 2024, Travel,,");
    if (::setxattr(QFile::encodeName(path(QStringLiteral("tagged"))).constData(), "user.xdg.tags", value.constData(),
                   value.size(), 0)
        != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    EXPECT_EQ(qbFileTagNames(path(QStringLiteral("tagged"))),
              (QStringList{QStringLiteral("Tax 2024"), QStringLiteral("Travel")}));
    EXPECT_TRUE(qbFileTagNames(path(QStringLiteral("untagged"))).isEmpty());
    EXPECT_TRUE(qbFileTagNames(path(QStringLiteral("missing"))).isEmpty());
}

// --- atomic writes --------------------------------------------------------------------------

TEST_F(FilesTest, AtomicWriteLeavesOnlyTheWholeFile)
{
    const QString target = path(QStringLiteral("info.json"));
    ASSERT_TRUE(writeFileAtomically(target, "{\"apiVersion\":2}").ok());
    EXPECT_EQ(readFile(target), QByteArray("{\"apiVersion\":2}"));
    ::chmod(QFile::encodeName(target).constData(), 0640);

    // This write meets an existing file whose mode was changed to 0640. A new file renamed into
    // place would bring its own mode unless the old one were carried over.
    ASSERT_TRUE(writeFileAtomically(target, "{}").ok());
    EXPECT_EQ(readFile(target), QByteArray("{}"));
    EXPECT_EQ(mode(target), 0640u);  // a replaced file keeps its permissions
    ASSERT_TRUE(writeFileAtomically(path(QStringLiteral("empty")), QByteArray()).ok());
    EXPECT_EQ(QFileInfo(path(QStringLiteral("empty"))).size(), 0);
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("empty"), QStringLiteral("info.json")}));
}

// The scratch names writes work under are told apart from every other name: what a watcher of
// the folder sees of a write is the file itself and names isScratchFileName() knows.
TEST_F(FilesTest, ScratchNamesOfWritesAreKnown)
{
    const QString id = uuidShort();
    // A scratch name is a dot, the target's name, a dot, an identifier and `.tmp`. After the plain
    // `0`, each refused row breaks one part: no identifier, no target name, no leading dot,
    // capitals in the identifier, another ending, and an identifier cut to 25 characters.
    const struct {
        QString name;
        bool scratch;
    } cases[] = {
        {QStringLiteral(".0.") + id + QStringLiteral(".tmp"), true},
        {QStringLiteral(".status.json.") + id + QStringLiteral(".tmp"), true},
        {QStringLiteral("0"), false},
        {QStringLiteral(".0.tmp"), false},
        {QStringLiteral(".") + id + QStringLiteral(".tmp"), false},
        {QStringLiteral("0.") + id + QStringLiteral(".tmp"), false},
        {QStringLiteral(".0.") + id.toUpper() + QStringLiteral(".tmp"), false},
        {QStringLiteral(".0.") + id + QStringLiteral(".tmpx"), false},
        {QStringLiteral(".0.") + id.left(25) + QStringLiteral(".tmp"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isScratchFileName(c.name), c.scratch) << c.name.toStdString();

    QStringList seen;
    // `seen` is declared before the observer and so destroyed after it, which keeps the list there
    // for as long as the callback can append to it.
    DirectoryObserver observer([&](const QString& changed) { seen.append(QFileInfo(changed).fileName()); });
    ASSERT_TRUE(observer.addRoot(dir.path()));
    // The three writes cover different cases: one that would keep an existing file, one that
    // creates a file in the default way and one that replaces it.
    ASSERT_TRUE(writeFileAtomically(path(QStringLiteral("5")), "one", ExistingFile::Keep).ok());
    ASSERT_TRUE(writeFileAtomically(path(QStringLiteral("status.json")), "{}").ok());
    ASSERT_TRUE(writeFileAtomically(path(QStringLiteral("status.json")), "{\"a\":1}").ok());
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.contains(QStringLiteral("5")) && seen.count(QStringLiteral("status.json")) >= 1; }));
    testsupport::spinFor(std::chrono::milliseconds(50));
    bool sawScratch = false;
    for (const QString& name : std::as_const(seen)) {
        // The two targets and the watched folder's own name are the only names that may appear
        // besides scratch names.
        if (name == QLatin1String("5") || name == QLatin1String("status.json") || name == dir.path().section(QLatin1Char('/'), -1))
            continue;
        EXPECT_TRUE(isScratchFileName(name)) << name.toStdString();
        sawScratch = true;
    }
    // Without this the loop would also pass if no scratch name had been reported, and nothing
    // would have been tested.
    EXPECT_TRUE(sawScratch);
}

TEST_F(FilesTest, AtomicWriteCanRefuseToReplace)
{
    const QString numbered = path(QStringLiteral("17"));
    ASSERT_TRUE(writeFileAtomically(numbered, "first", ExistingFile::Keep).ok());
    // With ExistingFile::Keep the second write fails and its message names the path; the listing
    // below shows that it leaves no scratch file either.
    const Result<void> again = writeFileAtomically(numbered, "second", ExistingFile::Keep);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().message.contains(numbered)) << again.error().message.toStdString();
    EXPECT_EQ(readFile(numbered), QByteArray("first"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("17")});
}

TEST_F(FilesTest, FailedAtomicWriteChangesNothing)
{
    // The folder is missing; then the path is taken by a folder, so the final rename fails
    // after the bytes were written.
    EXPECT_FALSE(writeFileAtomically(path(QStringLiteral("missing/file")), "x").ok());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
    EXPECT_FALSE(writeFileAtomically(QString(), "x").ok());

    qbMakeDirs(path(QStringLiteral("taken/inside")));
    const Result<void> result = writeFileAtomically(path(QStringLiteral("taken")), "x");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(qbIsDir(path(QStringLiteral("taken/inside"))));
    // The bytes written before the failed rename must not stay behind under a scratch name.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("taken")});
}

// --- containment ----------------------------------------------------------------------------

TEST_F(FilesTest, ResolveInsideRefusesEscapes)
{
    const QString folder = QDir(path(QStringLiteral("library"))).absolutePath();
    qbMakeDirs(folder + QStringLiteral("/assets/sub"));
    // Accepted paths come back absolute and tidied, whether or not they exist: `a/./b` gives
    // `/a/b` below the folder though no `a` was made. Two dots are refused as a path part but not
    // inside a name, as in `a..b`. `a/..`, `.` and an empty path lead to the folder itself, not to
    // something inside it, and are refused as well.
    const struct {
        QString relative;
        QString resolved;  // empty: refused
    } cases[] = {
        {QStringLiteral("a/./b"), folder + QStringLiteral("/a/b")},
        {QStringLiteral("assets//sub/"), folder + QStringLiteral("/assets/sub")},
        {QStringLiteral("./x.pdf"), folder + QStringLiteral("/x.pdf")},
        {QStringLiteral("a..b/c..."), folder + QStringLiteral("/a..b/c...")},
        {QStringLiteral("../x"), QString()},
        {QStringLiteral("/etc/passwd"), QString()},
        {QStringLiteral("a/../../b"), QString()},
        {QStringLiteral("a/.."), QString()},
        {QStringLiteral(".."), QString()},
        {QString(), QString()},
        {QStringLiteral("."), QString()},
        {QStringLiteral("./"), QString()},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), QString()},
    };
    for (const auto& c : cases) {
        const Result<QString> result = resolveInside(folder, c.relative);
        if (c.resolved.isEmpty()) {
            EXPECT_FALSE(result.ok()) << c.relative.toStdString();
        } else {
            ASSERT_TRUE(result.ok()) << c.relative.toStdString() << ": " << result.error().message.toStdString();
            EXPECT_EQ(result.value(), c.resolved);
        }
    }
}

TEST_F(FilesTest, ResolveInsideRefusesLinksOutOfTheFolder)
{
    const QString folder = QDir(path(QStringLiteral("library"))).absolutePath();
    qbMakeDirs(folder + QStringLiteral("/assets"));
    qbMakeDirs(path(QStringLiteral("outside")));
    // `escape` leads out of the folder and `alias` stays inside. `dangling` holds a path inside
    // the folder that does not exist, and is refused all the same.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("outside")), folder + QStringLiteral("/escape")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/assets"), folder + QStringLiteral("/alias")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/gone"), folder + QStringLiteral("/dangling")));

    EXPECT_FALSE(resolveInside(folder, QStringLiteral("escape/x")).ok());
    EXPECT_FALSE(resolveInside(folder, QStringLiteral("escape")).ok());
    EXPECT_FALSE(resolveInside(folder, QStringLiteral("dangling/x")).ok());
    const Result<QString> alias = resolveInside(folder, QStringLiteral("alias/1/5"));
    ASSERT_TRUE(alias.ok());
    // The answer keeps `alias` rather than `assets`: where the link leads decides whether the path
    // is accepted, but is not written into the result.
    EXPECT_EQ(alias.value(), folder + QStringLiteral("/alias/1/5"));
    // A folder that does not exist yet has nothing below it that could lead out.
    EXPECT_TRUE(resolveInside(path(QStringLiteral("new")), QStringLiteral("a/b")).ok());
}

// --- file locations -------------------------------------------------------------------------

struct Entry {
    VelLogLevel level;
    QString message;
};

class RecordingHandler : public VelLogHandler {
public:
    void logLevel(VelLogLevel level, const char*, const char*, unsigned, const QString&,
                  const QString& message) override
    {
        std::lock_guard lock(mutex);
        entries.push_back({level, message});
    }
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Each accepted type is tried directly and then through a QVariant that holds it. A variant
// holding a number, such as 42 or 3.5, gives an invalid URL or a null path.
TEST(FileLocationsTest, FileUrlsAndPaths)
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/home/u/Receipts/a b.pdf"));
    const QUrl web(QStringLiteral("https://example.com/a.pdf"));
    EXPECT_EQ(qzFileURL(file), file);
    EXPECT_FALSE(qzFileURL(web).isValid());
    EXPECT_EQ(qzFileURL(QStringLiteral("/home/u/Receipts/a b.pdf")), file);
    EXPECT_FALSE(qzFileURL(QString()).isValid());
    EXPECT_EQ(qzFileURL(QByteArray("/home/u/Receipts/a b.pdf")), file);
    EXPECT_EQ(qzFileURL(QVariant(file)), file);
    EXPECT_EQ(qzFileURL(QVariant(QStringLiteral("/home/u/Receipts/a b.pdf"))), file);
    EXPECT_EQ(qzFileURL(QVariant(QByteArray("/home/u/Receipts/a b.pdf"))), file);
    EXPECT_FALSE(qzFileURL(QVariant(42)).isValid());
    EXPECT_FALSE(qzFileURL(QVariant()).isValid());

    EXPECT_EQ(qzFilePath(file), QStringLiteral("/home/u/Receipts/a b.pdf"));
    EXPECT_TRUE(qzFilePath(web).isNull());
    EXPECT_EQ(qzFilePath(QStringLiteral("relative/x")), QStringLiteral("relative/x"));
    EXPECT_EQ(qzFilePath(QVariant(file)), QStringLiteral("/home/u/Receipts/a b.pdf"));
    EXPECT_EQ(qzFilePath(QVariant(QStringLiteral("/x"))), QStringLiteral("/x"));
    EXPECT_TRUE(qzFilePath(QVariant(3.5)).isNull());
}

TEST(FileLocationsTest, BookmarkThatIsNoPathIsLoggedAsWarning)
{
    auto previous = VelLog::sharedObject();
    auto log = std::make_shared<VelLog>(QString());
    log->setEchoToStandardError(false);
    // The test keeps its own pointer to the handler, so the entries can still be read after the
    // log has been replaced.
    auto handler = std::make_shared<RecordingHandler>();
    log->addLogHandler(handler);
    VelLog::setSharedObject(log);

    // The length 9 counts the zero byte in the middle. Without it the array would end after `book`
    // and be just another relative path.
    EXPECT_FALSE(qzFileURL(QByteArray("book\x00mark", 9)).isValid());
    EXPECT_FALSE(qzFileURL(QByteArray("relative/path")).isValid());
    EXPECT_FALSE(qzFileURL(QByteArray()).isValid());
    // The earlier log returns before the first assertion that can end the test early.
    VelLog::setSharedObject(previous);

    // One warning is due for each refused value: the one with a zero byte, the relative path and
    // the empty array.
    ASSERT_EQ(handler->entries.size(), 3u);
    for (const Entry& entry : handler->entries) {
        EXPECT_EQ(entry.level, VelLogLevel::Warning);
        EXPECT_TRUE(entry.message.startsWith(QStringLiteral("qzFileURL bookmark extraction for ")))
            << entry.message.toStdString();
        EXPECT_TRUE(entry.message.contains(QStringLiteral(" failed: ")));
    }
}

}  // namespace
