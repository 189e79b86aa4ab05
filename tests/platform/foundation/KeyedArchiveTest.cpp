/*
 * Checks that KeyedArchiver and KeyedUnarchiver agree with each other and with the layout of
 * NSKeyedArchiver archives. In that layout a flat "$objects" list holds each object once, and
 * objects point to one another by UID, the position in that list. The tests use two archivable
 * classes: Sample covers every kind of field, and FakeToken keeps the class name it was read
 * under. Archives are either written from object graphs or put together by hand from the small
 * builders below, where the positions have to be counted with care. The later tests feed in
 * forbidden classes, damaged archives and graphs that cannot be stored, and expect an error result
 * with a known message.
 */
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

// libplist as an independent reader: it must see real UID objects in what we write.
#include <plist/plist.h>

#include <functional>

namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Keys are read as UTF-8, so tests can use keys outside ASCII.
Value::Dictionary dict(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value::Dictionary d;
    for (const auto& [k, v] : entries)
        d.insert(QString::fromUtf8(k), v);
    return d;
}

Value uid(std::uint32_t index)
{
    return plistUid(index);
}

// The first name serves both as "$classname" and as the head of "$classes", so the list must run
// from the class itself up to its root class and must not be empty.
Value classEntry(std::initializer_list<const char*> chain)
{
    Value::Array classes;
    for (const char* name : chain)
        classes.append(Value(name));
    return Value(dict({{"$classname", classes.front()}, {"$classes", Value(classes)}}));
}

// An object's place in the list is its number for uid(). Position 0 is meant for "$null", and the
// root is object 1 unless a test passes something else.
Value archive(Value::Array objects, Value root = uid(1))
{
    return Value(dict({{"$archiver", Value("NSKeyedArchiver")}, {"$version", Value(100000)},
        {"$top", Value(dict({{"root", root}}))}, {"$objects", Value(std::move(objects))}}));
}

// Equal and of the same types throughout (Value's == lets 1 and 1.0 meet).
::testing::AssertionResult sameValue(const Value& a, const Value& b)
{
    // The kind is compared before anything else; otherwise an integer that returned as a real
    // would go unnoticed.
    if (a.type() != b.type())
        return ::testing::AssertionFailure()
            << a.description().toStdString() << " vs " << b.description().toStdString();
    if (a.isArray() || a.isDictionary()) {
        if (a.size() != b.size() || a.dictionaryValue().keys() != b.dictionaryValue().keys())
            return ::testing::AssertionFailure()
                << a.description().toStdString() << " vs " << b.description().toStdString();
        for (qsizetype i = 0; i < a.size(); ++i) {
            // The key lists have already been found equal, so index i names the same key on both
            // sides.
            const Value& x = a.isArray() ? a.at(i) : a[a.dictionaryValue().keys().at(i)];
            const Value& y = b.isArray() ? b.at(i) : b[b.dictionaryValue().keys().at(i)];
            if (auto r = sameValue(x, y); !r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Dates are also compared by their milliseconds, so that a lost fraction of a second counts as
    // a difference.
    if (!(a == b) || (a.isDate() && a.dateValue().toMSecsSinceEpoch() != b.dateValue().toMSecsSinceEpoch()))
        return ::testing::AssertionFailure()
            << a.description().toStdString() << " vs " << b.description().toStdString();
    return ::testing::AssertionSuccess();
}

// An archivable class with one value of each kind.
class Sample : public Archivable {
public:
    // An unset title and an empty one are different states, and both have to survive a round trip.
    std::optional<QString> title;
    std::int64_t count = 0;
    bool flag = false;
    double ratio = 0;
    ArchiveObject payload;
    std::shared_ptr<Sample> child;
    // Runs at the end of encode. A test can use it to make the object report a failure while it is
    // being archived.
    std::function<void(KeyedArchiver&)> extra;

    QString className() const override { return QStringLiteral("TestSample"); }
    // The chain has to begin with className(); the archiver refuses an object whose chain starts
    // with another class.
    QStringList classChain() const override
    {
        return {QStringLiteral("TestSample"), QStringLiteral("TestBase"), QStringLiteral("NSObject")};
    }
    // An unset title, payload or child is left out instead of being stored as nil, while the three
    // numbers are always stored. decode relies on this: a missing key reads as unset, zero or
    // false.
    void encode(KeyedArchiver& archiver) const override
    {
        if (title)
            archiver.encodeString(QStringLiteral("title"), *title);
        archiver.encodeInt64(QStringLiteral("count"), count);
        archiver.encodeBool(QStringLiteral("flag"), flag);
        archiver.encodeDouble(QStringLiteral("ratio"), ratio);
        // The key begins with "$", which the archive keeps for its own entries, so it is stored as
        // "$$payload". Both encode and decode use the short form and leave the escaping to the
        // archiver.
        if (!payload.isNil())
            archiver.encodeObject(QStringLiteral("$payload"), payload);
        if (child)
            archiver.encodeObject(QStringLiteral("child"), child);
        if (extra)
            extra(archiver);
    }

    // Stops at the first field that cannot be read and passes its error on unchanged, so the
    // message names the field and a half-filled object never gets out. Fields are found by key, so
    // the order here need not match encode.
    static Result<std::shared_ptr<Archivable>> decode(KeyedUnarchiver& unarchiver)
    {
        auto sample = std::make_shared<Sample>();
        Result<std::optional<QString>> title = unarchiver.decodeString(QStringLiteral("title"));
        if (!title)
            return title.error();
        sample->title = *title;
        Result<std::int64_t> count = unarchiver.decodeInt64(QStringLiteral("count"));
        if (!count)
            return count.error();
        sample->count = *count;
        Result<bool> flag = unarchiver.decodeBool(QStringLiteral("flag"));
        if (!flag)
            return flag.error();
        sample->flag = *flag;
        Result<double> ratio = unarchiver.decodeDouble(QStringLiteral("ratio"));
        if (!ratio)
            return ratio.error();
        sample->ratio = *ratio;
        Result<ArchiveObject> payload = unarchiver.decodeObject(QStringLiteral("$payload"));
        if (!payload)
            return payload.error();
        sample->payload = *payload;
        // Reading the child leads back into this function for the nested object. A missing key
        // gives a null pointer, while an object that is not a Sample is an error.
        Result<std::shared_ptr<Sample>> child = unarchiver.decodeObjectOfClass<Sample>(QStringLiteral("child"));
        if (!child)
            return child.error();
        sample->child = *child;
        return std::shared_ptr<Archivable>(sample);
    }
};

// Stands in for the token classes: three optional texts, stored under the class it was read as.
class FakeToken : public Archivable {
public:
    // Part of the data here, not fixed by the C++ type: decode copies both from the archive, and
    // className() and classChain() hand them back when the token is written again. A token made by
    // hand must have both set.
    QString archivedClass;
    QStringList chain;
    std::optional<QString> title, key, option;

    QString className() const override { return archivedClass; }
    QStringList classChain() const override { return chain; }
    void encode(KeyedArchiver& archiver) const override
    {
        if (title)
            archiver.encodeString(QStringLiteral("title"), *title);
        if (key)
            archiver.encodeString(QStringLiteral("key"), *key);
        if (option)
            archiver.encodeString(QStringLiteral("option"), *option);
    }

    static Result<std::shared_ptr<Archivable>> decode(KeyedUnarchiver& unarchiver)
    {
        auto token = std::make_shared<FakeToken>();
        token->archivedClass = unarchiver.className();
        token->chain = unarchiver.classChain();
        // Each pair joins a key with the address of the member it fills. The pairs are copies, but
        // the pointers lead into the token, so the assignment at the end of the loop reaches it.
        for (auto [name, field] : {std::pair {"title", &token->title}, std::pair {"key", &token->key},
                 std::pair {"option", &token->option}}) {
            Result<std::optional<QString>> text = unarchiver.decodeString(QString::fromLatin1(name));
            if (!text)
                return text.error();
            *field = *text;
        }
        return std::shared_ptr<Archivable>(token);
    }
};

// Only the archived name "TestSample" is allowed. The built-in Foundation classes need no entry,
// so arrays, texts and dates around the samples can be read as well.
KeyedArchiveClasses sampleClasses()
{
    KeyedArchiveClasses classes;
    classes.allow(QStringLiteral("TestSample"), &Sample::decode);
    return classes;
}

// Both names lead to the same decode function, which is why it has to ask the unarchiver which
// class it is reading.
KeyedArchiveClasses tokenClasses()
{
    KeyedArchiveClasses classes;
    classes.allow(QStringLiteral("QBToken"), &FakeToken::decode);
    classes.allow(QStringLiteral("QBTokenDate"), &FakeToken::decode);
    return classes;
}

// A token template as the platform's archiver writes it: a mutable array of a text, a date
// token with all three values, a mutable string and a plain token without title or option.
Value platformTemplate()
{
    // The references are positions in this list: object 1 is the array with the elements 2, 3, 7
    // and 8; 3 is the date token with its texts in 4, 5 and 10; 7 is the mutable string; 8 is the
    // plain token with its key in 13. The class entries are 6, 9, 11 and 12. An entry added in the
    // middle moves all later ones, and every uid that points to them must follow.
    return archive({
        Value("$null"),
        Value(dict({{"$class", uid(9)}, {"NS.objects", Value(Value::Array {uid(2), uid(3), uid(7), uid(8)})}})),
        Value("Rechnung "),
        Value(dict({{"$class", uid(6)}, {"title", uid(4)}, {"key", uid(5)}, {"option", uid(10)}})),
        Value("Datum"),
        Value("date"),
        classEntry({"QBTokenDate", "QBToken", "NSObject"}),
        Value(dict({{"$class", uid(12)}, {"NS.string", Value("/")}})),
        Value(dict({{"$class", uid(11)}, {"key", uid(13)}})),
        classEntry({"NSMutableArray", "NSArray", "NSObject"}),
        Value("year"),
        classEntry({"QBToken", "NSObject"}),
        classEntry({"NSMutableString", "NSString", "NSObject"}),
        Value("sender.title"),
    });
}

// A failed write is reported here and gives empty data, so the test that called it goes on and
// fails at its own check.
QByteArray binary(const Value& archiveValue)
{
    Result<QByteArray> data = writePlist(archiveValue, {PlistFormat::Binary, true});
    EXPECT_TRUE(data.ok());
    return data.valueOr(QByteArray());
}

}  // namespace

TEST(KeyedArchive, RoundTripsPlainGraphsInBothFormats)
{
    // Several cases look like something else: the text "$null" must not become nil, 1 and 1.0 in
    // one array must keep their kinds, and keys named like the archive's own "$class" and
    // "NS.objects" must stay ordinary keys. The bytes are given with their length, 7, because a
    // plain C string would end at the leading zero byte.
    const Value cases[] = {
        Value("text"),
        Value("$null"),  // a text that only looks like the nil entry
        Value(-42),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(0.1),
        Value(true),
        Value(utc(1999, 12, 31, 23, 59, 59, 125)),
        Value(QByteArray("\0bytes\0", 7)),
        Value(),  // NSNull
        Value(Value::Array()),
        Value(Value::Dictionary()),
        Value(Value::Array {Value("a"), Value("a"), Value(1), Value(1.0), Value(false), Value(), Value()}),
        Value(dict(
            {{"Grüße 😀", Value(Value::Array {Value(dict({{"deep", Value(Value::Array {Value(utc(2030, 1, 1))})}}))})},
                {"$class", Value("a key the archive escapes")}, {"NS.objects", Value(7)}})),
    };
    for (const Value& value : cases) {
        SCOPED_TRACE(value.description().toStdString());
        for (const PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
            Result<QByteArray> data = KeyedArchiver::archivedData(ArchiveObject(value), format);
            ASSERT_TRUE(data.ok()) << data.error().message.toStdString();
            // No classes are allowed here, so plain values must be readable without any
            // registration.
            Result<ArchiveObject> back = KeyedUnarchiver::unarchivedObject(*data, KeyedArchiveClasses());
            ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
            const auto plain = back->toValue();
            ASSERT_TRUE(plain.has_value());
            EXPECT_TRUE(sameValue(*plain, value));
        }
    }
    // A nil root is not the same as the Value() among the cases above: that one is stored as an
    // NSNull object, while this one must come back as no object at all.
    Result<QByteArray> nilRoot = KeyedArchiver::archivedData(ArchiveObject());
    ASSERT_TRUE(nilRoot.ok());
    Result<ArchiveObject> nil = KeyedUnarchiver::unarchivedObject(*nilRoot, KeyedArchiveClasses());
    ASSERT_TRUE(nil.ok());
    EXPECT_TRUE(nil->isNil());
}

TEST(KeyedArchive, RoundTripsObjectsAndKeepsSharedOnesShared)
{
    auto leaf = std::make_shared<Sample>();
    leaf->title = QStringLiteral("leaf");
    leaf->count = -7;
    // The same leaf is reached in two ways, as the child of this sample and as an element in the
    // payload of the next one, and this sample itself appears twice in the outer array. The empty
    // title here stands against the unset one below.
    auto shared = std::make_shared<Sample>();
    shared->title = QStringLiteral("");
    shared->count = std::numeric_limits<std::int64_t>::max();
    shared->flag = true;
    shared->ratio = 0.25;
    shared->child = leaf;
    shared->payload = ArchiveObject(Value(dict(
        {{"when", Value(utc(2024, 3, 5, 14, 30, 0, 250))}, {"list", Value(Value::Array {Value(1), Value("x")})}})));
    auto untitled = std::make_shared<Sample>();
    untitled->payload = ArchiveObject(ArchiveObject::Array {ArchiveObject(leaf), ArchiveObject("inner")});
    const ArchiveObject graph(ArchiveObject::Array {
        ArchiveObject("Rechnung "), ArchiveObject(shared), ArchiveObject(untitled), ArchiveObject(shared)});

    Result<QByteArray> first = KeyedArchiver::archivedData(graph);
    ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
    Result<ArchiveObject> back = KeyedUnarchiver::unarchivedObject(*first, sampleClasses());
    ASSERT_TRUE(back.ok()) << back.error().message.toStdString();

    const ArchiveObject::Array& elements = back->array();
    ASSERT_EQ(elements.size(), 4);
    EXPECT_EQ(elements[0].value(), Value("Rechnung "));
    const auto a = elements[1].objectAs<Sample>();
    const auto b = elements[2].objectAs<Sample>();
    ASSERT_TRUE(a && b);
    // The pointers are compared, not the contents; two equal copies would mean that the sharing
    // was lost.
    EXPECT_EQ(elements[3].object(), elements[1].object()) << "one object referenced twice reads as one object";
    EXPECT_EQ(a->title, QStringLiteral(""));
    EXPECT_EQ(a->count, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(a->flag);
    EXPECT_EQ(a->ratio, 0.25);
    ASSERT_TRUE(a->child);
    EXPECT_EQ(a->child->title, QStringLiteral("leaf"));
    EXPECT_EQ(a->child->count, -7);
    EXPECT_FALSE(a->child->child);
    EXPECT_TRUE(sameValue(a->payload.toValue().value_or(Value()), shared->payload.toValue().value()));
    EXPECT_FALSE(b->title.has_value()) << "an absent text stays absent";
    ASSERT_EQ(b->payload.array().size(), 2);
    EXPECT_EQ(b->payload.array()[0].object(), a->child) << "the leaf is shared across the graph";

    // Archiving what was read gives the same bytes again.
    Result<QByteArray> second = KeyedArchiver::archivedData(*back);
    ASSERT_TRUE(second.ok());
    // Equal bytes need the same numbering, the same sharing and the same order of fields on the
    // second pass. An object written twice instead of once would already make the data longer.
    EXPECT_EQ(*second, *first);

    // An array the platform shared between two places stays one array through a round trip.
    const Value sharedArray = archive(
        {Value("$null"), Value(dict({{"$class", uid(4)}, {"NS.objects", Value(Value::Array {uid(2), uid(2)})}})),
            Value(dict({{"$class", uid(4)}, {"NS.objects", Value(Value::Array {uid(3)})}})), Value("x"),
            classEntry({"NSArray", "NSObject"})});
    Result<ArchiveObject> twice = KeyedUnarchiver::unarchivedObject(sharedArray, KeyedArchiveClasses());
    ASSERT_TRUE(twice.ok());
    Result<Value> rewritten = KeyedArchiver::archivedValue(*twice);
    ASSERT_TRUE(rewritten.ok());
    // The whole archive is compared, numbering included. The writer therefore has to give the
    // outer array 1, the inner one 2, its text 3 and the shared NSArray class entry 4, so an
    // object's contents are numbered before its class.
    EXPECT_TRUE(sameValue(*rewritten, sharedArray));
}

TEST(KeyedArchive, WritesThePlatformsLayout)
{
    // The option is left unset, so the stored token must have no such key.
    auto token = std::make_shared<FakeToken>();
    token->archivedClass = QStringLiteral("QBTokenDate");
    token->chain = QStringList {QStringLiteral("QBTokenDate"), QStringLiteral("QBToken"), QStringLiteral("NSObject")};
    token->title = QStringLiteral("Datum");
    token->key = QStringLiteral("date");
    const ArchiveObject graph(
        ArchiveObject::Array {ArchiveObject("Rechnung "), ArchiveObject(token), ArchiveObject("Rechnung ")});

    Result<Value> written = KeyedArchiver::archivedValue(graph);
    ASSERT_TRUE(written.ok());
    const Value& a = *written;
    EXPECT_EQ(a[QStringLiteral("$archiver")], Value("NSKeyedArchiver"));
    EXPECT_TRUE(sameValue(a[QStringLiteral("$version")], Value(100000)));
    EXPECT_EQ(a[QStringLiteral("$top")], Value(dict({{"root", uid(1)}})));
    const Value& objects = a[QStringLiteral("$objects")];
    EXPECT_EQ(objects.at(0), Value("$null"));
    // Follows a reference to its entry in "$objects". The index is dereferenced unchecked, so the
    // argument must be a real UID. The entry is returned as a copy, which the const references
    // below keep alive until the end of the test.
    auto at = [&](const Value& ref) { return objects.at(*plistUidIndex(ref)); };

    const Value& root = objects.at(1);
    // Arrays are always written under the immutable class name, so a mutable array that was read
    // and written again does not keep its old class.
    EXPECT_EQ(at(root[QStringLiteral("$class")]), classEntry({"NSArray", "NSObject"}));
    const Value& elements = root[QStringLiteral("NS.objects")];
    ASSERT_EQ(elements.size(), 3);
    EXPECT_EQ(at(elements.at(0)), Value("Rechnung "));
    EXPECT_EQ(elements.at(0), elements.at(2)) << "equal texts share one entry";

    const Value& tokenEntry = at(elements.at(1));
    EXPECT_EQ(tokenEntry.dictionaryValue().keys(), (QStringList {"$class", "key", "title"})) << "a nil field is absent";
    EXPECT_EQ(at(tokenEntry[QStringLiteral("$class")]), classEntry({"QBTokenDate", "QBToken", "NSObject"}));
    EXPECT_EQ(at(tokenEntry[QStringLiteral("title")]), Value("Datum"));
    EXPECT_EQ(at(tokenEntry[QStringLiteral("key")]), Value("date"));

    // Keys that start with "$" carry one more.
    auto sample = std::make_shared<Sample>();
    sample->payload = ArchiveObject("p");
    Result<Value> escaped = KeyedArchiver::archivedValue(ArchiveObject(sample));
    ASSERT_TRUE(escaped.ok());
    // The sample is the root and thus object 1. Its payload key carries a second "$", which keeps
    // it apart from "$class" in the same dictionary.
    EXPECT_TRUE((*escaped)[QStringLiteral("$objects")].at(1).contains(QStringLiteral("$$payload")));

    // The binary form holds real UID objects, as the platform's unarchiver expects.
    Result<QByteArray> data = KeyedArchiver::archivedData(graph);
    ASSERT_TRUE(data.ok());
    // plist_from_bin allocates the whole tree for this node. The nodes looked up below belong to
    // that tree, so the single plist_free at the end releases them too and they must not be used
    // after it.
    plist_t node = nullptr;
    plist_from_bin(data->constData(), uint32_t(data->size()), &node);
    ASSERT_NE(node, nullptr);
    plist_t rootRef = plist_access_path(node, 2, "$top", "root");
    ASSERT_NE(rootRef, nullptr);
    // The node type is what counts here: a plain integer or a dictionary with the same number
    // would look similar in a dump but would not be a reference.
    EXPECT_EQ(plist_get_node_type(rootRef), PLIST_UID);
    plist_t version = plist_dict_get_item(node, "$version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(plist_get_node_type(version), PLIST_UINT);
    plist_free(node);
    // The same bytes are also read by our own reader, which has to give back the value built in
    // memory, with UIDs and number kinds intact.
    Result<Value> reread = readPlist(*data);
    ASSERT_TRUE(reread.ok());
    EXPECT_TRUE(sameValue(*reread, a));
}

TEST(KeyedArchive, ReadsArchivesInThePlatformsLayout)
{
    const Value templateArchive = platformTemplate();
    // XML property lists have no UID type and store a reference as a dictionary with the key
    // "CF$UID". The reader has to treat both spellings alike, so the checks below run on each
    // form.
    Result<QByteArray> asXml = writePlist(templateArchive, {PlistFormat::Xml});
    ASSERT_TRUE(asXml.ok());
    for (const QByteArray& data : {binary(templateArchive), *asXml}) {
        Result<ArchiveObject> read = KeyedUnarchiver::unarchivedObject(data, tokenClasses());
        ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
        const ArchiveObject::Array& elements = read->array();
        ASSERT_EQ(elements.size(), 4);
        EXPECT_EQ(elements[0].value(), Value("Rechnung "));
        EXPECT_EQ(elements[2].value(), Value("/")) << "a mutable string reads as its text";
        const auto date = elements[1].objectAs<FakeToken>();
        const auto plain = elements[3].objectAs<FakeToken>();
        ASSERT_TRUE(date && plain);
        // Both tokens go through the same decode function, so the class name and the chain can
        // only come from the archive.
        EXPECT_EQ(date->archivedClass, QStringLiteral("QBTokenDate"));
        EXPECT_EQ(date->chain, (QStringList {"QBTokenDate", "QBToken", "NSObject"}));
        EXPECT_EQ(date->title, QStringLiteral("Datum"));
        EXPECT_EQ(date->key, QStringLiteral("date"));
        EXPECT_EQ(date->option, QStringLiteral("year"));
        EXPECT_EQ(plain->archivedClass, QStringLiteral("QBToken"));
        // The plain token holds nothing but its class and a key; missing fields must read as unset
        // and not as empty texts.
        EXPECT_FALSE(plain->title.has_value());
        EXPECT_EQ(plain->key, QStringLiteral("sender.title"));
        EXPECT_FALSE(plain->option.has_value());
    }

    // The platform's other classes in their dictionary forms.
    const Value others = archive({
        Value("$null"),
        Value(dict({{"$class", uid(2)}, {"NS.keys", Value(Value::Array {uid(3), uid(4), uid(5), uid(6), uid(12)})},
            {"NS.objects", Value(Value::Array {uid(7), uid(9), uid(10), uid(13), uid(15)})}})),
        classEntry({"NSMutableDictionary", "NSDictionary", "NSObject"}),
        Value("when"),
        Value("nothing"),
        Value("bytes"),
        Value("count"),
        Value(dict({{"$class", uid(8)}, {"NS.time", Value(731341800.25)}})),
        classEntry({"NSDate", "NSObject"}),
        Value(dict({{"$class", uid(11)}})),
        Value(dict({{"$class", uid(14)}, {"NS.data", Value(QByteArray("\x01\x02", 2))}})),
        classEntry({"NSNull", "NSObject"}),
        Value("text"),
        Value(7),
        classEntry({"NSMutableData", "NSData", "NSObject"}),
        Value(dict({{"$class", uid(16)},
            {"NS.bytes",
                Value(QByteArray("Gr\xc3\xbc\xc3\x9f"
                                 "e"))}})),
        classEntry({"NSString", "NSObject"}),
    });
    // Keys and values are matched by position: 3 with 7, 4 with 9, 5 with 10, 6 with 13 and 12
    // with 15. "NS.time" counts seconds from the start of 2001 in UTC: 731341800.25 is 8464 days,
    // 14 hours, 30 minutes and 0.25 seconds, which is 14:30:00.250 on 5 March 2024. The text is
    // stored as UTF-8 bytes, and its literal is split because the final "e" would otherwise belong
    // to the \x9f escape.
    Result<ArchiveObject> read = KeyedUnarchiver::unarchivedObject(binary(others), KeyedArchiveClasses());
    ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
    EXPECT_TRUE(sameValue(read->toValue().value_or(Value()),
        Value(dict({{"when", Value(utc(2024, 3, 5, 14, 30, 0, 250))}, {"nothing", Value()},
            {"bytes", Value(QByteArray("\x01\x02", 2))}, {"count", Value(7)},
            {"text", Value(QStringLiteral("Grüße"))}}))));
}

TEST(KeyedArchive, ReadsOnlyAllowedClasses)
{
    const QByteArray data = binary(platformTemplate());
    // "QBToken" is the superclass of "QBTokenDate" in the archive's own class chain. Allowing it
    // must not let the subclass in, since a class has to be allowed under its own name.
    KeyedArchiveClasses onlyPlainTokens;
    onlyPlainTokens.allow(QStringLiteral("QBToken"), &FakeToken::decode);
    struct Case {
        const char* name;
        KeyedArchiveClasses classes;
        const char* message;
    };
    // The date token comes before the plain one in the array, so it is the first object refused
    // and the one each message names.
    const Case cases[] = {
        {"no classes", KeyedArchiveClasses(), "class \"QBTokenDate\", which this archive may not hold"},
        {"the superclass only", onlyPlainTokens, "class \"QBTokenDate\""},
        {"unrelated classes", sampleClasses(), "class \"QBTokenDate\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<ArchiveObject> read = KeyedUnarchiver::unarchivedObject(data, c.classes);
        ASSERT_FALSE(read.ok());
        EXPECT_TRUE(read.error().message.contains(QString::fromUtf8(c.message))) << read.error().message.toStdString();
    }
    // A platform class that is not among the built-in ones.
    const Value set = archive({Value("$null"), Value(dict({{"$class", uid(2)}, {"NS.objects", Value(Value::Array())}})),
        classEntry({"NSSet", "NSObject"})});
    // "NSSet" is a Foundation class but not one of the built-in ones, so being well known does not
    // help it; it would have to be allowed like any other class.
    Result<ArchiveObject> read = KeyedUnarchiver::unarchivedObject(binary(set), tokenClasses());
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().message.contains(QStringLiteral("\"NSSet\"")));
    EXPECT_TRUE(tokenClasses().allows(QStringLiteral("NSMutableArray")));
    EXPECT_FALSE(tokenClasses().allows(QStringLiteral("NSSet")));
}

TEST(KeyedArchive, RejectsBrokenArchives)
{
    using Objects = Value::Array;
    const Value sampleClass = classEntry({"TestSample", "NSObject"});
    struct Case {
        const char* name;
        Value archive;
        const char* message;
    };
    // Entries 1 to 300 are arrays that each hold the next one, and the class entry follows at 301.
    // Every reference is valid and nothing contains itself, so only the depth limit of 256 can
    // stop the reader.
    Objects chain {Value("$null")};
    for (int i = 1; i <= 300; ++i)
        chain.append(Value(dict({{"$class", uid(301)}, {"NS.objects", Value(Objects {uid(std::uint32_t(i + 1))})}})));
    chain.append(classEntry({"NSArray", "NSObject"}));
    // The loop made entry 300 point to 301, which is the class entry. An empty array takes its
    // place, so the chain ends properly.
    chain[300] = Value(dict({{"$class", uid(301)}, {"NS.objects", Value(Objects())}}));
    // Puts the given fields on a TestSample at position 1. Cases can point uid(3) at the number 5,
    // uid(4) at a text, and uid(1) back at the sample itself.
    auto withSample = [&](Value::Dictionary fields) {
        fields.insert(QStringLiteral("$class"), uid(2));
        return archive({Value("$null"), Value(fields), sampleClass, Value(5), Value("text")});
    };
    // Puts anything at all in the place of an NSArray's references. Positions 3 and 4 hold a bare
    // array and a bare reference, which are not objects by themselves and may not be pointed to.
    auto arrayOf = [&](Value references) {
        return archive({Value("$null"), Value(dict({{"$class", uid(2)}, {"NS.objects", references}})),
            classEntry({"NSArray", "NSObject"}), Value(Objects {}), Value(dict({{"CF$UID", Value(1)}}))});
    };
    // Each level doubles the number of visits: 40 levels reach the leaf 2^40 times, over a million
    // million, from an archive of 43 entries. At 40 levels the depth limit does not apply and
    // there is no cycle, so the count of expanded objects has to end it.
    Objects expanding {Value("$null")};  // 40 arrays, each holding the next one twice
    for (std::uint32_t i = 1; i <= 40; ++i)
        expanding.append(Value(dict({{"$class", uid(42)}, {"NS.objects", Value(Objects {uid(i + 1), uid(i + 1)})}})));
    expanding.append(Value("leaf"));
    expanding.append(classEntry({"NSArray", "NSObject"}));
    // The builder always adds "$top", so the entry is removed afterwards.
    Value noTop = archive({Value("$null")});
    noTop.remove(QStringLiteral("$top"));
    // Each message is only a part of the full error, chosen so that it tells the intended failure
    // from the others. The cases go from the outer frame through references, classes and built-in
    // objects to the typed fields of Sample.
    const Case cases[] = {
        {"not a dictionary", Value(Objects {Value("$null")}), "not a keyed archive"},
        {"another archiver",
            [] {
                // The function is called on the spot, so the changed archive can be built inside
                // the table.
                Value a = archive({Value("$null"), Value("x")});
                a.insert(QStringLiteral("$archiver"), Value("Other"));
                return a;
            }(),
            "not a keyed archive"},
        {"another version",
            [] {
                Value a = archive({Value("$null"), Value("x")});
                a.insert(QStringLiteral("$version"), Value(99));
                return a;
            }(),
            "unsupported archive version 99"},
        {"objects without $null", archive({Value("x")}), "starts with \"$null\""},
        {"no root", noTop, "no root object"},
        {"root outside the objects", archive({Value("$null"), Value("x")}, uid(99)),
            "refers to object 99, but the archive holds 2"},
        {"root that is no reference", archive({Value("$null"), Value("x")}, Value(1)),
            "the root is not an object reference"},
        {"array containing itself", arrayOf(Value(Objects {uid(1)})), "object 1 contains itself"},
        {"object containing itself", withSample(dict({{"child", uid(1)}})), "object 1 contains itself"},
        {"array holding nil", arrayOf(Value(Objects {uid(0)})), "holds nil"},
        {"elements that are no array", arrayOf(Value("x")), "is not an array of references"},
        {"element that is no reference", arrayOf(Value(Objects {Value(3)})), "is not an object reference"},
        {"reference to a bare array", arrayOf(Value(Objects {uid(3)})), "object 3 is a bare array"},
        {"reference to a bare reference", arrayOf(Value(Objects {uid(4)})), "object 4 is a bare reference"},
        {"references nested too deep", archive(chain), "deeper than 256"},
        {"shared references expanding", archive(expanding), "expand to more than 1000000 objects"},
        {"object without a class", archive({Value("$null"), Value(dict({{"title", uid(0)}}))}), "without \"$class\""},
        {"class that is a text", archive({Value("$null"), Value(dict({{"$class", uid(2)}})), Value("NSNull")}),
            "has no \"$classname\""},
        {"class reference to nil", archive({Value("$null"), Value(dict({{"$class", uid(0)}}))}),
            "not a reference to a class"},
        {"class outside the objects", archive({Value("$null"), Value(dict({{"$class", uid(9)}}))}),
            "not a reference to a class"},
        {"class chain that is no array",
            archive({Value("$null"), Value(dict({{"$class", uid(2)}})),
                Value(dict({{"$classname", Value("NSNull")}, {"$classes", Value("NSNull")}}))}),
            "is not an array"},
        {"dictionary with more keys than values",
            archive({Value("$null"),
                Value(dict({{"$class", uid(2)}, {"NS.keys", Value(Objects {uid(3), uid(3)})},
                    {"NS.objects", Value(Objects {uid(3)})}})),
                classEntry({"NSDictionary", "NSObject"}), Value("k")}),
            "2 keys for 1 values"},
        {"dictionary key that is no text",
            archive({Value("$null"),
                Value(dict({{"$class", uid(2)}, {"NS.keys", Value(Objects {uid(3)})},
                    {"NS.objects", Value(Objects {uid(3)})}})),
                classEntry({"NSDictionary", "NSObject"}), Value(4)}),
            "key that is not a text"},
        {"number as a class object",
            archive({Value("$null"), Value(dict({{"$class", uid(2)}})), classEntry({"NSNumber", "NSObject"})}),
            "plain values"},
        {"date without time",
            archive({Value("$null"), Value(dict({{"$class", uid(2)}, {"NS.time", Value("soon")}})),
                classEntry({"NSDate", "NSObject"})}),
            "no \"NS.time\""},
        {"string without text",
            archive({Value("$null"), Value(dict({{"$class", uid(2)}})), classEntry({"NSString", "NSObject"})}),
            "has no text"},
        {"string of bytes that are not UTF-8",
            archive({Value("$null"), Value(dict({{"$class", uid(2)}, {"NS.bytes", Value(QByteArray("\xff"))}})),
                classEntry({"NSString", "NSObject"})}),
            "not UTF-8"},
        {"text that is a number", withSample(dict({{"title", uid(3)}})), "\"title\" of TestSample is not a text"},
        {"integer that is a text", withSample(dict({{"count", Value("many")}})),
            "\"count\" of TestSample is not an integer"},
        {"integer with a fraction", withSample(dict({{"count", Value(2.5)}})), "is not a 64-bit integer"},
        {"boolean that is a text", withSample(dict({{"flag", Value("yes")}})), "is not a boolean"},
        {"real that is a reference", withSample(dict({{"ratio", uid(3)}})), "is not a number"},
        {"object stored in place", withSample(dict({{"child", Value(5)}})),
            "\"child\" of TestSample is not an object reference"},
        {"object of another class", withSample(dict({{"child", uid(4)}})), "refers to an object of another class"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<ArchiveObject> read = KeyedUnarchiver::unarchivedObject(c.archive, sampleClasses());
        ASSERT_FALSE(read.ok());
        // Every failure starts with the same words, whichever stage found it, so callers can tell
        // where an error comes from.
        EXPECT_TRUE(read.error().message.startsWith(QStringLiteral("Keyed archive error: ")));
        EXPECT_TRUE(read.error().message.contains(QString::fromUtf8(c.message))) << read.error().message.toStdString();
        // The same through the binary form.
        if (c.archive.isDictionary()) {
            Result<ArchiveObject> fromData = KeyedUnarchiver::unarchivedObject(binary(c.archive), sampleClasses());
            ASSERT_FALSE(fromData.ok());
            // The messages must match word for word, object numbers included. Writing to binary
            // and reading back must therefore keep the position of every entry.
            EXPECT_EQ(fromData.error().message, read.error().message);
        }
    }

    const QByteArray good = binary(platformTemplate());
    // Without its last byte the data no longer ends in the complete trailer that a binary property
    // list is read from. Such input fails while the list is being read, before any object is
    // looked at, and must still report a keyed archive error.
    for (const QByteArray& data : {QByteArray(), QByteArray("not an archive"), good.left(good.size() - 1)}) {
        Result<ArchiveObject> read = KeyedUnarchiver::unarchivedObject(data, tokenClasses());
        ASSERT_FALSE(read.ok());
        EXPECT_TRUE(read.error().message.startsWith(QStringLiteral("Keyed archive error: ")))
            << read.error().message.toStdString();
    }
}

TEST(KeyedArchive, ConvertsStoredNumbersThatFitExactly)
{
    // Numbers stored in place by other archivers come in any of the three kinds.
    auto read = [](Value::Dictionary fields) -> std::shared_ptr<Sample> {
        // The fields hold plain values directly instead of references, which is how numbers are
        // stored on an object. The class is always object 2.
        fields.insert(QStringLiteral("$class"), uid(2));
        Result<ArchiveObject> object = KeyedUnarchiver::unarchivedObject(
            archive({Value("$null"), Value(fields), classEntry({"TestSample", "NSObject"})}), sampleClasses());
        EXPECT_TRUE(object.ok()) << object.error().message.toStdString();
        return object ? object->objectAs<Sample>() : nullptr;
    };
    // No field is stored at all, and reading must still succeed; a missing number is not an error.
    const auto absent = read({});
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->count, 0);
    EXPECT_FALSE(absent->flag);
    EXPECT_EQ(absent->ratio, 0.0);
    // A conversion is accepted when nothing is lost: 3.0 becomes the integer 3 and 4 becomes 4.0,
    // whereas 2.5 as a count is refused in the test above. For a flag, any number other than zero
    // would be too narrow a reading to rely on here; the case shows that 2 reads as true.
    const auto converted = read(dict({{"count", Value(3.0)}, {"flag", Value(2)}, {"ratio", Value(4)}}));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->count, 3);
    EXPECT_TRUE(converted->flag);
    EXPECT_EQ(converted->ratio, 4.0);
    // A boolean stored where a count is expected reads as 1.
    const auto fromBool = read(dict({{"count", Value(true)}}));
    ASSERT_TRUE(fromBool);
    EXPECT_EQ(fromBool->count, 1);
}

TEST(KeyedArchive, ReportsWhatCannotBeArchived)
{
    // The sample owns itself through its child pointer, so its reference count cannot reach zero
    // until the child is reset at the end of the test.
    auto selfContaining = std::make_shared<Sample>();
    selfContaining->child = selfContaining;
    auto failing = std::make_shared<Sample>();
    // encode returns nothing, so an object reports trouble through the archiver, which must
    // remember the error and hand it out as the result of the whole call.
    failing->extra
        = [](KeyedArchiver& archiver) { archiver.failWithError(Error::withMessage(QStringLiteral("no way"))); };
    // Archives have no decimal kind. A decimal with a fraction is refused instead of being rounded
    // to a double, and the message shows the number without its trailing zero.
    auto withDecimal = std::make_shared<Sample>();
    withDecimal->payload = ArchiveObject(Value(*Decimal::parse(u"12.50")));
    auto deep = std::make_shared<Sample>();
    // With the innermost sample this makes 301 objects, one inside the other, past the same limit
    // of 256 that the reader applies. No archive is written that could not be read again.
    for (int i = 0; i < 300; ++i) {
        auto parent = std::make_shared<Sample>();
        parent->child = deep;
        deep = parent;
    }
    // The chain leaves out "QBToken" itself, so the stored class entry would contradict its own
    // name.
    auto badChain = std::make_shared<FakeToken>();
    badChain->archivedClass = QStringLiteral("QBToken");
    badChain->chain = QStringList {QStringLiteral("NSObject")};
    struct Case {
        const char* name;
        ArchiveObject graph;
        const char* message;
    };
    // Nil is refused in both containers, though it is allowed as a root and as an unset field. To
    // keep an empty place in an array, the graph needs a Value(), which is stored as NSNull.
    const Case cases[] = {
        {"object containing itself", ArchiveObject(selfContaining), "contains itself"},
        {"failure of the object", ArchiveObject(failing), "no way"},
        {"decimal with a fraction", ArchiveObject(withDecimal), "decimal number (12.5) cannot be archived"},
        {"nil in an array", ArchiveObject(ArchiveObject::Array {ArchiveObject("a"), ArchiveObject()}),
            "array cannot hold nil"},
        {"nil in a dictionary", ArchiveObject(ArchiveObject::Dictionary {{QStringLiteral("k"), ArchiveObject()}}),
            "dictionary cannot hold nil"},
        {"objects nested too deep", ArchiveObject(deep), "deeper than 256"},
        {"class chain without the class", ArchiveObject(badChain), "does not start with its class"},
        {"invalid date", ArchiveObject(Value(QDateTime())), "invalid date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<QByteArray> data = KeyedArchiver::archivedData(c.graph);
        ASSERT_FALSE(data.ok());
        EXPECT_TRUE(data.error().message.contains(QString::fromUtf8(c.message))) << data.error().message.toStdString();
    }
    selfContaining->child.reset();  // let the cycle go

    // Whole numbers beyond 64-bit signed, which archives read as decimals, archive again.
    const Value big(*Decimal::parse(u"18446744073709551615"));
    // This number is 2^64 - 1, beyond the signed range but whole, so unlike 12.50 it can be
    // stored.
    Result<QByteArray> data = KeyedArchiver::archivedData(ArchiveObject(big));
    ASSERT_TRUE(data.ok()) << data.error().message.toStdString();
    Result<ArchiveObject> back = KeyedUnarchiver::unarchivedObject(*data, KeyedArchiveClasses());
    ASSERT_TRUE(back.ok());
    // The kind is compared as well: the number must return as a Decimal with all its digits,
    // neither wrapped to a negative integer nor rounded to a double.
    EXPECT_TRUE(sameValue(back->value(), big));
}
