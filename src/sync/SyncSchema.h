#pragma once

// The names under which entities and attributes appear in change records. The sync engine builds
// its two QZStringMapper maps (kind and field) from these ordered pairs of (internal name, file
// name); names without a pair are written and read unchanged.
//
// The field pairs cross over on purpose: the attribute countryString (which holds a document's
// own IBAN) travels as "iban", the attribute iban as "ibanString". Every machine's files use
// these names, so a pair can never be changed, only added.

#include <QHash>
#include <QSet>
#include <QString>

#include <utility>
#include <vector>

using SyncNamePairs = std::vector<std::pair<QString, QString>>;

// Entity name to the "_type" of its records.
const SyncNamePairs& syncKindNamePairs();

// Attribute name to the key of its field in records.
const SyncNamePairs& syncFieldNamePairs();

// The attributes (internal names) a change record may set, per entity name. A field is accepted
// when its name is in the "BaseEntity" row or in the row of the record's entity. An entity
// without a row takes no records. DocumentTypeEntity has a row so that a document's type (the
// default type with its fixed uid among them) reaches every machine.
const QHash<QString, QSet<QString>>& syncFieldsByEntity();

// Attributes whose values travel as day numbers.
const QSet<QString>& syncDateKeys();

// Attributes whose values are decimal amounts (a JSON number, or decimal text).
const QSet<QString>& syncNumberKeys();

// The bookkeeping keys of a change record: the object's uid, its kind, its version and the mark
// of a deletion.
namespace syncrecord {
inline const QString idKey = QStringLiteral("_id");
inline const QString typeKey = QStringLiteral("_type");
inline const QString versionKey = QStringLiteral("_v");
inline const QString deletedKey = QStringLiteral("_deleted");
}  // namespace syncrecord
