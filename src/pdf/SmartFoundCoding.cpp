/*
 * Turns the records of found content into JSON and back. Encoding builds a Value tree: encode()
 * fills a dictionary through put(), which calls encode() again for nested records and lists.
 * Decoding runs the other way: readFields() pulls the members of one object out of a Reader, and
 * nested objects get a Reader of their own. Compact pages and documents skip the tree and go
 * through CompactWriter, falling back to the tree when a number fails. A field of a page or
 * document thus has its key in three places, encode(), readFields() and CompactWriter, which must
 * agree.
 */
#include "pdf/SmartFoundCoding.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"

#include <charconv>
#include <cmath>

namespace found_coding {

namespace {

// ---- Encoding ------------------------------------------------------------------------------

void put(Value::Dictionary& d, const char* key, const std::optional<double>& v)
{
    // An absent field adds no member, not a null. The three overloads for plain kinds win over the
    // templates below, so encode() is not needed for numbers, flags or texts.
    if (v)
        d.insert(QString::fromLatin1(key), Value(*v));
}

void put(Value::Dictionary& d, const char* key, const std::optional<bool>& v)
{
    if (v)
        d.insert(QString::fromLatin1(key), Value(*v));
}

void put(Value::Dictionary& d, const char* key, const std::optional<QString>& v)
{
    if (v)
        d.insert(QString::fromLatin1(key), Value(*v));
}

// encode() is found here through its declarations in the header, as the record types lie outside
// this namespace; a further record type has to be declared there too.
template <typename T>
void put(Value::Dictionary& d, const char* key, const std::optional<T>& v)
{
    if (v)
        d.insert(QString::fromLatin1(key), encode(*v));
}

// A list that is present but empty becomes [] and decodes to an empty list again, while an absent
// list leaves no member.
template <typename T>
void put(Value::Dictionary& d, const char* key, const std::optional<QList<T>>& v)
{
    if (!v)
        return;
    Value::Array array;
    array.reserve(v->size());
    for (const T& element : *v)
        array.append(encode(element));
    d.insert(QString::fromLatin1(key), Value(std::move(array)));
}

// ---- Decoding ------------------------------------------------------------------------------

QString kindOf(const Value& v)
{
    switch (v.type()) {
    case Value::Type::Null:
        return QStringLiteral("null");
    case Value::Type::Bool:
        return QStringLiteral("a flag");
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Decimal:
        return QStringLiteral("a number");
    case Value::Type::String:
        return QStringLiteral("a text");
    case Value::Type::Date:
        return QStringLiteral("a date");
    case Value::Type::Data:
        return QStringLiteral("bytes");
    case Value::Type::Array:
        return QStringLiteral("an array");
    case Value::Type::Dictionary:
        return QStringLiteral("an object");
    }
    return QStringLiteral("a value");
}

// A text in place of a height gives "typeMismatch at pages[0].size.h: expected a number, found a
// text"; an empty path means the root.
Error mismatch(const QString& path, const char* expected, const Value& found)
{
    return Error::withMessage(QStringLiteral("typeMismatch at %1: expected %2, found %3")
                                  .arg(path.isEmpty() ? QStringLiteral("the top") : path, QString::fromLatin1(expected),
                                       kindOf(found)));
}

// "size" under "pages[0]" gives "pages[0].size"; a key of the root stands alone, without a leading
// dot.
QString join(const QString& path, const char* key)
{
    return path.isEmpty() ? QString::fromLatin1(key) : path + QLatin1Char('.') + QString::fromLatin1(key);
}

// The fields of one object, read with the path of the object for error texts.
class Reader {
public:
    Reader(const Value::Dictionary& dict, QString path) : m_dict(dict), m_path(std::move(path)) {}

    const std::optional<Error>& error() const { return m_error; }

    // Takes all three numeric kinds as a double; an integer beyond 2^53 may lose its last digits.
    // On a wrong kind, the field keeps what it held.
    void read(const char* key, std::optional<double>& out)
    {
        const Value* v = member(key);
        if (!v)
            return;
        if (v->isInteger())
            out = static_cast<double>(v->integerValue());
        else if (v->isReal())
            out = v->realValue();
        else if (v->isDecimal())
            out = v->decimalValue().toDouble();
        else
            fail(key, "a number", *v);
    }

    void read(const char* key, std::optional<bool>& out)
    {
        const Value* v = member(key);
        if (!v)
            return;
        if (v->isBool())
            out = v->boolValue();
        else
            fail(key, "a flag", *v);
    }

    void read(const char* key, std::optional<QString>& out)
    {
        const Value* v = member(key);
        if (!v)
            return;
        if (v->isString())
            out = v->stringValue();
        else
            fail(key, "a text", *v);
    }

    // Decodes a nested object with a reader of its own, whose path continues this one, and takes
    // over its error, so a mismatch deep inside reaches the outermost caller with its full path.
    template <typename T>
    void read(const char* key, std::optional<T>& out)
    {
        const Value* v = member(key);
        if (!v)
            return;
        Result<T> record = decodeAt<T>(*v, join(m_path, key));
        if (record)
            out = std::move(record).value();
        else if (!m_error)
            m_error = record.error();
    }

    template <typename T>
    void read(const char* key, std::optional<QList<T>>& out)
    {
        const Value* v = member(key);
        if (!v)
            return;
        if (!v->isArray()) {
            fail(key, "an array", *v);
            return;
        }
        // Collected aside and moved to the field after the last element, so a failed list never
        // leaves the field partly filled.
        QList<T> list;
        list.reserve(v->size());
        const Value::Array& array = v->arrayValue();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // The index joins the path, as in "pages[0]". A null element fails here as not being
            // an object, unlike a null member, which counts as absent.
            Result<T> element = decodeAt<T>(array[i], join(m_path, key) + QStringLiteral("[%1]").arg(i));
            if (!element) {
                if (!m_error)
                    m_error = element.error();
                return;
            }
            list.append(std::move(element).value());
        }
        out = std::move(list);
    }

private:
    // Every read() starts here. After the first error it finds nothing, so the remaining reads in
    // readFields() have no effect and the first error is the one reported. The pointer leads into
    // the dictionary, which must outlive the reader.
    const Value* member(const char* key)
    {
        if (m_error)
            return nullptr;
        auto it = m_dict.constFind(QString::fromLatin1(key));
        if (it == m_dict.cend() || it->isNull())
            return nullptr;
        return &*it;
    }

    void fail(const char* key, const char* expected, const Value& found)
    {
        if (!m_error)
            m_error = mismatch(join(m_path, key), expected, found);
    }

    template <typename T>
    static Result<T> decodeAt(const Value& v, const QString& path);

    const Value::Dictionary& m_dict;
    QString m_path;
    std::optional<Error> m_error;
};

// There is no general body, so a record type without a specialisation does not link. Inner records
// come before the outer ones that read them, because a specialisation must be declared before the
// first use that would instantiate it.
template <typename T>
void readFields(Reader& reader, T& record);

template <>
void readFields(Reader& r, SmartFoundBox& b)
{
    r.read("x", b.x);
    r.read("y", b.y);
    r.read("w", b.w);
    r.read("h", b.h);
}

template <>
void readFields(Reader& r, SmartFoundSize& s)
{
    r.read("h", s.h);
    r.read("w", s.w);
}

template <>
void readFields(Reader& r, SmartFoundFont& f)
{
    r.read("name", f.name);
    r.read("size", f.size);
    r.read("bold", f.bold);
    r.read("caps", f.caps);
    r.read("italic", f.italic);
    r.read("mono", f.mono);
    r.read("serif", f.serif);
    r.read("underline", f.underline);
}

template <>
void readFields(Reader& r, SmartFoundItem& i)
{
    r.read("box", i.box);
    r.read("font", i.font);
    r.read("text", i.text);
    r.read("bl", i.bl);
    r.read("cf", i.cf);
}

template <>
void readFields(Reader& r, SmartFoundPage& p)
{
    r.read("size", p.size);
    r.read("items", p.items);
    r.read("fonts", p.fonts);
    r.read("dpi", p.dpi);
}

template <>
void readFields(Reader& r, SmartFoundDocument& d)
{
    r.read("author", d.author);
    r.read("creator", d.creator);
    r.read("source", d.source);
    r.read("pages", d.pages);
}

template <>
void readFields(Reader& r, SmartFoundFeature& f)
{
    r.read("box", f.box);
    r.read("score", f.score);
    r.read("string", f.string);
    r.read("type", f.type);
}

template <>
void readFields(Reader& r, SmartFoundExtraction& e)
{
    r.read("features", e.features);
    r.read("text", e.text);
}

template <typename T>
Result<T> Reader::decodeAt(const Value& v, const QString& path)
{
    if (!v.isDictionary())
        return mismatch(path, "an object", v);
    T record;
    Reader reader(v.dictionaryValue(), path);
    readFields(reader, record);
    // One failed field discards the whole record, including the fields already read.
    if (reader.error())
        return *reader.error();
    return record;
}

// Does for the outermost object what decodeAt(), private to Reader, does for nested ones. The
// empty path makes error paths start at the first key.
template <typename T>
Result<T> decodeRoot(const Value& v)
{
    if (!v.isDictionary())
        return mismatch(QString(), "an object", v);
    T record;
    Reader reader(v.dictionaryValue(), QString());
    readFields(reader, record);
    if (reader.error())
        return *reader.error();
    return record;
}

}  // namespace

// A record whose fields are all absent becomes {}. The keys must match those in readFields(): a
// differing name would be ignored on reading, and the field lost without an error.
Value encode(const SmartFoundBox& b)
{
    Value::Dictionary d;
    put(d, "x", b.x);
    put(d, "y", b.y);
    put(d, "w", b.w);
    put(d, "h", b.h);
    return Value(std::move(d));
}

Value encode(const SmartFoundSize& s)
{
    Value::Dictionary d;
    put(d, "h", s.h);
    put(d, "w", s.w);
    return Value(std::move(d));
}

Value encode(const SmartFoundFont& f)
{
    Value::Dictionary d;
    put(d, "name", f.name);
    put(d, "size", f.size);
    put(d, "bold", f.bold);
    put(d, "caps", f.caps);
    put(d, "italic", f.italic);
    put(d, "mono", f.mono);
    put(d, "serif", f.serif);
    put(d, "underline", f.underline);
    return Value(std::move(d));
}

Value encode(const SmartFoundItem& i)
{
    Value::Dictionary d;
    put(d, "box", i.box);
    put(d, "font", i.font);
    put(d, "text", i.text);
    put(d, "bl", i.bl);
    put(d, "cf", i.cf);
    return Value(std::move(d));
}

Value encode(const SmartFoundPage& p)
{
    Value::Dictionary d;
    put(d, "size", p.size);
    put(d, "items", p.items);
    put(d, "fonts", p.fonts);
    put(d, "dpi", p.dpi);
    return Value(std::move(d));
}

Value encode(const SmartFoundDocument& doc)
{
    Value::Dictionary d;
    put(d, "author", doc.author);
    put(d, "creator", doc.creator);
    put(d, "source", doc.source);
    put(d, "pages", doc.pages);
    return Value(std::move(d));
}

// CompactWriter has no overload for features and extractions, so their JSON, compact or pretty, is
// made from this tree.
Value encode(const SmartFoundFeature& f)
{
    Value::Dictionary d;
    put(d, "box", f.box);
    put(d, "score", f.score);
    put(d, "string", f.string);
    put(d, "type", f.type);
    return Value(std::move(d));
}

Value encode(const SmartFoundExtraction& e)
{
    Value::Dictionary d;
    put(d, "features", e.features);
    put(d, "text", e.text);
    return Value(std::move(d));
}

// The decoding templates above are local to this unit; these specialisations are what read() in
// the header links to, so a further record type needs one here as well.
template <>
Result<SmartFoundBox> decode(const Value& value)
{
    return decodeRoot<SmartFoundBox>(value);
}
template <>
Result<SmartFoundSize> decode(const Value& value)
{
    return decodeRoot<SmartFoundSize>(value);
}
template <>
Result<SmartFoundFont> decode(const Value& value)
{
    return decodeRoot<SmartFoundFont>(value);
}
template <>
Result<SmartFoundItem> decode(const Value& value)
{
    return decodeRoot<SmartFoundItem>(value);
}
template <>
Result<SmartFoundPage> decode(const Value& value)
{
    return decodeRoot<SmartFoundPage>(value);
}
template <>
Result<SmartFoundDocument> decode(const Value& value)
{
    return decodeRoot<SmartFoundDocument>(value);
}
template <>
Result<SmartFoundFeature> decode(const Value& value)
{
    return decodeRoot<SmartFoundFeature>(value);
}
template <>
Result<SmartFoundExtraction> decode(const Value& value)
{
    return decodeRoot<SmartFoundExtraction>(value);
}

Result<QByteArray> write(const Value& value, bool pretty)
{
    JsonWriteOptions options;
    options.layout = pretty ? JsonWriteOptions::Layout::Pretty : JsonWriteOptions::Layout::Compact;
    Result<QByteArray> json = writeJson(value, options);
    // Pretty JSON keeps its slashes as writeJson() wrote them, and a failure passes through with
    // its error.
    if (!json || pretty)
        return json;
    // A slash stands only inside texts, so escaping every one keeps the JSON intact.
    QByteArray compact = std::move(json).value();
    // The text a/b goes out as a\/b, which JSON readers take as the same text.
    compact.replace('/', QByteArrayLiteral("\\/"));
    return compact;
}

namespace {

// Compact JSON straight from the records: keys sorted, "/" written as "\\/", the texts and
// numbers as writeJson() writes them. A number that is not finite stops the writer.
class CompactWriter {
public:
    bool ok() const { return m_ok; }
    QByteArray take() { return std::move(m_out); }

    // The calls stand in the alphabetical order of their keys and nothing sorts them later, so a
    // new field goes in its place by name, as "creator" before "pages".
    void write(const SmartFoundDocument& d)
    {
        Members m(*this);
        m.text("author", d.author);
        m.text("creator", d.creator);
        m.list("pages", d.pages);
        m.text("source", d.source);
    }
    void write(const SmartFoundPage& p)
    {
        Members m(*this);
        m.number("dpi", p.dpi);
        m.list("fonts", p.fonts);
        m.list("items", p.items);
        m.record("size", p.size);
    }
    void write(const SmartFoundItem& i)
    {
        Members m(*this);
        m.number("bl", i.bl);
        m.record("box", i.box);
        m.number("cf", i.cf);
        m.record("font", i.font);
        m.text("text", i.text);
    }
    void write(const SmartFoundBox& b)
    {
        Members m(*this);
        m.number("h", b.h);
        m.number("w", b.w);
        m.number("x", b.x);
        m.number("y", b.y);
    }
    void write(const SmartFoundSize& s)
    {
        Members m(*this);
        m.number("h", s.h);
        m.number("w", s.w);
    }
    void write(const SmartFoundFont& f)
    {
        Members m(*this);
        m.flag("bold", f.bold);
        m.flag("caps", f.caps);
        m.flag("italic", f.italic);
        m.flag("mono", f.mono);
        m.text("name", f.name);
        m.flag("serif", f.serif);
        m.number("size", f.size);
        m.flag("underline", f.underline);
    }

private:
    // The members of one object, each preceded by a comma but the first.
    class Members {
    public:
        // The braces follow the lifetime of this object: the closing one is written when write()
        // leaves its scope, after the last member. A box with just h 20 and w 10 gives
        // {"h":20,"w":10}.
        explicit Members(CompactWriter& w) : m_w(w) { m_w.m_out += '{'; }
        ~Members() { m_w.m_out += '}'; }

        void number(const char* key, const std::optional<double>& v)
        {
            // The presence test comes first because name() already writes the comma and key; the
            // other way round, an absent field would leave a key without a value.
            if (v && name(key))
                m_w.number(*v);
        }
        void flag(const char* key, const std::optional<bool>& v)
        {
            if (v && name(key))
                m_w.m_out += *v ? "true" : "false";
        }
        void text(const char* key, const std::optional<QString>& v)
        {
            if (v && name(key))
                m_w.string(*v);
        }
        template <typename T>
        void record(const char* key, const std::optional<T>& v)
        {
            if (v && name(key))
                m_w.write(*v);
        }
        template <typename T>
        void list(const char* key, const std::optional<QList<T>>& v)
        {
            if (!v || !name(key))
                return;
            m_w.m_out += '[';
            // The loop ends early once a number has failed. The bracket is still closed, but
            // writeRecord() then drops the buffer.
            for (qsizetype i = 0; i < v->size() && m_w.m_ok; ++i) {
                if (i > 0)
                    m_w.m_out += ',';
                m_w.write((*v)[i]);
            }
            m_w.m_out += ']';
        }

    private:
        // Writes the comma, quoted key and colon, or returns false once a number has failed, so
        // that later members are skipped. Keys go out unescaped and must not need escaping.
        bool name(const char* key)
        {
            if (!m_w.m_ok)
                return false;
            if (!m_first)
                m_w.m_out += ',';
            m_first = false;
            m_w.m_out += '"';
            m_w.m_out += key;
            m_w.m_out += "\":";
            return true;
        }

        CompactWriter& m_w;
        bool m_first = true;
    };

    void number(double d)
    {
        // JSON has no form for NaN or infinity. The key is already in the buffer by now, so the
        // output cannot be used.
        if (!std::isfinite(d)) {
            m_ok = false;
            return;
        }
        char buffer[32];
        // Gives the shortest digits that read back as the same double, whatever the locale: 20.0
        // gives "20". That takes at most 24 characters, so the buffer suffices and the error code
        // needs no check. No terminator is written, hence the length from the pointers.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        m_out.append(buffer, result.ptr - buffer);
    }

    void string(const QString& text) { appendJsonString(m_out, text, true); }

    QByteArray m_out;
    bool m_ok = true;
};

template <typename T>
Result<QByteArray> writeRecord(const T& record, bool pretty)
{
    // A compact record goes into one buffer without a Value tree. If that fails, the tree is built
    // below just to obtain the error.
    if (!pretty) {
        CompactWriter writer;
        writer.write(record);
        if (writer.ok())
            return writer.take();
    }
    // Pretty output, and the error text naming where a number failed.
    return write(encode(record), pretty);
}

}  // namespace

// This does not recurse with writeRecord(): the call there passes a Value and so picks the
// overload for values.
Result<QByteArray> write(const SmartFoundPage& page, bool pretty)
{
    return writeRecord(page, pretty);
}

Result<QByteArray> write(const SmartFoundDocument& document, bool pretty)
{
    return writeRecord(document, pretty);
}

}  // namespace found_coding
