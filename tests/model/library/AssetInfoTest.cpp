/*
 * Checks how asset URLs are written and read, how content is hashed, and how a store turns bytes
 * into numbered files. Size, type, checksum and name of some content go into a URL with a client
 * ID and an index, and reading the URL gives them back. Client ID and index lead to the file on
 * disk, while size and checksum form the key for finding duplicates. In the store tests, store and
 * test share one status keeper: the store takes the client ID and the next index from it and
 * raises the index there.
 */
#include "model/library/AssetInfo.h"
#include "model/library/AssetStore.h"
#include "model/library/SyncStatusKeeper.h"

#include "support/SyncFixture.h"
#include "support/LogRecorder.h"
#include "platform/foundation/Identifiers.h"

#include <vector>

namespace {

// A client ID in the form that file lookups accept: 26 characters, digits and small letters. An ID
// such as c1 can be read from a URL but leads to no file.
const QString client = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
// The checksum of the three bytes abc, in URL-safe base64 (- and _ instead of + and /) without
// padding, so it can stand in a query unescaped.
const QString abcChecksum = QStringLiteral("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
// The checksum of no bytes at all. It is a real value, unlike the empty string that an unreadable
// file gets.
const QString emptyChecksum = QStringLiteral("47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");

}  // namespace

// Compares with a literal URL, so a change of format shows up even if writer and reader change
// together.
TEST(AssetUrlTest, ExampleUrlIsWrittenAndReadBackExactly)
{
    const AssetContent content = AssetContent::fromData("abc", QStringLiteral("text/plain"), QStringLiteral("a b.txt"));
    EXPECT_EQ(content.checksum, abcChecksum);
    const QString url = assetUrl(client, 12, content);
    // The space in the name becomes %20, the slash in the type stays, and s is the size in bytes,
    // 3 for abc.
    EXPECT_EQ(url, QStringLiteral("asset:///7k2m9qd4r0x8bn3t6wh1cj5fpa/12/a%20b.txt?t=text/plain&s=3&d=") + abcChecksum);

    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(url);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (AssetInfo{client, 12, 3, QStringLiteral("text/plain"), abcChecksum, QStringLiteral("a b.txt")}));
    EXPECT_EQ(info->assetUrl(), url);
    // The key is the size, a dot and the checksum. Client, index, type and name stay out of it, so
    // equal bytes match wherever they are stored.
    EXPECT_EQ(assetDuplicateKey(*info), QStringLiteral("3.") + abcChecksum);
    EXPECT_EQ(assetDuplicateKey(content), assetDuplicateKey(*info));
}

// A name with a leading or doubled slash does not come back as it was, because empty path parts
// get lost in reading.
TEST(AssetUrlTest, NamesRoundTrip)
{
    struct Case {
        QString name;
        QString encoded;  // the name part of the URL
        QString readBack;
    };
    // Slashes are kept, since a name may span several path parts. The characters %, ? and # must
    // be escaped, as they would otherwise start an escape, the query or the fragment; &, = and +
    // have no such role in a path and stay. Letters outside ASCII are escaped byte by byte in
    // UTF-8, so ä becomes %C3%A4.
    const std::vector<Case> cases = {
        {QStringLiteral("x/y.pdf"), QStringLiteral("x/y.pdf"), QStringLiteral("x/y.pdf")},
        {QStringLiteral("x//y.pdf"), QStringLiteral("x//y.pdf"), QStringLiteral("x/y.pdf")},
        {QStringLiteral("/lead.pdf"), QStringLiteral("/lead.pdf"), QStringLiteral("lead.pdf")},
        {QString(), QString(), QString()},
        {QStringLiteral("100%?.pdf"), QStringLiteral("100%25%3F.pdf"), QStringLiteral("100%?.pdf")},
        {QStringLiteral("Rechnung März.pdf"), QStringLiteral("Rechnung%20M%C3%A4rz.pdf"), QStringLiteral("Rechnung März.pdf")},
        {QStringLiteral("a#b&c=d+e.pdf"), QStringLiteral("a%23b&c=d+e.pdf"), QStringLiteral("a#b&c=d+e.pdf")},
    };
    for (const Case& c : cases) {
        const QString url = assetUrl(client, 1, AssetContent::fromData("abc", std::nullopt, c.name));
        EXPECT_EQ(url, QStringLiteral("asset:///") + client + QStringLiteral("/1/") + c.encoded
                           + QStringLiteral("?t=application/octet-stream&s=3&d=") + abcChecksum);
        const std::optional<AssetInfo> info = assetInfoFromAssetUrl(url);
        // Has to end the test on failure, since the next check dereferences info.
        ASSERT_TRUE(info) << c.name.toStdString();
        EXPECT_EQ(info->name, c.readBack) << c.name.toStdString();
    }
    // Text that is not valid Unicode leaves its part empty.
    const QString broken = QString(QChar(0xD800)) + QStringLiteral("x");
    // 0xD800 is the first half of a surrogate pair, here without its second half. The whole name
    // is dropped, the valid x included, but the rest of the URL is still written.
    EXPECT_TRUE(assetUrl(client, 1, AssetContent::fromData("abc", std::nullopt, broken)).contains(QLatin1String("/1/?t=")));
}

// An expected warning is the complete list for its URL, so a reader that went on after the first
// problem and logged a second one would fail.
TEST(AssetUrlTest, ReaderToleranceAndWarnings)
{
    struct Case {
        const char* url;
        std::optional<AssetInfo> expected;
        QString warning;  // empty: none expected
    };
    const auto info = [](QString clientId, std::int64_t index, std::int64_t size, QString type, QString checksum,
                         QString name) { return AssetInfo{clientId, index, size, type, checksum, name}; };
    const QString c1 = QStringLiteral("c1");
    // A host is passed over, and so are p and q after four slashes. The index may have a plus sign
    // or leading zeros (+7 and 07 give 7), but must be whole, not negative and small enough for 64
    // bits. Of a repeated query key the last one counts: s=1&s=2 gives 2, while s=1&s gives no
    // size. A missing t means the default type, an empty t stays empty. A missing d is an error,
    // an empty d is not.
    const std::vector<Case> cases = {
        {"asset://host/c1/5/x?t=a&s=1&d=z", info(c1, 5, 1, "a", "z", "x"), {}},
        {"asset:////p/q/c1/5/x?t=a&s=1&d=z", info(c1, 5, 1, "a", "z", "x"), {}},
        {"file:///c1/5/x?t=a&s=1&d=z", std::nullopt, "Expected protocol 'asset', found 'file'"},
        {"c1/5/x?s=1&d=z", std::nullopt, "Expected protocol 'asset', found ''"},
        {"asset:///c1?s=1&d=z", std::nullopt, "only 1 parts found"},
        {"asset:///c1/+7/x?s=1&d=z", info(c1, 7, 1, "application/octet-stream", "z", "x"), {}},
        {"asset:///c1/07/x?s=1&d=z", info(c1, 7, 1, "application/octet-stream", "z", "x"), {}},
        {"asset:///c1/-1/x?s=1&d=z", std::nullopt, "index is missing or wrong type"},
        {"asset:///c1/1.5/x?s=1&d=z", std::nullopt, "index is missing or wrong type"},
        {"asset:///c1/x/x?s=1&d=z", std::nullopt, "index is missing or wrong type"},
        {"asset:///c1/99999999999999999999/x?s=1&d=z", std::nullopt, "index is missing or wrong type"},
        {"asset:///c1/5/x", std::nullopt, "Size is missing!"},
        {"asset:///c1/5/x?s=&d=z", std::nullopt, "Size is missing!"},
        {"asset:///c1/5/x?s=abc&d=z", std::nullopt, "Size is missing!"},
        {"asset:///c1/5/x?s=1&s&d=z", std::nullopt, "Size is missing!"},
        {"asset:///c1/5/x?s=-3&d=z", info(c1, 5, -3, "application/octet-stream", "z", "x"), {}},
        {"asset:///c1/5/x?s=1&s=2&d=z", info(c1, 5, 2, "application/octet-stream", "z", "x"), {}},
        {"asset:///c1/5/x?t=&s=1&d=z", info(c1, 5, 1, "", "z", "x"), {}},
        {"asset:///c1/5/x?t=a&s=1", std::nullopt, "Checksum is missing!"},
        {"asset:///c1/5/x?t=a&s=1&d=", info(c1, 5, 1, "a", "", "x"), {}},
        {"asset:///c1/5/x?t=a&s=1&d=a+b", info(c1, 5, 1, "a", "a+b", "x"), {}},
        {"asset:///c1/5?t=a&s=1&d=z#frag", info(c1, 5, 1, "a", "z", ""), {}},
        {"asset:///c 1/5/x?s=1&d=z", std::nullopt, {}},  // no URL
        {"asset:///c1/5/x%zz?s=1&d=z", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // A new recorder for each URL keeps warnings of earlier cases out of the comparison.
        LogRecorder log;
        const std::optional<AssetInfo> read = assetInfoFromAssetUrl(QString::fromUtf8(c.url));
        EXPECT_EQ(read, c.expected) << c.url;
        const QStringList warnings = log.messages(VelLogLevel::Warning);
        // Text that is no URL at all is refused without a warning, so a missing result does not
        // imply a log entry.
        if (c.warning.isEmpty())
            EXPECT_TRUE(warnings.isEmpty()) << c.url << ": " << warnings.join(u'|').toStdString();
        else
            EXPECT_EQ(warnings, QStringList{c.warning}) << c.url;
    }
    LogRecorder log;
    // An absent or empty URL is ordinary input: nothing is returned and the log stays empty.
    EXPECT_FALSE(assetInfoFromAssetUrl(std::nullopt));
    EXPECT_FALSE(assetInfoFromAssetUrl(QString()));
    EXPECT_TRUE(log.messages().isEmpty());
}

// The default type stands in only for a type that was not given. A null QString counts as given
// and stays empty.
TEST(AssetUrlTest, ContentDescriptions)
{
    EXPECT_EQ(AssetContent::fromData("abc").type, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(AssetContent::fromData("abc", QString()).type, QString());
    EXPECT_EQ(AssetContent::fromData("abc").name, QString());
    EXPECT_EQ(AssetContent::fromData(QByteArray()).checksum, emptyChecksum);
}

using AssetFileTest = SyncFolderTest;

// Hashing a file must agree with hashing the same bytes in memory, or one content would get two
// duplicate keys.
TEST_F(AssetFileTest, FileChecksumEqualsDataChecksumAcrossBufferBoundaries)
{
    // The sizes are nothing, a few bytes, exactly 1 MiB (1048576), one byte more, and 3 MiB plus
    // 5. Reading in blocks that lost or repeated a short tail would change the checksum.
    for (const qsizetype size : {qsizetype(0), qsizetype(3), qsizetype(1048576), qsizetype(1048577), qsizetype(3 * 1048576 + 5)}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        const QString file = path(QStringLiteral("f%1.pdf").arg(size));
        ASSERT_TRUE(writeAll(file, bytes));
        EXPECT_EQ(checksumOfFile(file), sha256Base64Url(bytes)) << size;
        const AssetContent content = AssetContent::fromFile(file);
        EXPECT_EQ(content.size, size);
        EXPECT_EQ(content.name, QStringLiteral("f%1.pdf").arg(size));
        // The file has a name and the data has none, yet their keys agree.
        EXPECT_EQ(assetDuplicateKey(content), assetDuplicateKey(AssetContent::fromData(bytes))) << size;
    }
}

// Content that cannot be read has size 0, an empty checksum and therefore no key. With the
// checksum of empty data instead, unreadable files would pass for copies of empty ones.
TEST_F(AssetFileTest, UnreadableFilesHaveNoChecksumAndNoDuplicateKey)
{
    const AssetContent missing = AssetContent::fromFile(path(QStringLiteral("missing.pdf")));
    EXPECT_EQ(missing.size, 0);
    EXPECT_EQ(missing.checksum, QString());
    EXPECT_NE(missing.checksum, emptyChecksum);
    EXPECT_FALSE(assetDuplicateKey(missing));
    EXPECT_EQ(checksumOfFile(root()), QString());  // a folder cannot be read
    // An empty file is content like any other.
    ASSERT_TRUE(writeAll(path(QStringLiteral("empty")), QByteArray()));
    EXPECT_EQ(assetDuplicateKey(AssetContent::fromFile(path(QStringLiteral("empty")))), QStringLiteral("0.") + emptyChecksum);
}

// The index is split into groups of three digits, and the number of groups comes first: 1234567
// gives 3/1/234/567. Groups are not padded, so 1000 gives 2/1/0. Without the leading count, index
// 1 would need a file named 1 where index 1000 needs a folder of that name.
TEST_F(AssetFileTest, AssetFilesOfThisAndOtherClients)
{
    const QString assets = library() + QStringLiteral("/assets");
    struct Case {
        std::int64_t index;
        const char* path;
    };
    for (const Case& c : std::vector<Case>{{0, "1/0"}, {999, "1/999"}, {1000, "2/1/0"}, {1234567, "3/1/234/567"}}) {
        const QString url = assetUrl(client, c.index, AssetContent::fromData("abc"));
        EXPECT_EQ(fileUrlForAssetUrl(assets, url), assets + QLatin1Char('/') + client + QLatin1Char('/') + QLatin1String(c.path));
    }
    EXPECT_FALSE(QFileInfo::exists(assets));  // resolving makes no folder
}

// The client part becomes a folder name, so only the strict ID form is resolved. Refused here are
// parent folders (plain and percent-encoded), an ID that is too short, capitals, an i as last
// letter, encoded slashes and one character too many.
TEST_F(AssetFileTest, CraftedClientIdsResolveToNothing)
{
    const QString assets = library() + QStringLiteral("/assets");
    for (const char* url : {"asset:///../5/x?s=1&d=z", "asset:///%2E%2E/5/x?s=1&d=z", "asset:///c1/5/x?s=1&d=z",
             "asset:///7K2M9QD4R0X8BN3T6WH1CJ5FPA/5/x?s=1&d=z", "asset:///7k2m9qd4r0x8bn3t6wh1cj5fpi/5/x?s=1&d=z",
             "asset:///%2Fetc%2Fpasswd/5/x?s=1&d=z", "asset:///7k2m9qd4r0x8bn3t6wh1cj5fpa7/5/x?s=1&d=z"}) {
        EXPECT_FALSE(fileUrlForAssetUrl(assets, QString::fromUtf8(url))) << url;
    }
    // The parser itself keeps its tolerance.
    EXPECT_TRUE(assetInfoFromAssetUrl(QStringLiteral("asset:///%2E%2E/5/x?s=1&d=z")));
}

// Sets up a store on the assets folder of the library, with a keeper whose status is written to
// status.json. The test holds the same keeper as the store and can see the index that the store
// has raised.
class AssetStoreTest : public SyncFolderTest {
protected:
    void SetUp() override
    {
        SyncFolderTest::SetUp();
        SyncStatus status;
        // The asset index keeps its default. The tests count on it being 0, so that the first
        // stored asset gets number 0.
        status.localClientId = client;
        status.libraryUrl = QStringLiteral("file:///lib");
        m_keeper = std::make_shared<SyncStatusKeeper>(path(QStringLiteral("status.json")), status);
        m_store = std::make_unique<AssetStore>(library() + QStringLiteral("/assets"), m_keeper);
    }
    // Builds the expected path by hand instead of asking the store, so that a wrong layout cannot
    // confirm itself. The relative part includes the group count, as in 1/0 for index 0.
    QString assetFile(const char* relative) const
    {
        return library() + QStringLiteral("/assets/") + client + QLatin1Char('/') + QLatin1String(relative);
    }
    std::shared_ptr<SyncStatusKeeper> m_keeper;
    std::unique_ptr<AssetStore> m_store;
};

// The status holds the next free index, so it stands at 2 after the assets 0 and 1.
TEST_F(AssetStoreTest, StoresNumberedFilesAndWritesTheRaisedIndex)
{
    const std::optional<QString> first = m_store->storeLocally("abc", QStringLiteral("a b.txt"), QStringLiteral("text/plain"));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, QStringLiteral("asset:///") + client + QStringLiteral("/0/a%20b.txt?t=text/plain&s=3&d=") + abcChecksum);
    EXPECT_EQ(readAll(assetFile("1/0")), QByteArray("abc"));
    EXPECT_EQ(m_store->fileUrlForAssetUrl(*first), assetFile("1/0"));

    // The same bytes again get a file and a number of their own: storing does not look for
    // duplicates.
    const std::optional<QString> second = m_store->storeLocally("abc");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->contains(QLatin1String("/1/?t=application/octet-stream&s=3")));
    EXPECT_EQ(readAll(assetFile("1/1")), QByteArray("abc"));

    // The keeper may still be writing when storeLocally returns, so the file is read only after
    // this wait.
    m_keeper->waitUntilWritten();
    const std::optional<SyncStatus> written = readSyncStatus(path(QStringLiteral("status.json")));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->localAssetIndex, 2);
}

TEST_F(AssetStoreTest, NeverOverwritesAnAssetWhoseIndexWasLostInACrash)
{
    // The status on disk fell behind the files: index 0 and 1 are already there.
    ASSERT_TRUE(writeAll(assetFile("1/0"), "old0"));
    ASSERT_TRUE(writeAll(assetFile("1/1"), "old1"));
    // The status still says 0. The store passes over the numbers whose files exist, takes 2, and
    // leaves 3 as the next index.
    const std::optional<QString> url = m_store->storeLocally("new");
    ASSERT_TRUE(url);
    EXPECT_EQ(assetInfoFromAssetUrl(*url)->index, 2);
    EXPECT_EQ(readAll(assetFile("1/0")), QByteArray("old0"));
    EXPECT_EQ(readAll(assetFile("1/1")), QByteArray("old1"));
    EXPECT_EQ(readAll(assetFile("1/2")), QByteArray("new"));
    EXPECT_EQ(m_keeper->status().localAssetIndex, 3);
}

TEST_F(AssetStoreTest, FailedWriteKeepsTheIndexUsed)
{
    // A file where the client's folder should be makes every write fail.
    ASSERT_TRUE(writeAll(library() + QStringLiteral("/assets/") + client, "blocker"));
    LogRecorder log;
    EXPECT_FALSE(m_store->storeLocally("abc"));
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Error storing asset ")));
    // The failed attempt has used up number 0. An index is not handed out a second time, even if
    // no file came of it.
    EXPECT_EQ(m_keeper->status().localAssetIndex, 1);

    // Without a keeper there is neither a client ID nor an index to use, so storing fails with a
    // warning.
    AssetStore detached(library() + QStringLiteral("/assets"), nullptr);
    LogRecorder log2;
    EXPECT_FALSE(detached.storeLocally("abc"));
    EXPECT_TRUE(log2.contains(VelLogLevel::Warning, QStringLiteral("Error storing")));
}

// A copy lies at temporary folder, client, index, name. Both assets here have index 0 and the name
// Doc.pdf, so only the client folder keeps their copies apart.
TEST_F(AssetStoreTest, TemporaryCopiesAreFreshAndKeptApartPerClient)
{
    const QString temporary = path(QStringLiteral("tmp"));
    const std::optional<QString> mine = m_store->storeLocally("mine");
    ASSERT_TRUE(mine);
    // Another client's asset with the same index.
    const QString other = QStringLiteral("0000000000000000000000000a");
    ASSERT_TRUE(writeAll(library() + QStringLiteral("/assets/") + other + QStringLiteral("/1/0"), "theirs"));
    const QString theirs = assetUrl(other, 0, AssetContent::fromData("theirs"));

    const std::optional<QString> copyMine = temporaryCopyOfAsset(*m_store, temporary, mine, QStringLiteral("Doc.pdf"));
    const std::optional<QString> copyTheirs = temporaryCopyOfAsset(*m_store, temporary, theirs, QStringLiteral("Doc.pdf"));
    ASSERT_TRUE(copyMine && copyTheirs);
    EXPECT_NE(*copyMine, *copyTheirs);
    EXPECT_EQ(readAll(*copyMine), QByteArray("mine"));
    EXPECT_EQ(readAll(*copyTheirs), QByteArray("theirs"));

    // A copy left from before is replaced, not reused.
    ASSERT_TRUE(writeAll(*copyMine, "stale"));
    // The same arguments lead to the same path, so the content has to be written anew each time.
    EXPECT_EQ(temporaryCopyOfAsset(*m_store, temporary, mine, QStringLiteral("Doc.pdf")), copyMine);
    EXPECT_EQ(readAll(*copyMine), QByteArray("mine"));

    // Names from templates cannot leave the folder.
    const std::optional<QString> crafted = temporaryCopyOfAsset(*m_store, temporary, mine, QStringLiteral("../../x.pdf"));
    ASSERT_TRUE(crafted);
    EXPECT_TRUE(crafted->startsWith(temporary + QLatin1Char('/') + client + QStringLiteral("/0/")));
    // A name of two dots would mean the parent folder, so its dots become dashes. A blank name
    // becomes unnamed, because the copy needs some file name.
    EXPECT_EQ(temporaryCopyOfAsset(*m_store, temporary, mine, QStringLiteral("..")), temporary + QLatin1Char('/') + client + QStringLiteral("/0/--"));
    EXPECT_EQ(temporaryCopyOfAsset(*m_store, temporary, mine, QStringLiteral(" ")), temporary + QLatin1Char('/') + client + QStringLiteral("/0/unnamed"));
    // The client ID c1 resolves to no file, so there is nothing to copy.
    EXPECT_FALSE(temporaryCopyOfAsset(*m_store, temporary, QStringLiteral("asset:///c1/0/x?s=1&d=z"), QStringLiteral("a")));
}
