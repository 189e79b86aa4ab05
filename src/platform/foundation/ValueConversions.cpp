/*
 * Reads a Value of any kind as a boolean, integer, double, text or exact decimal, and strips nulls
 * out of nested values. Each conversion switches on the stored kind and fetches the payload with
 * the typed read for that kind, so the fallbacks of those reads do not come into play. Texts go to
 * the small scanners at the top, which read a leading part and ignore what follows; exact decimals
 * go to Decimal::parse instead. No state is kept between calls, so the functions can be called in
 * any order.
 */
#include "platform/foundation/ValueConversions.h"

#include "platform/foundation/Dates.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Returns text.size() when only white space is left, so callers check the bound before they read
// at the returned index.
qsizetype skipSpace(const QString& text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

// ASCII digits only. QChar::isDigit() also accepts digits of other scripts, which would break the
// subtraction of '0' and the casts to char in the scanners below.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Casting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// answered before the cast. The cast itself drops the fraction: -2.7 gives -2.
std::int64_t clampedInt(double d)
{
    if (std::isnan(d))
        return 0;
    // 2^63 is exactly representable; everything at or beyond it is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // Strict, unlike the upper test: -2^63 is itself a valid std::int64_t and may go through the
    // cast.
    if (d < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Without a digit right after the optional sign the loop does not run and the result is 0, as for
// "", "abc" or "- 5".
std::int64_t leadingInteger(const QString& text)
{
    qsizetype i = skipSpace(text, 0);
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulate as a negative number so that the minimum fits.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text.at(i)); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, digit 8 gives the same bound and passes, landing exactly on the
        // minimum; digit 9 gives the bound -922337203685477579, so it counts as overflow. Once
        // set, the flag stays set and the remaining digits are only skipped.
        if (overflow || value < (min + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? min : std::numeric_limits<std::int64_t>::max();
    if (negative)
        return value;
    // The minimum has no positive counterpart, so "9223372036854775808" without a minus sign gives
    // the maximum instead of being negated.
    return value == min ? std::numeric_limits<std::int64_t>::max() : -value;
}

// Copies the leading number into a plain ASCII buffer and lets from_chars convert it, which keeps
// the reading independent of the locale. A comma ends the number, so "1,5" gives 1.
double leadingDouble(const QString& text)
{
    qsizetype i = skipSpace(text, 0);
    QByteArray number;
    // Appends characters to the buffer while they are accepted and moves i past them. The cast to
    // char loses nothing, as isDigit is the test passed in.
    auto take = [&](auto accept) {
        while (i < text.size() && accept(text.at(i)))
            number += static_cast<char>(text.at(i++).unicode());
    };
    // A minus is copied but a plus is only skipped, because from_chars does not accept a leading
    // plus.
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        if (text.at(i) == QLatin1Char('-'))
            number += '-';
        ++i;
    }
    take(isDigit);
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        number += '.';
        ++i;
        take(isDigit);
    }
    // An exponent counts only when digits follow it ("2e" reads as 2).
    if (i + 1 < text.size() && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        // The exponent is gathered aside with its own index and joined to the number only once a
        // digit is seen. For "3e+x" the buffer therefore stays "3" and the result is 3.
        qsizetype j = i + 1;
        QByteArray exponent("e");
        if (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-'))
            exponent += static_cast<char>(text.at(j++).unicode());
        if (j < text.size() && isDigit(text.at(j))) {
            number += exponent;
            i = j;
            take(isDigit);
        }
    }
    double result = 0;
    const std::errc ec = std::from_chars(number.constData(), number.constData() + number.size(), result).ec;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the result alone when out of range; read the magnitude from the
        // exponent's sign instead.
        const bool tiny = number.contains("e-");
        const bool negative = number.startsWith('-');
        if (tiny)
            return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // A buffer without digits, such as "", "-" or ".", is an invalid argument to from_chars and
    // gives 0.
    return ec == std::errc() ? result : 0;
}

// Only the first character after the skipped part decides: "-007" stops at 7 and is true, "0.5"
// stops at the point and is false, and "000" runs to the end and is false.
bool textIsTrue(const QString& text)
{
    qsizetype i = skipSpace(text, 0);
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
           || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

// NaN and the infinities get fixed spellings. Other doubles use to_chars without a precision,
// which writes the shortest text that reads back the same, at most 24 characters, so the buffer of
// 32 is enough. to_chars writes no terminating zero, hence the explicit length.
QString realText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

}  // namespace

// Differs from toBool() for texts, where only emptiness counts here: "0" and "no" are true. The
// switch has no default, so a compiler that warns about unhandled enumerators points here when a
// kind is added.
bool isTrue(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return false;
    case Value::Type::Bool:
        return value.boolValue();
    case Value::Type::Integer:
        return value.integerValue() != 0;
    case Value::Type::Real:
        // NaN is not a usable value either.
        return value.realValue() != 0 && !std::isnan(value.realValue());
    case Value::Type::Decimal:
        return !value.decimalValue().isNaN() && !value.decimalValue().isZero();
    case Value::Type::String:
        return !value.stringValue().isEmpty();
    case Value::Type::Date:
        return true;
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return isNotEmpty(value);
    }
    return false;
}

bool isNotNull(const Value& value)
{
    return !value.isNull();
}

bool isNotEmpty(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return false;
    case Value::Type::String:
        return !value.stringValue().isEmpty();
    case Value::Type::Data:
        return !value.dataValue().isEmpty();
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return value.size() > 0;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Decimal:
    case Value::Type::Date:
        return true;
    }
    return false;
}

// Numbers and booleans share the test of isTrue(), but texts are read for their meaning, so "no"
// is false here and true there.
bool toBool(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Decimal:
        return isTrue(value);
    case Value::Type::String:
        return textIsTrue(value.stringValue());
    case Value::Type::Null:
    case Value::Type::Date:
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return isNotEmpty(value);
    }
    return false;
}

std::int64_t toInt(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Bool:
        return value.boolValue() ? 1 : 0;
    case Value::Type::Integer:
        return value.integerValue();
    case Value::Type::Real:
        return clampedInt(value.realValue());
    case Value::Type::Decimal: {
        const Decimal d = value.decimalValue();
        if (d.isNaN())
            return 0;
        // NaN has been dealt with above, so an empty result is taken as a number outside the
        // 64-bit range and the sign picks the limit.
        if (const auto i = d.toInt64())
            return *i;
        return d.isNegative() ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    case Value::Type::String:
        return leadingInteger(value.stringValue());
    case Value::Type::Null:
    case Value::Type::Date:
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return 0;
    }
    return 0;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. A NaN or
// infinite double is passed on as it is, so callers that need a finite number must check.
double toDouble(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Bool:
        return value.boolValue() ? 1 : 0;
    case Value::Type::Integer:
        return static_cast<double>(value.integerValue());
    case Value::Type::Real:
        return value.realValue();
    case Value::Type::Decimal:
        return value.decimalValue().toDouble();
    case Value::Type::String:
        return leadingDouble(value.stringValue());
    case Value::Type::Null:
    case Value::Type::Date:
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return 0;
    }
    return 0;
}

// Null gives a null QString while an empty text stays as stored, so isNull() on the result can
// tell them apart where isEmpty() cannot.
QString toString(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QString();
    case Value::Type::Bool:
        return value.boolValue() ? QStringLiteral("1") : QStringLiteral("0");
    case Value::Type::Integer:
        return QString::number(value.integerValue());
    case Value::Type::Real:
        return realText(value.realValue());
    case Value::Type::Decimal:
        return value.decimalValue().toString();
    case Value::Type::String:
        return value.stringValue();
    case Value::Type::Date:
        return ISO8601String(value.dateValue());
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return value.description();
    }
    return QString();
}

std::optional<Decimal> toDecimalNumber(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Decimal:
        return value.decimalValue();
    case Value::Type::Integer:
        return Decimal(value.integerValue());
    case Value::Type::Real: {
        const double d = value.realValue();
        if (!std::isfinite(d))
            return std::nullopt;
        const Decimal decimal = Decimal::fromDouble(d);
        // A finite double can still come back from fromDouble() as NaN; it is turned into nothing,
        // so a double does not yield a NaN decimal.
        if (decimal.isNaN())
            return std::nullopt;
        return decimal;
    }
    case Value::Type::Bool:
        return Decimal(value.boolValue() ? 1 : 0);
    case Value::Type::String:
        return Decimal::parse(value.stringValue());
    case Value::Type::Null:
    case Value::Type::Date:
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Value> nilOrObject(const Value& value)
{
    if (value.isNull())
        return std::nullopt;
    return value;
}

// Zero and false count as values and are returned; only null and empty texts, bytes, arrays and
// dictionaries give nothing.
std::optional<Value> nilOrNotEmptyObject(const Value& value)
{
    if (!isNotEmpty(value))
        return std::nullopt;
    return value;
}

// Rebuilds each container from the inside out. A container that loses all its entries is kept as
// an empty one: {"a": {"b": null}} becomes {"a": {}}. A null passed in directly is returned as
// null.
Value copyWithNullsStripped(const Value& value)
{
    if (value.isDictionary()) {
        Value::Dictionary stripped;
        const Value::Dictionary& dictionary = value.dictionaryValue();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (!it.value().isNull())
                stripped.insert(it.key(), copyWithNullsStripped(it.value()));
        }
        return Value(std::move(stripped));
    }
    if (value.isArray()) {
        Value::Array stripped;
        stripped.reserve(value.size());
        for (const Value& element : value.arrayValue()) {
            // Later elements move up, so indexes may change: [1, null, 2] becomes [1, 2].
            if (!element.isNull())
                stripped.append(copyWithNullsStripped(element));
        }
        return Value(std::move(stripped));
    }
    return value;
}

// The copy shares its containers with the original until array() or dictionary() is called for a
// write, which detaches the written one first.
Value deepMutableCopy(const Value& value)
{
    return value;
}
