/*
 * Converts property lists between bytes and Value trees, in the binary ("bplist00") and XML forms.
 * readPlist() picks a reader by the first bytes and writePlist() a writer by the options; the file
 * functions wrap these two. A reader or writer serves one run: it recurses over the tree and keeps
 * the first error it meets, which ends the run. PlistXmlStream drives the same XML writer piece by
 * piece, so its calls must come in document order: begin a container, give its keys and values,
 * end it, then finish().
 */
#include "platform/foundation/Plist.h"

#include "platform/foundation/Files.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Both formats are read and written here rather than through libplist: its 2.2 readers (the
// version this system builds against) expand every shared reference of a binary list anew, so
// a few hundred bytes can stand for billions of values; they read a date before 2001 with a
// fraction as the wrong instant, cannot tell -1 from 2^64 - 1, hold dates only within 68
// years of 2001, and read "12abc" as 12. The formats themselves are small and fully
// described, and reading them strictly is the whole point of this file.

namespace {

// 31 years with 8 leap days are 11323 days, or 978307200 seconds. Binary dates count from 2001 and
// QDateTime from 1970, so plistDateFromSeconds() adds this and plistSecondsSince2001() subtracts
// it.
constexpr std::int64_t msecsFrom1970To2001 = std::int64_t(978307200) * 1000;
// Expanded payload (texts and bytes, an object referenced twice counting twice) a binary
// property list may stand for.
constexpr std::int64_t maxExpandedBytes = std::int64_t(1024) * 1024 * 1024;

Error plistError(const QString& where, const QString& what)
{
    return Error::withMessage(QStringLiteral("Property list error at %1: %2").arg(where, what));
}

// How a decimal is written (see the header).
struct DecimalForm {
    // The kind says which one of the fields below holds the value; the others are not to be read.
    enum class Kind { Signed, Unsigned, Real, Text };
    Kind kind = Kind::Text;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double real = 0;
    QString text;
};

// Both writers choose through this function, so a decimal becomes the same kind of value in either
// format. It tries a 64-bit integer, then a double, then text, and takes the first that loses
// nothing. Mantissa 12 with exponent 2 is 1200 and Signed; 1.5 is Real; a number that does not
// come back equal from a double is Text.
DecimalForm decimalForm(const Decimal& d)
{
    DecimalForm form;
    // A decimal NaN is written as the text "NaN", not as a real, unlike a NaN held in a Real
    // value.
    if (d.isNaN()) {
        form.text = QStringLiteral("NaN");
        return form;
    }
    if (d.exponent() >= 0) {
        // Whole: the magnitude, if it fits 64 bits.
        unsigned __int128 magnitude = d.mantissa();
        const unsigned __int128 limit = std::numeric_limits<std::uint64_t>::max();
        bool fits = magnitude <= limit;
        // The size is tested after each step, so the magnitude is at most ten times 2^64 - 1 when
        // the loop ends and cannot overflow 128 bits.
        for (int i = 0; fits && i < d.exponent(); ++i) {
            magnitude *= 10;
            fits = magnitude <= limit;
        }
        if (fits) {
            const auto u = static_cast<std::uint64_t>(magnitude);
            const std::uint64_t int64Magnitude = std::uint64_t(1) << 63;
            // The negative side reaches one further than the positive. The magnitude
            // 9223372036854775808 has no positive int64 to negate, so the minimum is given
            // directly. A negative number beyond it falls through to the real and text forms.
            if (d.isNegative() && u <= int64Magnitude) {
                form.kind = DecimalForm::Kind::Signed;
                form.signedValue
                    = u == int64Magnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
                return form;
            }
            if (!d.isNegative()) {
                // The border is 2^63: 9223372036854775807 is still Signed, 9223372036854775808 is
                // Unsigned.
                form.kind = u < int64Magnitude ? DecimalForm::Kind::Signed : DecimalForm::Kind::Unsigned;
                form.signedValue = static_cast<std::int64_t>(u);
                form.unsignedValue = u;
                return form;
            }
        }
    }
    const double real = d.toDouble();
    // The way back to a decimal proves that the double holds the number without loss. An overflow
    // to infinity is ruled out first, since it has no decimal to compare.
    if (std::isfinite(real) && Decimal::fromDouble(real) == d) {
        form.kind = DecimalForm::Kind::Real;
        form.real = real;
        return form;
    }
    form.text = d.toString();
    return form;
}

// Where a write is, for its errors: "/items/0/date". Only an error needs the text, so the parts
// are kept as the keys of the value being written (which outlives the write) and indexes.
class WritePath {
public:
    // Keeps the address and no copy, so the key must stay where it is until the matching pop().
    // The writers pass keys of the dictionary they walk; the stream passes the one it stores in
    // its deque.
    void push(const QString& key) { m_parts.push_back({&key, 0}); }
    void push(qsizetype index) { m_parts.push_back({nullptr, index}); }
    // Each push needs one pop. After an error the balance no longer matters, because fail() has
    // already turned the path into text.
    void pop() { m_parts.pop_back(); }
    QString toString() const
    {
        if (m_parts.empty())
            return QStringLiteral("/");
        QString path;
        for (const Part& part : m_parts)
            path += QLatin1Char('/') + (part.key ? *part.key : QString::number(part.index));
        return path;
    }

private:
    // A null key marks an array element, for which the index counts; otherwise the index is
    // unused.
    struct Part {
        const QString* key;
        qsizetype index;
    };
    std::vector<Part> m_parts;
};

// At least four digits, as Unicode names are written: 0x1 gives "U+0001", 0xFFFE gives "U+FFFE".
QString hexCode(char32_t c)
{
    return QStringLiteral("U+%1").arg(
        QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// The first character of the text that XML 1.0 cannot carry, described; nothing when all can.
std::optional<QString> xmlUnwritable(const QString& text)
{
    // Runs only after XmlWriter::putUnit() has refused the text, to name the cause. The two must
    // refuse the same units, or the message falls back to "this text".
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                ++i;
                continue;
            }
            return QStringLiteral("an unpaired surrogate (%1)").arg(hexCode(c));
        }
        if (QChar::isLowSurrogate(c))
            return QStringLiteral("an unpaired surrogate (%1)").arg(hexCode(c));
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF)
            return QStringLiteral("the character %1").arg(hexCode(c));
    }
    return std::nullopt;
}

// ----------------------------------------------------------------------------------------------
// Binary reading

class BinaryReader {
public:
    explicit BinaryReader(QByteArrayView data)
        : m_data(reinterpret_cast<const unsigned char*>(data.data()))
        , m_size(static_cast<std::uint64_t>(data.size()))
    {
    }

    // A step returns false only through fail() or through a step that called it, so m_error is set
    // wherever it is dereferenced here. On success parse() has left the top object's entry filled.
    Result<Value> read()
    {
        if (!readTrailer())
            return *m_error;
        if (!parse(m_top, 0))
            return *m_error;
        return m_entries[m_top].value;
    }

private:
    enum class State : unsigned char { Unread, Reading, Read };

    // Only the first error is kept: it lies nearest to the cause, and callers further up may fail
    // as a result of it. Returning false lets a caller leave with the same statement.
    bool fail(std::uint64_t offset, const QString& what)
    {
        if (!m_error)
            m_error = plistError(QStringLiteral("offset %1").arg(offset), what);
        return false;
    }

    // Reads without a bounds check, so callers test the range first. At most eight bytes fit the
    // result. The bytes 01 2C give 0x012C, which is 300.
    std::uint64_t bigEndian(std::uint64_t offset, unsigned bytes) const
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i)
            v = (v << 8) | m_data[offset + i];
        return v;
    }

    // True when `bytes` bytes from `offset` lie inside the object area.
    bool fits(std::uint64_t offset, std::uint64_t bytes) const
    {
        // Written as a subtraction because offset + bytes could wrap round for a length near 2^64.
        // The first test keeps the subtraction itself from wrapping.
        return offset <= m_objectsEnd && bytes <= m_objectsEnd - offset;
    }

    // Everything the rest of the class relies on is settled here: sizes of 1 to 8 bytes, a top
    // index below the count, and an offset table that lies wholly before the trailer. The later
    // table reads have no check of their own.
    bool readTrailer()
    {
        constexpr std::uint64_t trailerSize = 32;
        // Eight bytes of header, at least one of object and 32 of trailer. The test must come
        // first, as the subtraction that finds the trailer would wrap on shorter data.
        if (m_size < 8 + 1 + trailerSize)
            return fail(0, QStringLiteral("the data is too short for a binary property list"));
        if (std::memcmp(m_data, "bplist00", 8) != 0)
            return fail(0,
                QStringLiteral("unsupported binary property-list version \"%1\"")
                    .arg(QString::fromLatin1(reinterpret_cast<const char*>(m_data), 8)));
        const std::uint64_t t = m_size - trailerSize;
        // Objects end at the latest where the trailer starts; fits() measures against this.
        m_objectsEnd = t;
        // Within the trailer, byte 6 is the width of an offset and byte 7 the width of a
        // reference. Three big-endian numbers of eight bytes follow at 8, 16 and 24: the object
        // count, the top object and the place of the offset table.
        m_offsetSize = m_data[t + 6];
        m_refSize = m_data[t + 7];
        m_count = bigEndian(t + 8, 8);
        m_top = bigEndian(t + 16, 8);
        m_tableOffset = bigEndian(t + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail(t,
                QStringLiteral("the trailer gives offsets of %1 bytes and references of %2 bytes")
                    .arg(m_offsetSize)
                    .arg(m_refSize));
        if (m_count == 0)
            return fail(t, QStringLiteral("the trailer counts no objects"));
        if (m_top >= m_count)
            return fail(t, QStringLiteral("the top object %1 is not among the %2 objects").arg(m_top).arg(m_count));
        // Dividing the room by the entry size avoids a product that could wrap: 2^62 entries of 8
        // bytes would come out as 0. The table starts at 9 at the earliest, after the header and
        // one byte of object.
        if (m_tableOffset < 9 || m_tableOffset >= t || m_count > (t - m_tableOffset) / m_offsetSize)
            return fail(t,
                QStringLiteral("the offset table (at %1, %2 entries) does not lie inside the data")
                    .arg(m_tableOffset)
                    .arg(m_count));
        return true;
    }

    // The index must be below m_count, which readTrailer() checks for the top object and readRef()
    // for the others. The offset found lies behind the header and before the trailer, so parse()
    // may read the marker byte there at once.
    bool objectOffset(std::uint64_t index, std::uint64_t& offset)
    {
        offset = bigEndian(m_tableOffset + index * m_offsetSize, m_offsetSize);
        if (offset < 8 || offset >= m_objectsEnd)
            return fail(m_tableOffset + index * m_offsetSize,
                QStringLiteral("object %1 lies at %2, outside the data").arg(index).arg(offset));
        return true;
    }

    // The length after a marker whose low nibble is `info`: the nibble itself, or 15 followed by
    // an integer object.
    bool readLength(std::uint64_t& pos, unsigned info, std::uint64_t& length)
    {
        // On entry pos is just behind the marker; on return it is at the first byte of the
        // content. For the bytes 5F 10 14 the nibble is 15, the integer object 10 14 gives 20, and
        // pos moves on by two. For 53 the length is 3 and pos stays.
        if (info != 0xF) {
            length = info;
            return true;
        }
        if (!fits(pos, 1))
            return fail(pos, QStringLiteral("truncated length"));
        const unsigned char marker = m_data[pos];
        // Only integers of 1, 2, 4 or 8 bytes are taken as a length, so the value fits 64 bits. It
        // may still be huge, and each caller has to test it against the data.
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
            return fail(pos, QStringLiteral("malformed length"));
        const unsigned bytes = 1u << (marker & 0xF);
        if (!fits(pos + 1, bytes))
            return fail(pos, QStringLiteral("truncated length"));
        length = bigEndian(pos + 1, bytes);
        pos += 1 + bytes;
        return true;
    }

    // The caller has tested that the bytes lie inside the data. What is checked here is the value,
    // so that objectOffset() can use it as an index into the table.
    bool readRef(std::uint64_t pos, std::uint64_t& ref)
    {
        ref = bigEndian(pos, m_refSize);
        if (ref >= m_count)
            return fail(pos, QStringLiteral("reference %1 is not among the %2 objects").arg(ref).arg(m_count));
        return true;
    }

    // Adds a child's expanded size to its parent's, within the limits.
    bool addExpanded(std::uint64_t at, std::int64_t& values, std::int64_t& bytes, std::uint64_t child)
    {
        // The child must have been parsed, or its sizes would still be 0. Sizes are added up
        // instead of walking the tree, so a list with heavy sharing is refused after little work.
        // Both sums are tested after each child, which stops them long before they could overflow.
        const Entry& entry = m_entries[child];
        values += entry.values;
        bytes += entry.bytes;
        if (values > plistMaxValues)
            return fail(at, QStringLiteral("shared references expand to more than %1 values").arg(plistMaxValues));
        if (bytes > maxExpandedBytes)
            return fail(at, QStringLiteral("shared references expand to more than %1 bytes").arg(maxExpandedBytes));
        return true;
    }

    // Reads one object and, by recursion, what it refers to, and leaves the result in m_entries.
    // An object is read once however often it is referenced; later calls return at the first test.
    // That keeps the time in step with the size of the data and not with the size of the expanded
    // tree.
    bool parse(std::uint64_t index, int depth)
    {
        Entry& entry = m_entries[index];
        if (entry.state == State::Read)
            return true;
        std::uint64_t offset = 0;
        // Looked up before the cycle test so that its error can say where the object lies.
        if (!objectOffset(index, offset))
            return false;
        if (entry.state == State::Reading)
            return fail(offset, QStringLiteral("object %1 contains itself (a reference cycle)").arg(index));
        // Set before any child is read: a child that leads back here finds this state and fails.
        // An array at index 3 with a reference to 3 is caught on the second call, where the
        // recursion would otherwise not end.
        entry.state = State::Reading;

        const unsigned char marker = m_data[offset];
        const unsigned info = marker & 0xF;
        std::uint64_t pos = offset + 1;
        // Only arrays and dictionaries recurse, so only they are tested. The top container has
        // depth 0, which allows plistMaxDepth levels and bounds the use of the stack.
        if ((marker >> 4 == 0xA || marker >> 4 == 0xD) && depth >= plistMaxDepth)
            return fail(
                offset, QStringLiteral("arrays and dictionaries nest deeper than %1 levels").arg(plistMaxDepth));
        // An object counts as one value itself, and containers add their children. An array of ten
        // integers is 11 values; an array that refers to it ten times is 1 + 10 * 11 = 111, though
        // only 12 objects may be stored.
        std::int64_t values = 1;
        std::int64_t bytes = 0;
        Value result;

        switch (marker >> 4) {
        case 0x0:
            if (info == 0x8 || info == 0x9) {
                result = Value(info == 0x9);
                break;
            }
            return fail(offset, QStringLiteral("unsupported object marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
        case 0x1: {
            if (info > 4)
                return fail(offset, QStringLiteral("an integer of %1 bytes").arg(1u << std::min(info, 30u)));
            // The low nibble is the power of two: the markers 0x10 to 0x14 stand for 1, 2, 4, 8
            // and 16 bytes.
            const unsigned size = 1u << info;
            if (!fits(pos, size))
                return fail(offset, QStringLiteral("truncated integer"));
            // Integers of up to four bytes are unsigned and those of eight are signed. So 10 FF is
            // 255, while 13 followed by eight FF bytes is -1. BinaryWriter::appendInteger()
            // depends on the same rule.
            if (size <= 4) {
                result = Value(static_cast<std::int64_t>(bigEndian(pos, size)));
            } else if (size == 8) {
                result = Value(static_cast<std::int64_t>(bigEndian(pos, 8)));
            } else {
                // 128-bit two's complement: the platform writes unsigned 64-bit values this way.
                const std::uint64_t high = bigEndian(pos, 8);
                const std::uint64_t low = bigEndian(pos + 8, 8);
                // The upper half must be a plain extension of the lower. With 0 above, values up
                // to 2^63 - 1 become integers and those up to 2^64 - 1 become decimals, since
                // int64 cannot hold them. With all ones above and the top bit of the lower half
                // set, the number is a negative int64. Any other pair needs more than 64 bits.
                if (high == 0 && low <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    result = Value(static_cast<std::int64_t>(low));
                else if (high == 0)
                    result = Value(Decimal::fromParts(false, low, 0));
                else if (high == ~std::uint64_t(0) && (low >> 63) == 1)
                    result = Value(static_cast<std::int64_t>(low));
                else
                    return fail(offset, QStringLiteral("an integer beyond 64 bits"));
            }
            break;
        }
        case 0x2: {
            if (info == 2 && fits(pos, 4)) {
                // bigEndian() has already given the bits their numeric order, so they can be taken
                // as a float directly. Widening a float to a double loses nothing.
                result
                    = Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(pos, 4)))));
            } else if (info == 3 && fits(pos, 8)) {
                result = Value(std::bit_cast<double>(bigEndian(pos, 8)));
            } else {
                return fail(offset,
                    info == 2 || info == 3 ? QStringLiteral("truncated real")
                                           : QStringLiteral("a real of %1 bytes").arg(1u << info));
            }
            break;
        }
        case 0x3: {
            if (info != 3 || !fits(pos, 8))
                return fail(offset, QStringLiteral("malformed date"));
            // A double of seconds, negative before 2001. plistDateFromSeconds() returns nothing
            // for NaN, infinity and instants too far away.
            const double seconds = std::bit_cast<double>(bigEndian(pos, 8));
            const auto date = plistDateFromSeconds(seconds);
            if (!date)
                return fail(offset, QStringLiteral("no date lies %1 seconds from 2001").arg(seconds));
            result = Value(*date);
            break;
        }
        case 0x4: {
            std::uint64_t length = 0;
            if (!readLength(pos, info, length))
                return false;
            // Tested before the bytes are copied, so a false length cannot ask for more memory
            // than the data itself has.
            if (!fits(pos, length))
                return fail(offset, QStringLiteral("data of %1 bytes runs past the end").arg(length));
            result = Value(QByteArray(reinterpret_cast<const char*>(m_data + pos), static_cast<qsizetype>(length)));
            bytes += static_cast<std::int64_t>(length);
            break;
        }
        case 0x5: {
            std::uint64_t length = 0;
            if (!readLength(pos, info, length))
                return false;
            if (!fits(pos, length))
                return fail(offset, QStringLiteral("a text of %1 bytes runs past the end").arg(length));
            result = Value(
                QString::fromLatin1(reinterpret_cast<const char*>(m_data + pos), static_cast<qsizetype>(length)));
            bytes += static_cast<std::int64_t>(length);
            break;
        }
        case 0x6: {
            std::uint64_t length = 0;
            if (!readLength(pos, info, length))
                return false;
            // The length counts UTF-16 units of two bytes. The first test keeps length * 2 from
            // wrapping: 2^63 units would otherwise ask for 0 bytes and pass.
            if (length > m_objectsEnd / 2 || !fits(pos, length * 2))
                return fail(offset, QStringLiteral("a text of %1 characters runs past the end").arg(length));
            QString text(static_cast<qsizetype>(length), Qt::Uninitialized);
            char16_t* out = reinterpret_cast<char16_t*>(text.data());
            // Units are copied as they stand, surrogates included, without checking that they
            // pair. A text with an unpaired one can thus be read here, but the XML writer will
            // refuse it.
            for (std::uint64_t i = 0; i < length; ++i)
                out[i] = static_cast<char16_t>(bigEndian(pos + 2 * i, 2));
            result = Value(std::move(text));
            bytes += static_cast<std::int64_t>(length * 2);
            break;
        }
        case 0x8: {
            // The nibble is one less than the number of bytes: 0x80 has one, 0x83 has four.
            const unsigned size = info + 1;
            if (!fits(pos, size))
                return fail(offset, QStringLiteral("truncated reference"));
            if (size > 8)
                return fail(offset, QStringLiteral("a reference of %1 bytes").arg(size));
            const std::uint64_t uid = bigEndian(pos, size);
            // Up to eight bytes may be used to write it, but the number itself must fit the 32
            // bits that plistUid() takes.
            if (uid > std::numeric_limits<std::uint32_t>::max())
                return fail(offset, QStringLiteral("reference %1 is out of range").arg(uid));
            result = plistUid(static_cast<std::uint32_t>(uid));
            break;
        }
        case 0xA: {
            std::uint64_t count = 0;
            if (!readLength(pos, info, count))
                return false;
            // As with the longer texts, dividing first keeps count * m_refSize from wrapping. It
            // also bounds the reserve() below, as no more elements are accepted than references
            // fit in the data.
            if (count > m_objectsEnd / m_refSize || !fits(pos, count * m_refSize))
                return fail(offset, QStringLiteral("an array of %1 elements runs past the end").arg(count));
            Value::Array array;
            array.reserve(static_cast<qsizetype>(count));
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t ref = 0;
                // The order matters: readRef() makes the index valid, parse() fills its entry, and
                // only then does addExpanded() find the finished sizes there.
                if (!readRef(pos + i * m_refSize, ref) || !parse(ref, depth + 1)
                    || !addExpanded(offset, values, bytes, ref))
                    return false;
                array.append(m_entries[ref].value);
            }
            result = Value(std::move(array));
            break;
        }
        case 0xD: {
            std::uint64_t count = 0;
            if (!readLength(pos, info, count))
                return false;
            // Each entry takes two references, hence the second division.
            if (count > m_objectsEnd / m_refSize / 2 || !fits(pos, count * 2 * m_refSize))
                return fail(offset, QStringLiteral("a dictionary of %1 entries runs past the end").arg(count));
            Value::Dictionary dictionary;
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t keyRef = 0;
                std::uint64_t valueRef = 0;
                // All keys come first and then all values. With three entries the references 0 to
                // 2 are keys, and the value of key 1 is reference 3 + 1 = 4.
                if (!readRef(pos + i * m_refSize, keyRef) || !readRef(pos + (count + i) * m_refSize, valueRef)
                    || !parse(keyRef, depth + 1) || !parse(valueRef, depth + 1)
                    || !addExpanded(offset, values, bytes, keyRef) || !addExpanded(offset, values, bytes, valueRef))
                    return false;
                const Value& key = m_entries[keyRef].value;
                // Known only once the key object has been parsed, since any object may be
                // referenced in a key's place.
                if (!key.isString())
                    return fail(offset, QStringLiteral("a dictionary key that is not a text"));
                // A repeated key is an error, as neither of its values could be preferred without
                // losing the other. The comparison is by text, so two separate key objects with
                // equal text count as repeated.
                if (dictionary.contains(key.stringValue()))
                    return fail(offset, QStringLiteral("the key \"%1\" appears twice").arg(key.stringValue()));
                dictionary.insert(key.stringValue(), m_entries[valueRef].value);
            }
            result = Value(std::move(dictionary));
            break;
        }
        default:
            return fail(offset, QStringLiteral("unsupported object marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
        }

        // The entry stays where it is while others are added (the map's nodes do not move).
        entry.value = std::move(result);
        entry.values = values;
        entry.bytes = bytes;
        // From here on another reference to this object takes the stored value and sizes and does
        // not read it again.
        entry.state = State::Read;
        return true;
    }

    const unsigned char* m_data;
    std::uint64_t m_size;
    // The offset at which the trailer starts, and so the end of what objects may occupy.
    std::uint64_t m_objectsEnd = 0;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_top = 0;
    std::uint64_t m_tableOffset = 0;
    // The objects reached so far, by index. Only these take memory: the trailer may claim far
    // more objects than the data has reason to reach.
    struct Entry {
        State state = State::Unread;
        Value value;
        std::int64_t values = 0;  // values it expands to
        std::int64_t bytes = 0;  // text and data bytes it expands to
    };
    std::unordered_map<std::uint64_t, Entry> m_entries;
    std::optional<Error> m_error;
};

// ----------------------------------------------------------------------------------------------
// XML reading

std::optional<Value> integerFromText(QStringView text)
{
    // Takes a sign, then decimal digits or 0x and hexadecimal digits, with white space only around
    // the whole. "-0x10" gives -16; an empty text, a second sign or a number outside -2^63 to 2^64
    // - 1 gives nothing.
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    unsigned base = 10;
    // More than two characters are asked for, so a bare "0x" is not taken as a prefix. It then
    // fails at the "x", which is no decimal digit.
    if (text.size() > 2 && text.front() == u'0' && (text.at(1) == u'x' || text.at(1) == u'X')) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    unsigned __int128 magnitude = 0;
    const unsigned __int128 limit = std::numeric_limits<std::uint64_t>::max();
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        unsigned digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // The limit is tested after each digit, so the magnitude stays below about 16 * 2^64 and a
        // text of any length cannot overflow 128 bits.
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    const auto u = static_cast<std::uint64_t>(magnitude);
    const std::uint64_t int64Magnitude = std::uint64_t(1) << 63;
    if (negative) {
        if (u > int64Magnitude)
            return std::nullopt;
        // -9223372036854775808 is given directly, because its magnitude does not fit an int64 that
        // could be negated.
        return Value(u == int64Magnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u));
    }
    // Numbers from 2^63 up leave as decimals, the same split BinaryReader makes, so a list gives
    // equal types from either format.
    if (u < int64Magnitude)
        return Value(static_cast<std::int64_t>(u));
    return Value(Decimal::fromParts(false, u, 0));
}

std::optional<double> realFromText(QStringView text)
{
    text = text.trimmed();
    // The special values are matched by name before the number is parsed, since the filter below
    // would refuse their letters. "+infinity", "-infinity" and "nan" are the forms
    // XmlWriter::realText() gives.
    const QString lower = text.toString().toLower();
    if (lower == u"nan" || lower == u"+nan" || lower == u"-nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (lower == u"inf" || lower == u"+inf" || lower == u"infinity" || lower == u"+infinity")
        return std::numeric_limits<double>::infinity();
    if (lower == u"-inf" || lower == u"-infinity")
        return -std::numeric_limits<double>::infinity();
    QByteArray ascii;
    ascii.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // Only characters a decimal number can use get through. Since all of them are ASCII, the
        // cast to char below loses nothing.
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'-' || c == u'+'))
            return std::nullopt;
        ascii.append(static_cast<char>(c));
    }
    // std::from_chars takes a leading minus but no plus.
    if (ascii.startsWith('+'))
        ascii.remove(0, 1);
    double value = 0;
    const char* end = ascii.constData() + ascii.size();
    const auto [ptr, ec] = std::from_chars(ascii.constData(), end, value);
    // The whole text must be used: "1.5.2" stops at the second point and is refused. A number out
    // of range for a double, such as "1e999", is reported by the error code and is refused too.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// "2024-03-05T14:30:00Z", optionally with a fraction of the second before the "Z".
std::optional<QDateTime> dateFromText(QStringView text)
{
    text = text.trimmed();
    // Reads a fixed number of ASCII digits, or gives -1 when the text is too short or holds
    // something else. All valid results are 0 or more, so -1 is free to mean failure.
    auto number = [&](qsizetype at, qsizetype digits) -> int {
        if (at + digits > text.size())
            return -1;
        int v = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c < u'0' || c > u'9')
                return -1;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    auto is = [&](qsizetype at, char16_t c) { return at < text.size() && text.at(at).unicode() == c; };
    // The fields stand at fixed places: year at 0, month at 5, day at 8, hour at 11, minute at 14,
    // second at 17. The separators between them are checked afterwards. A month written with one
    // digit is therefore refused.
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !is(4, u'-') || !is(7, u'-')
        || !is(10, u'T') || !is(13, u':') || !is(16, u':'))
        return std::nullopt;
    qsizetype at = 19;
    int msec = 0;
    if (is(at, u'.')) {
        ++at;
        int digits = 0;
        // The fraction may have any number of digits, but those after the third are skipped and
        // not rounded: ".123987" gives 123. The test below 0x80 shuts out the digits of other
        // scripts, which isDigit() accepts.
        while (at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 0x80) {
            if (digits < 3)
                msec = msec * 10 + (text.at(at).unicode() - u'0');
            ++digits;
            ++at;
        }
        if (digits == 0)
            return std::nullopt;
        // Fewer than three digits are scaled up to milliseconds: ".5" is read as 5 and multiplied
        // by ten twice, giving 500.
        for (int d = digits; d < 3; ++d)
            msec *= 10;
    }
    // The text must end right after the "Z", so a time-zone offset or anything trailing makes it
    // no date.
    if (!is(at, u'Z') || at + 1 != text.size())
        return std::nullopt;
    // Qt checks the calendar here: February 30, the year 0, the hour 24 and the second 60 are all
    // refused.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// Reads the tokens of QXmlStreamReader by recursive descent. Each parsing method starts with the
// reader on the start element it handles and leaves it on the matching end element, which is what
// lets the methods follow one another. Whoever returns nothing has called fail() first.
class XmlReader {
public:
    // fromRawData() makes no copy, so the caller's bytes must stay in place until read() has
    // returned.
    explicit XmlReader(QByteArrayView data)
        : m_xml(QByteArray::fromRawData(data.data(), data.size()))
    {
        m_xml.setNamespaceProcessing(false);
    }

    Result<Value> read()
    {
        const std::optional<Value> value = readDocument();
        if (!value)
            return *m_error;
        return *value;
    }

private:
    // The position is the one the reader has reached, so call this before it moves on. As in the
    // binary reader, the first error stays.
    bool fail(const QString& what)
    {
        if (!m_error)
            m_error = plistError(
                QStringLiteral("line %1, column %2").arg(m_xml.lineNumber()).arg(m_xml.columnNumber()), what);
        return false;
    }

    bool failWithReaderError()
    {
        return fail(m_xml.errorString().isEmpty() ? QStringLiteral("ill-formed XML") : m_xml.errorString());
    }

    std::optional<Value> readDocument()
    {
        // Passes the XML declaration, the document type, comments and white space up to the first
        // start element. Tokens are listed one by one instead of under a default, so the compiler
        // can point out a kind that is not handled.
        bool atRoot = false;
        while (!atRoot) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                atRoot = true;
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace()) {
                    fail(QStringLiteral("text before the root element"));
                    return std::nullopt;
                }
                break;
            case QXmlStreamReader::Invalid:
                failWithReaderError();
                return std::nullopt;
            case QXmlStreamReader::EndDocument:
                fail(QStringLiteral("the document holds no property list"));
                return std::nullopt;
            case QXmlStreamReader::NoToken:
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::EndElement:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            }
        }
        if (m_xml.name() != u"plist") {
            fail(QStringLiteral("the root element is <%1>, not <plist>").arg(m_xml.name()));
            return std::nullopt;
        }
        // An end element at this point is the root's own, which means that the list is empty.
        if (!nextElement())
            return std::nullopt;
        if (m_xml.isEndElement()) {
            fail(QStringLiteral("the property list holds no value"));
            return std::nullopt;
        }
        // Levels count from 1 here and the test in parseValue() is depth > plistMaxDepth. The
        // binary reader counts from 0 and tests with >=, so both allow the same nesting.
        std::optional<Value> value = parseValue(1);
        if (!value || !nextElement())
            return std::nullopt;
        // The value's own end element has been consumed by parseValue(), so the next element must
        // be the closing </plist>.
        if (!m_xml.isEndElement()) {
            fail(QStringLiteral("the property list holds more than one value"));
            return std::nullopt;
        }
        // The rest may hold only comments and white space; the reader checks that.
        while (!m_xml.atEnd())
            m_xml.readNext();
        if (m_xml.hasError()) {
            failWithReaderError();
            return std::nullopt;
        }
        return value;
    }

    // Moves to the next start or end element, passing white space and comments.
    bool nextElement()
    {
        // Says only that an element was reached; callers ask isEndElement() to tell the end of
        // their container from a child. Text other than white space between elements is an error,
        // so stray characters are not lost silently.
        for (;;) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    return fail(QStringLiteral("unexpected text \"%1\"").arg(m_xml.text().left(40)));
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EntityReference:
                return fail(QStringLiteral("unknown entity &%1;").arg(m_xml.name()));
            case QXmlStreamReader::Invalid:
                return failWithReaderError();
            case QXmlStreamReader::NoToken:
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::EndDocument:
            case QXmlStreamReader::DTD:
                return fail(QStringLiteral("unexpected end of the property list"));
            }
        }
    }

    // The text content of the current element, which may hold no elements.
    std::optional<QString> elementText()
    {
        // Copied now, because the reader's name changes with the next token and the error for a
        // nested element names both.
        const QString element = m_xml.name().toString();
        QString text;
        for (;;) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Characters:
                // One text can arrive in several pieces, for instance around a comment or a CDATA
                // section, so they are joined until the end element.
                text += m_xml.text();
                break;
            case QXmlStreamReader::EndElement:
                return text;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::StartElement:
                fail(QStringLiteral("<%1> inside <%2>").arg(m_xml.name(), element));
                return std::nullopt;
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("unknown entity &%1;").arg(m_xml.name()));
                return std::nullopt;
            case QXmlStreamReader::Invalid:
                failWithReaderError();
                return std::nullopt;
            case QXmlStreamReader::NoToken:
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::EndDocument:
            case QXmlStreamReader::DTD:
                fail(QStringLiteral("unexpected end of the property list"));
                return std::nullopt;
            }
        }
    }

    // The value whose start element is the current token; on return the reader stands on its
    // end element.
    std::optional<Value> parseValue(int depth)
    {
        // Counted before anything is built, so a list over the limit stops at the first value too
        // many. Keys are read by parseDictionary() and do not pass through here.
        if (++m_values > plistMaxValues) {
            fail(QStringLiteral("the property list holds more than %1 values").arg(plistMaxValues));
            return std::nullopt;
        }
        const QString name = m_xml.name().toString();
        if (name == u"dict" || name == u"array") {
            // This bounds the recursion through parseDictionary() and parseArray(), and with it
            // the use of the stack. Scalars may lie one level deeper, as they do not recurse.
            if (depth > plistMaxDepth) {
                fail(QStringLiteral("arrays and dictionaries nest deeper than %1 levels").arg(plistMaxDepth));
                return std::nullopt;
            }
            return name == u"dict" ? parseDictionary(depth) : parseArray(depth);
        }
        if (name == u"true" || name == u"false") {
            // Read even though a boolean has no content: it moves the reader to the end element
            // and finds text or elements that do not belong there.
            const auto text = elementText();
            if (!text)
                return std::nullopt;
            if (!text->trimmed().isEmpty()) {
                fail(QStringLiteral("<%1> holds text").arg(name));
                return std::nullopt;
            }
            return Value(name == u"true");
        }
        if (name != u"string" && name != u"integer" && name != u"real" && name != u"date" && name != u"data") {
            fail(name == u"key" ? QStringLiteral("a <key> outside a dictionary")
                                : QStringLiteral("unknown element <%1>").arg(name));
            return std::nullopt;
        }
        const auto text = elementText();
        if (!text)
            return std::nullopt;
        if (name == u"string")
            return Value(*text);
        if (name == u"integer") {
            auto value = integerFromText(*text);
            if (!value)
                fail(QStringLiteral("\"%1\" is not an integer of 64 bits").arg(text->left(40)));
            return value;
        }
        if (name == u"real") {
            const auto value = realFromText(*text);
            if (!value) {
                fail(QStringLiteral("\"%1\" is not a real number").arg(text->left(40)));
                return std::nullopt;
            }
            return Value(*value);
        }
        if (name == u"date") {
            const auto value = dateFromText(*text);
            if (!value) {
                fail(QStringLiteral("\"%1\" is not a date").arg(text->left(40)));
                return std::nullopt;
            }
            return Value(*value);
        }
        // Base64 is plain ASCII, so going through Latin-1 keeps valid input as it is. Line breaks
        // and indentation must go first, because the strict decoding below refuses any character
        // outside the alphabet.
        QByteArray base64 = text->toLatin1();
        base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            fail(QStringLiteral("<data> holds malformed base64"));
            return std::nullopt;
        }
        return Value(*decoded);
    }

    std::optional<Value> parseDictionary(int depth)
    {
        Value::Dictionary dictionary;
        for (;;) {
            // Each round starts behind the previous value, or behind the opening tag in the first.
            // It ends at </dict> or takes one key with its value.
            if (!nextElement())
                return std::nullopt;
            if (m_xml.isEndElement())
                return Value(std::move(dictionary));
            if (m_xml.name() != u"key") {
                fail(QStringLiteral("<%1> where a dictionary expects a <key>").arg(m_xml.name()));
                return std::nullopt;
            }
            const auto key = elementText();
            // elementText() has left the reader on </key>, so this moves to the value, or to
            // </dict> when the value is missing.
            if (!key || !nextElement())
                return std::nullopt;
            if (m_xml.isEndElement()) {
                fail(QStringLiteral("the key \"%1\" has no value").arg(*key));
                return std::nullopt;
            }
            // Checked before the value is parsed, so a large value under a repeated key costs no
            // work.
            if (dictionary.contains(*key)) {
                fail(QStringLiteral("the key \"%1\" appears twice").arg(*key));
                return std::nullopt;
            }
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            dictionary.insert(*key, std::move(*value));
        }
    }

    std::optional<Value> parseArray(int depth)
    {
        Value::Array array;
        for (;;) {
            // Every start element is an element of the array; the first end element seen here is
            // the array's own, since parseValue() consumes those of the children.
            if (!nextElement())
                return std::nullopt;
            if (m_xml.isEndElement())
                return Value(std::move(array));
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            array.append(std::move(*value));
        }
    }

    QXmlStreamReader m_xml;
    std::int64_t m_values = 0;
    std::optional<Error> m_error;
};

// ----------------------------------------------------------------------------------------------
// Binary writing

class BinaryWriter {
public:
    explicit BinaryWriter(bool uidReferences)
        : m_uidReferences(uidReferences)
    {
    }

    // Works in two passes. add() numbers the objects and collects them, and serialize() lays them
    // out once their count is known, because the width of every reference depends on that count.
    // After an error the collected objects are incomplete and are not laid out.
    Result<QByteArray> write(const Value& value)
    {
        WritePath path;
        add(value, path, 0);
        if (m_error)
            return *m_error;
        return serialize();
    }

private:
    // A scalar is kept as its finished bytes; a container as its marker and the indexes of
    // its children, written once the size of a reference is known.
    struct Object {
        QByteArray bytes;
        // Scalar bytes are never written through this field's branch: serialize() takes 0 to mean
        // that `bytes` is complete as it stands.
        unsigned char containerMarker = 0;  // 0xA0 or 0xD0; 0 for a scalar
        std::vector<std::uint64_t> refs;  // for a dictionary: the keys, then the values
    };

    void fail(const WritePath& path, const QString& what)
    {
        if (!m_error)
            m_error = plistError(path.toString(), what);
    }

    static void appendBigEndian(QByteArray& out, std::uint64_t v, unsigned bytes)
    {
        // Highest byte first; the loop tests before it decrements, so the unsigned counter ends at
        // 0 without wrapping.
        for (unsigned i = bytes; i-- > 0;)
            out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }

    // Gives 1, 2, 4 or 8 and no width between, so that appendInteger() can name the width as a
    // power of two. 0xFF still takes one byte and 0x100 takes two.
    static unsigned bytesFor(std::uint64_t v)
    {
        if (v <= 0xFF)
            return 1;
        if (v <= 0xFFFF)
            return 2;
        if (v <= 0xFFFFFFFFu)
            return 4;
        return 8;
    }

    static void appendInteger(QByteArray& out, std::uint64_t v, bool negative)
    {
        // Shorter integers are read as unsigned, so a negative number needs all eight bytes to
        // keep its sign. -1 becomes 13 and eight FF bytes.
        if (negative || v > 0xFFFFFFFFu) {
            out.append(char(0x13));
            appendBigEndian(out, v, 8);
            return;
        }
        const unsigned size = bytesFor(v);
        // The nibble is the exponent of the width, and for a power of two that is the number of
        // trailing zero bits. For 300 the width is 2 and the result is 11 01 2C.
        out.append(static_cast<char>(0x10 | std::countr_zero(size)));
        appendBigEndian(out, v, size);
    }

    static void appendMarker(QByteArray& out, unsigned char type, std::uint64_t length)
    {
        // A nibble of 15 announces a separate length, so 14 is the longest that fits the marker. A
        // text of 20 ASCII characters starts with 5F 10 14, which readLength() takes apart again.
        if (length < 15) {
            out.append(static_cast<char>(type | length));
            return;
        }
        out.append(static_cast<char>(type | 0xF));
        appendInteger(out, length, false);
    }

    static QByteArray integerObject(std::int64_t v)
    {
        QByteArray out;
        appendInteger(out, static_cast<std::uint64_t>(v), v < 0);
        return out;
    }

    static QByteArray unsignedObject(std::uint64_t v)
    {
        QByteArray out;
        // From 2^63 up, eight bytes would be read as a negative number. Such values take 16 bytes
        // with an upper half of zeros, the form the reader turns back into a decimal.
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            appendInteger(out, v, false);
        } else {
            out.append(char(0x14));
            appendBigEndian(out, 0, 8);
            appendBigEndian(out, v, 8);
        }
        return out;
    }

    // Used for reals (0x23) and dates (0x33), which differ only in the marker; both carry a double
    // of eight bytes.
    static QByteArray realObject(unsigned char marker, double v)
    {
        QByteArray out;
        out.append(static_cast<char>(marker));
        appendBigEndian(out, std::bit_cast<std::uint64_t>(v), 8);
        return out;
    }

    static QByteArray stringObject(const QString& s)
    {
        QByteArray out;
        // One character outside ASCII switches the whole text to two bytes a unit. The length in
        // the marker then counts UTF-16 units, so a character beyond U+FFFF counts as two.
        const bool ascii = std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            appendMarker(out, 0x50, static_cast<std::uint64_t>(s.size()));
            out.append(s.toLatin1());
        } else {
            appendMarker(out, 0x60, static_cast<std::uint64_t>(s.size()));
            for (const QChar c : s)
                appendBigEndian(out, c.unicode(), 2);
        }
        return out;
    }

    // The index of a scalar, the same index for the same bytes.
    std::uint64_t addScalar(QByteArray bytes)
    {
        // The bytes include the marker, so equal numbers of different kinds, such as the integer 1
        // and the real 1.0, stay separate objects. Keys and text values share this table, and a
        // key used in many dictionaries is stored once.
        const auto found = m_scalars.constFind(bytes);
        if (found != m_scalars.constEnd())
            return *found;
        const std::uint64_t index = m_objects.size();
        m_scalars.insert(bytes, index);
        m_objects.push_back(Object {std::move(bytes), 0, {}});
        return index;
    }

    // Returns the index under which the value stands in m_objects. After an error the index is 0
    // and has no meaning; write() sees m_error and drops everything.
    std::uint64_t add(const Value& value, WritePath& path, int depth)
    {
        if (m_error)
            return 0;
        switch (value.type()) {
        case Value::Type::Null:
            fail(path, QStringLiteral("null has no property-list form"));
            return 0;
        case Value::Type::Bool:
            // A boolean is its marker alone: 0x09 for true and 0x08 for false.
            return addScalar(QByteArray(1, value.boolValue() ? char(0x09) : char(0x08)));
        case Value::Type::Integer:
            return addScalar(integerObject(value.integerValue()));
        case Value::Type::Real:
            return addScalar(realObject(0x23, value.realValue()));
        case Value::Type::Decimal: {
            const DecimalForm form = decimalForm(value.decimalValue());
            switch (form.kind) {
            case DecimalForm::Kind::Signed:
                return addScalar(integerObject(form.signedValue));
            case DecimalForm::Kind::Unsigned:
                return addScalar(unsignedObject(form.unsignedValue));
            case DecimalForm::Kind::Real:
                return addScalar(realObject(0x23, form.real));
            case DecimalForm::Kind::Text:
                return addScalar(stringObject(form.text));
            }
            return 0;
        }
        case Value::Type::String:
            return addScalar(stringObject(value.stringValue()));
        case Value::Type::Date: {
            const QDateTime date = value.dateValue();
            if (!date.isValid()) {
                fail(path, QStringLiteral("an invalid date has no property-list form"));
                return 0;
            }
            // The validity test above has to come first, as the seconds of an invalid date would
            // be written like those of any other.
            return addScalar(realObject(0x33, plistSecondsSince2001(date)));
        }
        case Value::Type::Data: {
            const QByteArray data = value.dataValue();
            QByteArray out;
            appendMarker(out, 0x40, static_cast<std::uint64_t>(data.size()));
            out.append(data);
            return addScalar(std::move(out));
        }
        case Value::Type::Array:
        case Value::Type::Dictionary:
            break;
        }

        // Tested before the dictionary is treated as a container. A dictionary of the shape
        // plistUid() gives then becomes one scalar; without the option it is written as an
        // ordinary dictionary.
        if (m_uidReferences) {
            if (const auto uid = plistUidIndex(value)) {
                QByteArray out;
                const unsigned size = bytesFor(*uid);
                // One less than the width goes into the nibble: the index 300 needs two bytes and
                // gives 81 01 2C.
                out.append(static_cast<char>(0x80 | (size - 1)));
                appendBigEndian(out, *uid, size);
                return addScalar(std::move(out));
            }
        }
        if (depth >= plistMaxDepth) {
            fail(path, QStringLiteral("arrays and dictionaries nest deeper than %1 levels").arg(plistMaxDepth));
            return 0;
        }
        // A container that several places of the value share (as read from a list that shares
        // it) is written once, as the platform's own writer does.
        const void* identity = value.isArray() ? static_cast<const void*>(&value.arrayValue())
                                               : static_cast<const void*>(&value.dictionaryValue());
        // The address identifies a container only while it exists, so the value must stay alive
        // and unchanged for the whole write. Otherwise a new container at an old address would be
        // taken for the earlier one.
        if (const auto found = m_containers.constFind(identity); found != m_containers.constEnd())
            return *found;
        // The index is taken before the children are added. The top container thus gets index 0,
        // which serialize() writes as the top object; a top scalar gets 0 as well, being the only
        // object.
        const std::uint64_t index = m_objects.size();
        m_objects.push_back(Object {});
        std::vector<std::uint64_t> refs;
        unsigned char marker = 0;
        if (value.isArray()) {
            marker = 0xA0;
            const Value::Array& array = value.arrayValue();
            refs.reserve(static_cast<std::size_t>(array.size()));
            for (qsizetype i = 0; i < array.size(); ++i) {
                path.push(i);
                refs.push_back(add(array.at(i), path, depth + 1));
                path.pop();
            }
        } else {
            marker = 0xD0;
            const Value::Dictionary& dictionary = value.dictionaryValue();
            // Sized at once because keys and values are filled in side by side: with three
            // entries, key 1 goes to place 1 and its value to place 4.
            refs.resize(static_cast<std::size_t>(dictionary.size()) * 2);
            std::size_t i = 0;
            for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it, ++i) {
                path.push(it.key());
                refs[i] = addScalar(stringObject(it.key()));
                refs[dictionary.size() + i] = add(it.value(), path, depth + 1);
                path.pop();
            }
        }
        // Reached by index and not by a reference kept from above, as the recursion adds to
        // m_objects and may move its elements.
        m_objects[index].containerMarker = marker;
        m_objects[index].refs = std::move(refs);
        m_containers.insert(identity, index);
        return index;
    }

    QByteArray serialize() const
    {
        const std::uint64_t count = m_objects.size();
        // The largest index is count - 1, so 256 objects still need only one byte for each
        // reference and 257 need two.
        const unsigned refSize = bytesFor(count - 1);
        QByteArray out("bplist00");
        std::vector<std::uint64_t> offsets;
        offsets.reserve(m_objects.size());
        for (const Object& object : m_objects) {
            // Noted before the object is written. The objects follow in index order, so the table
            // needs no sorting and entry i belongs to object i.
            offsets.push_back(static_cast<std::uint64_t>(out.size()));
            if (object.containerMarker == 0) {
                out.append(object.bytes);
                continue;
            }
            // A dictionary holds two references for each entry, but its marker gives the number of
            // entries.
            const std::uint64_t length = object.containerMarker == 0xD0 ? object.refs.size() / 2 : object.refs.size();
            appendMarker(out, object.containerMarker, length);
            for (const std::uint64_t ref : object.refs)
                appendBigEndian(out, ref, refSize);
        }
        const auto tableOffset = static_cast<std::uint64_t>(out.size());
        // Offsets only grow, so the last is the largest and decides the width for all of them.
        const unsigned offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
        for (const std::uint64_t offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        // The trailer must be 32 bytes: six unused, two for the widths and three numbers of eight
        // bytes. The value true alone makes 42 bytes in all: 8 of header, 1 of object, 1 of table
        // and the trailer.
        out.append(QByteArray(6, '\0'));
        out.append(static_cast<char>(offsetSize));
        out.append(static_cast<char>(refSize));
        appendBigEndian(out, count, 8);
        appendBigEndian(out, 0, 8);  // the top object is the first
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

    bool m_uidReferences;
    std::vector<Object> m_objects;
    QHash<QByteArray, std::uint64_t> m_scalars;
    QHash<const void*, std::uint64_t> m_containers;
    std::optional<Error> m_error;
};

// ----------------------------------------------------------------------------------------------
// XML writing

// The bytes of an XML list as it is written: a buffer grown in large steps and filled by plain
// copies, since the writer adds a great many small pieces (a QByteArray append checks for
// aliasing and reallocates on each).
class XmlOut {
public:
    // The number of bytes written. The size of m_bytes is the room available and is usually
    // larger.
    qsizetype size() const { return m_size; }
    void reserve(qsizetype bytes)
    {
        // Only ever enlarges; a smaller request leaves the buffer alone.
        if (bytes > m_bytes.size())
            m_bytes.resize(bytes);
    }
    // Room for n more bytes, to be filled by the caller.
    char* grow(qsizetype n)
    {
        if (m_size + n > m_bytes.size())
            expand(m_size + n);
        // The pointer holds until the next call that may enlarge the buffer, so the caller has to
        // fill the space before it adds anything else. The bytes count as written from now on,
        // filled or not.
        char* at = m_bytes.data() + m_size;
        m_size += n;
        return at;
    }
    void put(char c) { *grow(1) = c; }
    void put(QByteArrayView text)
    {
        if (!text.isEmpty())
            std::memcpy(grow(text.size()), text.data(), static_cast<std::size_t>(text.size()));
    }
    void tabs(int count)
    {
        if (count > 0)
            std::memset(grow(count), '\t', static_cast<std::size_t>(count));
    }
    // Moves the mark back and keeps the memory. It serves to drop a partly written element and to
    // give back room that grow() reserved in excess.
    void truncate(qsizetype size) { m_size = size; }
    QByteArray take()
    {
        // Cuts off the unused room before the buffer is handed over. Nothing is left behind, so
        // writing again starts with a new buffer.
        m_bytes.truncate(m_size);
        m_size = 0;
        return std::move(m_bytes);
    }

private:
    Q_DECL_COLD_FUNCTION void expand(qsizetype needed)
    {
        // At least doubling keeps the number of copies small as the list grows; the constant gives
        // the first allocation a useful size of 4096 bytes.
        m_bytes.resize(std::max(needed, m_bytes.size() * 2 + 4096));
    }

    QByteArray m_bytes;
    qsizetype m_size = 0;
};

// An element's opening and closing tags (the closing one with its line feed).
struct Tag {
    QByteArrayView open;
    QByteArrayView close;
};
constexpr Tag keyTag{"<key>", "</key>\n"};
constexpr Tag stringTag{"<string>", "</string>\n"};
constexpr Tag integerTag{"<integer>", "</integer>\n"};
constexpr Tag realTag{"<real>", "</real>\n"};
constexpr Tag dateTag{"<date>", "</date>\n"};
constexpr Tag dataTag{"<data>", "</data>\n"};

// The ASCII characters element content carries as they are: printable ones but the markup
// characters, and tab and line feed.
constexpr std::array<bool, 128> plainAscii = [] {
    // Entries start as false, so the other control characters stay out. A carriage return is one
    // of them, and putUnit() has a case of its own for it. plainAsciiUnits() must accept the same
    // set.
    std::array<bool, 128> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '&' && c != '<' && c != '>';
    plain['\t'] = true;
    plain['\n'] = true;
    return plain;
}();

// Two decimal digits, zero-padded.
char* putDigits2(char* out, int value)
{
    // The value must lie between 0 and 99; beyond that the first character would be no digit.
    // Returns the place behind the two digits.
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// Serves write() for a whole value and PlistXmlStream for single pieces, with the same layout.
// Output goes to m_out from begin() to end(). After an error the partial output stays there but is
// not returned, so no step has to undo the ones before it.
class XmlWriter {
public:
    Result<QByteArray> write(const Value& value)
    {
        begin();
        WritePath path;
        add(value, path, 0);
        return end();
    }

    void begin()
    {
        m_out.truncate(0);
        m_out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                  "<plist version=\"1.0\">\n");
    }

    Result<QByteArray> end()
    {
        // An error from any earlier step surfaces here, which is why the steps between begin() and
        // end() return nothing.
        if (m_error)
            return *m_error;
        m_out.put("</plist>\n");
        return m_out.take();
    }

    bool failed() const { return m_error.has_value(); }
    // Room for a list of about this many bytes, so that a large one is not copied as it grows.
    void reserve(qsizetype bytes) { m_out.reserve(bytes); }

    // The pieces of a container written one by one, in the layout add() gives a whole one.
    // The opening tag is finished by its first child, or closed at once when none comes.
    void openContainer(const char* name, int depth)
    {
        // The tag is left open at its name. Whether it continues as ">" or as "/>" depends on a
        // child that has not arrived yet.
        indent(depth);
        m_out.put('<');
        m_out.put(name);
    }
    void firstChild() { m_out.put(">\n"); }
    void closeContainer(const char* name, int depth, bool empty)
    {
        // Nothing has followed the name for an empty container, so "/>" completes it: <array/>.
        // Otherwise the depth must be that of the container itself, not of its children, for the
        // tags to line up.
        if (empty) {
            m_out.put("/>\n");
            return;
        }
        indent(depth);
        m_out.put("</");
        m_out.put(name);
        m_out.put(">\n");
    }
    void keyElement(const QString& key, int depth, const WritePath& path) { textElement(depth, keyTag, key, path); }
    void value(const Value& value, WritePath& path, int depth) { add(value, path, depth); }
    void failAt(const WritePath& path, const QString& what) { fail(path, what); }

private:
    void fail(const WritePath& path, const QString& what)
    {
        if (!m_error)
            m_error = plistError(path.toString(), what);
    }

    void indent(int depth) { m_out.tabs(depth); }

    void element(int depth, const Tag& tag, QByteArrayView content)
    {
        // The exact size is known beforehand, so one grow() serves all four parts. The content is
        // not escaped, so only text without markup characters may be passed, such as numbers,
        // dates and base64.
        char* out = m_out.grow(depth + tag.open.size() + content.size() + tag.close.size());
        out = putTabs(out, depth);
        out = putBytes(out, tag.open);
        out = putBytes(out, content);
        putBytes(out, tag.close);
    }

    // <name>text</name> with the text escaped; nothing when XML cannot hold the text.
    void textElement(int depth, const Tag& tag, const QString& text, const WritePath& path)
    {
        const qsizetype n = text.size();
        const qsizetype start = m_out.size();
        // At most three bytes per UTF-16 unit, or an entity of five for one unit.
        char* const begin = m_out.grow(depth + tag.open.size() + 5 * n + tag.close.size());
        char* out = putTabs(begin, depth);
        out = putBytes(out, tag.open);
        out = putText(out, reinterpret_cast<const char16_t*>(text.constData()), n);
        if (!out) {
            unwritable(text, start, path);
            return;
        }
        out = putBytes(out, tag.close);
        // Gives back what was not needed. For "a&b" fifteen bytes are reserved for the text and
        // seven are used, as "a&amp;b".
        m_out.truncate(start + (out - begin));
    }

    static char* putTabs(char* out, int count)
    {
        if (count <= 0)
            return out;
        std::memset(out, '\t', static_cast<std::size_t>(count));
        return out + count;
    }

    static char* putBytes(char* out, QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return out;
        std::memcpy(out, bytes.data(), static_cast<std::size_t>(bytes.size()));
        return out + bytes.size();
    }

    // The text as UTF-8, escaped for element content, at `out` (room for five bytes a unit);
    // the end, or nullptr when XML cannot hold the text. A carriage return is written as a
    // reference, since XML readers turn a literal one into a line feed. Runs of eight plain
    // ASCII characters, most of a recognised text, are copied eight at a time.
    static char* putText(char* out, const char16_t* in, qsizetype n)
    {
        qsizetype i = 0;
        while (i < n) {
#if defined(__SSE2__)
            if (i + 8 <= n) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                // Units below 0x80 fit a byte, so packing the eight into the lower half of the
                // register and storing that half writes exactly eight bytes.
                if (plainAsciiUnits(units)) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
                    out += 8;
                    i += 8;
                    continue;
                }
                // The eight one by one (a surrogate pair may reach one beyond).
                for (const qsizetype end = i + 8; i < end;)
                    if (!(out = putUnit(out, in, n, i)))
                        return nullptr;
                // Without this the unit after the block would be written a second time below.
                continue;
            }
#endif
            if (!(out = putUnit(out, in, n, i)))
                return nullptr;
        }
        return out;
    }

#if defined(__SSE2__)
    // Whether all eight UTF-16 units are ASCII that element content carries as it is.
    static bool plainAsciiUnits(__m128i units)
    {
        const __m128i zero = _mm_setzero_si128();
        // Zero in the upper nine bits means below 0x80; such lanes become all ones.
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
        // Below a space (the comparison is signed, so only ASCII counts here) but tab and line feed.
        const __m128i control = _mm_andnot_si128(
            _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('\t')), _mm_cmpeq_epi16(units, _mm_set1_epi16('\n'))),
            _mm_cmplt_epi16(units, _mm_set1_epi16(0x20)));
        const __m128i markup = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('&')), _mm_cmpeq_epi16(units, _mm_set1_epi16('<'))),
            _mm_cmpeq_epi16(units, _mm_set1_epi16('>')));
        // A lane passes when it is ASCII and neither control nor markup. The mask has one bit for
        // each of the 16 bytes, so 0xFFFF means that all eight units pass; one failure sends the
        // block to putUnit().
        return _mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(control, markup), ascii)) == 0xFFFF;
    }
#endif

    // The unit at `i` (with its low surrogate) onto `out`; `i` moves past it. Nullptr when XML
    // cannot hold it.
    static char* putUnit(char* out, const char16_t* in, qsizetype n, qsizetype& i)
    {
        // The index moves on before the unit is examined, so in[i] below is the unit after it.
        const char16_t c = in[i++];
        if (c < 0x80) {
            if (plainAscii[c]) {
                *out++ = static_cast<char>(c);
                return out;
            }
            switch (c) {
            case u'&':
                std::memcpy(out, "&amp;", 5);
                return out + 5;
            case u'<':
                std::memcpy(out, "&lt;", 4);
                return out + 4;
            case u'>':
                std::memcpy(out, "&gt;", 4);
                return out + 4;
            case u'\r':
                std::memcpy(out, "&#13;", 5);
                return out + 5;
            default:
                // The remaining control characters have no place in XML 1.0, not even as a
                // reference, so the text as a whole is refused.
                return nullptr;
            }
        }
        // Two bytes hold 11 bits: U+00E9 gives C3 A9.
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
            return out;
        }
        if (QChar::isHighSurrogate(c)) {
            // The bounds test comes first, since a high surrogate may be the last unit of the
            // text.
            if (i >= n || !QChar::isLowSurrogate(in[i]))
                return nullptr;
            const char32_t u = QChar::surrogateToUcs4(c, in[i++]);
            *out++ = static_cast<char>(0xF0 | (u >> 18));
            *out++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
            return out;
        }
        // A low surrogate met here has no high one before it, as a proper pair is consumed above.
        // The two noncharacters are excluded by XML. What remains takes three bytes: U+20AC gives
        // E2 82 AC.
        if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
            return nullptr;
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
        return out;
    }

    bool unwritable(const QString& text, qsizetype start, const WritePath& path)
    {
        // Removes the opening tag and the text written so far, then searches the text again for
        // the cause. That second pass costs time only when writing has failed.
        m_out.truncate(start);
        const std::optional<QString> problem = xmlUnwritable(text);
        fail(path, QStringLiteral("an XML property list cannot hold %1; write the binary form")
                       .arg(problem.value_or(QStringLiteral("this text"))));
        return false;
    }

    static QByteArray realText(double v)
    {
        // These spellings are the ones realFromText() accepts. They are set here because
        // std::to_chars would write "inf" for infinity.
        if (std::isnan(v))
            return "nan";
        if (std::isinf(v))
            return v > 0 ? "+infinity" : "-infinity";
        char buffer[64];
        // Without a precision, std::to_chars gives the shortest text that reads back as the same
        // double, independent of the locale. It is far shorter than the buffer, so the error code
        // needs no test.
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        return QByteArray(buffer, static_cast<qsizetype>(end - buffer));
    }

    void addDate(const QDateTime& date, const WritePath& path, int depth)
    {
        if (!date.isValid()) {
            fail(path, QStringLiteral("an invalid date has no property-list form"));
            return;
        }
        // Whole seconds: the second that holds the instant.
        const std::int64_t msecs = date.toMSecsSinceEpoch();
        // Division in C++ rounds towards zero, but the second that holds an instant before 1970
        // lies below it. For -1 ms this gives -((1 + 999) / 1000) = -1, and for -1000 ms also -1.
        // The fraction of the second is dropped.
        const std::int64_t seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
        // The same rounding down for days: second -1 is day -1, and the second of the day is -1 +
        // 86400 = 86399. That makes 1969-12-31T23:59:59Z.
        const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
        const std::int64_t secondOfDay = seconds - days * 86400;
        // The proleptic Gregorian day of the days since 1970-01-01 (as QDate counts them), by
        // whole eras of 400 years.
        const std::int64_t shifted = days + 719468;
        // Day 0 of the shifted count is 0000-03-01. Years that begin in March have their leap day
        // at the end, so it does not disturb the months. The subtraction rounds down for days
        // before that: -1 gives era -1.
        const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
        const std::int64_t dayOfEra = shifted - era * 146097;
        // Takes out the leap days gathered so far, so that dividing by 365 gives the year. For
        // 2024-03-05 the day is 19787 and the shifted day 739255, so the era is 5 and its day
        // 8770. This line gives (8770 - 6) / 365 = 24.
        const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        // Days since 1 March of that year. In the example 8770 - (8760 + 6 - 0) = 4.
        const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        // The months from March on repeat a pattern of 31, 30, 31, 30 and 31 days, 153 in five
        // months, which this fraction follows. Day 4 gives month 0, day 305 gives 9 and day 306
        // gives 10.
        const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
        const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
        // Turns months counted from March into calendar months: 0 is March, 9 is December, 10 is
        // January and 11 is February.
        const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
        // January and February belong to the year that began the March before, so the calendar
        // year is one higher. The example ends as 24 + 5 * 400 = 2024.
        const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        // Keeps the year at four digits, which putDigits2() and the fixed buffer below rely on.
        // The binary form has no such limit.
        if (year < 1 || year > 9999) {
            fail(path, QStringLiteral("an XML property list holds dates of the years 1 to 9999 only"));
            return;
        }
        // YYYY-MM-DDTHH:MM:SSZ
        char text[20];
        // The buffer holds exactly the 20 characters and no terminating zero; the length is passed
        // on with it.
        char* out = putDigits2(text, static_cast<int>(year / 100));
        out = putDigits2(out, static_cast<int>(year % 100));
        *out++ = '-';
        out = putDigits2(out, month);
        *out++ = '-';
        out = putDigits2(out, day);
        *out++ = 'T';
        const int second = static_cast<int>(secondOfDay);
        out = putDigits2(out, second / 3600);
        *out++ = ':';
        out = putDigits2(out, second / 60 % 60);
        *out++ = ':';
        out = putDigits2(out, second % 60);
        *out++ = 'Z';
        element(depth, dateTag, QByteArrayView(text, out - text));
    }

    void addData(const QByteArray& data, int depth)
    {
        // Handled apart because the layout below would give an empty element a line break as its
        // content.
        if (data.isEmpty()) {
            element(depth, dataTag, {});
            return;
        }
        constexpr qsizetype lineLength = 68;
        const QByteArray base64 = data.toBase64();
        indent(depth);
        m_out.put("<data>\n");
        // The lines stand at the indentation of the tag, not one level deeper. 100 bytes make 136
        // characters and so two full lines; the last line is shorter when the length is no
        // multiple of 68.
        for (qsizetype at = 0; at < base64.size(); at += lineLength) {
            indent(depth);
            m_out.put(base64.mid(at, lineLength));
            m_out.put('\n');
        }
        indent(depth);
        m_out.put("</data>\n");
    }

    // Writes one value with its line feed, at the given indentation. The path names this value
    // already: the caller pushes its key or index before the call and takes it off afterwards.
    void add(const Value& value, WritePath& path, int depth)
    {
        if (m_error)
            return;
        switch (value.type()) {
        case Value::Type::Null:
            fail(path, QStringLiteral("null has no property-list form"));
            return;
        case Value::Type::Bool:
            indent(depth);
            m_out.put(value.boolValue() ? "<true/>\n" : "<false/>\n");
            return;
        case Value::Type::Integer:
            element(depth, integerTag, QByteArray::number(static_cast<qlonglong>(value.integerValue())));
            return;
        case Value::Type::Real:
            element(depth, realTag, realText(value.realValue()));
            return;
        case Value::Type::Decimal: {
            const DecimalForm form = decimalForm(value.decimalValue());
            switch (form.kind) {
            case DecimalForm::Kind::Signed:
                element(depth, integerTag, QByteArray::number(static_cast<qlonglong>(form.signedValue)));
                return;
            case DecimalForm::Kind::Unsigned:
                element(depth, integerTag, QByteArray::number(static_cast<qulonglong>(form.unsignedValue)));
                return;
            case DecimalForm::Kind::Real:
                element(depth, realTag, realText(form.real));
                return;
            case DecimalForm::Kind::Text:
                element(depth, stringTag, form.text.toLatin1());
                return;
            }
            return;
        }
        case Value::Type::String:
            textElement(depth, stringTag, value.stringValue(), path);
            return;
        case Value::Type::Date:
            addDate(value.dateValue(), path, depth);
            return;
        case Value::Type::Data:
            addData(value.dataValue(), depth);
            return;
        case Value::Type::Array:
        case Value::Type::Dictionary:
            break;
        }

        // The outermost container has depth 0, as in the binary writer, so a value accepted by one
        // is not refused by the other for its nesting.
        if (depth >= plistMaxDepth) {
            fail(path, QStringLiteral("arrays and dictionaries nest deeper than %1 levels").arg(plistMaxDepth));
            return;
        }
        const char* name = value.isArray() ? "array" : "dict";
        indent(depth);
        // Empty containers take the short form <array/> or <dict/>, the same bytes
        // closeContainer() gives a stream's empty container.
        if (value.size() == 0) {
            m_out.put('<');
            m_out.put(name);
            m_out.put("/>\n");
            return;
        }
        m_out.put('<');
        m_out.put(name);
        m_out.put(">\n");
        if (value.isArray()) {
            const Value::Array& array = value.arrayValue();
            // Stops at the first error, as the remaining elements would only be skipped one by
            // one.
            for (qsizetype i = 0; i < array.size() && !m_error; ++i) {
                path.push(i);
                add(array.at(i), path, depth + 1);
                path.pop();
            }
        } else {
            const Value::Dictionary& dictionary = value.dictionaryValue();
            for (auto it = dictionary.cbegin(); it != dictionary.cend() && !m_error; ++it) {
                path.push(it.key());
                // Pushed on the path first, so that an error about the key names the key itself.
                textElement(depth + 1, keyTag, it.key(), path);
                if (!m_error)
                    add(it.value(), path, depth + 1);
                path.pop();
            }
        }
        indent(depth);
        m_out.put("</");
        m_out.put(name);
        m_out.put(">\n");
    }

    XmlOut m_out;
    std::optional<Error> m_error;
};

}  // namespace

// Keeps the state that recursion holds in XmlWriter::add(): the open containers, the path and the
// next index of each array. place() runs before a value and leave() after it, so the path has one
// part for each open level above the current place.
struct PlistXmlStream::Private {
    struct Open {
        bool array = false;
        bool empty = true;
        QString lastKey;  // of a dictionary, once it has one
    };
    XmlWriter writer;
    // The open containers; a deque, so that the path may point at their keys.
    std::deque<Open> open;
    WritePath path;
    std::vector<qsizetype> nextIndex;
    // True between a key and its value. In that state another key or the end of the dictionary is
    // an error.
    bool keyPending = false;

    int depth() const { return static_cast<int>(open.size()); }

    // Before a value or container: where it goes. False when it may not go there.
    bool place()
    {
        if (writer.failed())
            return false;
        if (open.empty())
            return true;
        Open& top = open.back();
        if (!top.array && !keyPending) {
            writer.failAt(path, QStringLiteral("a dictionary value without its key"));
            return false;
        }
        if (top.array) {
            if (top.empty)
                writer.firstChild();
            // The index is pushed here for an array, while the part for a dictionary value was
            // pushed by key(). Either way leave() has exactly one part to take off.
            path.push(nextIndex.back()++);
        }
        top.empty = false;
        keyPending = false;
        return true;
    }

    // After a value: its place is left.
    void leave()
    {
        // A value at the top has no part in the path, so there is nothing to take off.
        if (!open.empty())
            path.pop();
    }

    void beginContainer(bool array)
    {
        if (!place())
            return;
        if (depth() >= plistMaxDepth) {
            writer.failAt(path, QStringLiteral("arrays and dictionaries nest deeper than %1 levels").arg(plistMaxDepth));
            return;
        }
        // The depth is read before the container is added to `open`, so its tag stands at its own
        // level and its children one further in.
        writer.openContainer(array ? "array" : "dict", depth());
        open.push_back({array, true, QString()});
        // Added for dictionaries as well, though unused there, so that both stacks grow and shrink
        // together and back() belongs to the same container.
        nextIndex.push_back(0);
    }
};

PlistXmlStream::PlistXmlStream()
    : d(std::make_unique<Private>())
{
    // Writes the header at once, so every later call can simply append.
    d->writer.begin();
}

PlistXmlStream::~PlistXmlStream() = default;

void PlistXmlStream::reserve(qsizetype bytes)
{
    d->writer.reserve(bytes);
}

void PlistXmlStream::beginDictionary()
{
    d->beginContainer(false);
}

void PlistXmlStream::beginArray()
{
    d->beginContainer(true);
}

void PlistXmlStream::end()
{
    if (d->writer.failed())
        return;
    if (d->open.empty() || d->keyPending) {
        d->writer.failAt(d->path, d->keyPending ? QStringLiteral("a key without its value")
                                                : QStringLiteral("no array or dictionary to end"));
        return;
    }
    // Copied because the entry is gone after pop_back(), and the removal must come first for
    // depth() to give the container's own level.
    const Private::Open closing = d->open.back();
    d->open.pop_back();
    d->nextIndex.pop_back();
    d->writer.closeContainer(closing.array ? "array" : "dict", d->depth(), closing.empty);
    // The container was itself a value of the one around it, so the part that place() or key()
    // added for it goes now and not when it was opened.
    d->leave();
}

void PlistXmlStream::key(const QString& key)
{
    if (d->writer.failed())
        return;
    if (d->open.empty() || d->open.back().array || d->keyPending) {
        // The test on an open container comes first in the condition, since back() may not be
        // called on an empty deque.
        d->writer.failAt(d->path, QStringLiteral("a key outside a dictionary's keys"));
        return;
    }
    Private::Open& top = d->open.back();
    // In the order a dictionary value holds its keys, so the bytes are the ones writePlist()
    // gives the same dictionary.
    if (!top.empty && !(top.lastKey < key)) {
        // Keys must rise strictly in the order of their UTF-16 units, so a repeated key is refused
        // as well. "b" may follow "a", but "Z" may not, as capitals come before small letters.
        d->writer.failAt(d->path, QStringLiteral("the key \"%1\" does not follow \"%2\"").arg(key, top.lastKey));
        return;
    }
    if (top.empty)
        d->writer.firstChild();
    // May be overwritten without harm to the path: no key is pending, so the part that pointed at
    // the previous key has been taken off.
    top.lastKey = key;
    top.empty = false;
    // The path names the key until its value has been written.
    d->path.push(top.lastKey);
    d->writer.keyElement(top.lastKey, d->depth(), d->path);
    d->keyPending = true;
}

void PlistXmlStream::value(const Value& value)
{
    if (!d->place())
        return;
    // A whole tree may be passed, which the writer lays out at the current depth. It can be mixed
    // freely with containers opened piece by piece.
    d->writer.value(value, d->path, d->depth());
    d->leave();
}

Result<QByteArray> PlistXmlStream::finish()
{
    // An earlier error is left to stand, as an unfinished container is often just its consequence.
    // Call this once: the buffer is handed over, and only the constructor writes the header.
    if (!d->writer.failed() && !d->open.empty())
        d->writer.failAt(d->path, QStringLiteral("an array or dictionary is not ended"));
    return d->writer.end();
}

PlistFormat detectPlistFormat(QByteArrayView data)
{
    // Looks at the name without the version, so that a binary list of another version gets the
    // binary reader's message about it and not an XML error. Everything else counts as XML, and
    // the XML reader then reports what is wrong.
    return data.startsWith("bplist") ? PlistFormat::Binary : PlistFormat::Xml;
}

Result<Value> readPlist(QByteArrayView data)
{
    if (data.size() > plistMaxBytes)
        return plistError(QStringLiteral("offset 0"),
            QStringLiteral("%1 bytes are more than a property list may hold (%2)").arg(data.size()).arg(plistMaxBytes));
    if (data.isEmpty())
        return plistError(QStringLiteral("offset 0"), QStringLiteral("the data is empty"));
    switch (detectPlistFormat(data)) {
    case PlistFormat::Binary:
        return BinaryReader(data).read();
    case PlistFormat::Xml:
        return XmlReader(data).read();
    }
    return plistError(QStringLiteral("offset 0"), QStringLiteral("unknown format"));
}

Result<QByteArray> writePlist(const Value& value, const PlistWriteOptions& options)
{
    switch (options.format) {
    case PlistFormat::Binary:
        // Only the binary form has references of its own, so the option is not passed to the XML
        // writer.
        return BinaryWriter(options.uidReferences).write(value);
    case PlistFormat::Xml:
        return XmlWriter().write(value);
    }
    return plistError(QStringLiteral("/"), QStringLiteral("unknown format"));
}

Result<Value> readPlistFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::withMessage(QStringLiteral("Cannot read the property list %1: %2").arg(path, file.errorString()));
    if (file.size() > plistMaxBytes)
        return Error::withMessage(QStringLiteral("Cannot read the property list %1: %2 bytes are more than a property "
                                                 "list may hold (%3)")
                                      .arg(path)
                                      .arg(file.size())
                                      .arg(plistMaxBytes));
    // One byte more than allowed is asked for. A file that has grown since the size was tested, or
    // that reports no true size, then still exceeds the limit in readPlist() and is not cut off
    // silently.
    const QByteArray data = file.read(plistMaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Error::withMessage(QStringLiteral("Cannot read the property list %1: %2").arg(path, file.errorString()));
    Result<Value> value = readPlist(data);
    if (!value)
        return Error::withMessage(
            QStringLiteral("Cannot read the property list %1: %2").arg(path, value.error().message));
    return value;
}

Result<void> writePlistFile(const QString& path, const Value& value, const PlistWriteOptions& options)
{
    // The bytes are complete before the path is touched, so a value that cannot be written leaves
    // an existing file as it was.
    Result<QByteArray> data = writePlist(value, options);
    if (!data)
        return Error::withMessage(
            QStringLiteral("Cannot write the property list %1: %2").arg(path, data.error().message));
    return writeFileAtomically(path, *data);
}

std::optional<QDateTime> plistDateFromSeconds(double secondsSince2001)
{
    if (!std::isfinite(secondsSince2001))
        return std::nullopt;
    // Rounds to the nearest millisecond, the finest step QDateTime has, and does so for negative
    // values too: -0.5 becomes -500, which is half a second before 2001. A product that overflows
    // to infinity is caught by the range test, before the cast to an integer.
    const double msecs = std::round(secondsSince2001 * 1000.0);
    // Within this span a millisecond survives the trip through seconds and back exactly.
    if (std::fabs(msecs) > 1.0e15)
        return std::nullopt;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(static_cast<std::int64_t>(msecs) + msecsFrom1970To2001, Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

double plistSecondsSince2001(const QDateTime& date)
{
    // The subtraction is done on integers, so no precision is lost before the one conversion to
    // double. The date must be valid, which BinaryWriter tests before it calls this.
    return static_cast<double>(date.toMSecsSinceEpoch() - msecsFrom1970To2001) / 1000.0;
}

Value plistUid(std::uint32_t index)
{
    Value::Dictionary uid;
    // An int64 holds every 32-bit index, so plistUidIndex() gets the same number back.
    uid.insert(plistUidKey, Value(static_cast<std::int64_t>(index)));
    return Value(std::move(uid));
}

std::optional<std::uint32_t> plistUidIndex(const Value& value)
{
    // The exact shape is required: one entry under plistUidKey, with an integer from 0 to 2^32 -
    // 1. An ordinary dictionary of that shape cannot be told from a reference, which is why the
    // binary writer looks for it only when asked to.
    if (!value.isDictionary() || value.size() != 1)
        return std::nullopt;
    const Value& index = value[plistUidKey];
    if (!index.isInteger() || index.integerValue() < 0
        || index.integerValue() > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return static_cast<std::uint32_t>(index.integerValue());
}
