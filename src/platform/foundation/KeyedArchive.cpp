/*
 * Turns a graph of ArchiveObject nodes into a keyed-archive property list and back, where objects
 * sit in the flat "$objects" array and refer to each other by index. Writing starts in
 * archivedValue, and reference() walks down from the root, appending an entry per new node; an
 * Archivable fills its own entry through the encode calls, which write to the innermost frame.
 * Reading checks the envelope, then decodeReference, decodeEntry and decodeClassObject recurse
 * from "root", and a factory reads its fields through the decode calls in the same frame-based
 * way. Both directions remember what they have handled by index, so shared nodes stay shared. Both
 * also keep the first error in m_error, which fails the whole run.
 */
#include "platform/foundation/KeyedArchive.h"

#include <QStringDecoder>

#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Written to "$archiver" by the archiver; the unarchiver refuses a property list with another text
// there.
const QString archiverName = QStringLiteral("NSKeyedArchiver");
constexpr std::int64_t archiveVersion = 100000;

// The writer puts only the immutable array and dictionary names, NSDate, NSNull and NSObject into
// class entries of its own; the other names matter when reading, where a mutable class is read
// just like its immutable one.
const QString nsObject = QStringLiteral("NSObject");
const QString nsArray = QStringLiteral("NSArray");
const QString nsMutableArray = QStringLiteral("NSMutableArray");
const QString nsDictionary = QStringLiteral("NSDictionary");
const QString nsMutableDictionary = QStringLiteral("NSMutableDictionary");
const QString nsString = QStringLiteral("NSString");
const QString nsMutableString = QStringLiteral("NSMutableString");
const QString nsData = QStringLiteral("NSData");
const QString nsMutableData = QStringLiteral("NSMutableData");
const QString nsDate = QStringLiteral("NSDate");
const QString nsNull = QStringLiteral("NSNull");
const QString nsNumber = QStringLiteral("NSNumber");

// These are inserted into entries directly, not through escapedKey, which is what keeps them apart
// from the keys an Archivable chooses.
const QString keyClass = QStringLiteral("$class");
const QString keyClassName = QStringLiteral("$classname");
const QString keyClasses = QStringLiteral("$classes");
const QString keyObjects = QStringLiteral("NS.objects");
const QString keyKeys = QStringLiteral("NS.keys");
const QString keyTime = QStringLiteral("NS.time");

Error archiveError(const QString& message)
{
    return Error::withMessage(QStringLiteral("Keyed archive error: %1").arg(message));
}

// Keys that start with "$" get one more, so that no value key is taken for "$class".
QString escapedKey(const QString& key)
{
    // setEntry and keyedValue both apply this, so a field named "$class" is stored and looked up
    // as "$$class", while "name" stays "name". Changing one side alone would lose such fields.
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

// A static, so that array() can return a reference that stays valid for a node that holds no
// array.
const ArchiveObject::Array& emptyArray()
{
    static const ArchiveObject::Array empty;
    return empty;
}

const ArchiveObject::Dictionary& emptyDictionary()
{
    static const ArchiveObject::Dictionary empty;
    return empty;
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// ArchiveObject

ArchiveObject::ArchiveObject(const ::Value& value)
{
    // Containers are rebuilt element by element as ArchiveObject containers, so a node of kind
    // Value made here holds a leaf and never an array or dictionary.
    switch (value.type()) {
    case ::Value::Type::Array: {
        Array array;
        array.reserve(value.size());
        for (const ::Value& element : value.arrayValue())
            array.append(ArchiveObject(element));
        // The container is const and held by a shared pointer: copies of the node share it, and
        // its address serves referenceCollection as the identity of the array.
        m_v = std::make_shared<const Array>(std::move(array));
        return;
    }
    case ::Value::Type::Dictionary: {
        Dictionary dictionary;
        const ::Value::Dictionary& entries = value.dictionaryValue();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            dictionary.insert(it.key(), ArchiveObject(it.value()));
        m_v = std::make_shared<const Dictionary>(std::move(dictionary));
        return;
    }
    // A null Value is a leaf like the others and not Nil: it is archived as an NSNull entry,
    // whereas Nil becomes reference 0.
    case ::Value::Type::Null:
    case ::Value::Type::Bool:
    case ::Value::Type::Integer:
    case ::Value::Type::Real:
    case ::Value::Type::Decimal:
    case ::Value::Type::String:
    case ::Value::Type::Date:
    case ::Value::Type::Data:
        m_v = value;
        return;
    }
}

ArchiveObject::ArchiveObject(Array array)
    : m_v(std::make_shared<const Array>(std::move(array)))
{
}

ArchiveObject::ArchiveObject(Dictionary dictionary)
    : m_v(std::make_shared<const Dictionary>(std::move(dictionary)))
{
}

ArchiveObject::Kind ArchiveObject::kind() const
{
    // The variant's index is the kind, so the enumerators of Kind must stand in the same order as
    // the alternatives of m_v.
    return static_cast<Kind>(m_v.index());
}

const ::Value& ArchiveObject::value() const
{
    // For any other kind the result is a null Value, which looks the same as a stored null; ask
    // kind() to tell them apart.
    if (const auto* value = std::get_if<::Value>(&m_v))
        return *value;
    return ::Value::null();
}

std::shared_ptr<Archivable> ArchiveObject::object() const
{
    if (const auto* object = std::get_if<std::shared_ptr<Archivable>>(&m_v))
        return *object;
    return nullptr;
}

const ArchiveObject::Array& ArchiveObject::array() const
{
    if (const auto* array = std::get_if<std::shared_ptr<const Array>>(&m_v))
        return **array;
    return emptyArray();
}

const ArchiveObject::Dictionary& ArchiveObject::dictionary() const
{
    if (const auto* dictionary = std::get_if<std::shared_ptr<const Dictionary>>(&m_v))
        return **dictionary;
    return emptyDictionary();
}

// Goes back to a plain Value, all or nothing: one Nil or Archivable at any depth makes the whole
// result nullopt, because neither has a plain form.
std::optional<::Value> ArchiveObject::toValue() const
{
    switch (kind()) {
    case Kind::Nil:
    case Kind::Object:
        return std::nullopt;
    case Kind::Value:
        return value();
    case Kind::Array: {
        ::Value::Array array;
        // The local variable hides the method of the same name, hence the explicit this.
        array.reserve(this->array().size());
        for (const ArchiveObject& element : this->array()) {
            auto plain = element.toValue();
            if (!plain)
                return std::nullopt;
            array.append(std::move(*plain));
        }
        return ::Value(std::move(array));
    }
    case Kind::Dictionary: {
        ::Value::Dictionary dictionary;
        for (auto it = this->dictionary().cbegin(); it != this->dictionary().cend(); ++it) {
            auto plain = it.value().toValue();
            if (!plain)
                return std::nullopt;
            dictionary.insert(it.key(), std::move(*plain));
        }
        return ::Value(std::move(dictionary));
    }
    }
    return std::nullopt;
}

// ----------------------------------------------------------------------------------------------
// KeyedArchiveClasses

KeyedArchiveClasses& KeyedArchiveClasses::allow(const QString& className, Factory factory)
{
    // Built-in names and empty factories stop a debug build; with assertions off they are ignored,
    // so decodeClassObject can count on a stored factory being callable. Calling again with the
    // same name replaces the factory.
    assert(!isBuiltIn(className) && factory);
    if (!isBuiltIn(className) && factory)
        m_factories.insert(className, std::move(factory));
    return *this;
}

bool KeyedArchiveClasses::allows(const QString& className) const
{
    return isBuiltIn(className) || m_factories.contains(className);
}

// Returns null for built-in names too, since allow() never stores them; a name that passes
// allows() may therefore still have no factory.
const KeyedArchiveClasses::Factory* KeyedArchiveClasses::factory(const QString& className) const
{
    const auto it = m_factories.constFind(className);
    return it == m_factories.constEnd() ? nullptr : &it.value();
}

bool KeyedArchiveClasses::isBuiltIn(const QString& className)
{
    // NSObject is not among them: it appears at the end of class chains, but an object whose own
    // class is NSObject needs a factory like any other. Each name listed here needs its own branch
    // in decodeClassObject.
    static const QSet<QString> builtIn = {nsArray, nsMutableArray, nsDictionary, nsMutableDictionary, nsString,
        nsMutableString, nsData, nsMutableData, nsDate, nsNull, nsNumber};
    return builtIn.contains(className);
}

// ----------------------------------------------------------------------------------------------
// KeyedArchiver

KeyedArchiver::KeyedArchiver()
{
    // Takes index 0, so that 0 can mean nil in every reference and the first real entry gets index
    // 1.
    m_objects.append(::Value(QStringLiteral("$null")));
}

// For a root object with a single text field "hi", "$objects" becomes "$null", the object (1),
// "hi" (2) and the object's class entry (3), and "$top" maps "root" to reference 1.
Result<Value> KeyedArchiver::archivedValue(const ArchiveObject& root)
{
    KeyedArchiver archiver;
    const std::uint32_t rootUid = archiver.reference(root);
    // The walk does not stop with a return value of its own: a failed step yields 0 and records
    // the error, so the number is meaningless until this check has passed.
    if (archiver.m_error)
        return *archiver.m_error;
    Value::Dictionary top;
    top.insert(QStringLiteral("root"), plistUid(rootUid));
    Value::Dictionary archive;
    archive.insert(QStringLiteral("$archiver"), archiverName);
    archive.insert(QStringLiteral("$version"), Value(archiveVersion));
    archive.insert(QStringLiteral("$top"), Value(std::move(top)));
    archive.insert(QStringLiteral("$objects"), Value(std::move(archiver.m_objects)));
    return Value(std::move(archive));
}

Result<QByteArray> KeyedArchiver::archivedData(const ArchiveObject& root, PlistFormat format)
{
    Result<Value> archive = archivedValue(root);
    if (!archive)
        return archive.error();
    Result<QByteArray> data = writePlist(*archive, {format, true});
    // Errors from archivedValue already carry the archive prefix, those of the property list
    // writer do not, so it is added here.
    if (!data)
        return archiveError(data.error().message);
    return data;
}

// Keeps the first error, since later ones may merely follow from it.
void KeyedArchiver::fail(const QString& message)
{
    if (!m_error)
        m_error = archiveError(message);
}

// Stores the error as given, without the archive prefix that fail() adds.
void KeyedArchiver::failWithError(const Error& error)
{
    if (!m_error)
        m_error = error;
}

std::uint32_t KeyedArchiver::append(::Value entry)
{
    // References are 32-bit, so the highest index handed out is 4294967294. On overflow the caller
    // gets 0 and may carry on, because the recorded error makes archivedValue drop the whole
    // array.
    if (m_objects.size() >= std::numeric_limits<std::uint32_t>::max()) {
        fail(QStringLiteral("too many objects"));
        return 0;
    }
    m_objects.append(std::move(entry));
    return static_cast<std::uint32_t>(m_objects.size() - 1);
}

// Writes to the object whose encode() is running, the last frame. Outside of encode() there is no
// frame: a debug build stops, others ignore the call. Setting a key again replaces its value.
void KeyedArchiver::setEntry(const QString& key, ::Value value)
{
    assert(!m_frames.empty() && "encode operations belong inside Archivable::encode");
    if (m_frames.empty())
        return;
    m_frames.back().insert(escapedKey(key), std::move(value));
}

void KeyedArchiver::encodeObject(const QString& key, const ArchiveObject& object)
{
    // Encoding a nested object pushes and pops a frame of its own, so by the time setEntry runs,
    // the last frame is this object's again. A nil object is stored as reference 0, so its key
    // exists in the entry.
    const std::uint32_t uid = reference(object);
    setEntry(key, plistUid(uid));
}

// Integers, booleans and doubles are placed in the object's entry itself, not in "$objects", and
// decodeInt64, decodeBool and decodeDouble expect them there.
void KeyedArchiver::encodeInt64(const QString& key, std::int64_t value)
{
    setEntry(key, ::Value(value));
}

void KeyedArchiver::encodeBool(const QString& key, bool value)
{
    setEntry(key, ::Value(value));
}

void KeyedArchiver::encodeDouble(const QString& key, double value)
{
    setEntry(key, ::Value(value));
}

// One class entry is shared by all objects with the same chain. The chain must not be empty, as
// its first name becomes "$classname"; referenceObject checks that for chains that come from an
// Archivable.
std::uint32_t KeyedArchiver::referenceClass(const QStringList& chain)
{
    // The whole chain is the key, so two chains that begin with the same class but differ further
    // up get separate entries. NSDate and NSObject give "NSDate", a line feed, "NSObject".
    const QString key = chain.join(QLatin1Char('\n'));
    const auto found = m_classUids.constFind(key);
    if (found != m_classUids.constEnd())
        return *found;
    Value::Array classes;
    for (const QString& name : chain)
        classes.append(::Value(name));
    Value::Dictionary entry;
    entry.insert(keyClassName, ::Value(chain.front()));
    entry.insert(keyClasses, ::Value(std::move(classes)));
    const std::uint32_t uid = append(::Value(std::move(entry)));
    m_classUids.insert(key, uid);
    return uid;
}

std::uint32_t KeyedArchiver::referencePlain(const ::Value& value)
{
    // Equal texts, numbers and booleans share one entry.
    QString key;
    // The first letter of the key keeps the types apart: the integer 1 gives "i1" and the text
    // "i1" gives "si1", so they never share an entry.
    switch (value.type()) {
    case ::Value::Type::Bool:
        key = value.boolValue() ? QStringLiteral("b1") : QStringLiteral("b0");
        break;
    case ::Value::Type::Integer:
        key = QLatin1Char('i') + QString::number(value.integerValue());
        break;
    case ::Value::Type::Real: {
        const double real = value.realValue();
        // The key is made from the bits, not the printed number, so 0.0 and -0.0 stay two entries
        // and doubles that differ only in the last digit are not merged. 1.0 gives
        // "r3ff0000000000000".
        std::uint64_t bits = 0;
        std::memcpy(&bits, &real, sizeof bits);
        key = QLatin1Char('r') + QString::number(bits, 16);
        break;
    }
    case ::Value::Type::String:
        key = QLatin1Char('s') + value.stringValue();
        break;
    // Bytes skip the lookup: each occurrence gets an entry of its own, even when the contents are
    // equal.
    case ::Value::Type::Data:
        return append(value);
    case ::Value::Type::Null:
        // Index 0 belongs to "$null", so here it can stand for "no NSNull entry yet"; later nulls
        // reuse the one made here.
        if (m_nullUid == 0) {
            Value::Dictionary entry;
            entry.insert(keyClass, plistUid(referenceClass({nsNull, nsObject})));
            m_nullUid = append(::Value(std::move(entry)));
        }
        return m_nullUid;
    case ::Value::Type::Date: {
        const QDateTime date = value.dateValue();
        if (!date.isValid()) {
            fail(QStringLiteral("an invalid date cannot be archived"));
            return 0;
        }
        // A date becomes a small class object with its seconds under "NS.time". Equal dates are
        // not merged, only their class entry is shared.
        Value::Dictionary entry;
        entry.insert(keyTime, ::Value(plistSecondsSince2001(date)));
        entry.insert(keyClass, plistUid(referenceClass({nsDate, nsObject})));
        return append(::Value(std::move(entry)));
    }
    case ::Value::Type::Decimal: {
        // Only the whole numbers beyond 64-bit signed that archives read as decimals have a
        // plain form; a fraction would turn into a text on its way out.
        const Decimal d = value.decimalValue();
        // The accepted range runs from -2^63 to 2^64 - 1, that is 18446744073709551615. So
        // 9223372036854775808 passes, while 12.5 fails for its scale and a NaN is caught before
        // the comparisons.
        static const Decimal smallest(std::numeric_limits<std::int64_t>::min());
        static const Decimal largest = Decimal::fromParts(false, std::numeric_limits<std::uint64_t>::max(), 0);
        if (d.isNaN() || d.scale() != 0 || d < smallest || d > largest) {
            fail(QStringLiteral("a decimal number (%1) cannot be archived; archive its text").arg(d.toString()));
            return 0;
        }
        // The prefix is that of the integers, so a decimal with the same digits as an archived
        // integer reuses that entry.
        key = QLatin1Char('i') + d.toString();
        break;
    }
    case ::Value::Type::Array:
    case ::Value::Type::Dictionary:
        return reference(ArchiveObject(value));
    }
    const auto found = m_plainUids.constFind(key);
    if (found != m_plainUids.constEnd())
        return *found;
    const std::uint32_t uid = append(value);
    m_plainUids.insert(key, uid);
    return uid;
}

// Archives an Archivable once, by its address: the first call encodes it, later calls return the
// same index, which is how two fields that point to one object still do so after reading.
std::uint32_t KeyedArchiver::referenceObject(const std::shared_ptr<Archivable>& object)
{
    const Archivable* identity = object.get();
    const auto found = m_objectUids.constFind(identity);
    if (found != m_objectUids.constEnd())
        return *found;
    const QString name = object->className();
    // The object is still being encoded further up the call stack. Without this check a cycle
    // would recurse until the depth limit and be reported as mere nesting.
    if (m_encoding.contains(identity)) {
        fail(QStringLiteral("an object of class %1 contains itself").arg(name));
        return 0;
    }
    QStringList chain = object->classChain();
    // The first name of the chain is written as "$classname", and that is the name by which the
    // reader chooses the factory, so it has to be the object's own class.
    if (chain.isEmpty() || chain.front() != name) {
        fail(QStringLiteral("the class chain of %1 does not start with its class").arg(name));
        return 0;
    }
    // Reserves the index before the fields are encoded, so the object stands ahead of whatever its
    // fields append. The real entry replaces this null below.
    const std::uint32_t uid = append(::Value());
    m_encoding.insert(identity);
    m_frames.emplace_back();
    object->encode(*this);
    Value::Dictionary entry = std::move(m_frames.back());
    m_frames.pop_back();
    m_encoding.remove(identity);
    // Inserted after encode() and unescaped; as setEntry turns a field named "$class" into
    // "$$class", it cannot overwrite one.
    entry.insert(keyClass, plistUid(referenceClass(chain)));
    // Goes by index again because the nested calls have appended to m_objects in the meantime.
    m_objects[uid] = ::Value(std::move(entry));
    m_objectUids.insert(identity, uid);
    return uid;
}

std::uint32_t KeyedArchiver::reference(const ArchiveObject& object)
{
    // After an error each further call ends here, so the rest of the walk appends no new nodes
    // while it unwinds.
    if (m_error)
        return 0;
    switch (object.kind()) {
    case ArchiveObject::Kind::Nil:
        return 0;
    case ArchiveObject::Kind::Value:
        return referencePlain(object.value());
    case ArchiveObject::Kind::Object:
    case ArchiveObject::Kind::Array:
    case ArchiveObject::Kind::Dictionary:
        break;
    }
    // Only objects, arrays and dictionaries count as levels, leaves have returned above. The limit
    // is tested before the lookup of known nodes, so even an already archived one is refused at
    // that depth.
    if (m_depth >= keyedArchiveMaxDepth) {
        fail(QStringLiteral("objects nest deeper than %1 levels").arg(keyedArchiveMaxDepth));
        return 0;
    }
    ++m_depth;
    const std::uint32_t uid
        = object.kind() == ArchiveObject::Kind::Object ? referenceObject(object.object()) : referenceCollection(object);
    --m_depth;
    return uid;
}

// Needs no cycle check of its own: the containers are const once built, so a cycle has to pass
// through an Archivable, where referenceObject finds it.
std::uint32_t KeyedArchiver::referenceCollection(const ArchiveObject& object)
{
    // An array or dictionary that appears in several places of the graph (as read from an
    // archive that shares it) is archived once.
    const void* identity = object.kind() == ArchiveObject::Kind::Array ? static_cast<const void*>(&object.array())
                                                                       : static_cast<const void*>(&object.dictionary());
    const auto found = m_collectionUids.constFind(identity);
    if (found != m_collectionUids.constEnd())
        return *found;
    const std::uint32_t uid = append(::Value());
    Value::Dictionary entry;
    if (object.kind() == ArchiveObject::Kind::Array) {
        Value::Array elements;
        for (const ArchiveObject& element : object.array()) {
            // Reference 0 inside a collection is refused by decodeReferences as well. A gap in an
            // array has to be a null Value, which is archived as NSNull.
            if (element.isNil()) {
                fail(QStringLiteral("an array cannot hold nil"));
                break;
            }
            elements.append(plistUid(reference(element)));
        }
        entry.insert(keyObjects, ::Value(std::move(elements)));
        entry.insert(keyClass, plistUid(referenceClass({nsArray, nsObject})));
    } else {
        // The two lists run in parallel, the key at position i belonging to the value at position
        // i. A root dictionary (1) with "a" and "b" both 1, visited in that order, gives keys 2
        // and 4 and values 3 and 3, as the equal numbers share an entry.
        Value::Array keys;
        Value::Array values;
        const ArchiveObject::Dictionary& dictionary = object.dictionary();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (it.value().isNil()) {
                fail(QStringLiteral("a dictionary cannot hold nil (key \"%1\")").arg(it.key()));
                break;
            }
            // Keys go through the same table as text values, so a key and an equal text elsewhere
            // share one entry.
            keys.append(plistUid(referencePlain(::Value(it.key()))));
            values.append(plistUid(reference(it.value())));
        }
        entry.insert(keyKeys, ::Value(std::move(keys)));
        entry.insert(keyObjects, ::Value(std::move(values)));
        entry.insert(keyClass, plistUid(referenceClass({nsDictionary, nsObject})));
    }
    m_objects[uid] = ::Value(std::move(entry));
    m_collectionUids.insert(identity, uid);
    return uid;
}

// ----------------------------------------------------------------------------------------------
// KeyedUnarchiver

KeyedUnarchiver::KeyedUnarchiver(const Value::Array& objects, const KeyedArchiveClasses& classes)
    : m_objects(objects)
    , m_classes(classes)
{
}

Result<ArchiveObject> KeyedUnarchiver::unarchivedObject(const QByteArray& data, const KeyedArchiveClasses& classes)
{
    if (data.isEmpty())
        return archiveError(QStringLiteral("the data is empty"));
    Result<Value> archive = readPlist(data);
    if (!archive)
        return archiveError(archive.error().message);
    return unarchivedObject(*archive, classes);
}

// Checks the envelope from the outside in before anything is decoded; each test relies on the ones
// before it.
Result<ArchiveObject> KeyedUnarchiver::unarchivedObject(const Value& archive, const KeyedArchiveClasses& classes)
{
    if (!archive.isDictionary())
        return archiveError(QStringLiteral("the property list is not a keyed archive"));
    if (archive[QStringLiteral("$archiver")] != Value(archiverName))
        return archiveError(
            QStringLiteral("the property list is not a keyed archive (no \"$archiver\" \"%1\")").arg(archiverName));
    const Value& version = archive[QStringLiteral("$version")];
    // The version has to be an integer and exactly the one the archiver writes; older and newer
    // ones are refused alike.
    if (!version.isInteger() || version.integerValue() != archiveVersion)
        return archiveError(QStringLiteral("unsupported archive version %1").arg(version.description()));
    const Value& objects = archive[QStringLiteral("$objects")];
    // Entry 0 must be the placeholder because decodeReference takes index 0 as nil without looking
    // at the entry.
    if (!objects.isArray() || objects.size() == 0 || objects.at(0) != Value(QStringLiteral("$null")))
        return archiveError(QStringLiteral("\"$objects\" is not an array that starts with \"$null\""));
    const Value& top = archive[QStringLiteral("$top")];
    // Only "root" is read; other keys under "$top" are ignored.
    if (!top.isDictionary() || !top.contains(QStringLiteral("root")))
        return archiveError(QStringLiteral("the archive has no root object"));

    KeyedUnarchiver unarchiver(objects.arrayValue(), classes);
    return unarchiver.decodeReference(top[QStringLiteral("root")], QStringLiteral("the root"));
}

// Returns the first error of the run, which need not be the message just passed. Since it stays in
// m_error, a factory that ignores a failed decode call still cannot make the archive succeed.
Error KeyedUnarchiver::fail(const QString& message)
{
    if (!m_error)
        m_error = archiveError(message);
    return *m_error;
}

// Names a field for error messages, such as "title" of Note when an object of class Note is being
// read.
QString KeyedUnarchiver::where(const QString& key) const
{
    if (m_frames.empty())
        return QStringLiteral("\"%1\"").arg(key);
    return QStringLiteral("\"%1\" of %2").arg(key, m_frames.back().className);
}

// Meant for factories: the class named in the archive for the object being read, empty when no
// factory is running. One factory registered under several names can tell them apart by it.
QString KeyedUnarchiver::className() const
{
    return m_frames.empty() ? QString() : m_frames.back().className;
}

QStringList KeyedUnarchiver::classChain() const
{
    return m_frames.empty() ? QStringList() : m_frames.back().classChain;
}

// Looks in the entry of the object being read. The value comes back raw: for an object field it is
// still a reference, which decodeObject resolves.
const Value* KeyedUnarchiver::keyedValue(const QString& key) const
{
    if (m_frames.empty())
        return nullptr;
    const Value::Dictionary& entry = *m_frames.back().entry;
    const auto it = entry.constFind(escapedKey(key));
    return it == entry.constEnd() ? nullptr : &it.value();
}

// The decode calls give nil, 0, false or 0.0 for a missing key; this tells a missing field from
// one stored with that value. A field stored as nil counts as present.
bool KeyedUnarchiver::containsValue(const QString& key) const
{
    return keyedValue(key) != nullptr;
}

Result<ArchiveObject> KeyedUnarchiver::decodeObject(const QString& key)
{
    if (m_error)
        return *m_error;
    const Value* value = keyedValue(key);
    // A missing key is nil and no error, so a factory can read archives written before a field
    // existed.
    if (!value)
        return ArchiveObject();
    return decodeReference(*value, where(key));
}

Result<std::optional<QString>> KeyedUnarchiver::decodeString(const QString& key)
{
    Result<ArchiveObject> object = decodeObject(key);
    if (!object)
        return object.error();
    // Nil or a missing key gives an empty optional, an empty text gives an optional holding it. An
    // archived null is neither and fails below as not being a text.
    if (object->isNil())
        return std::optional<QString>();
    if (object->kind() != ArchiveObject::Kind::Value || !object->value().isString())
        return fail(QStringLiteral("%1 is not a text").arg(where(key)));
    return std::optional<QString>(object->value().stringValue());
}

Result<std::int64_t> KeyedUnarchiver::decodeInt64(const QString& key)
{
    if (m_error)
        return *m_error;
    const Value* value = keyedValue(key);
    if (!value)
        return std::int64_t(0);
    if (value->isInteger())
        return value->integerValue();
    // Booleans count as 1 and 0 here; decodeBool takes integers in turn.
    if (value->isBool())
        return std::int64_t(value->boolValue() ? 1 : 0);
    // A whole number stored as a double is accepted: 3.0 reads as 3, while 3.5, NaN and 1e19 fail.
    // The range has to be tested before the cast, which is undefined for a double that does not
    // fit.
    if (value->isReal()) {
        const double real = value->realValue();
        // 2^63 is the first double beyond the range.
        if (std::isfinite(real) && real == std::trunc(real) && real >= -9223372036854775808.0
            && real < 9223372036854775808.0)
            return static_cast<std::int64_t>(real);
        return fail(QStringLiteral("%1 (%2) is not a 64-bit integer").arg(where(key)).arg(real));
    }
    return fail(QStringLiteral("%1 is not an integer").arg(where(key)));
}

Result<bool> KeyedUnarchiver::decodeBool(const QString& key)
{
    if (m_error)
        return *m_error;
    const Value* value = keyedValue(key);
    if (!value)
        return false;
    if (value->isBool())
        return value->boolValue();
    // Any integer but 0 is true, so 2 reads as true; a double is an error, even 1.0.
    if (value->isInteger())
        return value->integerValue() != 0;
    return fail(QStringLiteral("%1 is not a boolean").arg(where(key)));
}

Result<double> KeyedUnarchiver::decodeDouble(const QString& key)
{
    if (m_error)
        return *m_error;
    const Value* value = keyedValue(key);
    if (!value)
        return 0.0;
    if (value->isReal())
        return value->realValue();
    // An integer beyond 2^53 may be rounded to the nearest double. Booleans are not accepted here,
    // unlike in decodeInt64.
    if (value->isInteger())
        return static_cast<double>(value->integerValue());
    return fail(QStringLiteral("%1 is not a number").arg(where(key)));
}

// Resolves one reference, and all nested objects pass through here. The order matters: nil and the
// range first, then finished objects, then the check for cycles, and only then the decoding. The
// text in `what` names the place for error messages.
Result<ArchiveObject> KeyedUnarchiver::decodeReference(const Value& reference, const QString& what)
{
    if (m_error)
        return *m_error;
    const auto uid = plistUidIndex(reference);
    if (!uid)
        return fail(QStringLiteral("%1 is not an object reference").arg(what));
    if (*uid == 0)
        return ArchiveObject();
    // With 5 entries the valid indexes are 1 to 4, index 0 having been handled above.
    if (*uid >= m_objects.size())
        return fail(QStringLiteral("%1 refers to object %2, but the archive holds %3")
                        .arg(what)
                        .arg(*uid)
                        .arg(m_objects.size()));
    // An entry is decoded once and handed out again as the same node, so shared objects stay
    // shared. Its full size is still charged to the parent, as if it had been expanded there.
    const auto done = m_decoded.constFind(*uid);
    if (done != m_decoded.constEnd()) {
        if (!m_sizes.empty())
            m_sizes.back() += done->size;
        return done->object;
    }
    // The entry is still being decoded further up the call stack, so it refers to itself, directly
    // or through others.
    if (m_decoding.contains(*uid))
        return fail(QStringLiteral("object %1 contains itself (a reference cycle)").arg(*uid));
    // The set holds the entries on the current path from the root, so its size is the nesting
    // depth.
    if (m_decoding.size() >= keyedArchiveMaxDepth)
        return fail(QStringLiteral("objects nest deeper than %1 levels").arg(keyedArchiveMaxDepth));

    m_decoding.insert(*uid);
    // Counts this object as 1; each nested reference adds its own size to the last element. An
    // array of 10 plain values has size 11, and an array that refers to it twice has size 1 + 11 +
    // 11 = 23.
    m_sizes.push_back(1);
    Result<ArchiveObject> object = decodeEntry(*uid);
    const std::int64_t size = m_sizes.back();
    // Both records of the current path are undone before any return below, so that the parent's
    // size is the last one again.
    m_sizes.pop_back();
    m_decoding.remove(*uid);
    // Tested before the result, because a factory may have returned an object although one of its
    // decode calls failed.
    if (m_error)
        return *m_error;
    if (!object)
        return fail(object.error().message);
    // Guards against small archives that unfold into huge trees: 30 levels of arrays, each holding
    // the one below twice, are 30 entries but count as 2^30 - 1 objects for whoever walks them.
    if (size > plistMaxValues)
        return fail(QStringLiteral("shared references expand to more than %1 objects").arg(plistMaxValues));
    m_decoded.insert(*uid, Decoded {*object, size});
    // Passes the size on to the enclosing object; at the root there is none.
    if (!m_sizes.empty())
        m_sizes.back() += size;
    return object;
}

Result<ArchiveObject> KeyedUnarchiver::decodeEntry(std::uint32_t uid)
{
    const Value& entry = m_objects.at(uid);
    switch (entry.type()) {
    case Value::Type::String:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Decimal:
    case Value::Type::Bool:
    case Value::Type::Data:
    case Value::Type::Date:
        return ArchiveObject(entry);
    case Value::Type::Dictionary:
        // A reference is itself held as a dictionary Value, so it is tested for first; otherwise
        // it would be reported as a dictionary without "$class".
        if (plistUidIndex(entry))
            return fail(QStringLiteral("object %1 is a bare reference").arg(uid));
        return decodeClassObject(uid, entry.dictionaryValue());
    case Value::Type::Null:
    case Value::Type::Array:
        break;
    }
    return fail(QStringLiteral("object %1 is a bare %2, not an archived object")
                    .arg(uid)
                    .arg(entry.isArray() ? QStringLiteral("array") : QStringLiteral("null")));
}

// Decodes a list of references in order, repeats included, and stops at the first failure. A
// missing list arrives as null and is an error, not an empty array.
Result<ArchiveObject::Array> KeyedUnarchiver::decodeReferences(const Value& references, const QString& what)
{
    if (!references.isArray())
        return fail(QStringLiteral("%1 is not an array of references").arg(what));
    ArchiveObject::Array objects;
    objects.reserve(references.size());
    for (const Value& reference : references.arrayValue()) {
        Result<ArchiveObject> object = decodeReference(reference, what);
        if (!object)
            return object.error();
        if (object->isNil())
            return fail(QStringLiteral("%1 holds nil").arg(what));
        objects.append(*object);
    }
    return objects;
}

// Decodes a dictionary entry by the class it names: first the class is found and checked against
// the permitted ones, then a built-in class is read here, and any other is left to its factory.
Result<ArchiveObject> KeyedUnarchiver::decodeClassObject(std::uint32_t uid, const Value::Dictionary& entry)
{
    const auto classRef = entry.constFind(keyClass);
    if (classRef == entry.constEnd())
        return fail(QStringLiteral("object %1 is a dictionary without \"$class\"").arg(uid));
    const auto classUid = plistUidIndex(*classRef);
    // Index 0 is "$null" and so never a class.
    if (!classUid || *classUid == 0 || *classUid >= m_objects.size())
        return fail(QStringLiteral("the \"$class\" of object %1 is not a reference to a class").arg(uid));
    const Value& classEntry = m_objects.at(*classUid);
    const Value& name = classEntry[keyClassName];
    if (!classEntry.isDictionary() || !name.isString() || name.stringValue().isEmpty())
        return fail(QStringLiteral("the class of object %1 has no \"$classname\"").arg(uid));
    const QString className = name.stringValue();
    QStringList chain;
    // Without "$classes" the chain is the class alone. The chain only informs the factory through
    // classChain(); how the entry is decoded depends on "$classname".
    if (classEntry.contains(keyClasses)) {
        const Value& classes = classEntry[keyClasses];
        if (!classes.isArray())
            return fail(QStringLiteral("the \"$classes\" of class %1 is not an array").arg(className));
        for (const Value& c : classes.arrayValue()) {
            if (!c.isString())
                return fail(
                    QStringLiteral("the \"$classes\" of class %1 holds a value that is not a text").arg(className));
            chain.append(c.stringValue());
        }
    } else {
        chain = {className};
    }
    // Stands before any field is decoded, so the contents of a refused object are not read through
    // it. It also guarantees that a class reaching the end of this method has a factory.
    if (!m_classes.allows(className))
        return fail(
            QStringLiteral("object %1 is of class \"%2\", which this archive may not hold").arg(uid).arg(className));

    const QString what = QStringLiteral("object %1 (%2)").arg(uid).arg(className);
    // A missing key reads as null, so the type checks below treat missing and wrongly typed fields
    // alike. The keys are the format's own and are not escaped.
    auto field = [&](const QString& key) -> const Value& {
        const auto it = entry.constFind(key);
        return it == entry.constEnd() ? Value::null() : it.value();
    };

    if (className == nsArray || className == nsMutableArray) {
        Result<ArchiveObject::Array> elements
            = decodeReferences(field(keyObjects), QStringLiteral("\"NS.objects\" of ") + what);
        if (!elements)
            return elements.error();
        return ArchiveObject(std::move(*elements));
    }
    if (className == nsDictionary || className == nsMutableDictionary) {
        Result<ArchiveObject::Array> keys = decodeReferences(field(keyKeys), QStringLiteral("\"NS.keys\" of ") + what);
        if (!keys)
            return keys.error();
        Result<ArchiveObject::Array> values
            = decodeReferences(field(keyObjects), QStringLiteral("\"NS.objects\" of ") + what);
        if (!values)
            return values.error();
        // The loop below uses one index for both lists, so they must have the same length.
        if (keys->size() != values->size())
            return fail(QStringLiteral("%1 has %2 keys for %3 values").arg(what).arg(keys->size()).arg(values->size()));
        ArchiveObject::Dictionary dictionary;
        for (qsizetype i = 0; i < keys->size(); ++i) {
            const ArchiveObject& key = keys->at(i);
            if (key.kind() != ArchiveObject::Kind::Value || !key.value().isString())
                return fail(QStringLiteral("%1 has a key that is not a text").arg(what));
            // A repeated key is an error here; otherwise the later value would silently replace
            // the earlier one.
            if (dictionary.contains(key.value().stringValue()))
                return fail(QStringLiteral("%1 has the key \"%2\" twice").arg(what, key.value().stringValue()));
            dictionary.insert(key.value().stringValue(), values->at(i));
        }
        return ArchiveObject(std::move(dictionary));
    }
    // The archiver writes texts as plain entries, but a text may also come as a class object,
    // either with the text under "NS.string" or with UTF-8 bytes under "NS.bytes". The first is
    // preferred when both are there.
    if (className == nsString || className == nsMutableString) {
        const Value& string = field(QStringLiteral("NS.string"));
        if (string.isString())
            return ArchiveObject(string);
        const Value& bytes = field(QStringLiteral("NS.bytes"));
        if (bytes.isData()) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            QString text = decoder(bytes.dataValue());
            // The decoder replaces ill-formed bytes and goes on, so the error can only be asked
            // for after decoding.
            if (decoder.hasError())
                return fail(QStringLiteral("%1 holds bytes that are not UTF-8").arg(what));
            return ArchiveObject(::Value(std::move(text)));
        }
        return fail(QStringLiteral("%1 has no text").arg(what));
    }
    if (className == nsData || className == nsMutableData) {
        const Value& data = field(QStringLiteral("NS.data"));
        if (!data.isData())
            return fail(QStringLiteral("%1 has no bytes").arg(what));
        return ArchiveObject(data);
    }
    if (className == nsDate) {
        const Value& time = field(keyTime);
        // The seconds may have been stored as an integer when they are whole, so both number types
        // are accepted.
        if (!time.isReal() && !time.isInteger())
            return fail(QStringLiteral("%1 has no \"NS.time\"").arg(what));
        const auto date
            = plistDateFromSeconds(time.isReal() ? time.realValue() : static_cast<double>(time.integerValue()));
        if (!date)
            return fail(QStringLiteral("%1 is no date").arg(what));
        return ArchiveObject(::Value(*date));
    }
    // Gives a leaf holding null and not Nil, which is why it may stand in arrays and dictionaries.
    if (className == nsNull)
        return ArchiveObject(::Value());
    if (className == nsNumber)
        return fail(QStringLiteral("%1: numbers are archived as plain values").arg(what));

    // Never null at this point: the class passed allows(), and each built-in name has returned
    // above. A name added to isBuiltIn without a branch here would break that.
    const KeyedArchiveClasses::Factory* factory = m_classes.factory(className);
    // Makes this entry the one that the decode calls read while the factory runs. Nested objects
    // push and pop their own frames in between.
    m_frames.push_back(Frame {&entry, className, chain});
    Result<std::shared_ptr<Archivable>> made = (*factory)(*this);
    // Comes before the error checks, so that the enclosing object's frame is the last one again
    // however the factory ended.
    m_frames.pop_back();
    if (m_error)
        return *m_error;
    if (!made)
        return fail(QStringLiteral("%1: %2").arg(what, made.error().message));
    // A factory that returns a null pointer without an error is refused, so a node of kind Object
    // read from an archive always holds an object.
    if (!*made)
        return fail(QStringLiteral("%1 was read as nothing").arg(what));
    return ArchiveObject(std::move(*made));
}
