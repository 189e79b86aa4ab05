#pragma once

#include "platform/foundation/Plist.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// Keyed archives: object graphs stored in the platform's keyed-archive layout, so that what this
// system archives (token templates, the token clipboard) reads on the platform and what the
// platform archived reads here.
//
// An archive is a property list, binary unless asked otherwise:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID},
//    "$objects": ["$null", ...]}
// Every object is one entry of "$objects" and is referred to by its index, a UID reference;
// reference 0 ("$null") is nil. Texts, numbers, booleans and bytes stand as plain values; any
// other object is a dictionary of its keyed values whose "$class" refers to a class entry
// {"$classname": "QBTokenDate", "$classes": ["QBTokenDate", "QBToken", "NSObject"]}. A key
// that starts with "$" is stored with one more "$" in front, so it cannot be taken for one of
// the archive's own keys.
//
// The platform's classes that every archive may hold:
//   NSString, NSMutableString      a plain text (read also in the dictionary form "NS.string")
//   NSNumber                       a plain integer, real or boolean
//   NSData, NSMutableData          plain bytes (read also in the dictionary form "NS.data")
//   NSDate                         "NS.time": seconds since 2001-01-01 00:00:00 UTC
//   NSArray, NSMutableArray        "NS.objects": references to the elements
//   NSDictionary, NSMutableDictionary  "NS.keys" and "NS.objects": references, pairwise; keys
//                                  are texts
//   NSNull                         no values
// Written arrays and dictionaries are "NSArray" and "NSDictionary". Any other class must be
// allowed by the reader (KeyedArchiveClasses); an archive naming a class that is not allowed
// does not read. Reading is strict: a missing or malformed archive key, a reference outside
// "$objects", an object that contains itself (a cycle), references nested deeper than
// keyedArchiveMaxDepth, shared references that expand beyond plistMaxValues objects, a value
// of the wrong type and an error from a class's reader all fail
// the whole archive with an error saying where; nothing is half read.

class KeyedArchiver;
class KeyedUnarchiver;

// An object of one of this system's classes that keyed archives hold. Reading one back is the
// business of the factory its reader allows (KeyedArchiveClasses).
class Archivable {
public:
    virtual ~Archivable() = default;
    // The class name stored in the archive.
    virtual QString className() const = 0;
    // The class and its superclasses, most derived first and ending in "NSObject".
    virtual QStringList classChain() const { return {className(), QStringLiteral("NSObject")}; }
    // Stores the object's values with the archiver's encode operations.
    virtual void encode(KeyedArchiver& archiver) const = 0;
};

// Objects may contain objects this deep, archiving and reading.
inline constexpr int keyedArchiveMaxDepth = 256;

// One node of an archived object graph: nil, a plain value (a text, number, boolean, date or
// bytes; a null Value stands for NSNull), an object of an archivable class, or an array or
// dictionary of nodes. A Value array or dictionary becomes an array or dictionary of nodes.
// Nodes are immutable and cheap to copy.
class ArchiveObject {
public:
    using Array = QList<ArchiveObject>;
    using Dictionary = QMap<QString, ArchiveObject>;
    enum class Kind { Nil, Value, Object, Array, Dictionary };

    ArchiveObject() = default;  // nil
    ArchiveObject(const ::Value& value);
    ArchiveObject(const QString& text)
        : ArchiveObject(::Value(text))
    {
    }
    ArchiveObject(const char* utf8)
        : ArchiveObject(::Value(utf8))
    {
    }
    // A null pointer is nil.
    template <std::derived_from<Archivable> T>
    ArchiveObject(std::shared_ptr<T> object)
        : m_v(object ? Storage(std::shared_ptr<Archivable>(std::move(object))) : Storage())
    {
    }
    ArchiveObject(Array array);
    ArchiveObject(Dictionary dictionary);

    Kind kind() const;
    bool isNil() const { return kind() == Kind::Nil; }

    // The plain value; null for the other kinds.
    const ::Value& value() const;
    // The object; nothing for the other kinds.
    std::shared_ptr<Archivable> object() const;
    template <typename T> std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(object()); }
    // The elements or entries; empty for the other kinds.
    const Array& array() const;
    const Dictionary& dictionary() const;

    // The graph as a plain value; nothing when it holds an archivable object or nil.
    std::optional<::Value> toValue() const;

private:
    using Storage = std::variant<std::monostate, ::Value, std::shared_ptr<Archivable>, std::shared_ptr<const Array>,
        std::shared_ptr<const Dictionary>>;
    Storage m_v;
};

// The classes a reader allows beyond the platform's own, each with the factory that makes an
// object from its keyed values.
class KeyedArchiveClasses {
public:
    using Factory = std::function<Result<std::shared_ptr<Archivable>>(KeyedUnarchiver&)>;

    // The platform's classes listed above cannot be replaced.
    KeyedArchiveClasses& allow(const QString& className, Factory factory);
    bool allows(const QString& className) const;
    const Factory* factory(const QString& className) const;

    static bool isBuiltIn(const QString& className);

private:
    QHash<QString, Factory> m_factories;
};

class KeyedArchiver {
public:
    // The archive of the graph under `root` (nil archives as a nil root).
    static Result<QByteArray> archivedData(const ArchiveObject& root, PlistFormat format = PlistFormat::Binary);
    // The same archive as a property-list value, UIDs as {"CF$UID": n}.
    static Result<Value> archivedValue(const ArchiveObject& root);

    // For Archivable::encode: values of the object being archived. An object (or a text) is
    // stored as a reference; the same Archivable object stored twice is archived once and both
    // references lead to it. Nil is stored as the nil reference. Storing a key twice keeps the
    // last value.
    void encodeObject(const QString& key, const ArchiveObject& object);
    void encodeString(const QString& key, const QString& text) { encodeObject(key, ::Value(text)); }
    void encodeInt64(const QString& key, std::int64_t value);
    void encodeBool(const QString& key, bool value);
    void encodeDouble(const QString& key, double value);
    // Fails the whole archive; the first error is the one reported.
    void failWithError(const Error& error);

private:
    KeyedArchiver();
    std::uint32_t reference(const ArchiveObject& object);
    std::uint32_t referenceObject(const std::shared_ptr<Archivable>& object);
    std::uint32_t referenceCollection(const ArchiveObject& object);
    std::uint32_t referenceClass(const QStringList& chain);
    std::uint32_t referencePlain(const ::Value& value);
    std::uint32_t append(::Value entry);
    void fail(const QString& message);
    void setEntry(const QString& key, ::Value value);

    Value::Array m_objects;
    QHash<QString, std::uint32_t> m_plainUids;
    QHash<QString, std::uint32_t> m_classUids;
    QHash<const Archivable*, std::uint32_t> m_objectUids;
    QHash<const void*, std::uint32_t> m_collectionUids;
    QSet<const Archivable*> m_encoding;
    std::vector<Value::Dictionary> m_frames;
    std::uint32_t m_nullUid = 0;
    int m_depth = 0;
    std::optional<Error> m_error;
};

// Reads archives. Every error, a wrong type that a class's factory runs into included, fails
// the whole archive: once one is found, every later decode answers it too, so a factory cannot
// pass over it by accident.
class KeyedUnarchiver {
public:
    // The graph of an archive, reading only the platform's classes and those in `classes`.
    static Result<ArchiveObject> unarchivedObject(const QByteArray& data, const KeyedArchiveClasses& classes);
    // The same for an archive already read as a property list.
    static Result<ArchiveObject> unarchivedObject(const Value& archive, const KeyedArchiveClasses& classes);

    // For factories: the object being read.
    QString className() const;
    QStringList classChain() const;
    bool containsValue(const QString& key) const;
    // The object the key refers to; nil when the key is absent.
    Result<ArchiveObject> decodeObject(const QString& key);
    // A text the key refers to; nothing when the key is absent or nil.
    Result<std::optional<QString>> decodeString(const QString& key);
    // An object of class T the key refers to; a null pointer when the key is absent or nil.
    template <typename T> Result<std::shared_ptr<T>> decodeObjectOfClass(const QString& key);
    // Numbers stored in place. An absent key reads as 0 (false); a number of another kind is
    // converted when it fits exactly; anything else is an error.
    Result<std::int64_t> decodeInt64(const QString& key);
    Result<bool> decodeBool(const QString& key);
    Result<double> decodeDouble(const QString& key);

private:
    struct Frame {
        const Value::Dictionary* entry;
        QString className;
        QStringList classChain;
    };

    KeyedUnarchiver(const Value::Array& objects, const KeyedArchiveClasses& classes);
    Error fail(const QString& message);
    Result<ArchiveObject> decodeReference(const Value& reference, const QString& what);
    Result<ArchiveObject> decodeEntry(std::uint32_t uid);
    Result<ArchiveObject> decodeClassObject(std::uint32_t uid, const Value::Dictionary& entry);
    Result<ArchiveObject::Array> decodeReferences(const Value& references, const QString& what);
    const Value* keyedValue(const QString& key) const;
    QString where(const QString& key) const;

    const Value::Array& m_objects;
    const KeyedArchiveClasses& m_classes;
    struct Decoded {
        ArchiveObject object;
        std::int64_t size;  // objects it expands to, shared ones counted each time
    };
    QHash<std::uint32_t, Decoded> m_decoded;
    std::vector<std::int64_t> m_sizes;  // of the objects being read, innermost last
    QSet<std::uint32_t> m_decoding;
    std::vector<Frame> m_frames;
    std::optional<Error> m_error;
};

template <typename T> Result<std::shared_ptr<T>> KeyedUnarchiver::decodeObjectOfClass(const QString& key)
{
    Result<ArchiveObject> object = decodeObject(key);
    if (!object)
        return object.error();
    if (object->isNil())
        return std::shared_ptr<T>();
    if (auto typed = object->objectAs<T>())
        return typed;
    return fail(QStringLiteral("%1 refers to an object of another class").arg(where(key)));
}
