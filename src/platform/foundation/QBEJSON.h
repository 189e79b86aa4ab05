#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The typed, extended JSON form used by scripting and the pasteboard. A value that JSON cannot
// hold is written as an object with one key naming its type:
//   {"$dt": "2025-04-03T10:20:30.000Z"}   a date (ISO8601String, read with qbDateFromJSONString)
//   {"$dn": "12.5"}                        a decimal (its plain text)
//   {"$by": "AQIDBA=="}                    bytes (standard base64 with padding, no line breaks)
// and reads back as the same kind of value. Nulls are dropped when writing.
//
// Values have no sets or URLs: a caller passes a set as an array (in its enumeration order) and
// a URL as its absolute text, which is what this form writes for them.

// One typed value kind of the extended form.
class QBEJSONType {
public:
    virtual ~QBEJSONType() = default;

    // The key of the one-key object, e.g. "$dt".
    virtual QString name() const = 0;
    // Whether `value` is of this type's kind.
    virtual bool isKindOf(const Value& value) const = 0;
    // The value's text form (the object's single value).
    virtual Value toJSON(const Value& value) const = 0;
    // The value the text form stands for; nothing when it cannot be read.
    virtual std::optional<Value> fromJSON(const Value& json) const = 0;
};

// "$dt": dates as their ISO-8601 text.
class QBEJSONDateTime : public QBEJSONType {
public:
    QString name() const override;
    bool isKindOf(const Value& value) const override;
    Value toJSON(const Value& value) const override;
    std::optional<Value> fromJSON(const Value& json) const override;
};

// "$dn": decimals as their plain text ("12.5", "-0.001"; "NaN" for the NaN decimal).
class QBEJSONDecimal : public QBEJSONType {
public:
    QString name() const override;
    bool isKindOf(const Value& value) const override;
    Value toJSON(const Value& value) const override;
    std::optional<Value> fromJSON(const Value& json) const override;
};

// "$by": bytes as standard base64 with padding.
class QBEJSONBytes : public QBEJSONType {
public:
    QString name() const override;
    bool isKindOf(const Value& value) const override;
    Value toJSON(const Value& value) const override;
    std::optional<Value> fromJSON(const Value& json) const override;
};

class QBEJSON {
public:
    // An instance with the date, decimal and bytes types, registered in that order.
    QBEJSON();

    // The shared instance, made on first use (thread-safe). Its types are fixed once made, so
    // conversions through it may run on any thread; register further types on it only at
    // start-up, before any conversion.
    static QBEJSON& ejson();

    // Stores a type under its name, replacing (in place) a type of the same name.
    void registerType(std::shared_ptr<const QBEJSONType> type);
    // The registered types, in the order they are offered a value when writing.
    const QList<std::shared_ptr<const QBEJSONType>>& types() const { return m_types; }

    // A value holding only JSON kinds: every value a type claims becomes its one-key object,
    // nulls in dictionaries disappear with their key, nulls in arrays are left out, and a NaN
    // double becomes null (so it disappears from a dictionary and stays as null in an array).
    Value serializableObject(const Value& value) const;

    // The value with its one-key typed objects turned back into values. A one-key object whose
    // "$" key names no registered type (or whose text its type cannot read) reads as no value:
    // its dictionary entry or array element is left out, and at the top the answer is nothing.
    // Any other object, two-key objects with a "$" key included, is read key by key; JSON nulls
    // stay null.
    std::optional<Value> deserializableObject(const Value& value) const;

    // Compact UTF-8 JSON of the serialisable form. Fails (with no data) only for what JSON cannot
    // express even then: an infinite double, nesting deeper than the JSON limit.
    Result<QByteArray> toJSONData(const Value& value) const;
    // The same JSON as text.
    Result<QString> toJSON(const Value& value) const;

    // The value read from JSON (data, or text taken as UTF-8); a bare scalar at the top is
    // accepted. Malformed JSON gives nothing, as does an input that reads as no value.
    std::optional<Value> fromJSON(const QByteArray& data) const;
    std::optional<Value> fromJSON(const QString& text) const;

private:
    const QBEJSONType* typeNamed(const QString& name) const;

    QList<std::shared_ptr<const QBEJSONType>> m_types;
};

// The one-way conversion of a value into one that plain JSON holds (the JSON export, the
// scripting export and the recognition's found values use it): dictionaries and arrays are
// converted element by element (nulls kept), a date becomes its ISO8601String text, a decimal its
// plain text ("12.5"; "NaN"), a boolean the double 1 or 0, an integer the double of the same
// value (an integer beyond 2^53, which no double holds exactly, stays an integer), texts, doubles
// and null stay as they are, and bytes become the text "ERROR:" followed by their description.
Value jsonObject(const Value& value);
