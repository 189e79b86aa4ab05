#pragma once

// Which files of a folder an import takes. A folder that holds a library (its info.json) and the
// program's own storage folders (support, caches, logs) are never imported from: their files
// are the program's, not the user's documents.

#include <QString>
#include <QStringList>

// True when the folder holds a library: an info.json of the library format.
bool isLibraryFolder(const QString& folder);

// True when the folder is a library folder or one of the program's own storage folders.
bool isSkippedImportFolder(const QString& folder);

// The visible files below `folder`, by name, each subfolder's after it is met; hidden entries,
// linked folders, library folders and the program's storage folders below it are passed over
// with all they hold. `folder` itself is listed whatever it is.
QStringList importableFilesInFolder(const QString& folder);

// True when the file lies in a library or storage folder between `root` (included) and it, so
// that a file a watched folder reports is passed over as its listing passes it over.
bool liesInSkippedImportFolder(const QString& file, const QString& root);
