#pragma once

// One change record of another machine, checked and converted before anything of it is applied.
//
// A record is refused as a whole (skipped with a warning; the rest of its file still applies)
// when it:
//   - has no text `_id` or `_type`, or either is empty, or its `_id` is the uid reserved for the
//     stored read positions;
//   - tries to set `uid`, `index`, `color` or `keyValueData` (identity and per-machine sync
//     bookkeeping are never taken from another machine);
//   - carries a value that is not of its field's type. Accepted are the forms writers of this
//     system produce: amounts as a number or decimal text, booleans as true/false or 0/1, dates
//     as integer day numbers, "created"/"updated" as integer or fractional Unix seconds, to-one
//     relations as the related uid, set fields as an object of member uid to 1 (added) or null
//     (removed), and null for a cleared value.
// A record is ignored (silently) when its kind is a tracked folder ("source") or has no row in
// syncFieldsByEntity() or no concrete entity in the model. Null for a whole set field changes
// nothing. A field whose name the entity does
// not sync is skipped with a warning and the others apply (newer writers may add fields); the
// inverse sides "documents" and "document" and the field "source" are passed over.
//
// Amounts are converted to Decimal from the number's own digits or the text, never through a
// binary double.

#include "platform/foundation/Value.h"
#include "platform/store/PropertyValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class ManagedObjectModel;
class QZStringMapper;

struct SyncApplyField {
    enum class Kind {
        value,     // an attribute: `value` holds the converted value (null clears it)
        relation,  // a to-one relation: `relatedUid` names the object, empty clears it
        members,   // a set field: `members` lists the members added (true) or removed (false)
    };
    Kind kind = Kind::value;
    QString key;       // the attribute name
    QString fileName;  // the field's name in the record
    PropertyValue value;
    QString relatedUid;
    QList<std::pair<QString, bool>> members;
};

struct SyncApplyRecord {
    QString uid;
    QString type;    // the record's "_type"
    QString entity;  // the entity name it maps to
    std::int64_t version = 0;
    bool deleted = false;
    bool hasUpdated = false;  // the record sets "updated" itself
    QList<SyncApplyField> fields;
};

struct SyncRecordCheck {
    enum class Status { accepted, ignored, refused };
    Status status = Status::refused;
    SyncApplyRecord record;
    // Why the record was refused (names keys and types, never values).
    QString reason;
    // Field names skipped because the entity does not sync them.
    QStringList unknownKeys;
};

// Checks and converts one body element of a transaction file. `kinds` and `fields` are the
// kind and field maps built from syncKindNamePairs() and syncFieldNamePairs().
SyncRecordCheck checkRemoteRecord(const Value& element, const QZStringMapper& kinds, const QZStringMapper& fields,
                                  const ManagedObjectModel& model);

// The records of one file in the order they are applied: every record whose kind is not "doc"
// (a record without a text kind included) before every "doc" record, each group in file order,
// so the objects a document refers to exist when it is applied.
QList<Value> nonDocumentChangesFirst(const QList<Value>& records);
