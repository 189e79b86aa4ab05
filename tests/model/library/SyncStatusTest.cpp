/*
 * Checks the two JSON files behind library sync, from their plain reading and writing up to the
 * start that decides whether a library can go on with its local state. The info file lies in the
 * library folder and names the workspace; the status file lies in a local storage folder derived
 * from workspace id and library URL, and holds the client id and indexes. The start tests combine
 * both: a status that is unreadable, too old or without its store leads to a new client id. The
 * last test hands out asset indexes from several threads and compares them with the status finally
 * on disk.
 */
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncStatus.h"
#include "model/library/SyncStatusKeeper.h"

#include "support/SyncFixture.h"
#include "support/LogRecorder.h"
#include "platform/foundation/Json.h"

#include <QDateTime>
#include <QRegularExpression>

#include <thread>
#include <vector>

namespace {

// A client id has 26 characters, digits and lower-case letters without i, l, o and s.
const QRegularExpression clientIdPattern(QStringLiteral("^[0-9abcdefghjkmnpqrtuvwxyz]{26}$"));

// Bytes that do not parse give a null Value, so a caller's check for a dictionary or a size fails
// instead of reaching into a failed result.
Value jsonOf(const QByteArray& bytes)
{
    Result<Value> value = parseJson(bytes);
    return value ? value.value() : Value();
}

}  // namespace

using SyncInfoFileTest = SyncFolderTest;

TEST_F(SyncInfoFileTest, CreatedFileHasTheFiveKeysPrettySortedAndUnescaped)
{
    const QString file = path(QStringLiteral("info.json"));
    // Taken before the file is made; together with the time read at the end it encloses createDate
    // without assuming an exact second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(createInfoFile(file, QStringLiteral("ws/1"), QStringLiteral("client")));
    const QByteArray bytes = readAll(file);

    // Sorted keys, one per line, "/" as it is, no optional keys.
    const QString text = QString::fromUtf8(bytes);
    const QStringList keys = {QStringLiteral("\"apiVersion\": 2"), QStringLiteral("\"createClientId\": \"client\""),
        QStringLiteral("\"createDate\": "), QStringLiteral("\"workspaceId\": \"ws/1\""),
        QStringLiteral("\"workspaceType\": \"billvane2\"")};
    // Each search starts where the previous key was found. A key that comes too early in the text
    // is therefore not found again, which makes the loop a check of the order as well as of the
    // content.
    qsizetype at = 0;
    for (const QString& key : keys) {
        const qsizetype found = text.indexOf(key, at);
        ASSERT_GE(found, 0) << key.toStdString() << " in " << text.toStdString();
        at = found;
    }
    EXPECT_TRUE(text.contains(u'\n'));
    // Both optional keys begin with "content", so one search rules out the two of them.
    EXPECT_FALSE(text.contains(QLatin1String("content")));

    const std::optional<SyncInfoFile> info = readInfoFile(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->apiVersion, 2);
    EXPECT_EQ(info->workspaceId, QStringLiteral("ws/1"));
    EXPECT_EQ(info->workspaceType, QStringLiteral("billvane2"));
    EXPECT_EQ(info->createClientId, QStringLiteral("client"));
    EXPECT_GE(info->createDate, before);
    EXPECT_LE(info->createDate, QDateTime::currentSecsSinceEpoch());
    // These are optionals without a value, not zeros; the next test reads a stored 0 as a present
    // value.
    EXPECT_FALSE(info->contentEncryption);
    EXPECT_FALSE(info->contentCompression);
}

TEST_F(SyncInfoFileTest, ReadsExtraAndOptionalKeysAndRefusesBrokenFiles)
{
    const QString file = path(QStringLiteral("info.json"));
    // Here both optional keys are present and an unknown key is added, which the reader has to
    // pass over without refusing the file.
    ASSERT_TRUE(writeAll(file, R"({"apiVersion":2,"workspaceId":"w","workspaceType":"billvane2",
        "createClientId":"c","createDate":5,"contentEncryption":1,"contentCompression":0,"extra":[1]})"));
    const std::optional<SyncInfoFile> info = readInfoFile(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->contentEncryption, 1);
    EXPECT_EQ(info->contentCompression, 0);
    EXPECT_EQ(info->createDate, 5);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Numbers are not converted: the text "2" and the fraction 5.5 are refused. An optional key
    // may be absent, but with a value of the wrong type it makes the whole file unreadable.
    const std::vector<Case> broken = {
        {"not JSON", "{apiVersion"},
        {"an array", "[]"},
        {"missing workspaceId", R"({"apiVersion":2,"workspaceType":"billvane2","createClientId":"c","createDate":5})"},
        {"text apiVersion", R"({"apiVersion":"2","workspaceId":"w","workspaceType":"billvane2","createClientId":"c","createDate":5})"},
        {"fraction createDate", R"({"apiVersion":2,"workspaceId":"w","workspaceType":"billvane2","createClientId":"c","createDate":5.5})"},
        {"text contentEncryption", R"({"apiVersion":2,"workspaceId":"w","workspaceType":"billvane2","createClientId":"c","createDate":5,"contentEncryption":"x"})"},
    };
    for (const Case& c : broken) {
        // A new recorder for each case, so that a message from an earlier case cannot satisfy the
        // check.
        LogRecorder log;
        ASSERT_TRUE(writeAll(file, c.bytes));
        EXPECT_FALSE(readInfoFile(file)) << c.name;
        EXPECT_TRUE(log.contains(VelLogLevel::Info, QStringLiteral("Error reading file: ") + file)) << c.name;
    }
    LogRecorder log;
    // A file that does not exist ends the same way as a broken one: no value and a message at Info
    // level.
    EXPECT_FALSE(readInfoFile(path(QStringLiteral("missing.json"))));
    EXPECT_TRUE(log.contains(VelLogLevel::Info, QStringLiteral("Error reading file: ")));
}

TEST_F(SyncInfoFileTest, WriteFailureIsAWarningAndFalse)
{
    LogRecorder log;
    // The parent folders do not exist and createInfoFile() does not make them, so the write has to
    // fail.
    EXPECT_FALSE(createInfoFile(path(QStringLiteral("no/such/folder/info.json")), QStringLiteral("w"), QStringLiteral("c")));
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Error writing file ")));
}

using SyncStatusFileTest = SyncFolderTest;

TEST_F(SyncStatusFileTest, FreshStatusWrittenAndReadBack)
{
    const QString file = path(QStringLiteral("status.json"));
    const QString url = libraryUrlString(library());
    // createSyncStatus() both writes the file and returns the status, so comparing the two shows
    // that no field is lost or altered on the way to disk.
    const SyncStatus created = createSyncStatus(file, url);
    const std::optional<SyncStatus> read = readSyncStatus(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, created);
    EXPECT_EQ(read->localIndex, 0);
    EXPECT_EQ(read->localAssetIndex, 0);
    EXPECT_TRUE(read->remoteClientIndex.isEmpty());
    EXPECT_EQ(read->databaseVersion, 3);
    EXPECT_TRUE(clientIdPattern.match(read->localClientId).hasMatch()) << read->localClientId.toStdString();
    EXPECT_EQ(read->libraryUrl, url);

    const Value json = jsonOf(readAll(file));
    // The index has no entries yet but must still be written as a dictionary, because the reader
    // demands all seven keys.
    EXPECT_TRUE(json[QStringLiteral("remoteClientIndex")].isDictionary());
    EXPECT_EQ(json.size(), 7);
    EXPECT_TRUE(readAll(file).contains("\"libraryUrl\": \"file:///"));  // slashes unescaped
}

TEST_F(SyncStatusFileTest, EveryKeyIsRequired)
{
    const QString file = path(QStringLiteral("status.json"));
    SyncStatus status;
    status.localClientId = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
    status.remoteClientIndex.insert(QStringLiteral("other"), 4);
    status.libraryUrl = QStringLiteral("file:///x");
    // The complete status is read successfully first. Otherwise the refusals below could come from
    // something other than the key removed.
    const Value full = jsonOf(encodeSyncStatus(status));
    ASSERT_TRUE(full.isDictionary());
    ASSERT_TRUE(writeAll(file, encodeSyncStatus(status)));
    ASSERT_TRUE(readSyncStatus(file));
    EXPECT_EQ(readSyncStatus(file)->remoteClientIndex.value(QStringLiteral("other")), 4);

    for (const QString& key : full.dictionaryValue().keys()) {
        // Each round starts from the complete dictionary again, so exactly one key is missing at a
        // time.
        Value lacking = full;
        lacking.remove(key);
        ASSERT_TRUE(writeAll(file, writeJson(lacking).value()));
        LogRecorder log;
        EXPECT_FALSE(readSyncStatus(file)) << key.toStdString();
        // An incomplete file is reported like one that was never made, which fits how a start
        // treats it: as a missing status.
        EXPECT_TRUE(log.contains(VelLogLevel::Info, QStringLiteral("status.json not created yet at ") + file));
    }
    // One client index given as text is enough to refuse the file; the entry is not skipped.
    Value wrong = full;
    wrong.dictionary()[QStringLiteral("remoteClientIndex")].insert(QStringLiteral("x"), Value("1"));
    ASSERT_TRUE(writeAll(file, writeJson(wrong).value()));
    EXPECT_FALSE(readSyncStatus(file));
    // A client id that cannot name a folder of the library.
    for (const char* id : {"../../x", "", "7K2M9QD4R0X8BN3T6WH1CJ5FPA"}) {
        // The last id is the valid one in capitals, so the check depends on case.
        Value crafted = full;
        crafted.insert(QStringLiteral("localClientId"), Value(id));
        ASSERT_TRUE(writeAll(file, writeJson(crafted).value()));
        EXPECT_FALSE(readSyncStatus(file)) << id;
    }
}

TEST_F(SyncStatusFileTest, WritingStampsLastSyncOnACopy)
{
    const QString file = path(QStringLiteral("status.json"));
    SyncStatus status;
    status.localClientId = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
    // A time long past: reading back a recent one proves that the stamp was set while writing, and
    // the caller's status must still say 12.
    status.lastSync = 12;
    status.libraryUrl = QStringLiteral("file:///x");
    ASSERT_TRUE(writeSyncStatus(file, status));
    EXPECT_EQ(status.lastSync, 12);
    const std::optional<SyncStatus> read = readSyncStatus(file);
    ASSERT_TRUE(read);
    // The few seconds of leeway allow for the clock moving on between the write and this check.
    EXPECT_GE(read->lastSync, QDateTime::currentSecsSinceEpoch() - 5);

    LogRecorder log;
    EXPECT_FALSE(writeSyncStatus(path(QStringLiteral("none/status.json")), status));
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Error writing file ")));
    // The warning goes on in a second line with the cause of the failure.
    EXPECT_TRUE(log.messages(VelLogLevel::Warning).join(u' ').contains(QLatin1String("\nError: ")));
}

TEST_F(SyncStatusFileTest, LibraryUrlTextIsCanonical)
{
    // The URL text goes into the storage folder's name, so different spellings of one path must
    // give the same text, or a library would lose sight of its local state.
    const QString canonical = libraryUrlString(library());
    EXPECT_EQ(libraryUrlString(library() + QStringLiteral("/")), canonical);
    EXPECT_EQ(libraryUrlString(library() + QStringLiteral("/./sub/..")), canonical);
    EXPECT_FALSE(canonical.endsWith(u'/'));
    EXPECT_TRUE(canonical.startsWith(QLatin1String("file:///")));
    // Characters outside plain ASCII are escaped as UTF-8 bytes: a space becomes %20 and é becomes
    // %C3%A9.
    EXPECT_EQ(libraryUrlString(QStringLiteral("/home/u/Tax Files é.billvane")),
              QStringLiteral("file:///home/u/Tax%20Files%20%C3%A9.billvane"));

    // Another path to the same folder is another location.
    const QString other = libraryUrlString(path(QStringLiteral("elsewhere/Tax.billvane")));
    // The workspace id is the same, only the path differs. Two copies of a library on one machine
    // thus keep separate local storage.
    EXPECT_NE(localStorageFolderName(QStringLiteral("w1"), canonical), localStorageFolderName(QStringLiteral("w1"), other));
    EXPECT_EQ(localStorageFolderName(QStringLiteral("w1"), canonical), localStorageFolderName(QStringLiteral("w1"), libraryUrlString(library() + QStringLiteral("/"))));
}

TEST_F(SyncStatusFileTest, StorageFolderNameIsOneSafeComponent)
{
    const QString url = QStringLiteral("file:///lib");
    const QString plain = localStorageFolderName(QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa"), url);
    EXPECT_TRUE(plain.startsWith(QLatin1String("7k2m9qd4r0x8bn3t6wh1cj5fpa.")));
    // The id, a dot and 52 further characters, 79 in all.
    EXPECT_EQ(plain.size(), 26 + 1 + 52);
    // The id becomes part of a folder name, so one with slashes or leading dots, or an empty one,
    // must still give a single name that neither climbs out of the data folder nor begins with a
    // dot.
    for (const QString& crafted : {QStringLiteral("../../etc"), QStringLiteral("a/b"), QStringLiteral(""), QStringLiteral("..")}) {
        const QString name = localStorageFolderName(crafted, url);
        EXPECT_FALSE(name.contains(u'/')) << crafted.toStdString();
        EXPECT_FALSE(name.startsWith(u'.')) << crafted.toStdString();
        const QString folder = localStorageUrl(crafted, url);
        // This compares only the beginning of the text and would accept a ".." further on; the
        // checks of the name above rule that out.
        EXPECT_TRUE(folder.startsWith(qbPrivateApplicationSupportFolder() + QStringLiteral("/data/")));
    }
}

using SyncStartTest = SyncFolderTest;

TEST_F(SyncStartTest, FirstStartMakesStatusAndInfoAndReopeningKeepsThem)
{
    // Nothing exists yet, so the start makes a client id, writes the status and puts the info file
    // into the library with that client as its creator.
    const SyncStart first = startSyncStatus(library());
    EXPECT_TRUE(first.firstRun);
    EXPECT_TRUE(qbIsFile(first.statusFileUrl));
    const std::optional<SyncInfoFile> info = readInfoFile(library() + QStringLiteral("/info.json"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->workspaceId, first.workspaceId);
    EXPECT_EQ(info->createClientId, first.status.localClientId);

    // The library opened its store meanwhile.
    ASSERT_TRUE(writeAll(first.localStorageUrl + QStringLiteral("/database.sqlite"), "db"));
    // The trailing slash must lead to the same storage folder, and so to the same client.
    const SyncStart again = startSyncStatus(library() + QStringLiteral("/"));
    EXPECT_FALSE(again.firstRun);
    EXPECT_EQ(again.localStorageUrl, first.localStorageUrl);
    EXPECT_EQ(again.status.localClientId, first.status.localClientId);
}

TEST_F(SyncStartTest, StatusRules)
{
    // The blocks below share this storage folder and run in order: each relies on the store file
    // the one before it left or removed. `first.status` is the known good status they start from.
    const SyncStart first = startSyncStatus(library());
    const QString database = first.localStorageUrl + QStringLiteral("/database.sqlite");

    // Generations 3 and 4 are used as they are.
    for (const int version : {3, 4}) {
        SyncStatus status = first.status;
        status.databaseVersion = version;
        status.localIndex = 7;
        status.localAssetIndex = 9;
        ASSERT_TRUE(writeSyncStatus(first.statusFileUrl, status));
        ASSERT_TRUE(writeAll(database, "db"));
        const SyncStart start = startSyncStatus(library());
        // A status from the newer generation 4 is not reset either; only one below 3 is.
        EXPECT_FALSE(start.firstRun) << version;
        EXPECT_EQ(start.status.localClientId, first.status.localClientId);
        EXPECT_EQ(start.status.localAssetIndex, 9);
        EXPECT_TRUE(qbIsFile(database));
    }

    // An older generation: new client id, indexes back to 0, store deleted.
    {
        // The store file is still there from the loop above, so the version alone is the reason
        // for starting over.
        SyncStatus old = first.status;
        old.databaseVersion = 2;
        old.localIndex = 7;
        old.remoteClientIndex.insert(QStringLiteral("x"), 3);
        ASSERT_TRUE(writeSyncStatus(first.statusFileUrl, old));
        // The store's log and journal go with it: a new store must never pick up the old log.
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            ASSERT_TRUE(writeAll(database + QLatin1String(suffix), "old"));
        LogRecorder log;
        const SyncStart start = startSyncStatus(library());
        EXPECT_TRUE(start.firstRun);
        EXPECT_NE(start.status.localClientId, first.status.localClientId);
        EXPECT_EQ(start.status.localIndex, 0);
        EXPECT_TRUE(start.status.remoteClientIndex.isEmpty());
        EXPECT_FALSE(qbIsFile(database));
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(qbIsFile(database + QLatin1String(suffix))) << suffix;
        EXPECT_TRUE(log.contains(VelLogLevel::Info, QStringLiteral("Database format changed from 2 to 3")));
    }

    // A readable status whose store is gone: a new client, so the old one's files are read back;
    // a log left of the lost store goes too.
    {
        // This puts the first client id back into a readable status. The block above had the store
        // deleted, so only the store is missing now.
        ASSERT_TRUE(writeSyncStatus(first.statusFileUrl, first.status));
        ASSERT_TRUE(writeAll(database + QStringLiteral("-wal"), "old"));
        const SyncStart start = startSyncStatus(library());
        EXPECT_TRUE(start.firstRun);
        EXPECT_NE(start.status.localClientId, first.status.localClientId);
        EXPECT_EQ(start.status.localIndex, 0);
        EXPECT_FALSE(qbIsFile(database + QStringLiteral("-wal")));
    }

    // A status lacking a key is a missing one.
    {
        // The id "c" does not fit the pattern either, so the matching id found below has to be a
        // new one.
        ASSERT_TRUE(writeAll(first.statusFileUrl, R"({"localClientId":"c"})"));
        const SyncStart start = startSyncStatus(library());
        EXPECT_TRUE(start.firstRun);
        EXPECT_TRUE(clientIdPattern.match(start.status.localClientId).hasMatch());
    }
}

TEST(SyncStatusKeeperTest, ConcurrentAssetIndexesAreUniqueAndTheFileNeverStepsBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("status.json"));
    SyncStatus status;
    status.localClientId = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
    // Starting at 5 instead of 0 shows that the keeper goes on from the status it was given.
    status.localAssetIndex = 5;
    SyncStatusKeeper keeper(file, status);

    constexpr int threads = 8;
    constexpr int perThread = 50;
    // One list per thread, all made beforehand: each thread appends only to its own, so the lists
    // need no lock. The thread number is captured by value because the loop goes on changing it.
    std::vector<std::vector<std::int64_t>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                taken[t].push_back(keeper.takeAssetIndex());
        });
    for (std::thread& worker : workers)
        worker.join();
    // takeAssetIndex() may return before its index is on disk, so the test waits for the writing
    // to finish before it reads the file.
    keeper.waitUntilWritten();

    // A set drops duplicates, so it reaches 8 * 50 = 400 entries only if no index was handed out
    // twice.
    QSet<std::int64_t> all;
    for (const auto& list : taken)
        for (const std::int64_t index : list)
            all.insert(index);
    EXPECT_EQ(all.size(), threads * perThread);
    EXPECT_EQ(*std::min_element(all.begin(), all.end()), 5);
    const std::optional<SyncStatus> written = readSyncStatus(file);
    ASSERT_TRUE(written);
    // The file holds the next free index, 5 + 400 = 405. A lower number would mean that an older
    // state was written over a newer one, and a later start could then hand out indexes already
    // taken.
    EXPECT_EQ(written->localAssetIndex, 5 + threads * perThread);
}
