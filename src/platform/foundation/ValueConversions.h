#pragma once

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QString>

#include <cstdint>
#include <optional>

// The base framework's value helpers: truth tests, lenient conversions between kinds, and the
// cleaning of nested values before they are written. Every function takes any kind of value and
// answers something sensible for each; none of them fails.

// The truth test callers use for "set and not empty": false for null, an empty text, empty
// bytes, an empty array or dictionary, false, a zero number and a NaN decimal; true otherwise
// (any non-empty text, "0" and " " included, and every date).
bool isTrue(const Value& value);

// Anything but null.
bool isNotNull(const Value& value);

// False for null and for an empty text, bytes, array or dictionary; true for every other value,
// numbers and booleans included (a zero is a value, not an empty one).
bool isNotEmpty(const Value& value);

// A boolean reading: a boolean as it is; a number when it is not zero (NaN is false); a text
// when, after white space, an optional sign and leading zeros, it starts with "Y", "y", "T", "t"
// or a digit 1 to 9 ("YES", "true", "1", "007" are true; "no", "0", "0.5", "" are false); any
// other value by isNotEmpty().
bool toBool(const Value& value);

// An integer reading: a boolean as 0 or 1; an integer as it is; a double or decimal truncated
// towards zero (clamped to the 64-bit range, NaN gives 0); a text by its leading integer after
// white space ("0042" gives 42, "17b" gives 17, "12.7" gives 12, clamped on overflow); 0 for
// everything else.
std::int64_t toInt(const Value& value);

// A double reading: a boolean as 0 or 1; numbers by value; a text by its leading number in the
// plain form ("12.5 EUR" gives 12.5); 0 for everything else.
double toDouble(const Value& value);

// The text of a value; a null text (nothing) for null. A text is itself; an integer its digits;
// a decimal its plain text (Decimal::toString, "12.5", never an exponent); a double the shortest
// text that reads back as the same double ("0.1", "1e+21"); a boolean "1" or "0"; a date its
// ISO-8601 text (ISO8601String); bytes, arrays and dictionaries their description().
QString toString(const Value& value);

// An exact decimal reading; nothing for what it cannot read. A decimal as it is (NaN included);
// an integer exactly; a double by the shortest decimal that reads back as it (nothing for NaN
// and infinities); a boolean as 0 or 1; a text parsed exactly in the plain form ("12.50",
// "-3", "1e-3", surrounding white space allowed; nothing for anything else).
std::optional<Decimal> toDecimalNumber(const Value& value);

// Nothing for null, else the value.
std::optional<Value> nilOrObject(const Value& value);

// Nothing for null and for empty values (see isNotEmpty()), else the value.
std::optional<Value> nilOrNotEmptyObject(const Value& value);

// A copy without null values: dictionary entries holding null and null array elements are
// removed, in nested dictionaries and arrays too. Other values are returned unchanged.
Value copyWithNullsStripped(const Value& value);

// A copy that can be changed without touching the original. Values are copied on write, so this
// is an ordinary copy; it exists for callers that state the intent.
Value deepMutableCopy(const Value& value);
