#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class EntityDescription;

// The identity of one stored object: its entity, its primary key in the store and the store it
// lives in. IDs are permanent from the moment an object is inserted (the store hands out the key
// at insertion), so an ID can be passed between contexts and threads before the object is saved.
//
// A copy is cheap (three words). The entity description must outlive the ID; the store is named
// by a small process-wide tag, so an ID can still print its URI after its store was closed.
class ObjectID {
public:
    ObjectID() = default;
    ObjectID(const EntityDescription* entity, std::int64_t primaryKey, std::uint32_t storeTag)
        : m_entity(entity), m_primaryKey(primaryKey), m_storeTag(storeTag)
    {
    }

    bool isNull() const { return m_entity == nullptr; }
    explicit operator bool() const { return !isNull(); }

    const EntityDescription* entity() const { return m_entity; }
    std::int64_t primaryKey() const { return m_primaryKey; }
    std::uint32_t storeTag() const { return m_storeTag; }

    // The identifier of the store the object belongs to (empty for a null ID).
    QString storeIdentifier() const;

    // The URI text of the ID: "vstore://<store identifier>/<entity name>/p<key>". Stable across
    // runs of the same store; the store's coordinator reads it back.
    QString uriRepresentation() const;

    // Splits a URI text into store identifier, entity name and key; nothing when it is not one.
    struct URIParts {
        QString storeIdentifier;
        QString entityName;
        std::int64_t primaryKey = 0;
    };
    static std::optional<URIParts> parseURI(const QString& uri);

    // The process-wide tag of a store identifier; the same text always answers the same tag.
    static std::uint32_t tagForStoreIdentifier(const QString& identifier);
    static QString storeIdentifierForTag(std::uint32_t tag);

    friend bool operator==(const ObjectID& a, const ObjectID& b);
    friend bool operator!=(const ObjectID& a, const ObjectID& b) { return !(a == b); }
    // An arbitrary but stable order (store, root entity, key), for sorted containers.
    friend bool operator<(const ObjectID& a, const ObjectID& b);

    std::size_t hash() const;

private:
    const EntityDescription* m_entity = nullptr;
    std::int64_t m_primaryKey = 0;
    std::uint32_t m_storeTag = 0;
};

inline size_t qHash(const ObjectID& id, size_t seed = 0) { return id.hash() ^ seed; }

template <>
struct std::hash<ObjectID> {
    std::size_t operator()(const ObjectID& id) const noexcept { return id.hash(); }
};
