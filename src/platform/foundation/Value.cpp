/*
 * Implements a value that holds one of several types, with lists and dictionaries kept behind
 * shared pointers. Readers look for exactly the type asked for and give a fallback, an empty
 * container or the null value when another is held. Changes go through array() and dictionary(),
 * which turn a null value into a container and separate shared contents before handing out a
 * writable reference. Equality lets the three number types meet as decimals, and description()
 * walks nested contents into one text.
 */
#include "platform/foundation/Value.h"

#include <charconv>
#include <cmath>

namespace {

// Lives as long as the program, since arrayValue() returns it by reference when the value holds no
// list.
const Value::Array& emptyArray()
{
    static const Value::Array empty;
    return empty;
}

const Value::Dictionary& emptyDictionary()
{
    static const Value::Dictionary empty;
    return empty;
}

// The exact decimal a number stands for; NaN when it has none (a NaN or infinite double, or a
// double beyond the decimal range).
Decimal numericDecimal(const Value& v)
{
    switch (v.type()) {
    case Value::Type::Integer:
        return Decimal(v.integerValue());
    case Value::Type::Real:
        return Decimal::fromDouble(v.realValue());
    case Value::Type::Decimal:
        return v.decimalValue();
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::String:
    case Value::Type::Date:
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        break;
    }
    return Decimal::notANumber();
}

bool numbersEqual(const Value& a, const Value& b)
{
    // Two doubles are compared directly, because infinities have no decimal form to meet in. NaN
    // counts as equal to NaN here, so a value holding it still equals its own copy.
    if (a.isReal() && b.isReal()) {
        const double x = a.realValue();
        const double y = b.realValue();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.isInteger() && b.isInteger())
        return a.integerValue() == b.integerValue();
    if (a.isDecimal() && b.isDecimal())
        return a.decimalValue() == b.decimalValue();
    // Mixed kinds meet as decimals. A double without a decimal form (NaN, infinite, beyond
    // the decimal range) equals no integer or decimal.
    if ((a.isReal() && Decimal::fromDouble(a.realValue()).isNaN())
        || (b.isReal() && Decimal::fromDouble(b.realValue()).isNaN()))
        return false;
    // Integer 1 and Decimal 1 both arrive here as the decimal 1 and are equal although their types
    // differ.
    return numericDecimal(a) == numericDecimal(b);
}

QString realText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[32];
    // Gives the shortest digits that read back as the same double, so 0.1 stays "0.1". No
    // terminating zero is written, so the length comes from result.ptr. The longest such text has
    // 24 characters and fits the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

void appendQuoted(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

// Appends to one string through all levels of nesting. The flag matters for strings alone: at the
// top they appear as they are, inside a container they are quoted and escaped, so that a comma or
// bracket in a text cannot be taken for structure.
void describe(QString& out, const Value& v, bool nested)
{
    switch (v.type()) {
    case Value::Type::Null:
        out += QLatin1String("null");
        return;
    case Value::Type::Bool:
        out += v.boolValue() ? QLatin1String("true") : QLatin1String("false");
        return;
    case Value::Type::Integer:
        out += QString::number(v.integerValue());
        return;
    case Value::Type::Real:
        out += realText(v.realValue());
        return;
    case Value::Type::Decimal:
        out += v.decimalValue().toString();
        return;
    case Value::Type::String:
        if (nested)
            appendQuoted(out, v.stringValue());
        else
            out += v.stringValue();
        return;
    case Value::Type::Date: {
        const QDateTime date = v.dateValue();
        if (!date.isValid()) {
            out += QLatin1String("(invalid date)");
            return;
        }
        // Converting to UTC makes the text independent of the date's own zone: 10:30 at two hours
        // ahead of UTC shows as 08:30:00Z. Milliseconds appear only when they are not zero.
        const QDateTime utc = date.toUTC();
        out += utc.toString(utc.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate);
        return;
    }
    case Value::Type::Data: {
        // Enough of the bytes to recognise them; the length tells the rest.
        constexpr qsizetype shown = 32;
        const QByteArray data = v.dataValue();
        out += QLatin1Char('<');
        out += QString::fromLatin1(data.left(shown).toHex());
        // The count is the full size, not the rest: 40 bytes give 64 hexadecimal digits followed
        // by "... 40 bytes".
        if (data.size() > shown)
            out += QStringLiteral("... %1 bytes").arg(data.size());
        out += QLatin1Char('>');
        return;
    }
    case Value::Type::Array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const Value& element : v.arrayValue()) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            describe(out, element, true);
        }
        out += QLatin1Char(']');
        return;
    }
    case Value::Type::Dictionary: {
        out += QLatin1Char('{');
        const Value::Dictionary& dictionary = v.dictionaryValue();
        bool first = true;
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            appendQuoted(out, it.key());
            out += QLatin1String(": ");
            describe(out, it.value(), true);
        }
        out += QLatin1Char('}');
        return;
    }
    }
}

}  // namespace

// Even an empty list gets an allocated object, because the readers dereference the pointer without
// testing it.
Value::Value(Array array) : m_v(std::make_shared<Array>(std::move(array))) {}

Value::Value(Dictionary dictionary) : m_v(std::make_shared<Dictionary>(std::move(dictionary))) {}

// Nothing is converted: an Integer 1 gives the fallback, not true. The other readers with a
// fallback keep to the same rule.
bool Value::boolValue(bool fallback) const
{
    const bool* b = std::get_if<bool>(&m_v);
    return b ? *b : fallback;
}

std::int64_t Value::integerValue(std::int64_t fallback) const
{
    const std::int64_t* i = std::get_if<std::int64_t>(&m_v);
    return i ? *i : fallback;
}

double Value::realValue(double fallback) const
{
    const double* d = std::get_if<double>(&m_v);
    return d ? *d : fallback;
}

::Decimal Value::decimalValue(const ::Decimal& fallback) const
{
    const ::Decimal* d = std::get_if<::Decimal>(&m_v);
    return d ? *d : fallback;
}

// An empty string that is held is returned as such; the fallback is for other types. Use
// description() to turn any type into text.
QString Value::stringValue(const QString& fallback) const
{
    const QString* s = std::get_if<QString>(&m_v);
    return s ? *s : fallback;
}

QDateTime Value::dateValue(const QDateTime& fallback) const
{
    const QDateTime* d = std::get_if<QDateTime>(&m_v);
    return d ? *d : fallback;
}

QByteArray Value::dataValue(const QByteArray& fallback) const
{
    const QByteArray* d = std::get_if<QByteArray>(&m_v);
    return d ? *d : fallback;
}

// The reference points into the shared list, so use it before this value is changed or destroyed.
const Value::Array& Value::arrayValue() const
{
    const auto* a = std::get_if<std::shared_ptr<Array>>(&m_v);
    return a ? **a : emptyArray();
}

const Value::Dictionary& Value::dictionaryValue() const
{
    const auto* d = std::get_if<std::shared_ptr<Dictionary>>(&m_v);
    return d ? **d : emptyDictionary();
}

// Gives write access to the list. A null value becomes an empty list first; any other type ends
// the program through qFatal(). Fetch the reference anew after copying the value, since the
// separation from other holders happens only in this call.
Value::Array& Value::array()
{
    if (isNull())
        m_v = std::make_shared<Array>();
    auto* a = std::get_if<std::shared_ptr<Array>>(&m_v);
    if (!a)
        qFatal("Value::array() on a value of type %d", static_cast<int>(type()));
    // Another Value shares the elements: give this one its own list before the write.
    if (a->use_count() > 1)
        *a = std::make_shared<Array>(**a);
    return **a;
}

Value::Dictionary& Value::dictionary()
{
    if (isNull())
        m_v = std::make_shared<Dictionary>();
    auto* d = std::get_if<std::shared_ptr<Dictionary>>(&m_v);
    if (!d)
        qFatal("Value::dictionary() on a value of type %d", static_cast<int>(type()));
    // With two holders the count is 2: this value moves to its own copy and the other keeps the
    // old dictionary. Containers nested inside stay shared until they are written to themselves.
    if (d->use_count() > 1)
        *d = std::make_shared<Dictionary>(**d);
    return **d;
}

// A missing key and a value that is no dictionary both give the null value, so lookups can be
// chained without tests between them. A stored null looks the same; contains() tells the two
// apart.
const Value& Value::operator[](const QString& key) const
{
    const auto* d = std::get_if<std::shared_ptr<Dictionary>>(&m_v);
    if (!d)
        return null();
    const auto it = (*d)->constFind(key);
    return it == (*d)->cend() ? null() : it.value();
}

bool Value::contains(const QString& key) const
{
    const auto* d = std::get_if<std::shared_ptr<Dictionary>>(&m_v);
    return d && (*d)->contains(key);
}

void Value::insert(const QString& key, Value value)
{
    dictionary().insert(key, std::move(value));
}

void Value::remove(const QString& key)
{
    // Leaving early keeps dictionary() from turning a null value into a dictionary, ending the
    // program on another type, or copying shared entries when there is nothing to remove.
    if (!contains(key))
        return;
    dictionary().remove(key);
}

const Value& Value::at(qsizetype index) const
{
    const auto* a = std::get_if<std::shared_ptr<Array>>(&m_v);
    // The index must lie from 0 to size minus one: in a list of three, both 3 and -1 give the null
    // value.
    if (!a || index < 0 || index >= (*a)->size())
        return null();
    return (*a)->at(index);
}

// Taking the value by copy lets a list be appended to itself: [1] becomes [1, [1]], because the
// argument keeps the earlier contents.
void Value::append(Value value)
{
    array().append(std::move(value));
}

// Counts elements or entries; everything else gives 0, a string included, whatever its length.
qsizetype Value::size() const
{
    if (const auto* a = std::get_if<std::shared_ptr<Array>>(&m_v))
        return (*a)->size();
    if (const auto* d = std::get_if<std::shared_ptr<Dictionary>>(&m_v))
        return (*d)->size();
    return 0;
}

bool operator==(const Value& a, const Value& b)
{
    // Numbers come before the type test, which would otherwise call an Integer and a Decimal
    // different.
    if (a.isNumber() && b.isNumber())
        return numbersEqual(a, b);
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::Type::Null:
        return true;
    case Value::Type::Bool:
        return a.boolValue() == b.boolValue();
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Decimal:
        return numbersEqual(a, b);
    case Value::Type::String:
        return std::get<QString>(a.m_v) == std::get<QString>(b.m_v);
    case Value::Type::Date:
        // QDateTime compares instants, so the same moment written in two zones is equal.
        return std::get<QDateTime>(a.m_v) == std::get<QDateTime>(b.m_v);
    case Value::Type::Data:
        return std::get<QByteArray>(a.m_v) == std::get<QByteArray>(b.m_v);
    case Value::Type::Array: {
        const auto& x = std::get<std::shared_ptr<Value::Array>>(a.m_v);
        const auto& y = std::get<std::shared_ptr<Value::Array>>(b.m_v);
        // Values sharing one list are equal without a walk through it; otherwise the elements are
        // compared in turn by this same operator.
        return x == y || *x == *y;
    }
    case Value::Type::Dictionary: {
        const auto& x = std::get<std::shared_ptr<Value::Dictionary>>(a.m_v);
        const auto& y = std::get<std::shared_ptr<Value::Dictionary>>(b.m_v);
        return x == y || *x == *y;
    }
    }
    return false;
}

QString Value::description() const
{
    QString out;
    describe(out, *this, false);
    return out;
}

// One constant object serves every failed lookup, so the references from operator[] and at() stay
// valid after the call.
const Value& Value::null()
{
    static const Value nullValue;
    return nullValue;
}
