#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// JSON text to Value and back.
//
// Reading keeps every number exact: an integer that fits 64 bits becomes Integer, any other
// number (a fraction, an exponent, an integer beyond 64 bits) becomes Decimal from its own
// digits, so "12.50" reads as the decimal 12.5 and 1e-3 as 0.001, never through a double. A
// number with more than 38 significant digits is rounded to 38 (bankers'); one outside the
// decimal range (1e400, 1e-400) is an error. true and false become Bool. Any value may stand at
// the top (a lone text or number). The input must be UTF-8: ill-formed UTF-8 and unpaired
// surrogate escapes are errors, never replaced. A key that appears twice keeps its last value.
// Nesting deeper than jsonMaxDepth arrays and objects is an error.
//
// Writing: dictionaries come out with their keys sorted (by UTF-16 code units, the order of
// Value::Dictionary); texts as UTF-8 with only '"', '\\' and control characters escaped (a lone
// surrogate, which UTF-8 cannot carry, is written as U+FFFD); integers in plain digits; doubles
// in the shortest form that reads back as the same double (a double beyond the decimal range,
// such as 1e200, is written but does not read back); decimals as their exact digits.
// Dates and bytes have no JSON form: writing one is an error that names where it is, so convert
// them first (jsonObject() and QBEJSON do).

// Arrays and objects may nest this deep, reading and writing.
inline constexpr int jsonMaxDepth = 512;

struct JsonWriteOptions {
    enum class Layout {
        Compact,  // no white space at all
        Pretty,   // one entry per line, indented by two blanks, for people to read
    };
    enum class DecimalForm {
        Number,  // a bare number token with the decimal's exact digits: 12.5
        Text,    // a JSON text of the same digits, for formats that carry amounts as texts: "12.5"
    };
    // What happens to a number JSON cannot express: a NaN or infinite double, a NaN decimal.
    enum class NonFinite {
        Fail,  // the write fails and names where the number is
        Null,  // written as null
    };

    Layout layout = Layout::Compact;
    DecimalForm decimals = DecimalForm::Number;
    NonFinite nonFinite = NonFinite::Fail;
};

// Parses UTF-8 JSON text. Errors read "JSON error at offset 17: unexpected end of input", the
// offset counted in bytes from the start of the input.
Result<Value> parseJson(QByteArrayView utf8);

// Writes a value as UTF-8 JSON text. Errors read "JSON error at /items/0/date: a date has no
// JSON form", the place given as a JSON pointer.
Result<QByteArray> writeJson(const Value& value, const JsonWriteOptions& options = {});

// Appends the text as a quoted JSON string in UTF-8: quotes, backslashes and control characters
// escaped, a lone surrogate written as U+FFFD; "/" escaped too when `escapeSlash` is set (the form
// the page-text records are written in).
void appendJsonString(QByteArray& out, QStringView text, bool escapeSlash = false);

// The base framework's JSON helpers. fromJSON reads data or text (taken as UTF-8); toJSONData
// and toJSONString write compact JSON with the default options (a NaN or an infinity fails the
// write rather than being written as something it is not).
Result<Value> fromJSON(const QByteArray& data);
Result<Value> fromJSON(const QString& text);
Result<QByteArray> toJSONData(const Value& value);
Result<QString> toJSONString(const Value& value);
