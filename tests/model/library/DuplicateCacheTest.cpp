/*
 * Checks the cache that tells whether some content is already known, and which document holds it.
 * A lookup that finds nothing also records a placeholder, so the next lookup of the same content
 * no longer reports it as new. After that, update puts a document in the placeholder's place, or
 * forgetPlaceholder gives the content free again. Keys come from size and checksum, so bytes,
 * files and asset URLs with equal content meet in one entry.
 */
#include "model/library/AssetInfo.h"
#include "model/library/DuplicateCache.h"

#include "support/SyncFixture.h"
#include "support/LogRecorder.h"
#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "platform/store/ManagedObjectContext.h"

#include <thread>
#include <vector>

namespace {

const QString client = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
const QString other = QStringLiteral("0000000000000000000000000a");

// Index, client and name can be varied freely, because none of them enters the key. Only the bytes
// decide which entry the URL meets.
QString urlOf(const QByteArray& bytes, std::int64_t index = 0, const QString& clientId = client,
              const QString& name = QStringLiteral("x.pdf"))
{
    return assetUrl(clientId, index, AssetContent::fromData(bytes, QStringLiteral("application/pdf"), name));
}

// Gives each test a database of its own in the test folder, so that rebuild can read real document
// objects.
class DuplicateCacheTest : public SyncFolderTest {
protected:
    void SetUp() override
    {
        SyncFolderTest::SetUp();
        m_stack = std::make_unique<QBCoreData>(path(QStringLiteral("store/database.sqlite")));
        m_moc = m_stack->moc();
        ASSERT_TRUE(m_moc);
        m_moc->setNotificationCenter(nullptr);
    }
    // Empty paths are not set, so a document can be made with one address or with both.
    DocumentEntity* document(const QString& filePath, const QString& originalPath = {}, bool deleted = false)
    {
        auto* doc = m_moc->insertNewObject<DocumentEntity>();
        EXPECT_NE(doc, nullptr);
        if (!filePath.isEmpty())
            doc->setFilePath(filePath);
        if (!originalPath.isEmpty())
            doc->setOriginalFilePath(originalPath);
        doc->setRotation(deleted);
        return doc;
    }
    std::unique_ptr<QBCoreData> m_stack;
    // Declared after m_stack, so this reference is released before the stack is destroyed.
    std::shared_ptr<ManagedObjectContext> m_moc;
};

}  // namespace

TEST_F(DuplicateCacheTest, LookupsRecordPlaceholdersAndFindRecordedDocuments)
{
    DuplicateCache cache;
    // No value means new content, and the call has now recorded the placeholder that the second
    // lookup finds.
    EXPECT_EQ(cache.findAndSet("abc"), std::nullopt);
    EXPECT_EQ(cache.findAndSet("abc"), DuplicateCache::placeholderObjectID());

    DocumentEntity* doc = document(urlOf("pdf"));
    cache.update(urlOf("pdf"), doc->objectID());
    EXPECT_EQ(cache.findAndSet("pdf"), doc->objectID());
    // A file with the same bytes meets the same key, whatever its name.
    ASSERT_TRUE(writeAll(path(QStringLiteral("copy.bin")), "pdf"));
    EXPECT_EQ(cache.findAndSetFileUrl(path(QStringLiteral("copy.bin"))), doc->objectID());
    // Updating without an object ID removes the entry. The next lookup finds the content new and
    // the one after it finds a placeholder.
    cache.update(urlOf("pdf"), std::nullopt);
    EXPECT_EQ(cache.findAndSet("pdf"), std::nullopt);
    EXPECT_EQ(cache.findAndSet("pdf"), DuplicateCache::placeholderObjectID());

    // Equal sizes, different contents: different keys.
    EXPECT_EQ(cache.findAndSet("abd"), std::nullopt);
    // Texts that are no asset URLs change nothing.
    const qsizetype before = cache.count();
    {
        LogRecorder log;
        cache.update(QStringLiteral("file:///x"), doc->objectID());
    }
    cache.update(std::nullopt, doc->objectID());
    EXPECT_EQ(cache.count(), before);
}

// Without a key nothing can be recorded. The second lookup of the missing file therefore finds no
// placeholder either, and the count stays 0.
TEST_F(DuplicateCacheTest, UnreadableFilesAreNeverDuplicates)
{
    DuplicateCache cache;
    const QString missing = path(QStringLiteral("missing.pdf"));
    EXPECT_EQ(cache.findAndSetFileUrl(missing), std::nullopt);
    EXPECT_EQ(cache.findAndSetFileUrl(missing), std::nullopt);
    EXPECT_EQ(cache.findAndSetFileUrl(root()), std::nullopt);
    EXPECT_EQ(cache.count(), 0);
    // An empty file that can be read is content like any other.
    ASSERT_TRUE(writeAll(path(QStringLiteral("empty")), QByteArray()));
    EXPECT_EQ(cache.findAndSetFileUrl(path(QStringLiteral("empty"))), std::nullopt);
    EXPECT_EQ(cache.findAndSet(QByteArray()), DuplicateCache::placeholderObjectID());
}

// A lookup claims its content before the import is done. If the import fails, the claim must be
// withdrawn, or a second try would be taken for a duplicate.
TEST_F(DuplicateCacheTest, AFailedImportHandsItsContentBack)
{
    DuplicateCache cache;
    const std::optional<QString> key = DuplicateCache::contentKey("scan");
    ASSERT_TRUE(key);
    EXPECT_EQ(cache.findAndSetKey(key), std::nullopt);
    cache.forgetPlaceholder(*key);
    EXPECT_EQ(cache.findAndSet("scan"), std::nullopt);  // new again

    // A recorded document is not given up.
    DocumentEntity* doc = document(urlOf("scan"));
    // Replaces the placeholder that the lookup above has just recorded. From here on
    // forgetPlaceholder leaves the entry alone.
    cache.update(urlOf("scan"), doc->objectID());
    cache.forgetPlaceholder(*key);
    EXPECT_EQ(cache.findAndSet("scan"), doc->objectID());
}

// Looking up and recording have to be one step under concurrency. Otherwise two threads could both
// find the key absent and import the same content twice. Of the eight threads, one gets no value
// and seven get the placeholder.
TEST_F(DuplicateCacheTest, ConcurrentLookupsOfOneContentTellExactlyOneItIsNew)
{
    DuplicateCache cache;
    std::atomic<int> fresh = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (!cache.findAndSet("same"))
                ++fresh;
        });
    // The threads use cache and fresh by reference, so they must end before the count is read and
    // both go out of scope.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(fresh, 1);
}

TEST_F(DuplicateCacheTest, ReplaceMovesOnlyRealContentChanges)
{
    DuplicateCache cache;
    DocumentEntity* doc = document(urlOf("one"));
    cache.update(urlOf("one"), doc->objectID());

    // Same size and checksum under another name or client: nothing moves.
    cache.replace(doc->objectID(), urlOf("one"), urlOf("one", 9, other, QStringLiteral("renamed.pdf")));
    // Read with objectIDForKey, because findAndSet would itself record a placeholder for an absent
    // key.
    EXPECT_EQ(cache.objectIDForKey(*DuplicateCache::contentKey("one")), doc->objectID());

    cache.replace(doc->objectID(), urlOf("one"), urlOf("two"));
    EXPECT_FALSE(cache.objectIDForKey(*DuplicateCache::contentKey("one")));
    EXPECT_EQ(cache.objectIDForKey(*DuplicateCache::contentKey("two")), doc->objectID());

    // Size 0 is ignored here.
    cache.replace(doc->objectID(), urlOf("two"), urlOf(QByteArray()));
    // The old entry goes although no new one is made. A lookup of empty bytes, in contrast, does
    // record its key.
    EXPECT_FALSE(cache.objectIDForKey(*DuplicateCache::contentKey("two")));
    EXPECT_FALSE(cache.objectIDForKey(*DuplicateCache::contentKey(QByteArray())));
}

TEST_F(DuplicateCacheTest, RebuildRecordsLiveDocumentsOnly)
{
    DuplicateCache cache;
    EXPECT_EQ(cache.findAndSet("pending"), std::nullopt);  // a placeholder survives a rebuild
    // Both addresses of this document hold the same content. The index is not part of the key, so
    // they share one entry.
    DocumentEntity* both = document(urlOf("same"), urlOf("same", 1));
    // Current and original file differ here, and rebuild records the document under both contents.
    DocumentEntity* live = document(urlOf("pdf", 2), urlOf("orig", 3));
    document(urlOf("gone", 4), {}, true);
    document(QStringLiteral("not an asset url"));
    ASSERT_TRUE(m_moc->save());

    cache.rebuild(*m_moc);
    EXPECT_EQ(cache.count(), 4);
    EXPECT_EQ(cache.findAndSet("same"), both->objectID());
    EXPECT_EQ(cache.findAndSet("pdf"), live->objectID());
    EXPECT_EQ(cache.findAndSet("orig"), live->objectID());
    EXPECT_EQ(cache.findAndSet("gone"), std::nullopt);  // deleted: may be imported again
    // If the rebuild dropped placeholders, content whose import is still running would look new
    // and could be imported twice.
    EXPECT_EQ(cache.findAndSet("pending"), DuplicateCache::placeholderObjectID());

    // Unlike a rebuild, this drops placeholders too.
    cache.removeAll();
    EXPECT_EQ(cache.count(), 0);
}
