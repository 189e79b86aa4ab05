/*
 * Reads and removes package folders that hold an Info.plist and a "Files" folder. read() first
 * settles which home folder the package must sit in and checks that folder's owner and
 * permissions. It then opens the package relative to the home's descriptor and gathers the note,
 * the links and the file paths. A wrong location or a symbolic link met on the way refuses the
 * whole package, whereas lesser problems are noted in the skipped list and reading goes on.
 * remove() applies the same location and name rules before it deletes anything.
 */
#include "platform/foundation/QBHandOffPackage.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/Value.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder deeper than this inside "Files" is not walked further.
constexpr int maxDepth = 32;
// Counted over the whole tree, not per folder, and skipped entries count too. The walk ends at
// entry 10001 and keeps the files found before it.
constexpr qsizetype maxEntries = 10000;

// The reason is inserted as it comes, so callers pass text that is already localized.
Error refusal(const QString& reason)
{
    return Error::withMessage(lc(QStringLiteral("The shared items cannot be imported: %1")).arg(reason));
}

// Resolves links and relative parts, so two spellings of one folder compare equal. A folder that
// does not exist gives an empty text, which callers must test before comparing, or two missing
// folders would match.
QString canonicalFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical;
}

// The folder must be a real folder of this user that no one else may write into.
bool isPrivateFolder(const QString& folder)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One record is shared by all levels of the recursion, which is what makes the entry count and the
// link flag hold for the whole tree.
struct Walk {
    QStringList files;
    QStringList skipped;
    bool linkFound = false;
    qsizetype entries = 0;
};

// Walks the open folder without following anything; `shown` is the folder's path for the list.
void walk(int dirFd, const QString& shown, int depth, Walk& result)
{
    // On success the stream owns the descriptor and closedir() closes it. On failure it still
    // belongs to this function and must be closed by hand. Either way the caller must not close
    // it.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        result.skipped.append(shown + QStringLiteral(": cannot be listed"));
        return;
    }
    QStringList names;
    while (dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QStringLiteral(".") || name == QStringLiteral(".."))
            continue;
        names.append(name);
    }
    // readdir() gives no particular order, so sorting makes the file list, and the point where the
    // entry limit cuts it, the same on each run.
    std::sort(names.begin(), names.end());
    for (const QString& name : std::as_const(names)) {
        // Both conditions stay true once met, so each enclosing level also stops at its next
        // entry.
        if (result.linkFound || ++result.entries > maxEntries)
            break;
        const QString path = shown + QLatin1Char('/') + name;
        if (!QBHandOffPackage::isSafeEntryName(name)) {
            result.skipped.append(path + QStringLiteral(": name not allowed"));
            continue;
        }
        struct stat info {};
        const QByteArray encoded = QFile::encodeName(name);
        // The lookup is relative to the open folder, so renaming or replacing a parent folder
        // during the walk cannot redirect it.
        if (::fstatat(::dirfd(dir), encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            result.skipped.append(path + QStringLiteral(": cannot be read"));
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            result.linkFound = true;
            result.skipped.append(path + QStringLiteral(": symbolic link"));
            break;
        }
        if (S_ISREG(info.st_mode)) {
            result.files.append(path);
        } else if (S_ISDIR(info.st_mode)) {
            // "Files" itself is depth 0. A folder at depth 32 still has its files listed, but the
            // folders inside it are skipped.
            if (depth >= maxDepth) {
                result.skipped.append(path + QStringLiteral(": nested too deep"));
                continue;
            }
            // The entry may have changed since fstatat(). O_NOFOLLOW makes the open fail if it is
            // a link by now, and O_DIRECTORY if it is no folder.
            const int child = ::openat(::dirfd(dir), encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                result.skipped.append(path + QStringLiteral(": cannot be opened"));
                continue;
            }
            walk(child, path, depth + 1, result);
        } else {
            result.skipped.append(path + QStringLiteral(": not a file or folder"));
        }
    }
    ::closedir(dir);
}

// The package folder that holds `path`, of those the share helper writes into; the given one
// when set.
QString homeFolder(const QString& path, const QString& folder)
{
    if (!folder.isEmpty())
        return canonicalFolder(folder);
    const QString parent = canonicalFolder(QFileInfo(QFileInfo(path).absoluteFilePath()).absolutePath());
    for (const QString& candidate : qbSharePackageFolders(false)) {
        const QString home = canonicalFolder(candidate);
        if (!home.isEmpty() && home == parent)
            return home;
    }
    // No candidate matched the parent, so the result normally differs from it, and read() and
    // remove() then refuse the path.
    return canonicalFolder(QBHandOffPackage::packageFolder());
}

}  // namespace

// The text is empty when there are no folders, or when create is set and the list requested with
// creation lacks the chosen folder.
QString QBHandOffPackage::packageFolder(bool create)
{
    const QStringList folders = qbSharePackageFolders(false);
    if (folders.isEmpty())
        return {};
    // The last one is the folder on disk.
    if (create && !qbSharePackageFolders(true).contains(folders.constLast()))
        return {};
    return folders.constLast();
}

// Only picks a name that is not taken; the caller has to create the package.
QString QBHandOffPackage::newPackagePath()
{
    const QString folder = packageFolder(true);
    if (folder.isEmpty())
        return {};
    for (;;) {
        const QString path = folder + QLatin1Char('/') + uuidShort() + suffix;
        if (!QFileInfo::exists(path))
            return path;
    }
}

bool QBHandOffPackage::hasPackageName(const QString& path)
{
    QString name = path;
    // Trailing slashes go first because QFileInfo gives an empty file name for a path that ends in
    // one. The size test then refuses a name that consists of the suffix alone.
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name.endsWith(suffix) && QFileInfo(name).fileName().size() > suffix.size();
}

bool QBHandOffPackage::isSafeEntryName(const QString& name)
{
    // A slash would let one name reach into another folder, and a null character would cut the
    // name short in the system calls.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

Result<QBHandOffPackageContents> QBHandOffPackage::read(const QString& path, const QString& folder)
{
    QString own = QFileInfo(path).absoluteFilePath();
    while (own.size() > 1 && own.endsWith(QLatin1Char('/')))
        own.chop(1);
    const QString home = homeFolder(own, folder);
    if (home.isEmpty() || !isPrivateFolder(home))
        return refusal(lc(QStringLiteral("the package folder is missing or not private.")));
    // Only the parent is resolved, and the package's own name stays as given. If the package is
    // itself a link, it is thus still seen as one when it is opened below.
    const QString parent = canonicalFolder(QFileInfo(own).absolutePath());
    const QString name = QFileInfo(own).fileName();
    if (parent != home || !isSafeEntryName(name) || !hasPackageName(own))
        return refusal(lc(QStringLiteral("the package does not come from the share helper.")));

    // The package folder itself is opened without following a link, and everything below is
    // reached from that descriptor.
    const int homeFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0)
        return refusal(lc(QStringLiteral("the package folder cannot be opened.")));
    UniqueFd homeGuard(homeFd);
    UniqueFd package(::openat(homeFd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (package.get() < 0)
        return refusal(lc(QStringLiteral("the package is no folder.")));

    QBHandOffPackageContents contents;
    // Info.plist: a regular file, small.
    struct stat info {};
    // A package without an Info.plist is accepted and simply has no note and no links.
    if (::fstatat(package.get(), "Info.plist", &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return refusal(lc(QStringLiteral("the package holds a symbolic link.")));
        if (S_ISREG(info.st_mode) && info.st_size <= maxInfoBytes) {
            UniqueFd file(::openat(package.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            // QFile does not own a descriptor passed to open(), so closing the reader leaves it to
            // the UniqueFd.
            QFile reader;
            if (file.get() >= 0 && reader.open(file.get(), QIODevice::ReadOnly)) {
                // The read has its own bound because the file may have grown since its size was
                // taken.
                const QByteArray data = reader.read(maxInfoBytes + 1);
                reader.close();
                const Result<Value> plist = readPlist(data);
                if (plist && plist->isDictionary()) {
                    const Value::Dictionary& dictionary = plist->dictionaryValue();
                    contents.note = dictionary.value(QStringLiteral("note")).stringValue();
                    for (const Value& text : dictionary.value(QStringLiteral("urls")).arrayValue()) {
                        const QUrl url(text.stringValue(), QUrl::StrictMode);
                        const QString scheme = url.scheme().toLower();
                        if (url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
                            !url.host().isEmpty())
                            contents.links.append(url);
                        else
                            contents.skipped.append(QStringLiteral("link refused: %1").arg(url.scheme()));
                    }
                } else {
                    contents.skipped.append(QStringLiteral("Info.plist: no dictionary"));
                }
            }
        } else {
            contents.skipped.append(QStringLiteral("Info.plist: not a small regular file"));
        }
    }

    if (::fstatat(package.get(), "Files", &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return refusal(lc(QStringLiteral("the package holds a symbolic link.")));
        if (S_ISDIR(info.st_mode)) {
            const int files = ::openat(package.get(), "Files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (files >= 0) {
                Walk result;
                // The walk goes through the descriptor, and the path passed along only serves to
                // build the names in the result. walk() takes over the descriptor, so it is not
                // closed here.
                walk(files, home + QLatin1Char('/') + name + QStringLiteral("/Files"), 0, result);
                // Files collected before the link was met are dropped with the rest of the
                // package.
                if (result.linkFound)
                    return refusal(lc(QStringLiteral("the package holds a symbolic link.")));
                contents.files = result.files;
                contents.skipped += result.skipped;
            }
        }
    }
    return contents;
}

bool QBHandOffPackage::remove(const QString& path, const QString& folder)
{
    const QFileInfo package(path);
    const QString home = homeFolder(package.absoluteFilePath(), folder);
    // A path that is itself a link is refused here, since listing it through QDir would list the
    // folder it points to.
    if (home.isEmpty() || package.isSymLink() || canonicalFolder(package.absolutePath()) != home ||
        !hasPackageName(path))
        return false;
    // QDir removes links as links, never what they point to.
    return QDir(package.absoluteFilePath()).removeRecursively();
}
