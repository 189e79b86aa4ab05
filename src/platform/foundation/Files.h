#pragma once

// File-manager helpers of the base framework, the application's private folders, atomic writes
// and the containment check for paths built from outside data.
//
// Paths are absolute QString paths with "/" separators, the path type of the whole project. An
// operation that answers a path answers an empty text for "nothing". None of them throws.
//
// Private folders live in the XDG locations of the application (QStandardPaths, so
// XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR are honoured):
//   qbPrivateFolder, qbPrivateApplicationSupportFolder   $XDG_DATA_HOME/<app>
//   qbPrivateCacheFolder                                  $XDG_CACHE_HOME/<app>
//   private temporary folder                             $TMPDIR/<app>-XXXXXX (0700, one per process)
//   qbDocumentFolder                                      the user's documents folder
//   qbLibraryFolder                                       $XDG_DATA_HOME (the user's own data folder)
// setPrivateFolderRoot() moves all of them below one folder, for tests and portable set-ups.

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>

// --- Private folders ------------------------------------------------------------------------

// With a non-empty root every private folder lies below it ("support", "cache", "tmp",
// "Documents", "Library", "Logs"); an empty root goes back to the XDG locations. The private
// temporary folder made so far is forgotten (not removed).
void setPrivateFolderRoot(const QString& root);
QString privateFolderRoot();

// The application's private data folder (created), or nothing.
QString qbPrivateFolder();
// The application's private support folder (created), or nothing. Per-machine library storage
// lives here.
QString qbPrivateApplicationSupportFolder();
// The application's private cache folder (created), or nothing.
QString qbPrivateCacheFolder();
// The folder for the default log files (created), or nothing.
QString qbPrivateLogFolder();
// The private temporary folder of this process (created with mode 0700 on first use), or
// nothing.
QString qbPrivateTempFolder();
// A fresh, unused file path in the private temporary folder ending in "." + suffix (no point
// when the suffix is empty); nothing is created at that path.
QString qbPrivateTempFolderFileNameWithSuffix(const QString& suffix);
// A new, empty folder inside the private temporary folder, or nothing.
QString qbNewEmptyTempFolder();
// Removes the private temporary folder with everything in it; the next use makes a new one.
bool qbDestroyPrivateTempFolder();
// The folders the share helper writes hand-off packages into and the program takes them from:
// "$XDG_RUNTIME_DIR/vanteo/share" first, when the runtime folder is set, absolute and a folder
// of this user that only the user may enter, then "$XDG_CACHE_HOME/vanteo/share". With `create`
// each is made with mode 0700 (its "vanteo" parent too) and one that cannot be made is left out.
QStringList qbSharePackageFolders(bool create = false);
// The user's documents folder.
QString qbDocumentFolder();
// The user's own data folder (in place of the per-user Library folder).
QString qbLibraryFolder();

// --- Items ----------------------------------------------------------------------------------

// Creates the folder with its missing parents; the path, or nothing when it cannot be made.
QString qbMakeDirs(const QString& path);
// Deletes the file (or symbolic link) if present; true when nothing is left at the path.
// Refuses folders.
bool qbRemoveFile(const QString& path);
// Deletes the folder with all its contents; true when nothing is left at the path. A symbolic
// link is removed, never followed. Refuses empty and relative paths, "/" and the home folder.
bool qbRemoveFolder(const QString& path);
// Copies a file or folder to `to`, replacing what is there. The copy is made under a temporary
// name beside the target and then renamed over it, so the target is never left half written.
// The target's folder must exist. True on success.
bool qbForceCopy(const QString& from, const QString& to);
// Moves a file or folder; fails when something is already at `to`. True on success.
bool qbMove(const QString& from, const QString& to);
// True when a folder is at the path (symbolic links followed).
bool qbIsDir(const QString& path);
// True when a file, not a folder, is at the path (symbolic links followed).
bool qbIsFile(const QString& path);
// True when an item is at the path whose type (qbFileUTI) conforms to one of the types. A
// library folder or hand-off package counts as the file of its type.
bool qbIsFile(const QString& path, const QStringList& types);
// True when the path is a folder of a package type (library, hand-off package) that conforms to
// none of exceptTypes.
bool qbIsFilePackage(const QString& path, const QStringList& exceptTypes);
// The uniform type identifier of the item at the path: by its name extension, else by its
// content; "public.folder" for a plain folder, "public.data" for an unknown file; nothing when
// no item is there.
QString qbFileUTI(const QString& path);
// The size of the file in bytes; 0 when it cannot be read.
std::int64_t qbFileSize(const QString& path);
// Names of the entries of the folder (hidden ones included, "." and ".." not), sorted; empty
// when it cannot be read.
QStringList qbListDir(const QString& path);
// Paths of every visible file in the folder and its subfolders (names beginning with "." are
// skipped, linked folders are not entered), each folder's entries sorted by name. A subfolder
// for which `skipFolder` answers true is not entered either.
QStringList qbListAllVisibleFilesInSubFolders(const QString& path,
                                              const std::function<bool(const QString&)>& skipFolder = {});
// The tag names of a file (the "user.xdg.tags" extended attribute); empty when it has none.
QStringList qbFileTagNames(const QString& path);
// The path itself when nothing is there, else the first unused variant in the same folder:
// "name 2.pdf", "name 3.pdf", ... This only checks; it reserves nothing.
QString qbUnusedFileName(const QString& path);

// --- Atomic writes and containment ----------------------------------------------------------

// Writes all `size` bytes to an open file descriptor, going on after interrupted and partial
// writes; false on the first real error.
bool writeAllToDescriptor(int fd, const char* data, qint64 size);

enum class ExistingFile {
    Replace,  // an existing file at the path is replaced
    Keep,     // an existing file is left alone and the write fails
};

// Whether a file name is one of the hidden names the writes below work under before a file takes
// its own name (".<name>.<26 base32 characters>.tmp"). Nothing is ever left under such a name
// for others to read.
bool isScratchFileName(const QString& fileName);

// Writes the bytes to a temporary file beside the path, flushes them to disk and renames the
// file into place: readers see the old file or the whole new one, never a part. On failure the
// temporary file is removed and nothing at the path changes.
Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                 ExistingFile existing = ExistingFile::Replace);

// The path of `relative` inside `folder`, for relative paths built from outside data (asset
// URLs, client ids, package entries, template output). Refuses an empty text, absolute paths,
// ".." components, NUL characters, a result that is the folder itself, and a result that a
// symbolic link inside the folder leads out of it.
Result<QString> resolveInside(const QString& folder, const QString& relative);

// --- File locations -------------------------------------------------------------------------

// A file URL, path text or stored bookmark as a file URL; an invalid URL for anything else. A
// file URL answers itself and a path text its file URL. A bookmark on this system is the UTF-8
// bytes of an absolute path; bytes that are not one are logged as a warning and give nothing.
QUrl qzFileURL(const QVariant& item);
QUrl qzFileURL(const QUrl& url);
QUrl qzFileURL(const QString& path);
QUrl qzFileURL(const QByteArray& bookmark);

// A file URL or path text as a path text; a null text for anything else.
QString qzFilePath(const QVariant& item);
QString qzFilePath(const QUrl& url);
QString qzFilePath(const QString& path);
