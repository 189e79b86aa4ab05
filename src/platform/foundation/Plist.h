#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Property lists, XML and binary ("bplist00"), to Value and back.
//
// Types, both ways:
//   <true/> <false/>   Bool
//   <integer>          Integer; an unsigned integer beyond the 64-bit signed range (up to
//                      2^64 - 1, which both formats can hold) reads as an integral Decimal, so
//                      no digit is lost. Any other integer outside that range is an error.
//   <real>             Real (a double: the formats hold nothing else).
//   <string>           String
//   <date>             Date: seconds since 2001-01-01 00:00:00 UTC. The binary form carries a
//                      double and reads to the millisecond (the precision of QDateTime); the XML
//                      form carries whole seconds, so writing XML drops a date's fraction
//                      (rounding down to the second that holds the instant), as the platform's
//                      writer does. Reading XML also accepts a fraction (".250").
//   <data>             Data
//   <array> <dict>     Array, Dictionary (keys are texts; a key that appears twice is an error).
//
// Decimal has no property-list type. A decimal is written as the most exact form that reads
// back to the same number through its text: an integer when it is whole and fits 64 bits
// (signed, or unsigned above that), else a real when the double's shortest text is exactly the
// decimal (12.5, 0.07, 19.6), else its exact digits as a string ("0.1234567890123456789012345");
// a NaN decimal is written as the string "NaN". Callers that store amounts or rates read them
// through their text (Decimal::fromDouble for a real, Decimal::parse for a string), which gives
// back the same decimal in every case.
//
// Null has no property-list type either, and nothing of this system stores one (a setting set to
// nothing is removed, entity exports strip their nulls first): writing a null is an error that
// names where it is, rather than a silent gap in the file.
//
// Keyed-archive references (the binary format's UID objects) read as the dictionary
// {"CF$UID": n}, which is also the form the XML format gives them. Writing turns such a
// dictionary back into a UID only when the options ask for it (keyed archives do).
//
// Reading is strict and bounded, since property lists arrive from shared library folders and
// the clipboard: the format is detected from the first bytes; truncated data, offsets or
// references outside the data, reference cycles, nesting deeper than plistMaxDepth, more than
// plistMaxValues values (shared references counted each time), ill-formed XML, unknown elements
// and malformed numbers, dates or base64 are errors, never a partial value. Errors read
// "Property list error at offset 120: ..." (binary), "Property list error at line 3,
// column 7: ..." (XML) or, when writing, "Property list error at /QBPrefRatesVAT/2: ...".
//
// The XML written has the platform's own layout (declaration, DOCTYPE, tab indentation,
// dictionaries in key order). Texts that XML 1.0 cannot carry (control characters other than
// tab, line feed and carriage return, unpaired surrogates, U+FFFE, U+FFFF) fail an XML write;
// the binary form carries any text.

enum class PlistFormat {
    Xml,
    Binary,
};

// Arrays and dictionaries may nest this deep, reading and writing.
inline constexpr int plistMaxDepth = 512;
// Larger input is refused before it is parsed.
inline constexpr qsizetype plistMaxBytes = qsizetype(256) * 1024 * 1024;
// The number of values a property list may hold; in the binary form an object referenced twice
// counts twice, so that a small file cannot stand for an enormous value.
inline constexpr std::int64_t plistMaxValues = 1'000'000;

struct PlistWriteOptions {
    PlistFormat format = PlistFormat::Xml;
    // Writes {"CF$UID": n} dictionaries (n from 0 to 2^32 - 1) as UID references in the binary
    // form. Only keyed archives want this.
    bool uidReferences = false;
};

// The format of the data as reading would detect it: binary when it starts with "bplist",
// XML otherwise.
PlistFormat detectPlistFormat(QByteArrayView data);

Result<Value> readPlist(QByteArrayView data);
Result<QByteArray> writePlist(const Value& value, const PlistWriteOptions& options = {});

// The property list in a file. Errors name the file.
Result<Value> readPlistFile(const QString& path);
// Writes the file atomically: readers see the old file or the whole new one.
Result<void> writePlistFile(const QString& path, const Value& value, const PlistWriteOptions& options = {});

// An XML property list written piece by piece, for a writer that would otherwise build a large
// Value only to write it: the bytes are those writePlist() gives the same value. A dictionary's
// keys must come in the order a Value::Dictionary holds them (ascending, each once); anything
// out of place (a key out of order, a value without its key, a container left open) fails the
// write, as does any value writePlist() cannot write. After a failure the rest is ignored.
class PlistXmlStream {
public:
    PlistXmlStream();
    ~PlistXmlStream();
    PlistXmlStream(const PlistXmlStream&) = delete;
    PlistXmlStream& operator=(const PlistXmlStream&) = delete;

    // Room for a list of about this many bytes (a hint: the list may be shorter or longer).
    void reserve(qsizetype bytes);
    void beginDictionary();
    void beginArray();
    // Ends the innermost open array or dictionary.
    void end();
    void key(const QString& key);
    void value(const Value& value);
    // A dictionary's key and its value.
    void entry(const QString& key, const Value& value)
    {
        this->key(key);
        this->value(value);
    }
    // The whole property list, or the first failure.
    Result<QByteArray> finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Dates as property lists count them: seconds since 2001-01-01 00:00:00 UTC. Reading keeps
// the millisecond; a number that is not finite or lies beyond about 30,000 years from 2001
// gives nothing.
std::optional<QDateTime> plistDateFromSeconds(double secondsSince2001);
double plistSecondsSince2001(const QDateTime& date);

// Keyed-archive references as values.
inline const QString plistUidKey = QStringLiteral("CF$UID");
// {"CF$UID": index}
Value plistUid(std::uint32_t index);
// The index of a {"CF$UID": n} dictionary; nothing for any other value.
std::optional<std::uint32_t> plistUidIndex(const Value& value);
