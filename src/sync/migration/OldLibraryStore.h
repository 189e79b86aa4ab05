#pragma once

// Read-only access to the store of a library of the older single-store format: the
// "Database.sqlite" that such a library folder holds at its top level.
//
// That file is an SQLite database in the table layout of the platform's object store of the
// time. What this reader relies on:
//
//   (1) Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)
//       names every entity: Z_ENT is the entity's number, Z_NAME its name ("DocumentEntity"),
//       Z_SUPER the number of its parent entity (0 for a root), Z_MAX the highest primary key
//       handed out so far.
//   (2) Every root entity has one table named "Z" + the upper-cased entity name
//       ("ZBASEENTITY"); the rows of all its sub-entities live in that same table. Each row has
//       Z_PK (the primary key, unique within the table), Z_ENT (the entity number of the row's
//       own entity, so a row of a sub-entity tells which one it is) and Z_OPT (the optimistic
//       lock count, never read here).
//   (3) An attribute is the column "Z" + the upper-cased attribute name ("ZGROSS"). Texts are
//       TEXT, flags INTEGER 0/1, integers INTEGER, binary data BLOB, decimals a number (REAL,
//       INTEGER, or TEXT in some versions) and dates REAL seconds since 2001-01-01 00:00 UTC. A
//       column of an attribute that the store's version of the model did not have is simply
//       absent and reads as null.
//   (4) A to-one relation is the column "Z" + the upper-cased relation name holding the Z_PK of
//       the related row in the destination entity's table ("ZCATEGORY"). A to-many relation whose
//       inverse is to-one has no column of its own: it is that inverse's column in the other
//       entity's table (a document's tax values are the tax values whose ZDOCUMENT names it). Of
//       a one-to-one relation either side's column may be filled; the migration reads both.
//   (5) A many-to-many relation lives in a join table "Z_<n><RELATION>", <n> the entity number
//       of the entity that declares <RELATION> (DocumentEntity's "tags" give "Z_5TAGS"); the
//       store names the table after one side only, so both sides' names are tried. Its two
//       columns are "Z_<n><INVERSE>", holding the Z_PK of the declaring entity's row, and
//       "Z_<m><RELATION>", holding the Z_PK of the destination row (<m> the destination's entity
//       number, <INVERSE> the upper-cased name of the inverse relation).
//   (6) Other tables (Z_METADATA, Z_MODELCACHE, ...) are not read.
//
// The file is opened through SQLite's URI "file:...?mode=ro&immutable=1", so neither the store
// nor a journal beside it is ever written, created or locked. An immutable open does not read a
// write-ahead log, though, and the platform's store ran in WAL mode: changes that were still in
// "Database.sqlite-wal" (an application that quit without a checkpoint) would be missed. When
// such a log is there, the store and its log are copied into a private temporary folder and the
// copy is opened instead; the original files are only read.
//
// Names of tables and columns are made from entity names in the file; only names of letters,
// digits and "_" are used, always quoted. An object is used on one thread at a time.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// One row of an entity: its primary key, its entity number and the requested keys, each as
// SQLite gave it (null, integer, real, text or bytes; null for a missing column). To-one
// relations read as the related row's Z_PK (an integer) or null.
struct OldStoreObject {
    std::int64_t pk = 0;
    int entity = 0;
    QMap<QString, Value> values;

    const Value& operator[](const QString& key) const
    {
        const auto it = values.constFind(key);
        return it == values.constEnd() ? Value::null() : *it;
    }
};

class OldLibraryStore {
public:
    // Opens the store file read-only (see above). Fails for a missing file, one that is no
    // SQLite database, and one without a Z_PRIMARYKEY table.
    static Result<std::unique_ptr<OldLibraryStore>> open(const QString& storePath);
    ~OldLibraryStore();
    OldLibraryStore(const OldLibraryStore&) = delete;
    OldLibraryStore& operator=(const OldLibraryStore&) = delete;

    // Every object of the entity and of its sub-entities in primary-key order, with the values of
    // `keys` (attribute and to-one relation names as the model spells them). An entity the store
    // does not know yields no objects.
    Result<std::vector<OldStoreObject>> fetch(const QString& entityName, const QStringList& keys) const;

    // The members of the many-to-many relation `relation` of `entityName`, whose inverse is
    // `inverse` on `destinationEntity`: pairs of (owner Z_PK, destination Z_PK) in table order. No
    // pairs when the store has no table for the relation.
    Result<std::vector<std::pair<std::int64_t, std::int64_t>>> joinPairs(const QString& entityName,
                                                                       const QString& relation,
                                                                       const QString& destinationEntity,
                                                                       const QString& inverse) const;

    // Seconds since 2001-01-01 UTC (the store's date form) to Unix seconds.
    static constexpr double referenceDateOffset = 978307200.0;

private:
    OldLibraryStore();
    struct Members;
    std::unique_ptr<Members> m;
};
