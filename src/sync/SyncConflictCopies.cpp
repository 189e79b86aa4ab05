/*
 * Recognises conflicted copies by file name alone and feeds them to resolveConflictsAt(), which
 * merges each one and then calls removeVersion() on it. originalName() cuts the conflict marker
 * out of a name, and unresolvedConflictVersions() runs it on each entry it lists, pairing a hit
 * with the cut name in the same folder. The search opens no file and keeps only the compiled
 * patterns between rounds.
 */
#include "sync/SyncConflictCopies.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

std::optional<QString> SyncConflictCopies::originalName(const QString& name)
{
    // Compiled once, on the first call, because every listed entry is matched against them. The
    // lazy base group gives the shortest name that still leaves a full marker behind it.
    static const QList<QRegularExpression> patterns = [] {
        const auto options = QRegularExpression::CaseInsensitiveOption;
        QList<QRegularExpression> list;
        // "(conflicted copy …)", "(Anna's conflicted copy …)", "(conflict …)", with an optional
        // " (2)" after it.
        list.append(QRegularExpression(
            QStringLiteral(R"(^(?<base>.+?) \((?:[^()]*\s)?conflict(?:ed copy)?(?:\s[^()]*)?\)(?: \(\d+\))?(?<ext>\.[^.\s()]+)?$)"),
            options));
        list.append(QRegularExpression(QStringLiteral(R"(^(?<base>.+?)_conflict-\d{8}-\d{6}(?<ext>\.[^.\s]+)?$)"), options));
        list.append(QRegularExpression(
            QStringLiteral(R"(^(?<base>.+?)\.sync-conflict-\d{8}-\d{6}(?:-[A-Z0-9]{7})?(?<ext>\.[^.\s]+)?$)"), options));
        // The machine name may hold no hyphen, so "a-b-laptop-safeBackup-0001.txt" gives base
        // "a-b" and extension ".txt", hence "a-b.txt".
        list.append(QRegularExpression(QStringLiteral(R"(^(?<base>.+?)-[^-/]+-safeBackup-\d{4}(?<ext>\.[^.\s]+)?$)"),
                                       options));
        return list;
    }();
    for (const QRegularExpression& pattern : patterns) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            return match.captured(QStringLiteral("base")) + match.captured(QStringLiteral("ext"));
    }
    return std::nullopt;
}

QList<SyncConflictVersion> SyncConflictCopies::unresolvedConflictVersions(const QString& libraryPath)
{
    // The top level (settings, info, copies of whole folders) and the transaction files: the
    // asset folders, which hold most of the files and whose files are never changed, are not
    // searched on every round.
    QList<SyncConflictVersion> versions;
    const QString transactions = QDir(libraryPath).filePath(QStringLiteral("transactions"));
    QStringList folders{libraryPath};
    while (!folders.isEmpty()) {
        const QString current = folders.takeFirst();
        const bool topLevel = current == libraryPath;
        const QDir folder(current);
        const QFileInfoList entries =
            folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const std::optional<QString> original = originalName(entry.fileName());
            if (original && !original->isEmpty()) {
                // A marked folder is recorded but not queued: it is merged as a whole, so a copy
                // inside it must not be listed as a version of its own.
                versions.append(SyncConflictVersion{entry.filePath(), folder.filePath(*original)});
                continue;
            }
            if (entry.isDir() && !entry.isSymLink() && (!topLevel || entry.filePath() == transactions))
                folders.append(entry.filePath());
        }
    }
    // Folders are walked level by level, which is not path order, so the list is sorted at the
    // end.
    std::sort(versions.begin(), versions.end(),
              [](const SyncConflictVersion& a, const SyncConflictVersion& b) { return a.path < b.path; });
    return versions;
}

bool SyncConflictCopies::removeVersion(const SyncConflictVersion& version)
{
    const QFileInfo info(version.path);
    // isDir() is also true for a link to a folder. Such a link goes to QFile::remove(), which
    // deletes the link; removeRecursively() would empty the folder it points to.
    if (info.isDir() && !info.isSymLink())
        return QDir(version.path).removeRecursively();
    return QFile::remove(version.path);
}
