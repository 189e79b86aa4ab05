/*
 * Packs the property values of one row into a single block of memory and reads them back by
 * property index. RowLayout derives from the entity where each value sits, and both the builder
 * and the readers follow it, so it must not change while snapshots of that entity exist.
 * SnapshotBuilder collects a fixed part and a variable part: first start() or startFrom(), then
 * the setters, then finish(), which joins the parts behind a Snapshot header. SnapshotRef counts
 * the references to that block and frees it with the last one.
 */
#include "platform/store/Snapshot_p.h"

#include "platform/store/EntityDescription.h"

#include <QStringDecoder>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Sits in the fixed slot of a text, decimal or binary value and points into the variable part. The
// offset is in bytes from the start of that part; the length counts UTF-16 units for text and
// decimals, but bytes for binary data.
struct VarRef {
    std::uint32_t offset;
    std::uint32_t length;
};

SlotKind kindForAttribute(const AttributeDescription& a)
{
    switch (a.type()) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return SlotKind::Integer;
    case AttributeType::Decimal:
        return SlotKind::Decimal;
    case AttributeType::Double:
        return SlotKind::Double;
    case AttributeType::String:
        return SlotKind::Text;
    case AttributeType::Boolean:
        return SlotKind::Bool;
    case AttributeType::Date:
        return SlotKind::Date;
    case AttributeType::Binary:
        return SlotKind::Data;
    }
    return SlotKind::None;
}

}  // namespace

// Places a null bitmap first, then the slots of 8 or 16 bytes, then the one-byte booleans. For an
// integer, a polymorphic to-one and three booleans, the bitmap takes 1 byte, the integer goes to
// offset 8, the to-one to 16 and the booleans to 32, 33 and 34; the end, 35, is rounded up to a
// fixed size of 40.
RowLayout RowLayout::forEntity(const EntityDescription& entity)
{
    RowLayout layout;
    const auto& props = entity.properties();
    layout.entries.resize(props.size());
    for (std::size_t i = 0; i < props.size(); ++i) {
        const PropertyDescription* p = props[i];
        SlotLayout& s = layout.entries[i];
        if (const AttributeDescription* a = p->asAttribute()) {
            // An attribute loaded on demand is given no slot kind, nor is a to-many relation
            // below. Their entries stay in the list, so an entry's position remains the property's
            // index.
            if (!a->isLoadedOnDemand())
                s.kind = kindForAttribute(*a);
        } else if (const RelationshipDescription* r = p->asRelationship()) {
            if (!r->isToMany()) {
                s.kind = SlotKind::ToOne;
                // When the destination has subentities, the primary key alone does not tell which
                // entity the target belongs to, so the slot grows to 16 bytes to hold the entity's
                // index too.
                s.polymorphic = r->destinationEntity() && !r->destinationEntity()->subentities().isEmpty();
            }
        }
    }
    // One bit for each property, with or without a slot, rounded up to whole bytes: 10 properties
    // take 2 bytes.
    layout.bitmapBytes = static_cast<std::uint32_t>((props.size() + 7) / 8);
    std::uint32_t offset = (layout.bitmapBytes + 7) & ~7u;
    for (SlotLayout& s : layout.entries) {
        if (s.kind == SlotKind::None || s.kind == SlotKind::Bool)
            continue;
        s.offset = offset;
        offset += (s.kind == SlotKind::ToOne && s.polymorphic) ? 16 : 8;
    }
    // Booleans come in a second pass, behind the wide slots, so that they need no padding between
    // them and the wide slots stay on multiples of 8.
    for (SlotLayout& s : layout.entries) {
        if (s.kind != SlotKind::Bool)
            continue;
        s.offset = offset;
        offset += 1;
    }
    layout.fixedSize = (offset + 7) & ~7u;
    return layout;
}

// ---------------------------------------------------------------------------------------------
// SnapshotRef

SnapshotRef::SnapshotRef(const SnapshotRef& other) : m_p(other.m_p)
{
    // Relaxed order is enough for the increment, because the reference being copied already keeps
    // the block alive.
    if (m_p)
        m_p->m_ref.fetch_add(1, std::memory_order_relaxed);
}

SnapshotRef::~SnapshotRef()
{
    // The release half publishes this owner's use of the block, and the acquire half lets the last
    // owner see that of the others before it destroys the block. finish() built the object in
    // malloc() memory, hence the explicit destructor call and free() instead of delete.
    if (m_p && m_p->m_ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_p->~Snapshot();
        std::free(m_p);
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshot reads

const SlotLayout* Snapshot::slot(int index) const
{
    const RowLayout& layout = m_entity->rowLayout();
    if (index < 0 || index >= static_cast<int>(layout.entries.size()))
        return nullptr;
    const SlotLayout* s = &layout.entries[index];
    return s->kind == SlotKind::None ? nullptr : s;
}

// The same sum that finish() allocates: header, fixed part and variable part.
std::size_t Snapshot::byteSize() const { return sizeof(Snapshot) + m_entity->rowLayout().fixedSize + m_varSize; }

bool Snapshot::hasSlot(int index) const { return slot(index) != nullptr; }

// A set bit means null. Index 10 is bit 2 of byte 1. A property without a slot also answers true,
// so hasSlot() is needed to tell "null" from "not held here".
bool Snapshot::isNull(int index) const
{
    if (!slot(index))
        return true;
    return (data()[index / 8] >> (index % 8)) & 1;
}

// The view points into the snapshot's own memory and is valid only while a SnapshotRef keeps the
// snapshot alive. Decimals are stored as text as well, so their digits can be read here without
// parsing.
QStringView Snapshot::text(int index) const
{
    const SlotLayout* s = slot(index);
    if (!s || isNull(index) || (s->kind != SlotKind::Text && s->kind != SlotKind::Decimal))
        return QStringView();
    VarRef ref;
    std::memcpy(&ref, data() + s->offset, sizeof ref);
    const auto* chars = reinterpret_cast<const char16_t*>(data() + m_entity->rowLayout().fixedSize + ref.offset);
    return QStringView(chars, ref.length);
}

bool Snapshot::boolValue(int index) const
{
    const SlotLayout* s = slot(index);
    // Null, a missing slot and a slot of another kind all read as false.
    return s && s->kind == SlotKind::Bool && !isNull(index) && data()[s->offset] != 0;
}

std::int64_t Snapshot::integer(int index) const
{
    // The kind is not checked, so a date slot yields its milliseconds and a to-one slot its
    // primary key. Null yields 0, which only isNull() can tell from a stored 0.
    const SlotLayout* s = slot(index);
    if (!s || isNull(index))
        return 0;
    std::int64_t v;
    std::memcpy(&v, data() + s->offset, sizeof v);
    return v;
}

ObjectID Snapshot::toOne(int index) const
{
    const SlotLayout* s = slot(index);
    if (!s || s->kind != SlotKind::ToOne || isNull(index))
        return ObjectID();
    std::int64_t pk;
    std::memcpy(&pk, data() + s->offset, sizeof pk);
    const auto* rel = m_entity->properties()[index]->asRelationship();
    const EntityDescription* dest = rel->destinationEntity();
    if (s->polymorphic) {
        std::int32_t entityIndex;
        std::memcpy(&entityIndex, data() + s->offset + 8, sizeof entityIndex);
        // The stored index is looked up among the destination and its subentities; if none
        // matches, the declared destination set above stays in use.
        for (const EntityDescription* e : rel->destinationEntity()->entityTree())
            if (e->index() == entityIndex)
                dest = e;
    }
    return ObjectID(dest, pk, m_storeTag);
}

// A to-one slot answers a null Value here even when it is set; propertyValue() is the reader that
// covers both attributes and relations.
Value Snapshot::value(int index) const
{
    const SlotLayout* s = slot(index);
    if (!s || isNull(index))
        return Value();
    const unsigned char* p = data() + s->offset;
    switch (s->kind) {
    case SlotKind::None:
    case SlotKind::ToOne:
        return Value();
    case SlotKind::Bool:
        return Value(*p != 0);
    case SlotKind::Integer: {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        return Value(static_cast<long long>(v));
    }
    case SlotKind::Double: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return Value(v);
    }
    case SlotKind::Date: {
        std::int64_t ms;
        std::memcpy(&ms, p, sizeof ms);
        return Value(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case SlotKind::Decimal: {
        const auto d = ::Decimal::parse(text(index));
        // Text that does not parse becomes not-a-number rather than null, so the property still
        // counts as set.
        return d ? Value(*d) : Value(::Decimal::notANumber());
    }
    case SlotKind::Text:
        return Value(text(index).toString());
    case SlotKind::Data: {
        VarRef ref;
        std::memcpy(&ref, p, sizeof ref);
        const auto* bytes = reinterpret_cast<const char*>(data() + m_entity->rowLayout().fixedSize + ref.offset);
        // This constructor copies the bytes, so the value may outlive the snapshot.
        return Value(QByteArray(bytes, ref.length));
    }
    }
    return Value();
}

PropertyValue Snapshot::propertyValue(int index) const
{
    const SlotLayout* s = slot(index);
    if (!s)
        return PropertyValue();
    if (s->kind == SlotKind::ToOne)
        return PropertyValue(toOne(index));
    return PropertyValue(value(index));
}

// The result has one element for each property, in index order, which is the form fromValues()
// takes. Properties without a slot come out null, just like null ones.
std::vector<PropertyValue> Snapshot::toValues() const
{
    std::vector<PropertyValue> values(m_entity->properties().size());
    for (std::size_t i = 0; i < values.size(); ++i)
        if (hasSlot(static_cast<int>(i)))
            values[i] = propertyValue(static_cast<int>(i));
    return values;
}

SnapshotRef Snapshot::fromValues(const EntityDescription* entity, std::uint32_t storeTag, std::uint64_t version,
                                 const std::vector<PropertyValue>& values)
{
    SnapshotBuilder b;
    b.start(entity, storeTag, version);
    // A list that is too short leaves the remaining properties null, and surplus values are
    // ignored.
    const int n = std::min<int>(static_cast<int>(values.size()), entity->propertyCount());
    for (int i = 0; i < n; ++i)
        b.setValue(i, values[i]);
    return b.finish();
}

SnapshotRef Snapshot::withChanges(std::uint64_t version,
                                  const std::vector<std::pair<int, PropertyValue>>& changes) const
{
    // The entries that stay are copied as they are stored; only the changed ones are built anew.
    const std::size_t count = m_entity->rowLayout().entries.size();
    // Marks what startFrom() must not copy. Indexes out of range are passed over here and again
    // below; when an index appears twice, the later change wins.
    std::vector<bool> replaced(count, false);
    for (const auto& [index, value] : changes)
        if (index >= 0 && static_cast<std::size_t>(index) < count)
            replaced[static_cast<std::size_t>(index)] = true;
    // The builder is kept for the thread and reused by later calls; startFrom() resets its whole
    // state, so nothing carries over from the snapshot built before.
    thread_local SnapshotBuilder b;
    b.startFrom(*this, version, replaced);
    for (const auto& [index, value] : changes)
        if (index >= 0 && static_cast<std::size_t>(index) < count)
            b.setValue(index, value);
    return b.finish();
}

// ---------------------------------------------------------------------------------------------
// SnapshotBuilder

void SnapshotBuilder::start(const EntityDescription* entity, std::uint32_t storeTag, std::uint64_t version)
{
    m_entity = entity;
    m_layout = &entity->rowLayout();
    m_storeTag = storeTag;
    m_version = version;
    m_fixed.assign(m_layout->fixedSize, 0);
    // All properties start as null; a setter clears the bit when it writes a value. This has to
    // follow the assign(), which zeroes the bitmap along with the slots.
    std::memset(m_fixed.data(), 0xff, m_layout->bitmapBytes);
    m_var.clear();
}

void SnapshotBuilder::startFrom(const Snapshot& base, std::uint64_t version, const std::vector<bool>& replaced)
{
    // The base's own entity is used, so both sides share one layout and slot offsets are valid in
    // either block.
    start(base.m_entity, base.m_storeTag, version);
    const unsigned char* from = base.data();
    const std::uint32_t fixedSize = m_layout->fixedSize;
    for (std::size_t i = 0; i < m_layout->entries.size(); ++i) {
        const SlotLayout& slot = m_layout->entries[i];
        const int index = static_cast<int>(i);
        // Skipping an entry leaves it null, as start() set it. A replaced one stays null until
        // withChanges() sets its new value.
        if (slot.kind == SlotKind::None || (i < replaced.size() && replaced[i]) || base.isNull(index))
            continue;
        unsigned char* to = fixedSlot(index);
        switch (slot.kind) {
        case SlotKind::None:
            break;
        case SlotKind::Bool:
            *to = from[slot.offset];
            break;
        case SlotKind::Integer:
        case SlotKind::Double:
        case SlotKind::Date:
            std::memcpy(to, from + slot.offset, 8);
            break;
        case SlotKind::ToOne:
            std::memcpy(to, from + slot.offset, slot.polymorphic ? 16 : 8);
            break;
        case SlotKind::Decimal:
        case SlotKind::Text:
        case SlotKind::Data: {
            VarRef ref;
            std::memcpy(&ref, from + slot.offset, sizeof ref);
            const bool units = slot.kind != SlotKind::Data;
            const std::size_t bytes = units ? std::size_t(ref.length) * 2 : ref.length;
            // The bytes are appended anew instead of taking over the old variable part whole, so
            // replaced values leave no gaps and the offset has to be written afresh. A text of 3
            // units copies 6 bytes to an even offset.
            VarRef copied{appendVar(from + fixedSize + ref.offset, bytes, units ? 2 : 1), ref.length};
            std::memcpy(to, &copied, sizeof copied);
            break;
        }
        }
    }
}

// Besides finding the slot, this clears its null bit, so a caller must write a value right after.
// It answers a null pointer for a property without a slot, and the setters check for that first.
unsigned char* SnapshotBuilder::fixedSlot(int index)
{
    if (!m_layout->hasSlot(index))
        return nullptr;
    m_fixed[index / 8] &= static_cast<unsigned char>(~(1u << (index % 8)));
    return m_fixed.data() + m_layout->entries[index].offset;
}

// Answers an offset rather than a pointer, since a later append may move the buffer. `align` must
// be a power of two for the mask to work: with 5 bytes in the buffer and an alignment of 2, (5 +
// 1) & ~1 puts the new bytes at 6.
std::uint32_t SnapshotBuilder::appendVar(const void* bytes, std::size_t length, std::size_t align)
{
    std::size_t offset = m_var.size();
    if (align > 1)
        offset = (offset + align - 1) & ~(align - 1);
    m_var.resize(offset + length);
    // An empty value may come with a null pointer, which must not reach memcpy().
    if (length)
        std::memcpy(m_var.data() + offset, bytes, length);
    return static_cast<std::uint32_t>(offset);
}

void SnapshotBuilder::setNull(int index)
{
    // Only the bit changes. Bytes already appended for the property stay in the variable part,
    // unreferenced.
    if (m_layout->hasSlot(index))
        m_fixed[index / 8] |= static_cast<unsigned char>(1u << (index % 8));
}

// As in the other typed setters, a slot of a different kind is left as it was, neither converted
// nor set to null; setValue() is the one that turns a mismatch into null.
void SnapshotBuilder::setBool(int index, bool value)
{
    if (m_layout->hasSlot(index) && m_layout->entries[index].kind == SlotKind::Bool)
        *fixedSlot(index) = value ? 1 : 0;
}

void SnapshotBuilder::setInteger(int index, std::int64_t value)
{
    if (m_layout->hasSlot(index) && m_layout->entries[index].kind == SlotKind::Integer)
        std::memcpy(fixedSlot(index), &value, sizeof value);
}

void SnapshotBuilder::setDouble(int index, double value)
{
    if (m_layout->hasSlot(index) && m_layout->entries[index].kind == SlotKind::Double)
        std::memcpy(fixedSlot(index), &value, sizeof value);
}

void SnapshotBuilder::setDateMSecs(int index, std::int64_t msecs)
{
    if (m_layout->hasSlot(index) && m_layout->entries[index].kind == SlotKind::Date)
        std::memcpy(fixedSlot(index), &msecs, sizeof msecs);
}

void SnapshotBuilder::setDecimalText(int index, const char* ascii, std::size_t length)
{
    if (!m_layout->hasSlot(index) || m_layout->entries[index].kind != SlotKind::Decimal)
        return;
    // Rounds up to an even offset, because text() reads the characters in place as char16_t.
    std::size_t offset = (m_var.size() + 1) & ~std::size_t(1);
    m_var.resize(offset + 2 * length);
    auto* out = reinterpret_cast<char16_t*>(m_var.data() + offset);
    // Widens each ASCII character to one UTF-16 unit, so a decimal slot has the same form whether
    // it was filled here or through setText().
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(ascii[i]);
    VarRef ref{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
    std::memcpy(fixedSlot(index), &ref, sizeof ref);
}

void SnapshotBuilder::setTextUtf8(int index, const char* utf8, std::size_t length)
{
    if (!m_layout->hasSlot(index) || m_layout->entries[index].kind != SlotKind::Text)
        return;
    std::size_t offset = (m_var.size() + 1) & ~std::size_t(1);
    // Makes room for the largest result: valid UTF-8 never gives more UTF-16 units than it has
    // bytes. Two bytes for an accented letter give one unit, four bytes for an emoji give two.
    m_var.resize(offset + 2 * length);
    auto* out = reinterpret_cast<char16_t*>(m_var.data() + offset);
    std::size_t i = 0;
    // Plain ASCII is widened directly, and the decoder is only set up at the first byte of 0x80 or
    // above. In valid UTF-8 that byte begins a character, so the decoder never starts in the
    // middle of one.
    for (; i < length; ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80)
            break;
        out[i] = c;
    }
    std::size_t units = i;
    if (i < length) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QChar* end = decoder.appendToBuffer(reinterpret_cast<QChar*>(out + i), QByteArrayView(utf8 + i, length - i));
        units = static_cast<std::size_t>(reinterpret_cast<char16_t*>(end) - out);
    }
    // Gives back the room not used. For "n" followed by a two-byte letter, 3 bytes of input
    // reserve 6 bytes; the loop writes 1 unit, the decoder 1 more, and 4 bytes remain.
    m_var.resize(offset + 2 * units);
    VarRef ref{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(units)};
    std::memcpy(fixedSlot(index), &ref, sizeof ref);
}

void SnapshotBuilder::setText(int index, QStringView text)
{
    if (!m_layout->hasSlot(index))
        return;
    const SlotKind kind = m_layout->entries[index].kind;
    // Decimals are accepted too, as both kinds are stored as UTF-16; the caller has to pass text
    // that Decimal::parse() can read back.
    if (kind != SlotKind::Text && kind != SlotKind::Decimal)
        return;
    const std::uint32_t offset = appendVar(text.utf16(), static_cast<std::size_t>(text.size()) * 2, 2);
    VarRef ref{offset, static_cast<std::uint32_t>(text.size())};
    std::memcpy(fixedSlot(index), &ref, sizeof ref);
}

void SnapshotBuilder::setData(int index, const void* bytes, std::size_t length)
{
    if (!m_layout->hasSlot(index) || m_layout->entries[index].kind != SlotKind::Data)
        return;
    // Binary data needs no alignment and may end on an odd offset; the next text pads itself.
    const std::uint32_t offset = appendVar(bytes, length, 1);
    VarRef ref{offset, static_cast<std::uint32_t>(length)};
    std::memcpy(fixedSlot(index), &ref, sizeof ref);
}

void SnapshotBuilder::setToOne(int index, std::int64_t primaryKey, int entityIndex)
{
    if (!m_layout->hasSlot(index) || m_layout->entries[index].kind != SlotKind::ToOne)
        return;
    unsigned char* p = fixedSlot(index);
    std::memcpy(p, &primaryKey, sizeof primaryKey);
    // Without subentities the entity index is dropped, and toOne() answers the declared
    // destination instead.
    if (m_layout->entries[index].polymorphic) {
        const std::int32_t e = entityIndex;
        std::memcpy(p + 8, &e, sizeof e);
    }
}

// Stores a value of any form, choosing the setter by the slot's kind. A value that does not fit
// the slot, such as a string for a date, makes the property null instead of leaving an earlier
// value in place.
void SnapshotBuilder::setValue(int index, const PropertyValue& pv)
{
    if (!m_layout->hasSlot(index))
        return;
    if (pv.isNull()) {
        setNull(index);
        return;
    }
    const SlotKind kind = m_layout->entries[index].kind;
    if (kind == SlotKind::ToOne) {
        // A plain value or a list answers a null ID here, so giving one to a relation clears it.
        const ObjectID id = pv.objectID();
        if (id.isNull())
            setNull(index);
        else
            setToOne(index, id.primaryKey(), id.entity()->index());
        return;
    }
    const Value& v = pv.value();
    switch (kind) {
    case SlotKind::None:
    case SlotKind::ToOne:
        return;
    case SlotKind::Bool:
        if (v.isBool())
            setBool(index, v.boolValue());
        else
            setNull(index);
        return;
    case SlotKind::Integer:
        if (v.isInteger())
            setInteger(index, v.integerValue());
        else
            setNull(index);
        return;
    case SlotKind::Double:
        if (v.isReal())
            setDouble(index, v.realValue());
        else
            setNull(index);
        return;
    case SlotKind::Date:
        // An invalid date has no meaningful milliseconds and is stored as null.
        if (v.isDate() && v.dateValue().isValid())
            setDateMSecs(index, v.dateValue().toMSecsSinceEpoch());
        else
            setNull(index);
        return;
    case SlotKind::Decimal:
        if (v.isDecimal())
            setText(index, v.decimalValue().toString());
        else
            setNull(index);
        return;
    case SlotKind::Text:
        if (v.isString())
            setText(index, v.stringValue());
        else
            setNull(index);
        return;
    case SlotKind::Data:
        if (v.isData()) {
            const QByteArray bytes = v.dataValue();
            setData(index, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        } else {
            setNull(index);
        }
        return;
    }
}

SnapshotRef SnapshotBuilder::finish()
{
    // Header, fixed part and variable part share one allocation: a fixed size of 40 with 6 bytes
    // of text takes sizeof(Snapshot) + 46 bytes. The readers rely on the variable part beginning
    // exactly at the layout's fixed size.
    const std::size_t total = sizeof(Snapshot) + m_fixed.size() + m_var.size();
    void* memory = std::malloc(total);
    if (!memory)
        throw std::bad_alloc();
    auto* s = new (memory) Snapshot();
    s->m_storeTag = m_storeTag;
    s->m_version = m_version;
    s->m_entity = m_entity;
    s->m_varSize = static_cast<std::uint32_t>(m_var.size());
    std::memcpy(s->data(), m_fixed.data(), m_fixed.size());
    if (!m_var.empty())
        std::memcpy(s->data() + m_fixed.size(), m_var.data(), m_var.size());
    // Only the variable part is emptied; the fixed part keeps the finished row until start()
    // resets it, so the next row must begin there.
    m_var.clear();
    return SnapshotRef(s);
}
