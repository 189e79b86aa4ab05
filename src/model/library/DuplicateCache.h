#pragma once

// Finds imports of contents the library already holds without reading stored files: an
// in-memory map from a content key (size and checksum, assetDuplicateKey()) to the document
// whose PDF or original file has that content. The sync engine fills it in its first round and
// keeps it current as documents arrive, change and go; the import asks it before it makes a
// document. It is never written to disk.
//
// A lookup of new contents records a placeholder (a null ObjectID) under their key, so that two
// imports of the same contents at the same moment cannot both be told they are new. When such an
// import fails it hands the key back with forgetPlaceholder(), so its contents do not stay
// marked as a duplicate.
//
// Every operation may be called from any thread; each is one step under the cache's lock.

#include "platform/store/ObjectID.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

class ManagedObject;
class ManagedObjectContext;

class DuplicateCache {
public:
    // Marks contents looked up that have no document yet.
    static ObjectID placeholderObjectID() { return ObjectID(); }

    // Records the document under the key of the asset URL, or removes the key without a document.
    // Texts that are no asset URL change nothing.
    void update(const std::optional<QString>& assetUrl, const std::optional<ObjectID>& objectID);
    // The same for both files of a document (its PDF and its original).
    void updateDocument(const ManagedObject& document, const std::optional<ObjectID>& objectID);
    // Moves the document from the old URL's key to the new one's; URLs of equal size and checksum,
    // of size 0 or without checksum leave the cache as it is.
    void replace(const std::optional<ObjectID>& objectID, const std::optional<QString>& oldAssetUrl,
                 const std::optional<QString>& newAssetUrl);

    // The document (or placeholder) recorded for the contents; when none is, records the
    // placeholder and answers nothing. Contents without a key (a file that cannot be read) are
    // never duplicates and record nothing.
    std::optional<ObjectID> findAndSet(const QByteArray& data);
    std::optional<ObjectID> findAndSetFileUrl(const QString& path);
    // The same for a key made beforehand (contentKey(), contentKeyOfFile()), which an import keeps
    // to hand back with forgetPlaceholder() when it fails.
    std::optional<ObjectID> findAndSetKey(const std::optional<QString>& key);

    static std::optional<QString> contentKey(const QByteArray& data);
    static std::optional<QString> contentKeyOfFile(const QString& path);

    // Removes the key when it still holds the placeholder (an import that found the contents new
    // and then failed).
    void forgetPlaceholder(const QString& key);

    // Records the PDF and original of every document that is not deleted, over what is there.
    // A failed fetch leaves the cache as it was (logged). Call on the context's queue.
    void rebuild(ManagedObjectContext& moc);

    void removeAll();

    qsizetype count() const;
    std::optional<ObjectID> objectIDForKey(const QString& key) const;

private:
    mutable std::mutex m_lock;
    QHash<QString, ObjectID> m_entries;
};
