#pragma once

// The per-field history of one object: for each field, the version (`_v`) at which it last
// changed on this machine, whether by a local edit that was written out or by a remote record
// that was applied. The conflict rule compares a remote record's version with these entries.
//
// Where it lives: the object's `color` attribute, as a compact UTF-8 JSON object whose values are
// integers (key order not fixed). `color` and `index` are per machine: they are never written
// into a change record and are always stored silently (no change notification, so storing them
// never produces a record of its own).
//
// One naming for the writing and the reading side:
//   - a plain field is recorded under its attribute name, the internal name before the field map
//     ("archived", "inbox", "rotation", "currencyCode", "filePath"), never its name in files;
//   - a member of a set field (tags, taxValues, banks) under "<field>.<member uid>"
//     ("tags.k3x9"); the set field as a whole has no entry;
//   - the deleted mark of documents under "rotation", like any field. An object removed for
//     good keeps no history (it is gone); SyncTombstones remembers it instead.
//
// A history is a plain value: reading and storing it are the caller's steps, on the thread
// that owns the object.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class BaseEntity;

class SyncFieldHistory {
public:
    SyncFieldHistory() = default;

    // The history held in a `color` value: empty for no data, empty data and any value that is
    // not a JSON object; invalid JSON also logs the warning "Error syncHistory.get: <error>".
    static SyncFieldHistory fromData(const QByteArray& color);
    // The history of the object (its `color`).
    static SyncFieldHistory of(const BaseEntity& object);
    // Becomes the history of the object, keeping the room its entries had.
    void readFrom(const BaseEntity& object);

    // Compact JSON of the entries.
    QByteArray toData() const;
    // Stores toData() as the silent primitive value of the object's `color`.
    void storeIn(BaseEntity& object) const;

    // The entry of the key when it is a JSON integer; an entry of any other type counts as absent.
    std::optional<std::int64_t> version(const QString& key) const;
    void setVersion(const QString& key, std::int64_t version);
    void remove(const QString& key);

    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    QStringList keys() const;
    // The entries as a JSON object value (entries of other types kept as they were read).
    Value toValue() const;
    // One line for debug logs.
    QString description() const;

    bool operator==(const SyncFieldHistory&) const;

    // "<field>.<member uid>": the key of one member of a set field.
    static QString memberKey(const QString& field, const QString& memberUid);
    // Whether the attribute is a set field whose members have entries of their own.
    static bool isSetField(const QString& attribute);
    // The entry of the deleted mark.
    static QString deletionKey() { return QStringLiteral("rotation"); }

private:
    using Entries = std::vector<std::pair<QString, Value>>;
    void load(const QByteArray& color);
    Entries::const_iterator find(const QString& key) const;
    QMap<QString, Value> toMap() const;
    // Compact JSON of the entries.
    Result<QByteArray> json() const;

    // By key in the order a QMap keeps them (and writes them out): an object's few dozen entries
    // without a node each.
    Entries m_entries;
};

// The object's sync version counter (`index`; 0 for a new object).
std::int64_t syncIndex(const BaseEntity& object);
// Sets `index` silently.
void setSyncIndex(BaseEntity& object, std::int64_t version);
// Raises `index` silently to the version when that is higher; answers the resulting value.
std::int64_t raiseSyncIndex(BaseEntity& object, std::int64_t version);
