/*
 * Maps the size and checksum of file contents to the document that holds them, so that an import
 * can tell known contents from new ones. Keys come from two sides: from stored asset URLs
 * (update(), replace(), rebuild()) and from bytes or files about to be imported (the contentKey
 * functions). Both go through assetDuplicateKey(), which is what lets them meet in m_entries. URLs
 * are parsed, files read and documents fetched before m_lock is taken. The mutex is not recursive,
 * so a method that holds it must not call another one that locks.
 */
#include "model/library/DuplicateCache.h"

#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "model/library/AssetInfo.h"

namespace {

// An asset URL whose client id is empty gets no key, just like a text that does not parse, so
// neither can add or remove an entry.
std::optional<QString> keyOfUrl(const std::optional<QString>& assetUrl)
{
    if (!assetUrl)
        return std::nullopt;
    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(assetUrl);
    if (!info || info->clientId.isEmpty())
        return std::nullopt;
    return assetDuplicateKey(*info);
}

// The document's attributes that hold its asset URLs.
constexpr const char* fileAttributes[] = {"filePath", "originalFilePath"};

std::optional<QString> fileUrlOf(const ManagedObject& document, const char* attribute)
{
    const Value text = document.primitiveValueForKey(QString::fromLatin1(attribute)).value();
    return text.isString() ? std::optional<QString>(text.stringValue()) : std::nullopt;
}

}  // namespace

void DuplicateCache::updateDocument(const ManagedObject& document, const std::optional<ObjectID>& objectID)
{
    for (const char* attribute : fileAttributes)
        update(fileUrlOf(document, attribute), objectID);
}

void DuplicateCache::update(const std::optional<QString>& assetUrl, const std::optional<ObjectID>& objectID)
{
    const std::optional<QString> key = keyOfUrl(assetUrl);
    if (!key)
        return;
    std::lock_guard guard(m_lock);
    if (objectID)
        m_entries.insert(*key, *objectID);
    else
        m_entries.remove(*key);
}

void DuplicateCache::replace(const std::optional<ObjectID>& objectID, const std::optional<QString>& oldAssetUrl,
                             const std::optional<QString>& newAssetUrl)
{
    const std::optional<AssetInfo> oldInfo = oldAssetUrl ? assetInfoFromAssetUrl(oldAssetUrl) : std::nullopt;
    const std::optional<AssetInfo> newInfo = newAssetUrl ? assetInfoFromAssetUrl(newAssetUrl) : std::nullopt;
    if (!oldInfo && !newInfo)
        return;
    // The content is the same, so its key is too. This return comes before objectID is looked at:
    // with equal contents the entry stays even when no document is given.
    if (oldInfo && newInfo && oldInfo->size == newInfo->size && oldInfo->checksum == newInfo->checksum)
        return;
    // Passing this test is what allows the keys below to be dereferenced without a check of their
    // own.
    const auto usable = [](const std::optional<AssetInfo>& info) {
        return info && info->size >= 1 && !info->checksum.isEmpty();
    };
    std::lock_guard guard(m_lock);
    // The old key goes before the new one is recorded. When just one of the two URLs is usable,
    // its half of the move still happens.
    if (usable(oldInfo))
        m_entries.remove(*assetDuplicateKey(*oldInfo));
    if (usable(newInfo)) {
        const QString key = *assetDuplicateKey(*newInfo);
        if (objectID)
            m_entries.insert(key, *objectID);
        else
            m_entries.remove(key);
    }
}

std::optional<QString> DuplicateCache::contentKey(const QByteArray& data)
{
    return assetDuplicateKey(AssetContent::fromData(data));
}

std::optional<QString> DuplicateCache::contentKeyOfFile(const QString& path)
{
    return assetDuplicateKey(AssetContent::fromFile(path));
}

std::optional<ObjectID> DuplicateCache::findAndSet(const QByteArray& data)
{
    return findAndSetKey(contentKey(data));
}

std::optional<ObjectID> DuplicateCache::findAndSetFileUrl(const QString& path)
{
    return findAndSetKey(contentKeyOfFile(path));
}

// Lookup and claim happen under one hold of the lock. Of two imports with the same key, the first
// gets nothing and goes on; the second gets the first one's placeholder, a null ObjectID inside a
// filled optional. Callers must therefore tell "no value" (new, or no key at all) from "a null id"
// (claimed, document not known yet).
std::optional<ObjectID> DuplicateCache::findAndSetKey(const std::optional<QString>& key)
{
    if (!key)
        return std::nullopt;
    std::lock_guard guard(m_lock);
    const auto it = m_entries.constFind(*key);
    if (it != m_entries.constEnd())
        return *it;
    m_entries.insert(*key, placeholderObjectID());
    return std::nullopt;
}

void DuplicateCache::forgetPlaceholder(const QString& key)
{
    std::lock_guard guard(m_lock);
    const auto it = m_entries.find(key);
    // If update() has put a real document under the key since the placeholder was set, the id is
    // no longer null and the entry stays.
    if (it != m_entries.end() && it->isNull())
        m_entries.erase(it);
}

void DuplicateCache::rebuild(ManagedObjectContext& moc)
{
    // Parsed once, at the first call. A parse error is kept as well, so later calls log it again
    // and return.
    static const Result<PredicatePtr> live = Predicate::parse(QStringLiteral("rotation <> TRUE"));
    if (!live) {
        logError(QStringLiteral("DuplicateCache: ") + live.error().message);
        return;
    }
    const std::optional<QList<ManagedObject*>> documents = moc.qzFetch(QStringLiteral("DocumentEntity"), *live);
    if (!documents) {
        logWarn(QStringLiteral("DuplicateCache: the documents could not be fetched; the cache stays as it was"));
        return;
    }
    // Gathered in a local table so that other threads can use the cache during the walk over the
    // documents. Each document gives at most two keys, hence the reserve. When two documents share
    // contents, the one inserted last is kept.
    QHash<QString, ObjectID> found;
    found.reserve(documents->size() * 2);
    for (const ManagedObject* document : *documents) {
        for (const char* attribute : fileAttributes)
            if (const std::optional<QString> key = keyOfUrl(fileUrlOf(*document, attribute)))
                found.insert(*key, document->objectID());
    }
    std::lock_guard guard(m_lock);
    // Merged, not swapped: placeholders of running imports and entries recorded meanwhile under
    // other keys survive, while a placeholder whose contents turn up in a document is replaced by
    // that document's id.
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        m_entries.insert(it.key(), it.value());
}

void DuplicateCache::removeAll()
{
    std::lock_guard guard(m_lock);
    m_entries.clear();
}

qsizetype DuplicateCache::count() const
{
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

std::optional<ObjectID> DuplicateCache::objectIDForKey(const QString& key) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}
