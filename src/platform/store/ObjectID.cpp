/*
 * Gives object IDs their equality, order and hash, and converts them to and from URIs. An ID holds
 * a small store tag in place of the store's identifier, and a process-wide table behind a mutex
 * maps between the two. Comparison and hashing all use the tag, the root entity and the primary
 * key, and must stay in step. URIs carry the identifier itself, since tags depend on registration
 * order.
 */
#include "platform/store/ObjectID.h"

#include "platform/store/EntityDescription.h"

#include <QStringList>

#include <mutex>
#include <vector>

namespace {

struct StoreTagRegistry {
    std::mutex mutex;
    std::vector<QString> identifiers{QString()};  // tag 0 names no store
};

StoreTagRegistry& registry()
{
    static StoreTagRegistry instance;
    return instance;
}

const QString uriScheme = QStringLiteral("vstore");

}  // namespace

std::uint32_t ObjectID::tagForStoreIdentifier(const QString& identifier)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Starting at 1 keeps tag 0 from being handed out. Entries are only appended, so a tag keeps
    // its meaning while the process runs.
    for (std::size_t i = 1; i < reg.identifiers.size(); ++i)
        if (reg.identifiers[i] == identifier)
            return static_cast<std::uint32_t>(i);
    reg.identifiers.push_back(identifier);
    return static_cast<std::uint32_t>(reg.identifiers.size() - 1);
}

QString ObjectID::storeIdentifierForTag(std::uint32_t tag)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // The string is copied under the lock, because a push_back on another thread may move the
    // elements.
    return tag < reg.identifiers.size() ? reg.identifiers[tag] : QString();
}

QString ObjectID::storeIdentifier() const { return storeIdentifierForTag(m_storeTag); }

QString ObjectID::uriRepresentation() const
{
    if (isNull())
        return QString();
    return uriScheme + QStringLiteral("://") + storeIdentifier() + QLatin1Char('/') + m_entity->name() +
           QStringLiteral("/p") + QString::number(m_primaryKey);
}

std::optional<ObjectID::URIParts> ObjectID::parseURI(const QString& uri)
{
    const QString prefix = uriScheme + QStringLiteral("://");
    if (!uri.startsWith(prefix))
        return std::nullopt;
    const QStringList parts = uri.mid(prefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith(QLatin1Char('p')))
        return std::nullopt;
    bool ok = false;
    const qint64 key = parts[2].mid(1).toLongLong(&ok);
    // Keys start at 1, so p0 and p-3 are refused although they parse as numbers.
    if (!ok || key <= 0)
        return std::nullopt;
    return URIParts{parts[0], parts[1], key};
}

bool operator==(const ObjectID& a, const ObjectID& b)
{
    if (a.m_entity == b.m_entity)
        return a.m_primaryKey == b.m_primaryKey && a.m_storeTag == b.m_storeTag;
    if (!a.m_entity || !b.m_entity)
        return false;
    return a.m_primaryKey == b.m_primaryKey && a.m_storeTag == b.m_storeTag &&
           a.m_entity->rootEntity() == b.m_entity->rootEntity();
}

bool operator<(const ObjectID& a, const ObjectID& b)
{
    if (a.m_storeTag != b.m_storeTag)
        return a.m_storeTag < b.m_storeTag;
    const EntityDescription* ra = a.m_entity ? a.m_entity->rootEntity() : nullptr;
    const EntityDescription* rb = b.m_entity ? b.m_entity->rootEntity() : nullptr;
    // std::less orders unrelated pointers consistently, which plain < does not promise. The order
    // follows addresses and can differ between runs.
    if (ra != rb)
        return std::less<const EntityDescription*>()(ra, rb);
    return a.m_primaryKey < b.m_primaryKey;
}

std::size_t ObjectID::hash() const
{
    // Objects of one hierarchy share a key space, so the root entity (not the concrete one) is
    // part of the hash; equal IDs hash alike whichever entity pointer they carry.
    const EntityDescription* root = m_entity ? m_entity->rootEntity() : nullptr;
    std::size_t h = std::hash<std::int64_t>()(m_primaryKey);
    h ^= std::hash<const void*>()(root) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint32_t>()(m_storeTag) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}
