// Keyed archives from any bytes, read with a small allow-list. Reading must never crash or run
// away; whatever reads must archive again, and that archive must read and archive to the very
// same bytes.
#include "platform/foundation/KeyedArchive.h"

#include <cstdint>
#include <cstdlib>

namespace {

// One allowed class with a value of each kind.
class FuzzObject : public Archivable {
public:
    // Stays unset when there is no title; encode then leaves the key out, which keeps a missing
    // title apart from an empty one.
    std::optional<QString> title;
    std::int64_t count = 0;
    bool flag = false;
    double ratio = 0;
    ArchiveObject child;

    // Must be the name allowed in LLVMFuzzerTestOneInput: the archive written from this object is
    // read again with the same list, and a name missing there would fail that second read and
    // abort.
    QString className() const override { return QStringLiteral("QBToken"); }
    void encode(KeyedArchiver& archiver) const override
    {
        if (title)
            archiver.encodeString(QStringLiteral("title"), *title);
        archiver.encodeInt64(QStringLiteral("count"), count);
        archiver.encodeBool(QStringLiteral("flag"), flag);
        archiver.encodeDouble(QStringLiteral("ratio"), ratio);
        if (!child.isNil())
            archiver.encodeObject(QStringLiteral("child"), child);
    }

    static Result<std::shared_ptr<Archivable>> decode(KeyedUnarchiver& unarchiver)
    {
        auto object = std::make_shared<FuzzObject>();
        // All five values are read before any is tested, so one unreadable value does not keep the
        // other decoders from running. A single failure then refuses the whole object.
        auto title = unarchiver.decodeString(QStringLiteral("title"));
        auto count = unarchiver.decodeInt64(QStringLiteral("count"));
        auto flag = unarchiver.decodeBool(QStringLiteral("flag"));
        auto ratio = unarchiver.decodeDouble(QStringLiteral("ratio"));
        auto child = unarchiver.decodeObject(QStringLiteral("child"));
        if (!title || !count || !flag || !ratio || !child)
            return Error::withMessage(QStringLiteral("unreadable"));
        object->title = *title;
        object->count = *count;
        object->flag = *flag;
        object->ratio = *ratio;
        object->child = *child;
        return std::shared_ptr<Archivable>(object);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once, on the first call, and used for both reads, so that the second read accepts the
    // same classes as the first.
    static const KeyedArchiveClasses classes = [] {
        KeyedArchiveClasses allowed;
        allowed.allow(QStringLiteral("QBToken"), &FuzzObject::decode);
        return allowed;
    }();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Only this read may fail, since the input is arbitrary. From here on each failure aborts,
    // because the data comes from the archiver itself.
    Result<ArchiveObject> object = KeyedUnarchiver::unarchivedObject(input, classes);
    if (!object)
        return 0;
    Result<QByteArray> first = KeyedArchiver::archivedData(*object);
    if (!first)
        std::abort();
    Result<ArchiveObject> again = KeyedUnarchiver::unarchivedObject(*first, classes);
    if (!again)
        std::abort();
    Result<QByteArray> second = KeyedArchiver::archivedData(*again);
    // Compared with the first archive, not with the input, which may lay out the same objects in
    // another way. The failure test must precede the dereference.
    if (!second || *second != *first)
        std::abort();
    return 0;
}
