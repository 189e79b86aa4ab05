/*
 * Reads JSON text into Value trees and writes them back as UTF-8. For reading, nlohmann's SAX
 * parser drives a builder that keeps one frame per open array or object and hands each finished
 * container to its parent. For writing, a recursive writer appends to one buffer and, when a value
 * has no JSON form, collects the path to it while returning. Both directions report problems as
 * Error results, the reader with a byte offset and the writer with a place in the tree, and both
 * apply the same nesting limit.
 */
#include "platform/foundation/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// Appends one code point as one to four UTF-8 bytes, six bits in each byte after the first. U+00E9
// takes two: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogates must be joined or replaced before
// the call, since this function would encode them as they are.
void appendUtf8(QByteArray& m_out, char32_t c)
{
    if (c < 0x80) {
        m_out += static_cast<char>(c);
    } else if (c < 0x800) {
        m_out += static_cast<char>(0xC0 | (c >> 6));
        m_out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        m_out += static_cast<char>(0xE0 | (c >> 12));
        m_out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        m_out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        m_out += static_cast<char>(0xF0 | (c >> 18));
        m_out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        m_out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        m_out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendJsonStringImpl(QByteArray& m_out, QStringView text, bool escapeSlash)
{
    static const char hex[] = "0123456789abcdef";
    m_out += '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = p + text.size();
    while (p < end) {
        // A run of printable ASCII is copied in one go.
        const char16_t* run = p;
        // The slash ends a run only when it is to be escaped, so the '/' case below is reached
        // only with escapeSlash set.
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\' && !(escapeSlash && *p == '/'))
            ++p;
        if (p > run) {
            const qsizetype start = m_out.size();
            m_out.resize(start + (p - run));
            char* dst = m_out.data() + start;
            for (const char16_t* q = run; q < p; ++q)
                *dst++ = static_cast<char>(*q);
        }
        if (p >= end)
            break;
        const char16_t c = *p++;
        switch (c) {
        case '/':
            m_out += "\\/";
            continue;
        case '"':
            m_out += "\\\"";
            continue;
        case '\\':
            m_out += "\\\\";
            continue;
        case '\n':
            m_out += "\\n";
            continue;
        case '\r':
            m_out += "\\r";
            continue;
        case '\t':
            m_out += "\\t";
            continue;
        case '\b':
            m_out += "\\b";
            continue;
        case '\f':
            m_out += "\\f";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            m_out += "\\u00";
            m_out += hex[c >> 4];
            m_out += hex[c & 0xF];
        } else if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            // Joins a surrogate pair, ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            const char32_t code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p) - 0xDC00);
            ++p;
            appendUtf8(m_out, code);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
            // The output stays well-formed, but the original unit does not come back on reading.
            appendUtf8(m_out, 0xFFFD);
        } else {
            appendUtf8(m_out, c);
        }
    }
    m_out += '"';
}


// ----------------------------------------------------------------------------------------------
// Reading

Error parseError(std::size_t offset, const QString& what)
{
    // The reason is inserted last, so a percent sequence inside it is not taken for a placeholder.
    return Error::withMessage(QStringLiteral("JSON error at offset %1: %2").arg(offset).arg(what));
}

// The reason in one of the parser's messages, without the lead ("[json.exception.parse_error.101]
// parse error at line 1, column 4: syntax error while parsing value - ") and without the raw
// "last read" bytes, which may be the ill-formed bytes themselves.
QString parserReason(const std::string& message)
{
    std::string reason = message;
    if (reason.rfind("[json.exception.", 0) == 0) {
        if (const auto bracket = reason.find("] "); bracket != std::string::npos)
            reason.erase(0, bracket + 2);
    }
    // The first dash is the one that ends the lead, so later dashes in the reason survive.
    // Messages without a dash are cut after their first colon instead.
    const auto dash = reason.find(" - ");
    if (dash != std::string::npos)
        reason = reason.substr(dash + 3);
    else if (const auto colon = reason.find(": "); colon != std::string::npos)
        reason = reason.substr(colon + 2);
    const auto lastRead = reason.find("; last read:");
    if (lastRead != std::string::npos)
        reason.erase(lastRead);
    return QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
}

// The offset of the `n`th token (1-based) that starts a SAX event: a value, a key, or the opening
// of an array or object. Used only after an error found in a callback, which is not told the
// position; everything before that token has already been read as valid JSON.
std::size_t offsetOfEvent(const char* begin, const char* end, std::size_t n)
{
    const char* p = begin;
    // The parser skips a UTF-8 byte order mark, so the count skips it too; the returned offset
    // still includes its three bytes.
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    std::size_t seen = 0;
    while (p < end) {
        const char c = *p;
        // Separators and closing brackets start no counted event. In {"a":[1]} the events stand at
        // offsets 0, 1, 5 and 6, so n = 4 answers 6.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == ']' || c == '}') {
            ++p;
            continue;
        }
        if (++seen == n)
            return static_cast<std::size_t>(p - begin);
        if (c == '"') {
            for (++p; p < end && *p != '"'; ++p) {
                // Stepping over the character after a backslash keeps an escaped quote from ending
                // the string early.
                if (*p == '\\')
                    ++p;
            }
            ++p;
        } else if (c == '[' || c == '{') {
            ++p;
        } else {
            // A number or a literal: up to the next delimiter.
            while (p < end && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\t' && *p != '\n'
                   && *p != '\r')
                ++p;
        }
    }
    return static_cast<std::size_t>(end - begin);
}

// The SAX handler: the parser calls one method per token, and a false answer stops the parse.
// Values go to the innermost open frame, or become the root when none is open. Each method for a
// token that offsetOfEvent() counts must raise m_events exactly once, before any failure is
// reported, or error offsets point at the wrong token.
class ValueBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    ValueBuilder(const char* begin, const char* end) : m_begin(begin), m_end(end)
    {
        m_stack.reserve(16);
    }

    bool null() { return add(Value()); }
    bool boolean(bool value) { return add(Value(value)); }
    bool number_integer(number_integer_t value) { return add(Value(static_cast<long long>(value))); }
    bool number_unsigned(number_unsigned_t value)
    {
        // Values up to 9223372036854775807 become integers. Larger ones that still fit 64 unsigned
        // bits become decimals, because the cast would turn them negative.
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return add(Value(static_cast<long long>(value)));
        return add(Value(Decimal::fromParts(false, value, 0)));
    }
    bool number_float(number_float_t, const string_t& text)
    {
        // The token's own digits, not the double the parser made of them.
        char16_t buffer[64];
        // Tokens of up to 64 characters are widened on the stack, which spares a QString for the
        // usual short number. Longer ones take the allocating path with the same result.
        std::optional<Decimal> decimal;
        if (text.size() <= std::size(buffer)) {
            for (std::size_t i = 0; i < text.size(); ++i)
                buffer[i] = static_cast<unsigned char>(text[i]);
            decimal = Decimal::parse(QStringView(buffer, static_cast<qsizetype>(text.size())));
        } else {
            decimal = Decimal::parse(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
        }
        if (!decimal || decimal->isNaN()) {
            // This path never reaches add(), so the event is counted here before fail() looks up
            // its offset.
            ++m_events;
            return fail(outOfRange(text));
        }
        return add(Value(*decimal));
    }
    bool string(string_t& text) { return add(Value(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))); }
    bool binary(binary_t&)
    {
        // Only the binary formats produce these; JSON text never does.
        ++m_events;
        return fail(QStringLiteral("binary data"));
    }

    bool start_object(std::size_t) { return open(true); }
    bool key(string_t& text)
    {
        ++m_events;
        // The key waits in the frame until its value is complete. A nested container gets a frame
        // of its own, so its keys do not overwrite this one.
        m_stack.back().key = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex)
    {
        // A number too large for a double is refused before it reaches number_float(); it is
        // beyond the decimal range as well. The position stands just past the token.
        constexpr int numberOverflow = 406;
        if (ex.id == numberOverflow) {
            // Subtracting the token's length moves from its end back to its first character; the
            // comparison keeps the unsigned difference from wrapping.
            m_error = parseError(position >= token.size() ? position - token.size() : 0, outOfRange(token));
            return false;
        }
        // Otherwise the position counts the rejected byte (or the end of the input) as read.
        m_error = parseError(position > 0 ? position - 1 : 0, parserReason(ex.what()));
        return false;
    }

    std::optional<Error> error() const { return m_error; }
    // Moves the root out, so it is to be called once, after a successful parse.
    Value take() { return std::move(m_root); }

private:
    // One open container. Only the member chosen by isObject is filled; key holds the latest key
    // read and is unused for arrays.
    struct Frame {
        bool isObject = false;
        QString key;
        Value::Array array;
        Value::Dictionary dictionary;
    };

    static QString outOfRange(const std::string& token)
    {
        constexpr std::size_t shown = 40;
        QString text = QString::fromLatin1(token.data(), static_cast<qsizetype>(std::min(token.size(), shown)));
        if (token.size() > shown)
            text += QStringLiteral("...");
        return QStringLiteral("number out of range: %1").arg(text);
    }

    // An error in the event being handled: its offset is found by reading the input again.
    bool fail(const QString& what)
    {
        m_error = parseError(offsetOfEvent(m_begin, m_end, m_events), what);
        return false;
    }

    // A value read from one token.
    bool add(Value value)
    {
        ++m_events;
        return store(std::move(value));
    }

    // Puts a finished value in its place without counting an event. close() relies on this, since
    // a container was already counted at its opening bracket.
    bool store(Value value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        Frame& top = m_stack.back();
        if (top.isObject) {
            // Files we wrote have their keys in order: then each key goes at the end directly.
            if (top.dictionary.isEmpty() || top.dictionary.lastKey() < top.key)
                top.dictionary.insert(top.dictionary.cend(), top.key, std::move(value));
            else
                top.dictionary.insert(top.key, std::move(value));
        } else
            top.array.append(std::move(value));
        return true;
    }

    bool open(bool isObject)
    {
        ++m_events;
        // The stack size is the number of containers already open, so exactly jsonMaxDepth levels
        // are accepted. JsonWriter::checkDepth() draws the same line, so nesting that can be
        // written can also be read back.
        if (m_stack.size() >= static_cast<std::size_t>(jsonMaxDepth))
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(jsonMaxDepth));
        m_stack.emplace_back();
        m_stack.back().isObject = isObject;
        return true;
    }

    bool close()
    {
        // The frame must leave the stack before its value is stored, because store() takes the top
        // frame as the parent.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        if (frame.isObject)
            return store(Value(std::move(frame.dictionary)));
        return store(Value(std::move(frame.array)));
    }

    const char* m_begin;
    const char* m_end;
    std::size_t m_events = 0;  // SAX events that start at a token, this one included
    std::vector<Frame> m_stack;
    Value m_root;
    std::optional<Error> m_error;
};

// ----------------------------------------------------------------------------------------------
// Writing

class JsonWriter {
public:
    explicit JsonWriter(const JsonWriteOptions& options) : m_options(options) {}

    QByteArray& out() { return m_out; }
    const std::optional<Error>& error() const { return m_error; }

    // Writes `value`; on failure records the error and answers false. The place of the failure
    // is built on the way back up, so a successful write pays nothing for it.
    bool write(const Value& value, int depth)
    {
        switch (value.type()) {
        case Value::Type::Null:
            m_out += "null";
            return true;
        case Value::Type::Bool:
            m_out += value.boolValue() ? "true" : "false";
            return true;
        case Value::Type::Integer: {
            // The longest 64-bit integer takes 20 characters with its sign, so the conversion
            // cannot run out of room.
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.integerValue());
            m_out.append(buffer, result.ptr - buffer);
            return true;
        }
        case Value::Type::Real:
            return writeReal(value.realValue());
        case Value::Type::Decimal:
            return writeDecimal(value.decimalValue());
        case Value::Type::String:
            writeString(value.stringValue());
            return true;
        case Value::Type::Date:
            return fail(QStringLiteral("a date has no JSON form"));
        case Value::Type::Data:
            return fail(QStringLiteral("bytes have no JSON form"));
        case Value::Type::Array:
            return writeArray(value.arrayValue(), depth + 1);
        case Value::Type::Dictionary:
            return writeDictionary(value.dictionaryValue(), depth + 1);
        }
        return fail(QStringLiteral("unknown value"));
    }

    // Finishes the error of a failed write with its place, e.g. "/items/0/date".
    void finish()
    {
        if (!m_error)
            return;
        QString pointer;
        // The steps were recorded from the innermost outwards, hence the reverse walk.
        for (auto it = m_path.crbegin(); it != m_path.crend(); ++it) {
            QString step = *it;
            // The tilde must be replaced first: "a/b" becomes "a~1b", while the other order would
            // escape the new tilde as well and give "a~01b".
            step.replace(QLatin1Char('~'), QLatin1String("~0")).replace(QLatin1Char('/'), QLatin1String("~1"));
            pointer += QLatin1Char('/') + step;
        }
        if (pointer.isEmpty())
            pointer = QStringLiteral("/");
        // Both texts are inserted in one call, so a percent sequence in a key cannot swallow the
        // message.
        m_error = Error::withMessage(QStringLiteral("JSON error at %1: %2").arg(pointer, m_error->message));
    }

private:
    bool fail(const QString& what)
    {
        m_error = Error::withMessage(what);
        return false;
    }

    // The options decide whether such a number is written as null, which loses the value but lets
    // the write go on, or ends the write with the given reason.
    bool writeNonFinite(const QString& what)
    {
        switch (m_options.nonFinite) {
        case JsonWriteOptions::NonFinite::Null:
            m_out += "null";
            return true;
        case JsonWriteOptions::NonFinite::Fail:
            break;
        }
        return fail(what);
    }

    bool writeReal(double d)
    {
        if (std::isnan(d))
            return writeNonFinite(QStringLiteral("NaN has no JSON form"));
        if (std::isinf(d))
            return writeNonFinite(QStringLiteral("infinity has no JSON form"));
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, independent of the locale. A whole value such as 1.0 comes out as "1", which
        // parseJson() reads as an integer; fractions come back as decimals.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        m_out.append(buffer, result.ptr - buffer);
        return true;
    }

    bool writeDecimal(const Decimal& d)
    {
        if (d.isNaN())
            return writeNonFinite(QStringLiteral("a NaN decimal has no JSON form"));
        const QString digits = d.toString();
        bool quoted = false;
        // In the text form the decimal comes back from parseJson() as a string, so the reader has
        // to convert it. In the number form the digits stand bare and are read as a number.
        switch (m_options.decimals) {
        case JsonWriteOptions::DecimalForm::Text:
            quoted = true;
            break;
        case JsonWriteOptions::DecimalForm::Number:
            break;
        }
        if (quoted)
            m_out += '"';
        m_out += digits.toLatin1();
        if (quoted)
            m_out += '"';
        return true;
    }

    void writeString(const QString& text) { appendJsonString(m_out, text); }

    // Starts a line indented by two spaces per level. Elements use their container's depth and the
    // closing bracket one less, which lines it up with the line that opened it.
    void newline(int depth)
    {
        m_out += '\n';
        m_out.append(QByteArray(2 * depth, ' '));
    }

    bool checkDepth(int depth)
    {
        if (depth > jsonMaxDepth)
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(jsonMaxDepth));
        return true;
    }

    bool writeArray(const Value::Array& array, int depth)
    {
        if (!checkDepth(depth))
            return false;
        const bool pretty = m_options.layout == JsonWriteOptions::Layout::Pretty;
        m_out += '[';
        qsizetype index = 0;
        for (const Value& element : array) {
            if (index > 0)
                m_out += ',';
            if (pretty)
                newline(depth);
            if (!write(element, depth)) {
                // Each level adds its own step only after the call below it has failed. For a date
                // at /items/0/date the list becomes "date", "0", "items".
                m_path.append(QString::number(index));
                return false;
            }
            ++index;
        }
        // An empty array skips both line breaks and stays "[]" in the pretty layout too.
        if (pretty && !array.isEmpty())
            newline(depth - 1);
        m_out += ']';
        return true;
    }

    bool writeDictionary(const Value::Dictionary& dictionary, int depth)
    {
        if (!checkDepth(depth))
            return false;
        const bool pretty = m_options.layout == JsonWriteOptions::Layout::Pretty;
        m_out += '{';
        bool first = true;
        // Entries are written in the dictionary's own order, which the quick path in
        // ValueBuilder::store() profits from when the text is read again.
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (!first)
                m_out += ',';
            first = false;
            if (pretty)
                newline(depth);
            writeString(it.key());
            m_out += pretty ? ": " : ":";
            if (!write(it.value(), depth)) {
                m_path.append(it.key());
                return false;
            }
        }
        if (pretty && !dictionary.isEmpty())
            newline(depth - 1);
        m_out += '}';
        return true;
    }

    const JsonWriteOptions& m_options;
    QByteArray m_out;
    QList<QString> m_path;  // innermost step first
    std::optional<Error> m_error;
};

}  // namespace

void appendJsonString(QByteArray& out, QStringView text, bool escapeSlash)
{
    appendJsonStringImpl(out, text, escapeSlash);
}

Result<Value> parseJson(QByteArrayView utf8)
{
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    if (!begin) {
        // An empty view may carry no pointer; give the parser a real (empty) range.
        static const char nothing = 0;
        begin = end = &nothing;
    }
    ValueBuilder builder(begin, end);
    // The last two arguments make the parser refuse anything but white space after the value, so
    // "1 2" is an error, and refuse comments.
    const bool ok = nlohmann::json::sax_parse(begin, end, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.error()) {
        if (builder.error())
            return *builder.error();
        return parseError(0, QStringLiteral("invalid JSON"));
    }
    return builder.take();
}

Result<QByteArray> writeJson(const Value& value, const JsonWriteOptions& options)
{
    JsonWriter writer(options);
    writer.out().reserve(256);
    if (!writer.write(value, 0)) {
        writer.finish();
        return *writer.error();
    }
    // out() returns a reference, so the explicit move is what hands the buffer over without a
    // copy.
    return std::move(writer.out());
}

Result<Value> fromJSON(const QByteArray& data)
{
    return parseJson(data);
}

Result<Value> fromJSON(const QString& text)
{
    // The text is parsed as UTF-8, so offsets in error messages count bytes, not QString
    // positions: after one "é" they are already one higher.
    return parseJson(text.toUtf8());
}

Result<QByteArray> toJSONData(const Value& value)
{
    return writeJson(value);
}

// A failed write passes its error on unchanged. The conversion back loses nothing, as the writer
// replaces lone surrogates and so emits valid UTF-8.
Result<QString> toJSONString(const Value& value)
{
    Result<QByteArray> data = writeJson(value);
    if (!data)
        return data.error();
    return QString::fromUtf8(data.value());
}
