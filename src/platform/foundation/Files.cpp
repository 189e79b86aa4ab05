/*
 * Locates, creates, copies, moves, writes and inspects files and folders, using Qt for paths and
 * POSIX calls where exact failure or link behaviour matters. The folder getters build on the root
 * given to setPrivateFolderRoot() or, without one, on the standard locations; that root and the
 * remembered temporary folder share one mutex. Copies and atomic writes finish their work under a
 * hidden scratch name beside the target and then rename it into place, so the target name never
 * holds a half-written item. Failure shows as false, an empty value or an Error, and some callers
 * read errno straight after a helper fails, so a helper must leave it intact.
 */
#include "platform/foundation/Files.h"

#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"
#include "platform/foundation/Vel_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// --- small POSIX helpers --------------------------------------------------------------------

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// True when anything, a dangling symbolic link included, is at the path.
bool itemExists(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(native(path).constData(), &info) == 0;
}

// lstat() does not follow a link in the last component, so a symbolic link to a folder gives
// false. removeItem() relies on this to delete such a link without emptying the folder behind it.
bool isRealFolder(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Flushes the folder's own entries, which fsync() on a file does not cover; after a rename this is
// what makes the new name last through a power loss. It is best effort: the rename has already
// happened, so errors are ignored.
void syncFolder(const QString& folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// A hidden name beside `name` for work in progress; short enough for any file name limit.
QString scratchName(const QString& name, const char* ending)
{
    return QLatin1Char('.') + name.left(64) + QLatin1Char('.') + uuidShort() + QLatin1String(ending);
}

// The scratch names of the writes here; checked by isScratchFileName().
constexpr QLatin1StringView scratchEnding(".tmp");
// Must equal the length of what uuidShort() returns, because isScratchFileName() finds the id by
// counting this many characters back from the ending.
constexpr qsizetype scratchIdLength = 26;

// Copies one regular file to a new path with the source's permissions, flushed to disk.
bool copyFileContents(const QString& from, const QString& to)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // The type is checked on the open descriptor, so the answer is about the very file that will
    // be read. open() follows links, so a link given as the source copies the file it points to.
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    // O_EXCL fails when anything is already at the new path, and that early exit leaves the item
    // alone because it is not ours. Mode 0600 keeps other users out until the contents are
    // complete.
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    QByteArray buffer(1 << 18, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
        // A signal before any data arrived is no error, so the read is tried again. A count of 0
        // is the end of the file and a negative one a real failure, which is what the next test
        // tells apart.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        if (!writeAllToDescriptor(out, buffer.constData(), count)) {
            ok = false;
            break;
        }
    }
    // Set explicitly because the mode passed to open() is reduced by the umask, while fchmod() is
    // not. The mask drops the file type bits: 0100644 becomes 0644.
    ok = ok && ::fchmod(out, info.st_mode & 07777) == 0;
    ok = ok && ::fsync(out) == 0;
    // close() stands first so that it runs even when an earlier step failed; with the operands
    // swapped, a failure would leak the descriptor.
    ok = (::close(out) == 0) && ok;
    ::close(in);
    if (!ok)
        ::unlink(native(to).constData());
    return ok;
}

// Declared ahead because copyItem() and copyFolderContents() call each other to walk down a tree.
bool copyItem(const QString& from, const QString& to);

// Stops at the first entry that fails and leaves the partial copy behind; qbForceCopy() then
// removes the whole scratch folder.
bool copyFolderContents(const QString& from, const QString& to)
{
    // stat() follows a link, so a linked folder given at the top is copied as a folder. Links met
    // further down go through copyItem(), which keeps them as links.
    struct stat info {};
    if (::stat(native(from).constData(), &info) != 0)
        return false;
    // Made with owner-only access that permits writing, whatever the source has. The source's mode
    // comes last, since a read-only folder such as 0555 could not be filled by an ordinary user.
    if (::mkdir(native(to).constData(), 0700) != 0)
        return false;
    const QStringList names = QDir(from).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!copyItem(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    }
    return ::chmod(native(to).constData(), info.st_mode & 07777) == 0;
}

// Copies a file, folder or (inside a folder) symbolic link as it is.
bool copyItem(const QString& from, const QString& to)
{
    struct stat info {};
    if (::lstat(native(from).constData(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode)) {
        QByteArray raw(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(native(from).constData(), raw.data(), raw.size());
        // readlink() cuts a long target silently, so a completely full buffer may hold only part
        // of it. Targets of up to 4095 bytes are therefore accepted. The result has no terminating
        // NUL either, hence the truncate() before it is used.
        if (length < 0 || length >= raw.size())
            return false;
        raw.truncate(length);
        return ::symlink(raw.constData(), native(to).constData()) == 0;
    }
    if (S_ISDIR(info.st_mode))
        return copyFolderContents(from, to);
    if (S_ISREG(info.st_mode))
        return copyFileContents(from, to);
    return false;  // devices, sockets and pipes are not copied
}

// Reports nothing back: it serves to clear leftovers and originals once the outcome of the
// caller's operation is settled.
void removeItem(const QString& path)
{
    if (isRealFolder(path))
        QDir(path).removeRecursively();
    else
        ::unlink(native(path).constData());
}

// Puts the finished item `ready` in place of `target`, whatever is there now.
bool replaceWith(const QString& ready, const QString& target)
{
    struct stat readyInfo {};
    struct stat targetInfo {};
    const bool readyIsFolder = ::lstat(native(ready).constData(), &readyInfo) == 0 && S_ISDIR(readyInfo.st_mode);
    const bool targetExists = ::lstat(native(target).constData(), &targetInfo) == 0;
    const bool targetIsFolder = targetExists && S_ISDIR(targetInfo.st_mode);
    // Between two items that are not folders, rename() swaps the old for the new in one step, so
    // the target name is never missing.
    if (!readyIsFolder && !targetIsFolder)
        return ::rename(native(ready).constData(), native(target).constData()) == 0;
    if (!targetExists)
        return ::rename(native(ready).constData(), native(target).constData()) == 0;
    // rename() replaces a folder only when it is empty: move the old item aside first.
    const QFileInfo targetPath(target);
    const QString aside = targetPath.absolutePath() + QLatin1Char('/') + scratchName(targetPath.fileName(), ".old");
    if (::rename(native(target).constData(), native(aside).constData()) != 0)
        return false;
    // The target name is free for a moment here. If the new item cannot take it, the old one is
    // moved back before failure is reported.
    if (::rename(native(ready).constData(), native(target).constData()) != 0) {
        (void)::rename(native(aside).constData(), native(target).constData());
        return false;
    }
    removeItem(aside);
    return true;
}

// Renames without replacing; false with EEXIST when something is at `to`.
bool renameNoReplace(const QString& from, const QString& to)
{
    // The kernel does the check and the rename as one step, so an item that another process
    // creates in between cannot be overwritten.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These three codes mean that the flag or the call is not supported. Any other error is final
    // and stays in errno, where qbMove() looks for EXDEV and writeFileAtomically() finds its
    // message.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // The file system cannot refuse atomically: check, then rename.
    if (itemExists(to)) {
        // Gives the fallback the same error that the kernel would report, since callers read errno
        // after a false return.
        errno = EEXIST;
        return false;
    }
    return ::rename(native(from).constData(), native(to).constData()) == 0;
}

// --- private folders ------------------------------------------------------------------------

struct FolderState {
    // Guards both fields below. It is not recursive, so code that holds it must read root directly
    // instead of calling currentRoot().
    std::mutex mutex;
    QString root;
    // Empty until qbPrivateTempFolder() has made a folder, and again after the root changes or the
    // folder is destroyed.
    QString tempFolder;
};

// The state is built on first use, which C++ makes safe between threads and independent of the
// order in which other static objects are set up.
FolderState& folderState()
{
    static FolderState state;
    return state;
}

// Returns a copy taken under the lock, so the caller can go on using it while another thread sets
// a new root.
QString currentRoot()
{
    FolderState& state = folderState();
    std::lock_guard lock(state.mutex);
    return state.root;
}

// The application's own part of a data path, as QStandardPaths builds it.
QString applicationSubfolder()
{
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        application = QStringLiteral("vanteo");
    const QString organization = QCoreApplication::organizationName();
    QString sub = organization.isEmpty() ? application : organization + QLatin1Char('/') + application;
    // Keeps the names from climbing out of the base folder: "a/../b" becomes "a/_/b".
    return sub.replace(QLatin1String(".."), QLatin1String("_"));
}

QString ensureFolder(const QString& path)
{
    if (path.isEmpty())
        return {};
    return qbMakeDirs(path);
}

// Only builds the path and creates nothing. With the root "/t", the subfolder "cache" gives
// "/t/cache"; without a root the standard location is returned and the subfolder name is not used.
QString rootedOr(const char* subfolder, QStandardPaths::StandardLocation location)
{
    const QString root = currentRoot();
    if (!root.isEmpty())
        return root + QLatin1Char('/') + QLatin1String(subfolder);
    return QStandardPaths::writableLocation(location);
}

}  // namespace

// An empty root returns to the standard locations. Paths handed out earlier are not changed, so
// call this before other code asks for folders.
void setPrivateFolderRoot(const QString& root)
{
    FolderState& state = folderState();
    std::lock_guard lock(state.mutex);
    state.root = root.isEmpty() ? QString() : QDir::cleanPath(QDir(root).absolutePath());
    // The remembered folder belongs to the old root, so it is forgotten, though not deleted; the
    // next qbPrivateTempFolder() makes one under the new root.
    state.tempFolder.clear();
}

QString privateFolderRoot()
{
    return currentRoot();
}

QString qbPrivateFolder()
{
    return ensureFolder(rootedOr("support", QStandardPaths::AppDataLocation));
}

QString qbPrivateApplicationSupportFolder()
{
    return ensureFolder(rootedOr("support", QStandardPaths::AppDataLocation));
}

QString qbPrivateCacheFolder()
{
    return ensureFolder(rootedOr("cache", QStandardPaths::CacheLocation));
}

QString qbPrivateLogFolder()
{
    // Logs are state, not data: $XDG_STATE_HOME/<app>/Logs.
    const QString root = currentRoot();
    if (!root.isEmpty())
        return ensureFolder(root + QStringLiteral("/Logs"));
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG base directory rules tell programs to ignore a relative path here, so it is treated
    // like an unset variable.
    if (stateHome.isEmpty() || QDir::isRelativePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return ensureFolder(stateHome + QLatin1Char('/') + applicationSubfolder() + QStringLiteral("/Logs"));
}

// Returns the runtime location first and the cache location second. Without create these are mere
// candidates that may not exist; with it, a folder that cannot be made or restricted to its owner
// is left out, so the list may be empty.
QStringList qbSharePackageFolders(bool create)
{
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        struct stat info {};
        // The runtime folder counts only if this user owns it and group and others have no access
        // at all: mode 0700 passes, 0750 does not.
        if (::stat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            candidates.append(QDir::cleanPath(runtime) + QStringLiteral("/vanteo/share"));
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        candidates.append(QDir::cleanPath(cache) + QStringLiteral("/vanteo/share"));
    if (!create)
        return candidates;
    QStringList folders;
    for (const QString& folder : std::as_const(candidates)) {
        // The parent is restricted as well, because mkpath() creates it with the default
        // permissions.
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(parent).constData(), 0700) != 0 ||
            ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
            continue;
        folders.append(folder);
    }
    return folders;
}

// Made on the first call and then shared by later ones. The lock is held throughout, so two
// threads asking at once get the same folder instead of one each.
QString qbPrivateTempFolder()
{
    FolderState& state = folderState();
    std::lock_guard lock(state.mutex);
    if (!state.tempFolder.isEmpty() && isRealFolder(state.tempFolder))
        return state.tempFolder;
    // A folder that went away is never made again under the same name, which someone else may
    // have taken meanwhile: a new one is made instead.
    const QString base = state.root.isEmpty() ? QDir::tempPath() : state.root + QStringLiteral("/tmp");
    if (!QDir().mkpath(base))
        return {};
    QString name = QCoreApplication::applicationName();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty())
        name = QStringLiteral("vanteo");
    // mkdtemp() replaces the six X characters inside this buffer, so the buffer afterwards holds
    // the real path. A slash in the application name was replaced above, as it would point into a
    // folder that does not exist.
    QByteArray pattern = native(base + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data()))  // mode 0700
        return {};
    state.tempFolder = QFile::decodeName(pattern);
    return state.tempFolder;
}

// Returns a free path but creates nothing there; the name is not reserved, and the caller makes
// the file.
QString qbPrivateTempFolderFileNameWithSuffix(const QString& suffix)
{
    const QString folder = qbPrivateTempFolder();
    if (folder.isEmpty())
        return {};
    QString ending = suffix;
    // Leading points go because one is added below, and slashes become underscores so that the
    // name stays in this folder: "..tar/gz" ends up as ".tar_gz".
    while (ending.startsWith(QLatin1Char('.')))
        ending.remove(0, 1);
    ending.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (;;) {
        QString path = folder + QLatin1Char('/') + uuidShort();
        if (!ending.isEmpty())
            path += QLatin1Char('.') + ending;
        if (!itemExists(path))
            return path;
    }
}

QString qbNewEmptyTempFolder()
{
    const QString folder = qbPrivateTempFolder();
    if (folder.isEmpty())
        return {};
    // mkdir() both tests and claims the name, so two callers never receive the same folder. Only a
    // name clash is worth another try; any other error would repeat.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = folder + QLatin1Char('/') + uuidShort();
        if (::mkdir(native(path).constData(), 0700) == 0)
            return path;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool qbDestroyPrivateTempFolder()
{
    FolderState& state = folderState();
    std::lock_guard lock(state.mutex);
    if (state.tempFolder.isEmpty())
        return true;
    // On failure the path stays remembered, so a later call can try again. A folder that is
    // already gone counts as destroyed.
    if (isRealFolder(state.tempFolder) && !QDir(state.tempFolder).removeRecursively())
        return false;
    state.tempFolder.clear();
    return true;
}

// Unlike the private folder getters, this one and qbLibraryFolder() do not create the folder they
// name.
QString qbDocumentFolder()
{
    return rootedOr("Documents", QStandardPaths::DocumentsLocation);
}

QString qbLibraryFolder()
{
    return rootedOr("Library", QStandardPaths::GenericDataLocation);
}

// --- items ----------------------------------------------------------------------------------

QString qbMakeDirs(const QString& path)
{
    if (path.isEmpty())
        return {};
    if (qbIsDir(path))
        return path;
    return QDir().mkpath(path) ? path : QString();
}

// Succeeds when nothing is at the path afterwards, so a file that is already missing counts as
// removed. Folders are refused, and a symbolic link is deleted without touching what it points to.
bool qbRemoveFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return false;
    return ::unlink(native(path).constData()) == 0 || errno == ENOENT;
}

bool qbRemoveFolder(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        logWarn(QStringLiteral("Refusing to remove the folder at a relative path “%1”"), path);
        return false;
    }
    // Cleaned before the comparison, so that spellings such as "/a/.." are recognised as "/". It
    // also drops a trailing slash, which would make lstat() follow a link instead of reporting it.
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("/") || clean == QDir::cleanPath(QDir::homePath())) {
        logWarn(QStringLiteral("Refusing to remove the folder %1"), clean);
        return false;
    }
    struct stat info {};
    if (::lstat(native(clean).constData(), &info) != 0)
        return errno == ENOENT;
    // Only the link goes; the folder it leads to keeps its contents.
    if (S_ISLNK(info.st_mode))
        return ::unlink(native(clean).constData()) == 0;
    if (!S_ISDIR(info.st_mode))
        return false;
    return QDir(clean).removeRecursively();
}

bool qbForceCopy(const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    struct stat source {};
    if (::stat(native(from).constData(), &source) != 0)
        return false;
    struct stat target {};
    // Device and inode together identify a file, so this also catches the same file reached
    // through a hard link or a symbolic link.
    if (::stat(native(to).constData(), &target) == 0 && target.st_dev == source.st_dev
        && target.st_ino == source.st_ino)
        return true;  // already the same file
    const QFileInfo targetPath(to);
    const QString folder = targetPath.absolutePath();
    if (!qbIsDir(folder))
        return false;
    if (S_ISDIR(source.st_mode)) {
        // A folder copied into itself would never end.
        const QString inside = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
        if (inside.startsWith(QFileInfo(from).canonicalFilePath() + QLatin1Char('/')))
            return false;
    }
    // Placed in the target's folder so that the final rename stays within one file system.
    const QString scratch = folder + QLatin1Char('/') + scratchName(targetPath.fileName(), scratchEnding.data());
    const bool copied = S_ISDIR(source.st_mode) ? copyFolderContents(from, scratch)
                                                : copyFileContents(from, scratch);
    if (!copied || !replaceWith(scratch, targetPath.absoluteFilePath())) {
        removeItem(scratch);
        return false;
    }
    syncFolder(folder);
    return true;
}

bool qbMove(const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty() || !itemExists(from))
        return false;
    if (renameNoReplace(from, to))
        return true;
    // Still the errno of the failed rename, so no other call may come between. EXDEV alone leads
    // to a copy; an occupied target, for one, ends here.
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then remove the original.
    if (itemExists(to) || !qbForceCopy(from, to))
        return false;
    // Comes only after the copy is complete and in place, so a failed copy leaves the original
    // untouched.
    removeItem(from);
    return true;
}

bool qbIsDir(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Anything that exists and is not a folder counts, links being followed; a dangling link does not
// exist in this sense.
bool qbIsFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool qbIsFile(const QString& path, const QStringList& types)
{
    const QString uti = qbFileUTI(path);
    if (uti.isEmpty())
        return false;
    for (const QString& type : types) {
        if (Vel::uti(uti, type))
            return true;
    }
    return false;
}

// True for a folder whose type is a package type, unless that type matches one of the exceptions.
bool qbIsFilePackage(const QString& path, const QStringList& exceptTypes)
{
    if (!qbIsDir(path))
        return false;
    const QString uti = qbFileUTI(path);
    if (!veltypes::isPackageType(uti))
        return false;
    for (const QString& type : exceptTypes) {
        if (Vel::uti(uti, type))
            return false;
    }
    return true;
}

// An empty result means an empty path or nothing there; existing items fall back to a general
// type. For files the extension decides first, and the MIME type is asked only when the extension
// yields nothing.
QString qbFileUTI(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir()) {
        const QString uti = veltypes::utiForFilenameExtension(info.suffix(), true);
        return uti.isEmpty() ? QStringLiteral("public.folder") : uti;
    }
    QString uti = veltypes::utiForFilenameExtension(info.suffix(), false);
    if (uti.isEmpty())
        uti = Vel::utiForMIME(Vel::mimeForURL(path));
    return uti.isEmpty() ? QStringLiteral("public.data") : uti;
}

// Gives 0 for a missing file or a folder too, so 0 alone does not prove that an empty file exists.
std::int64_t qbFileSize(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() ? info.size() : 0;
}

QStringList qbListDir(const QString& path)
{
    if (!qbIsDir(path))
        return {};
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

namespace {

// Walks depth first in name order and appends to the one list that all levels share. The starting
// folder is tested neither for a hidden name nor with skipFolder.
void collectVisibleFiles(const QString& folder, const std::function<bool(const QString&)>& skipFolder,
                         QStringList& files)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(QLatin1Char('.')))
            continue;
        if (entry.isDir()) {
            // Linked folders are not entered, since a link to a folder further up would make the
            // walk endless. An empty skipFolder skips nothing.
            if (!entry.isSymLink() && !(skipFolder && skipFolder(entry.absoluteFilePath())))
                collectVisibleFiles(entry.absoluteFilePath(), skipFolder, files);
            continue;
        }
        // QDir::System also lists dangling links, and these are dropped here.
        if (entry.exists())
            files.append(entry.absoluteFilePath());
    }
}

}  // namespace

QStringList qbListAllVisibleFilesInSubFolders(const QString& path,
                                              const std::function<bool(const QString&)>& skipFolder)
{
    QStringList files;
    if (qbIsDir(path))
        collectVisibleFiles(path, skipFolder, files);
    return files;
}

QStringList qbFileTagNames(const QString& path)
{
    if (path.isEmpty())
        return {};
    static constexpr char attribute[] = "user.xdg.tags";
    const QByteArray name = native(path);
    // The first call asks only for the size. Should the value grow before the second call, that
    // one fails and no tags are returned; should it shrink, truncate() cuts the unused rest.
    const ssize_t size = ::getxattr(name.constData(), attribute, nullptr, 0);
    if (size <= 0)
        return {};
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t read = ::getxattr(name.constData(), attribute, value.data(), value.size());
    if (read <= 0)
        return {};
    value.truncate(read);
    QStringList tags;
    // Blank parts are dropped: "red, ,blue " gives "red" and "blue".
    for (const QString& tag : QString::fromUtf8(value).split(QLatin1Char(','))) {
        const QString trimmed = tag.trimmed();
        if (!trimmed.isEmpty())
            tags.append(trimmed);
    }
    return tags;
}

QString qbUnusedFileName(const QString& path)
{
    if (path.isEmpty() || !itemExists(path))
        return path;
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QString name = info.fileName();
    // The extension is the part after the last point; a leading point starts a hidden name,
    // not an extension.
    const qsizetype point = name.lastIndexOf(QLatin1Char('.'));
    // "report.pdf" splits into "report" and ".pdf" and becomes "report 2.pdf", "a.tar.gz" becomes
    // "a.tar 2.gz", and ".profile", with its point at 0, becomes ".profile 2".
    const QString stem = point > 0 ? name.left(point) : name;
    const QString extension = point > 0 ? name.mid(point) : QString();
    for (int number = 2;; ++number) {
        const QString candidate = folder.filePath(stem + QLatin1Char(' ') + QString::number(number) + extension);
        if (!itemExists(candidate))
            return candidate;
    }
}

// --- atomic writes and containment ----------------------------------------------------------

bool isScratchFileName(const QString& fileName)
{
    if (!fileName.startsWith(QLatin1Char('.')) || !fileName.endsWith(scratchEnding))
        return false;
    const qsizetype idEnd = fileName.size() - scratchEnding.size();
    const qsizetype idStart = idEnd - scratchIdLength;
    // The hidden name's own dot, at least one character of the name, the dot before the id.
    if (idStart < 3 || fileName.at(idStart - 1) != QLatin1Char('.'))
        return false;
    return isIdentifierText(QStringView(fileName).mid(idStart, scratchIdLength));
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes, ExistingFile existing)
{
    const auto failure = [&](int error) {
        return Error::withMessage(QStringLiteral("Could not write “%1”: %2").arg(path, errnoText(error)));
    };
    if (path.isEmpty())
        return Error::withMessage(QStringLiteral("Could not write a file without a path."));
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!qbIsDir(folder))
        return failure(ENOENT);
    // Spares the work when the file is plainly there. The binding check is renameNoReplace()
    // below, since a file may still appear during the write.
    if (existing == ExistingFile::Keep && itemExists(path))
        return failure(EEXIST);

    // Created like any new file (0666 less the umask); a replaced file keeps its permissions.
    QString scratch;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        scratch = folder + QLatin1Char('/') + scratchName(target.fileName(), scratchEnding.data());
        fd = ::open(native(scratch).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failure(errno);
    }
    if (fd < 0)
        return failure(EEXIST);
    struct stat old {};
    if (existing == ExistingFile::Replace && ::stat(native(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(fd, old.st_mode & 07777);

    // Holds the first failure, because the later close() and unlink() may overwrite errno.
    int error = 0;
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an empty or partial file.
    if (!writeAllToDescriptor(fd, bytes.constData(), bytes.size()) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        const bool placed = existing == ExistingFile::Replace
                                ? ::rename(native(scratch).constData(), native(path).constData()) == 0
                                : renameNoReplace(scratch, path);
        if (!placed)
            error = errno;
    }
    if (error != 0) {
        ::unlink(native(scratch).constData());
        return failure(error);
    }
    syncFolder(folder);
    return Result<void>::success();
}

// Checks the text first and then the links on disk. The returned path is absolute but keeps its
// links unresolved, and it need not exist.
Result<QString> resolveInside(const QString& folder, const QString& relative)
{
    const auto refuse = [&](const QString& why) {
        return Error::withMessage(QStringLiteral("The path “%1” is not allowed: %2").arg(relative, why));
    };
    if (relative.isEmpty())
        return refuse(QStringLiteral("it is empty"));
    if (relative.contains(QChar(u'\0')))
        return refuse(QStringLiteral("it holds a NUL character"));
    if (relative.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(relative))
        return refuse(QStringLiteral("it is not relative"));
    QStringList components;
    for (const QString& component : relative.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        // Refused wherever it stands, even in "a/../b", which would stay inside. Empty parts and
        // single points are merely skipped, so "a//./b" becomes "a/b".
        if (component == QLatin1String(".."))
            return refuse(QStringLiteral("it leads out of its folder"));
        components.append(component);
    }
    if (components.isEmpty())
        return refuse(QStringLiteral("it names no entry of its folder"));

    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString result = base + QLatin1Char('/') + components.join(QLatin1Char('/'));

    // A symbolic link on the way must stay inside the folder as well.
    const QString canonicalBase = QFileInfo(base).canonicalFilePath();
    if (canonicalBase.isEmpty())
        return result;  // the folder does not exist yet, so nothing below it does
    QString walked = base;
    for (const QString& component : std::as_const(components)) {
        walked += QLatin1Char('/') + component;
        const QFileInfo step(walked);
        if (!step.isSymLink()) {
            // Below a missing entry nothing can exist, so no further link can follow.
            if (!step.exists())
                break;
            continue;
        }
        const QString target = step.canonicalFilePath();
        if (target.isEmpty())
            return refuse(QStringLiteral("it goes through a broken link"));
        // The added slash stops a neighbour with the same beginning from passing: "/d/ab" is not
        // inside "/d/a".
        if (target != canonicalBase && !target.startsWith(canonicalBase + QLatin1Char('/')))
            return refuse(QStringLiteral("a link leads out of its folder"));
    }
    return result;
}

// --- file locations -------------------------------------------------------------------------

QUrl qzFileURL(const QUrl& url)
{
    return url.isLocalFile() ? url : QUrl();
}

QUrl qzFileURL(const QString& path)
{
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

// The bytes are accepted only as an absolute path in UTF-8 without a NUL; anything else is logged
// and gives an empty URL.
QUrl qzFileURL(const QByteArray& bookmark)
{
    const QString path = QString::fromUtf8(bookmark);
    if (!bookmark.isEmpty() && !bookmark.contains('\0') && QDir::isAbsolutePath(path))
        return QUrl::fromLocalFile(path);
    // At most 32 bytes are shown: 40 bytes print as 64 hexadecimal digits followed by "...".
    const QString description = QStringLiteral("{length = %1, bytes = 0x%2%3}")
                                    .arg(bookmark.size())
                                    .arg(QString::fromLatin1(bookmark.left(32).toHex()),
                                         bookmark.size() > 32 ? QStringLiteral("...") : QString());
    logWarn(QStringLiteral("qzFileURL bookmark extraction for %1 failed: %2"), description, QStringLiteral("the data is not an absolute file path"));
    return {};
}

// Goes by the exact type held, without conversion, so a variant of another type gives an empty
// URL.
QUrl qzFileURL(const QVariant& item)
{
    switch (item.typeId()) {
    case QMetaType::QUrl:
        return qzFileURL(item.toUrl());
    case QMetaType::QString:
        return qzFileURL(item.toString());
    case QMetaType::QByteArray:
        return qzFileURL(item.toByteArray());
    }
    return {};
}

QString qzFilePath(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QString qzFilePath(const QString& path)
{
    return path;
}

// Byte arrays give an empty path here, whereas qzFileURL() reads them as bookmarks.
QString qzFilePath(const QVariant& item)
{
    switch (item.typeId()) {
    case QMetaType::QUrl:
        return qzFilePath(item.toUrl());
    case QMetaType::QString:
        return item.toString();
    }
    return {};
}

// write() may take only part of the data, so the loop moves on by what was taken: after 4 of 10
// bytes, 6 remain. A size of 0 succeeds at once, and on failure errno is still that of write().
bool writeAllToDescriptor(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
