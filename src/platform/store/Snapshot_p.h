#pragma once

// The committed values of one stored object, packed into a single allocation.
//
// A snapshot is immutable once built and shared (reference counted) between the store's row cache
// and every context that shows the object unchanged, so a document costs its values once however
// many contexts hold it. Layout, per entity (RowLayout): a null bitmap, then fixed entries of eight
// bytes (integers, doubles, dates as milliseconds, to-one keys, and offset/length pairs into the
// variable part for texts, decimals and bytes), then one byte per boolean; after the fixed part come
// the texts (UTF-16), decimals (their plain ASCII text) and bytes. Attributes loaded on demand and
// to-many relations have no slot.

#include "platform/foundation/Value.h"
#include "platform/store/ObjectID.h"
#include "platform/store/PropertyValue.h"

#include <QByteArray>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <vector>

class EntityDescription;
class PropertyDescription;

enum class SlotKind : std::uint8_t { None, Bool, Integer, Double, Date, Decimal, Text, Data, ToOne };

struct SlotLayout {
    SlotKind kind = SlotKind::None;
    bool polymorphic = false;  // a to-one whose destination has sub-entities also keeps the entity
    std::uint32_t offset = 0;
};

struct RowLayout {
    std::vector<SlotLayout> entries;  // by property index
    std::uint32_t bitmapBytes = 0;
    std::uint32_t fixedSize = 0;

    static RowLayout forEntity(const EntityDescription& entity);
    bool hasSlot(int index) const
    {
        return index >= 0 && index < static_cast<int>(entries.size()) && entries[index].kind != SlotKind::None;
    }
};

class Snapshot;

// An owning reference to a snapshot (intrusive count, safe across threads).
class SnapshotRef {
public:
    SnapshotRef() = default;
    SnapshotRef(const SnapshotRef& other);
    SnapshotRef(SnapshotRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    SnapshotRef& operator=(SnapshotRef other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~SnapshotRef();

    const Snapshot* get() const { return m_p; }
    const Snapshot* operator->() const { return m_p; }
    const Snapshot& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const SnapshotRef& o) const { return m_p == o.m_p; }

private:
    friend class Snapshot;
    friend class SnapshotBuilder;
    explicit SnapshotRef(Snapshot* p) : m_p(p) {}  // adopts one count
    Snapshot* m_p = nullptr;
};

class Snapshot {
public:
    const EntityDescription* entity() const { return m_entity; }
    std::uint32_t storeTag() const { return m_storeTag; }
    std::uint64_t version() const { return m_version; }
    // Bytes of this snapshot (fixed and variable part, without the allocator's overhead).
    std::size_t byteSize() const;

    bool hasSlot(int index) const;
    bool isNull(int index) const;

    // An attribute's value (null for a missing slot or an unset value).
    Value value(int index) const;
    // An attribute's value, or a to-one relation's destination ID.
    PropertyValue propertyValue(int index) const;

    // Typed reads without building a Value; each expects the matching slot kind.
    QStringView text(int index) const;
    bool boolValue(int index) const;
    std::int64_t integer(int index) const;
    ObjectID toOne(int index) const;

    // Every slot's value by property index (to-many and on-demand entries null).
    std::vector<PropertyValue> toValues() const;

    // A snapshot with the given values (by property index; missing entries are null). Values of
    // the wrong kind become null: callers convert first (AttributeDescription::accepts).
    static SnapshotRef fromValues(const EntityDescription* entity, std::uint32_t storeTag, std::uint64_t version,
                                  const std::vector<PropertyValue>& values);
    // This snapshot with some entries replaced.
    SnapshotRef withChanges(std::uint64_t version, const std::vector<std::pair<int, PropertyValue>>& changes) const;

private:
    friend class SnapshotRef;
    friend class SnapshotBuilder;

    Snapshot() = default;
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    const SlotLayout* slot(int index) const;

    mutable std::atomic<int> m_ref{1};
    std::uint32_t m_storeTag = 0;
    std::uint64_t m_version = 0;
    const EntityDescription* m_entity = nullptr;
    std::uint32_t m_varSize = 0;
};

// Builds one snapshot slot by slot, then allocates it in one piece. Reusable: finish() resets it.
class SnapshotBuilder {
public:
    SnapshotBuilder() = default;

    void start(const EntityDescription* entity, std::uint32_t storeTag, std::uint64_t version);
    // Starts with the values of `base` (its entity and store), except the entries `replaced`
    // marks by property index, which are null until set.
    void startFrom(const Snapshot& base, std::uint64_t version, const std::vector<bool>& replaced);

    void setNull(int index);
    void setBool(int index, bool value);
    void setInteger(int index, std::int64_t value);
    void setDouble(int index, double value);
    void setDateMSecs(int index, std::int64_t msecs);
    void setDecimalText(int index, const char* ascii, std::size_t length);
    void setTextUtf8(int index, const char* utf8, std::size_t length);
    void setText(int index, QStringView text);
    void setData(int index, const void* bytes, std::size_t length);
    void setToOne(int index, std::int64_t primaryKey, int entityIndex);
    // Any kind, from a converted value (null when it does not fit the slot).
    void setValue(int index, const PropertyValue& value);

    SnapshotRef finish();

private:
    unsigned char* fixedSlot(int index);
    std::uint32_t appendVar(const void* bytes, std::size_t length, std::size_t align);

    const EntityDescription* m_entity = nullptr;
    const RowLayout* m_layout = nullptr;
    std::uint32_t m_storeTag = 0;
    std::uint64_t m_version = 0;
    std::vector<unsigned char> m_fixed;
    std::vector<unsigned char> m_var;
};
