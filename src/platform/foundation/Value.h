#pragma once

#include "platform/foundation/Decimal.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

// A dynamic value in place of the platform's property-list objects: null, booleans, integers,
// doubles, exact decimals, texts, dates, bytes, arrays and dictionaries. Settings, JSON, property
// lists, scripts, the pasteboard and the sync records all exchange values of this type.
//
// Booleans are a type of their own (a JSON `true` stays a boolean), integers are 64-bit, and
// numbers read from text with a fraction or an exponent are Decimal, so an amount is never
// rounded by binary floating point on its way through. Arrays and dictionaries are shared
// between copies and copied on the first write (copying a Value is cheap). Dictionary keys are
// kept sorted.
//
// There is no set and no URL kind: a set travels as an array (in its enumeration order) and a
// URL as its absolute text, which is what every writer of values would make of them anyway.
class Value {
public:
    enum class Type { Null, Bool, Integer, Real, Decimal, String, Date, Data, Array, Dictionary };
    using Array = QList<Value>;
    using Dictionary = QMap<QString, Value>;

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : m_v(b) {}
    Value(int i) : m_v(static_cast<std::int64_t>(i)) {}
    Value(unsigned int i) : m_v(static_cast<std::int64_t>(i)) {}
    Value(long i) : m_v(static_cast<std::int64_t>(i)) {}
    Value(long long i) : m_v(static_cast<std::int64_t>(i)) {}
    Value(double d) : m_v(d) {}
    Value(const ::Decimal& d) : m_v(d) {}
    Value(const QString& s) : m_v(s) {}
    Value(QString&& s) : m_v(std::move(s)) {}
    Value(const char* utf8) : m_v(QString::fromUtf8(utf8)) {}
    Value(const QDateTime& date) : m_v(date) {}
    Value(const QByteArray& data) : m_v(data) {}
    Value(Array array);
    Value(Dictionary dictionary);
    // No implicit conversion from pointers (which would otherwise become booleans).
    template <typename T>
    Value(T*) = delete;

    Type type() const { return static_cast<Type>(m_v.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isDecimal() const { return type() == Type::Decimal; }
    // Integer, Real or Decimal (not Bool).
    bool isNumber() const { return isInteger() || isReal() || isDecimal(); }
    bool isString() const { return type() == Type::String; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed reads: the stored value when the type matches, otherwise the fallback. No
    // conversion between types happens here (see ValueConversions.h for those).
    bool boolValue(bool fallback = false) const;
    std::int64_t integerValue(std::int64_t fallback = 0) const;
    double realValue(double fallback = 0) const;
    ::Decimal decimalValue(const ::Decimal& fallback = ::Decimal::notANumber()) const;
    QString stringValue(const QString& fallback = {}) const;
    QDateTime dateValue(const QDateTime& fallback = {}) const;
    QByteArray dataValue(const QByteArray& fallback = {}) const;
    // The array or dictionary; an empty one for any other type.
    const Array& arrayValue() const;
    const Dictionary& dictionaryValue() const;

    // Mutable access; turns a null value into an empty array / dictionary first and copies a
    // shared container before the write. Any other type is a programmer error and aborts (as do
    // insert() and append(), which write through these).
    Array& array();
    Dictionary& dictionary();

    // Dictionary conveniences: a missing key (or a non-dictionary) reads as null.
    const Value& operator[](const QString& key) const;
    Value value(const QString& key) const { return (*this)[key]; }
    bool contains(const QString& key) const;
    void insert(const QString& key, Value value);
    void remove(const QString& key);
    // Array conveniences: an index out of range (or a non-array) reads as null.
    const Value& at(qsizetype index) const;
    void append(Value value);
    // Elements of an array, entries of a dictionary, 0 otherwise.
    qsizetype size() const;

    // Deep equality. Integer, Real and Decimal compare by numeric value (1, 1.0 and the decimal
    // 1 are equal); a double stands for the shortest decimal that reads back as it, so the double
    // 0.1 equals the decimal 0.1. A boolean equals only a boolean; dates compare as instants.
    // A NaN double equals a NaN double (so every value equals itself); a NaN decimal equals only
    // a NaN decimal.
    friend bool operator==(const Value& a, const Value& b);

    // A readable one-line form for logs and error texts, stable across runs: texts in quotes
    // inside containers (a lone text is itself), dictionaries in key order, dates as ISO-8601 in
    // UTC, bytes as hexadecimal (long data shortened, with its length).
    QString description() const;

    static const Value& null();

private:
    std::variant<std::monostate, bool, std::int64_t, double, ::Decimal, QString, QDateTime, QByteArray,
                 std::shared_ptr<Array>, std::shared_ptr<Dictionary>>
        m_v;
};
