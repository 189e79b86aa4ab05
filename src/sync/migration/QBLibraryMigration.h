#pragma once

// Conversion of a library of the older single-store format into a library folder of the current
// one.
//
// The old library is a folder holding "Database.sqlite" (read through OldLibraryStore),
// "Settings.plist" and "Documents/<uid>", one file per stored file. The new folder gets a new
// identity and is written as if by a client that lives for this one run only:
//
//   info.json                      a new workspace id, the run's client id as createClientId
//   Settings.plist                 a byte copy of the old one (when there is one)
//   transactions/<client id>/1/0   one transaction file with one change record per object, or
//                                  for a large library several (…/1/0, …/1/1, …), each of at
//                                  most migrationRecordsPerFile records and about
//                                  migrationBytesPerFile bytes
//   assets/<client id>/<n>         the document files, at asset indexes 0, 1, 2, ...
//
// Records stand in the file in the order categories, contacts, document types, documents, tax
// values, tags, banks; within a kind in the old store's order. Split into several files, the
// records documents refer to come first (categories, contacts, document types, tags, banks), then
// the documents, each in the same file as the tax values it holds, so that a reader that saves
// file by file never meets a document whose tax values or banks are still to come. Every record has "_v" 0, so any
// later change on any machine wins over the migrated value. Tax values and banks are written
// only when a document refers to them; categories, contacts, document types and tags always.
// Deleted documents keep their mark ("deleted"), and a document's type ("doctype") and own IBAN
// ("iban") travel with it.
//
// The old folder is only read: its store is opened read-only and immutable, and a target that is
// the old folder or lies inside it is refused. Every machine that opens the result, this one
// included, has a client id of its own and so applies the file like any other machine's.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The bounds of one migrated transaction file (a file holds whole documents with their tax
// values, so it can pass the byte bound by one document's records). A reader applies and saves
// at least one whole file at a time, so files of the size other machines write keep the first
// open of a migrated library as smooth as any other first sync.
inline constexpr qsizetype migrationRecordsPerFile = 1000;
inline constexpr qint64 migrationBytesPerFile = qint64(64) << 20;

// The old library's store file inside its folder.
inline const QString oldLibraryStoreName = QStringLiteral("Database.sqlite");

// True when the folder holds an old library's store.
bool isOldLibraryFolder(const QString& folder);

// Converts the old library at `fromUrl` into a new library folder at `toUrl` (made when
// missing; files of the same names inside an existing folder are replaced). Fails, logged, when
// the target is the source or inside it, when the old store cannot be read (nothing is created
// then), and when a file of the new library cannot be written; what was written before a failure
// stays. A document file that is missing from "Documents" or cannot be copied leaves its asset
// field null. Blocks until done: run it off the main thread.
Result<void> migrateLibraryToNG(const QString& fromUrl, const QString& toUrl);

// The current time in whole Unix seconds.
std::int64_t currentUnixTime();

// The set form of a to-many relation: one member per uid, named by the uid, with the value 1;
// missing uids are left out, a uid given twice is one member, no list is the empty object.
Value uidSetDictionary(const std::optional<QList<std::optional<QString>>>& uids);
