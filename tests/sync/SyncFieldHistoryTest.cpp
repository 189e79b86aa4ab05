/*
 * Checks two records that syncing relies on: the version of each field, kept as JSON in an
 * object's color, and the list of deleted objects, kept in a file. The history tests apply the
 * same entries to a plain dictionary and to the history, then compare answers, keys and written
 * bytes. Further tests take a history through an object and its store, and reuse one history for
 * several objects. The tombstone tests change the list through one instance and read the file
 * through a new one, so only what reached the disk counts.
 */
#include "sync/SyncFieldHistory.h"
#include "sync/SyncTombstones.h"

#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "platform/foundation/Json.h"
#include "platform/store/ManagedObjectContext.h"

#include "model/ModelFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <limits>
#include <optional>

#include <gtest/gtest.h>

TEST(SyncFieldHistory, ReadsOnlyJsonObjectsAndLogsInvalidJson)
{
    const struct {
        const char* what;
        QByteArray color;
        // Only text that does not parse is logged. Missing data and valid JSON of another kind
        // give an empty history without a message.
        bool warned;
    } empty[] = {
        {"no data", QByteArray(), false},
        {"a JSON array", "[1,2]", false},
        {"a JSON text", "\"title\"", false},
        {"invalid JSON", "{\"title\":", true},
    };
    for (const auto& c : empty) {
        // New for each case, so a warning from one is not counted for the next.
        LogRecorder log;
        EXPECT_TRUE(SyncFieldHistory::fromData(c.color).isEmpty()) << c.what;
        EXPECT_EQ(log->contains(QStringLiteral("Error syncHistory.get: ")), c.warned) << c.what;
    }

    const SyncFieldHistory mixed = SyncFieldHistory::fromData(R"({"title":7,"inbox":"5","gross":2.5,"tags.t1":9})");
    EXPECT_EQ(mixed.version(QStringLiteral("title")), 7);
    EXPECT_EQ(mixed.version(QStringLiteral("tags.t1")), 9);
    // Entries that are no integer count as absent, and survive a rewrite unchanged.
    EXPECT_FALSE(mixed.version(QStringLiteral("inbox")).has_value());
    EXPECT_FALSE(mixed.version(QStringLiteral("gross")).has_value());
    EXPECT_FALSE(mixed.version(QStringLiteral("notes")).has_value());
    // Equality covers the entries that version() hides, so dropping the text "5" or the fraction
    // 2.5 while writing would fail here.
    EXPECT_EQ(SyncFieldHistory::fromData(mixed.toData()), mixed);
}

// The bytes kept in `color` are those of the general JSON writer, whatever the keys hold (member
// uids come from other machines) and whether or not every entry is an integer.
TEST(SyncFieldHistory, WritesTheSameBytesAsTheJsonWriter)
{
    // The two extreme versions need all 64 bits and would change on a way through a double. The
    // member keys hold quotes, backslashes, control characters, a character beyond 16 bits and
    // half a surrogate pair, which all have to come out as the general writer puts them.
    const struct {
        const char* what;
        QList<std::pair<QString, Value>> entries;
    } cases[] = {
        {"empty", {}},
        {"plain fields",
         {{QStringLiteral("title"), Value(7)}, {QStringLiteral("archived"), Value(0)}, {QStringLiteral("notes"), Value(-3)}}},
        {"extreme versions",
         {{QStringLiteral("a"), Value(static_cast<long long>(std::numeric_limits<std::int64_t>::max()))},
          {QStringLiteral("b"), Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min()))}}},
        {"member keys needing escapes",
         {{QStringLiteral("tags.a\"b"), Value(1)}, {QStringLiteral("tags.a\\b"), Value(2)},
          {QStringLiteral("tags.a/b"), Value(3)}, {QStringLiteral("tags.\n\t\x01"), Value(4)}, {QStringLiteral("tags.\x7f"), Value(7)},
          {QStringLiteral("tags.Müller€"), Value(5)}, {QString::fromUtf16(u"tags.\U0001F600\xD800"), Value(6)}}},
        {"an entry read as text", {{QStringLiteral("title"), Value(7)}, {QStringLiteral("inbox"), Value(QStringLiteral("5"))}}},
        {"an entry read as a fraction", {{QStringLiteral("gross"), Value(2.5)}, {QStringLiteral("title"), Value(1)}}},
    };
    for (const auto& c : cases) {
        Value::Dictionary entries;
        for (const auto& [key, value] : c.entries)
            entries.insert(key, value);
        // Serves as input and as expected output: the history reads these bytes and must write the
        // same ones again, including the order of the keys.
        const QByteArray expected = writeJson(Value(entries)).value();
        const SyncFieldHistory history = SyncFieldHistory::fromData(expected);
        // Entries that are text or fractions count in the size too, although version() gives
        // nothing for them.
        EXPECT_EQ(history.size(), entries.size()) << c.what;
        EXPECT_EQ(history.toData(), expected) << c.what;
    }
}

// Entries set, set again and removed in any order, on a fresh history and on one read from data:
// each answers its last version, a removed or never set one none, and the bytes are the JSON
// writer's of the same entries.
TEST(SyncFieldHistory, SetsAndRemovesInAnyOrderAnswerAndWriteAsTheEntriesStand)
{
    struct Step {
        const char* key;
        std::optional<std::int64_t> version;  // nothing: removed
    };
    // In the second case notes ends at 7, date at 4 and gross, removed in between, at 8, so three
    // entries remain; removing absent must not create one. In the third, inbox changes from text
    // to the integer 6. Title and title are different keys.
    const struct {
        const char* what;
        QByteArray start;
        QList<Step> steps;
    } cases[] = {
        {"fresh, keys out of order", QByteArray(),
         {{"title", 3}, {"archived", 1}, {"tags.zz", 5}, {"tags.a", 2}, {"Title", 4}, {"title@v", 3}, {"title@c", 9}}},
        {"set again and removed", QByteArray(),
         {{"notes", 1}, {"gross", 2}, {"notes", 7}, {"gross", std::nullopt}, {"date", 4}, {"absent", std::nullopt}, {"gross", 8}}},
        {"read, then changed", R"({"title":7,"inbox":"5","tags.t1":9})",
         {{"tags.t0", 1}, {"title", 8}, {"tags.t1", std::nullopt}, {"inbox", 6}, {"a", 1}}},
        {"every entry removed", R"({"title":7})", {{"title", std::nullopt}, {"notes", 2}, {"notes", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SyncFieldHistory history = SyncFieldHistory::fromData(c.start);
        // Empty data is not valid JSON, so the fresh cases begin with an empty dictionary instead
        // of a parse.
        Value::Dictionary expected = c.start.isEmpty() ? Value::Dictionary() : parseJson(c.start).value().dictionaryValue();
        for (const Step& step : c.steps) {
            const QString key = QString::fromLatin1(step.key);
            if (step.version) {
                // Each step is applied to the history and to the dictionary alike, so the
                // dictionary shows what the history should hold at the end.
                history.setVersion(key, *step.version);
                expected.insert(key, Value(static_cast<long long>(*step.version)));
            } else {
                history.remove(key);
                expected.remove(key);
            }
        }
        EXPECT_EQ(history.size(), expected.size()) << c.what;
        EXPECT_EQ(history.keys(), expected.keys()) << c.what;
        // Goes through what remains, including entries that no step touched. One that is still not
        // an integer must answer with nothing.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(history.version(it.key()),
                      it->isInteger() ? std::optional<std::int64_t>(it->integerValue()) : std::nullopt)
                << c.what << " " << it.key().toStdString();
        // Looks at keys named in a step but gone at the end. A key removed and set again, like
        // gross, is still in the dictionary and is skipped here.
        for (const Step& step : c.steps)
            if (!expected.contains(QString::fromLatin1(step.key))) {
                EXPECT_FALSE(history.version(QString::fromLatin1(step.key)).has_value()) << c.what << " " << step.key;
            }
        EXPECT_EQ(history.toData(), writeJson(Value(expected)).value()) << c.what;
        EXPECT_EQ(SyncFieldHistory::fromData(history.toData()), history) << c.what;
    }
}

TEST(SyncFieldHistory, IsStoredSilentlyAsCompactJsonInColor)
{
    modeltest::ModelFixture fixture;
    fixture.open();
    ManagedObjectContext& moc = *fixture.moc;
    auto* doc = moc.insertNewObject<DocumentEntity>();
    // Saved before the observer is added, so that the insertion itself is not counted among the
    // rounds.
    ASSERT_TRUE(moc.save().ok());
    EXPECT_TRUE(SyncFieldHistory::of(*doc).isEmpty());

    int rounds = 0;
    const auto token = moc.addObjectsDidChangeObserver([&](const ObjectsDidChange&) { ++rounds; });
    SyncFieldHistory history;
    history.setVersion(QStringLiteral("title"), 7);
    history.storeIn(*doc);
    setSyncIndex(*doc, 7);
    // Keeps the larger value and returns it: 5 leaves the 7 in place, 9 replaces it.
    EXPECT_EQ(raiseSyncIndex(*doc, 5), 7);
    EXPECT_EQ(raiseSyncIndex(*doc, 9), 9);
    // Would deliver any change noted so far. Without it before the observer is removed, rounds
    // could be 0 merely because nothing had been sent yet.
    moc.processPendingChanges();
    moc.removeObserver(token);

    EXPECT_EQ(rounds, 0);
    EXPECT_EQ(doc->color(), QByteArray(R"({"title":7})"));
    EXPECT_EQ(SyncFieldHistory::of(*doc).version(QStringLiteral("title")), 7);
    EXPECT_EQ(syncIndex(*doc), 9);

    // Both survive a save and a fresh read of the store.
    ASSERT_TRUE(moc.save().ok());
    const QString uid = doc->uid();
    // Opens the store again with a new context. The earlier doc and moc belong to the previous one
    // and are not used from here on.
    fixture.open();
    const auto docs = fixture.moc->qzFetch(QStringLiteral("DocumentEntity"));
    ASSERT_TRUE(docs && docs->size() == 1);
    const auto* reread = dynamic_cast<DocumentEntity*>(docs->first());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(SyncFieldHistory::of(*reread).version(QStringLiteral("title")), 7);
    EXPECT_EQ(syncIndex(*reread), 9);
}

// One history read from object after object holds only what the last one holds, whatever came
// before: entries, none, or a color that is no history.
TEST(SyncFieldHistory, ReadAgainFromAnotherObjectKeepsNothingOfTheLast)
{
    modeltest::ModelFixture fixture;
    fixture.open();
    ManagedObjectContext& moc = *fixture.moc;
    // Sets the stored value directly, which allows a color that is no history. A null array
    // becomes an empty property value, meaning no color at all.
    const auto withColor = [&](const QByteArray& color) {
        auto* doc = moc.insertNewObject<DocumentEntity>();
        doc->setSilentPrimitiveValue(color.isNull() ? PropertyValue() : PropertyValue(color), QStringLiteral("color"));
        return doc;
    };
    // Has more entries than the others, so anything left over from it would show in the next read.
    DocumentEntity* many = withColor(R"({"a":1,"b":2,"c":3,"tags.t1":4,"title":5})");
    DocumentEntity* few = withColor(R"({"notes":8})");
    DocumentEntity* none = withColor(QByteArray());
    DocumentEntity* broken = withColor("{\"title\":");

    SyncFieldHistory history;
    history.readFrom(*many);
    EXPECT_EQ(history, SyncFieldHistory::of(*many));
    EXPECT_EQ(history.size(), 5);
    history.readFrom(*few);
    EXPECT_EQ(history, SyncFieldHistory::of(*few));
    EXPECT_EQ(history.keys(), QStringList{QStringLiteral("notes")});
    // The history is filled again before each read that should leave it empty; otherwise it could
    // be empty from the step before.
    history.readFrom(*many);
    history.readFrom(*none);
    EXPECT_TRUE(history.isEmpty());
    history.readFrom(*many);
    {
        LogRecorder log;
        // Data that cannot be parsed is logged and still clears the five earlier entries, instead
        // of leaving them as another object's versions.
        history.readFrom(*broken);
        EXPECT_TRUE(log->contains(QStringLiteral("Error syncHistory.get: ")));
    }
    EXPECT_TRUE(history.isEmpty());
    history.readFrom(*few);
    // After the failed read the history works as before: notes 8 is read, title 9 is added, and
    // nothing from the first object comes along.
    history.setVersion(QStringLiteral("title"), 9);
    EXPECT_EQ(history.toData(), QByteArray(R"({"notes":8,"title":9})"));
}

TEST(SyncFieldHistory, MemberKeysNameTheSetFieldAndTheMember)
{
    EXPECT_EQ(SyncFieldHistory::memberKey(QStringLiteral("tags"), QStringLiteral("k3x9")), QStringLiteral("tags.k3x9"));
    // The match is on the whole name: tags is a set field, while tag is not. A plural alone does
    // not decide it either, as documents is refused.
    for (const char* field : {"tags", "taxValues", "banks"})
        EXPECT_TRUE(SyncFieldHistory::isSetField(QString::fromUtf8(field))) << field;
    for (const char* field : {"category", "sender", "documents", "tag"})
        EXPECT_FALSE(SyncFieldHistory::isSetField(QString::fromUtf8(field))) << field;
}

TEST(SyncTombstones, KeepTheNewestDeletionOfEachUidAcrossReopening)
{
    QTemporaryDir dir;
    // The folder local does not exist yet, so the first record has to create it.
    const QString file = dir.filePath(QStringLiteral("local/tombstones.json"));
    {
        // This instance ends with the block, so the next one can know the entries only from the
        // file.
        SyncTombstones tombstones(file);
        EXPECT_EQ(tombstones.count(), 0);
        // The entry without a uid is dropped and the call still succeeds; two entries are counted
        // after reopening.
        EXPECT_TRUE(tombstones.record({{QStringLiteral("d1"), QStringLiteral("doc"), 4},
                                       {QStringLiteral("t1"), QStringLiteral("tag"), 2},
                                       {QString(), QStringLiteral("doc"), 1}}));
        EXPECT_TRUE(tombstones.record({{QStringLiteral("d1"), QStringLiteral("doc"), 3}}));  // older: ignored
        // A higher version replaces the stored one, 2 becoming 5, while the 3 for d1 above loses
        // to its 4.
        EXPECT_TRUE(tombstones.record({{QStringLiteral("t1"), QStringLiteral("tag"), 5}}));
    }
    SyncTombstones reopened(file);
    EXPECT_EQ(reopened.count(), 2);
    EXPECT_EQ(reopened.find(QStringLiteral("d1")), (SyncTombstone{QStringLiteral("d1"), QStringLiteral("doc"), 4}));
    EXPECT_EQ(reopened.find(QStringLiteral("t1"))->version, 5);
    EXPECT_FALSE(reopened.contains(QStringLiteral("d2")));

    EXPECT_TRUE(reopened.remove({QStringLiteral("t1")}));
    // A third instance reads the file, which shows that the removal was written and not only made
    // in memory.
    EXPECT_EQ(SyncTombstones(file).all(), QList<SyncTombstone>{*reopened.find(QStringLiteral("d1"))});
}

TEST(SyncTombstones, AnUnreadableFileStartsEmptyAndIsReplacedOnTheNextChange)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tombstones.json"));
    // The first text breaks off in the middle, the second is valid JSON but no object. Both are
    // logged here, unlike an array in a field history, which is ignored without a message.
    for (const QByteArray& damaged : {QByteArray("{\"d1\":"), QByteArray("[1]")}) {
        {
            // The inner block closes the file, so the damaged bytes are on disk before the
            // tombstones are read.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damaged);
        }
        LogRecorder log;
        SyncTombstones tombstones(file);
        EXPECT_EQ(tombstones.count(), 0) << damaged.constData();
        EXPECT_TRUE(log->contains(QStringLiteral("Unreadable deleted objects file"))) << damaged.constData();
        // The first change after a failed read writes a good file over the damaged one, and a new
        // instance then finds d9 in it.
        EXPECT_TRUE(tombstones.record({{QStringLiteral("d9"), QStringLiteral("doc"), 1}}));
        EXPECT_TRUE(SyncTombstones(file).contains(QStringLiteral("d9"))) << damaged.constData();
    }
}
