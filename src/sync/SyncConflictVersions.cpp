/*
 * Works through the conflict versions that a SyncConflictVersions detector finds and merges their
 * files into the library folder. resolveConflictsAt() passes each version to mergeVersion(), which
 * calls mergeFile() once for a file or link and once per file of a folder. The boolean they return
 * decides the version's fate: true lets the detector remove it, false leaves it in place for
 * another round. The detector's reportedKept set carries over between rounds, so an unchanged
 * version is not logged again.
 */
#include "sync/SyncConflictVersions.h"

#include "sync/SyncRemoteLog_p.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/VelLogger.h"
#include "sync/SyncTransaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>

namespace {

// Nothing means the file could not be opened, while an empty array is a file without content.
// mergeFile() relies on the difference: the first keeps the version, the second counts as merged.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The path is cleaned first, so "./transactions/x" is matched too, and the slash in the prefix
// keeps out a sibling such as "transactions2/x".
bool isTransactionFile(const QString& relative)
{
    return QDir::cleanPath(relative).startsWith(QLatin1String("transactions/"));
}

// Merges one file of a version into the library folder at `relative`; true when its content is
// there afterwards (copied, already the same, or empty).
bool mergeFile(const QString& libraryPath, const QString& source, const QString& relative)
{
    const QFileInfo sourceInfo(source);
    if (sourceInfo.isSymLink()) {
        syncDebug(QStringLiteral("🪢 Not following the link ") + source);
        return true;  // a link has no content of its own; it is never followed
    }
    const Result<QString> destination = resolveInside(libraryPath, relative);
    if (!destination) {
        logWarn(QStringLiteral("  🪢 Error writing to %1: %2"), relative, destination.error().message);
        return false;
    }
    const std::optional<QByteArray> bytes = readFile(source);
    if (!bytes)
        return false;
    // An empty file has nothing to lose, so it counts as merged and no empty file is created at
    // the destination.
    if (bytes->isEmpty())
        return true;
    const QFileInfo destinationInfo(*destination);
    // exists() is false for a link whose target is gone, so links are asked for separately;
    // otherwise the path would look free.
    if (destinationInfo.exists() || destinationInfo.isSymLink()) {
        if (!destinationInfo.isFile() || destinationInfo.isSymLink())
            return false;
        const std::optional<QByteArray> present = readFile(*destination);
        if (!present)
            return false;
        if (*present == *bytes)
            return true;
        // A transaction file that does not decode, beside a whole copy of it: the copy is the
        // file its writer meant.
        if (isTransactionFile(relative) && !decodeTransaction(*present) && decodeTransaction(*bytes)) {
            // The one place where an existing file is replaced. Both decodes come first: the
            // present file must fail and the copy must succeed, so two damaged files, or two
            // readable ones that differ, end in the false below.
            const Result<void> repaired = writeFileAtomically(*destination, *bytes, ExistingFile::Replace);
            if (!repaired) {
                logWarn(QStringLiteral("  🪢 Error writing to ") + *destination);
                return false;
            }
            logWarn(QStringLiteral("🪢 Damaged transaction file replaced by its whole conflicted copy: ") + relative);
            return true;
        }
        return false;
    }
    // The file may come from a folder that exists only in the copy, so its parent folders are made
    // before the write. Keep covers a file that appears after the check above.
    qbMakeDirs(destinationInfo.absolutePath());
    const Result<void> written = writeFileAtomically(*destination, *bytes, ExistingFile::Keep);
    if (!written) {
        logWarn(QStringLiteral("  🪢 Error writing to ") + *destination);
        return false;
    }
    return true;
}

// Returns true only if every file of the version is merged. A path that is no longer a file,
// folder or link gives false.
bool mergeVersion(const QString& libraryPath, const SyncConflictVersion& version)
{
    const QFileInfo info(version.path);
    const QString relative = QDir(libraryPath).relativeFilePath(version.originalPath);
    if (info.isSymLink() || info.isFile())
        return mergeFile(libraryPath, version.path, relative);
    if (!info.isDir())
        return false;
    bool merged = true;
    const QDir folder(version.path);
    // Without the FollowSymlinks flag the iterator does not descend into linked folders. Only
    // files are listed, so an empty folder in the copy is not recreated.
    QDirIterator it(version.path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // mergeFile() stands left of the && so that it runs for the remaining files even after one
        // has failed. For a copy of "info", its file "a/b.json" goes to "info/a/b.json".
        merged = mergeFile(libraryPath, file, relative + QLatin1Char('/') + folder.relativeFilePath(file)) && merged;
    }
    return merged;
}

}  // namespace

bool resolveConflictsAt(const QString& libraryPath, SyncConflictVersions& versions)
{
    const QList<SyncConflictVersion> found = versions.unresolvedConflictVersions(libraryPath);
    if (found.isEmpty())
        return false;
    QStringList names;
    bool known = true;
    for (const SyncConflictVersion& v : found) {
        names.append(QDir(libraryPath).relativeFilePath(v.path));
        const QFileInfo info(v.path);
        // The key joins path, size and time of change, so a kept copy that changes later counts as
        // new and is reported again. A single unknown version is enough to log the whole list.
        known = known && versions.reportedKept.contains(
                             QStringLiteral("%1|%2|%3").arg(v.path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()));
    }
    if (!known)
        logWarn(QStringLiteral("🪢 Conflicting file version detected: ") + names.join(QStringLiteral(", ")));
    for (const SyncConflictVersion& v : found) {
        if (!mergeVersion(libraryPath, v)) {
            const QFileInfo info(v.path);
            // Built exactly like the key in the loop above; if the two differed, the detection
            // warning would return on every round.
            const QString key = QStringLiteral("%1|%2|%3").arg(v.path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
            if (!versions.reportedKept.contains(key)) {
                versions.reportedKept.insert(key);
                logWarn(QStringLiteral("🪢 Conflict version kept, its content is not merged: ") +
                        QDir(libraryPath).relativeFilePath(v.path));
            }
            continue;
        }
        // A version that cannot be removed is found again next round. Its files then equal those
        // in place, so the merge succeeds at once and only the removal is repeated.
        if (!versions.removeVersion(v))
            logWarn(QStringLiteral("🪢 Could not remove the conflict version ") + QDir(libraryPath).relativeFilePath(v.path));
    }
    return true;
}
