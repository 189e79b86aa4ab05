// Column reads and membership reads: plain rows straight from the file must answer exactly what
// fetched objects hold, whichever way the context takes.
#include "StoreFixture.h"

#include "platform/store/QBPrivateManagedObjectContext.h"

#include <sqlite3.h>

#include <QSet>

#include <algorithm>

using storetest::at;
using storetest::StoreFixture;

namespace {

// Equal values of the same kind (Value's equality takes 1, 1.0 and the decimal 1 as equal).
::testing::AssertionResult sameValue(const PropertyValue& a, const PropertyValue& b)
{
    // The type of the value is asked only when a holds a plain value; object IDs and lists pass
    // this step on their kind and are then compared by == alone. With the type check, an integer 1
    // read where the decimal 1 was stored counts as a mismatch.
    const bool kinds = a.isObjectID() == b.isObjectID() && a.isList() == b.isList() &&
                       (!a.isValue() || a.value().type() == b.value().type());
    if (kinds && a == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.description().toStdString() << " vs " << b.description().toStdString();
}

// Builds a request for the given columns. An empty format leaves the predicate unset, so all rows
// of the entity match, and args are then ignored.
FetchRequest columnRequest(const QString& entity, const QStringList& keys, const QString& format = QString(),
                           const QList<PropertyValue>& args = {})
{
    FetchRequest r = FetchRequest::fetchRequestWithEntityName(entity);
    r.propertiesToFetch = keys;
    if (!format.isEmpty())
        r.predicate = Predicate::withFormat(format, args);
    return r;
}

// The same request answered through objects in a context of its own: IDs by primary key and the
// values the objects hold.
PersistentStore::ColumnRows throughObjects(const StoreFixture& f, const FetchRequest& request)
{
    // The objects fetched here register with this context alone. Callers check that the context
    // under test holds no objects, so the two must not be shared.
    auto c = f.newContext();
    FetchRequest plain = request;
    // Without property names the copy is a plain object fetch; its predicate and its sub-entity
    // setting stay as in the request.
    plain.propertiesToFetch.clear();
    auto objects = c->executeFetchRequest(plain);
    // A failed fetch is recorded and goes on with an empty list, since a fatal assertion cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(objects.ok());
    QList<ManagedObject*> found = objects.ok() ? objects.value() : QList<ManagedObject*>();
    // Rows are compared by position, and an unsorted column read is expected in the order of the
    // primary keys. This sort overrides any sort descriptors of the request, so sorted or paged
    // requests cannot be checked with this helper.
    std::sort(found.begin(), found.end(), [](const ManagedObject* a, const ManagedObject* b) {
        return a->objectID().primaryKey() < b->objectID().primaryKey();
    });
    PersistentStore::ColumnRows out;
    // Set even when nothing is found, so that an empty result still has to agree on its width.
    out.width = request.propertiesToFetch.size();
    for (ManagedObject* o : found) {
        out.ids.append(o->objectID());
        // Values are laid out row by row: column k of row r ends up at r * width + k. Only keys
        // with a dot take the key path; the others read the value the object itself holds.
        for (const QString& key : request.propertiesToFetch)
            out.values.push_back(key.contains(QLatin1Char('.')) ? o->valueForKeyPath(key) : o->primitiveValueForKey(key));
    }
    return out;
}

void expectSameRows(const PersistentStore::ColumnRows& got, const PersistentStore::ColumnRows& want)
{
    // The sizes come first because the loop indexes both vectors with one counter. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.ids, want.ids);
    ASSERT_EQ(got.values.size(), want.values.size());
    // The position in the message is worked out from the width: with 4 columns, value 6 is row 1,
    // column 2. The lower bound of 1 keeps the division defined for a request without keys.
    for (std::size_t i = 0; i < got.values.size(); ++i)
        EXPECT_TRUE(sameValue(got.values[i], want.values[i])) << "row " << i / std::size_t(std::max<qsizetype>(1, got.width))
                                                              << ", column " << i % std::size_t(std::max<qsizetype>(1, got.width));
}

// Runs SQL through a connection of its own, past the store, so the store learns of the change only
// by reading the file.
void execRaw(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    // SQLite sets the message only on failure, hence the check before it is streamed. The text
    // belongs to SQLite and goes back through sqlite3_free, which accepts null.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Drops the order and any repeated pair, so a comparison of sets alone does not show a pair
// returned twice; the callers that care compare the sizes too.
QSet<std::pair<ObjectID, ObjectID>> asSet(const std::vector<std::pair<ObjectID, ObjectID>>& pairs)
{
    QSet<std::pair<ObjectID, ObjectID>> out;
    for (const auto& p : pairs)
        out.insert(p);
    return out;
}

// The memberships as the fetched owners' relation holds them, in a context of its own.
QSet<std::pair<ObjectID, ObjectID>> membersThroughObjects(const StoreFixture& f, const QString& entity,
                                                          const QString& relation)
{
    auto c = f.newContext();
    QSet<std::pair<ObjectID, ObjectID>> out;
    // Sub-entities are fetched as well, so the owners of Item include every SpecialItem.
    auto owners = c->executeFetchRequest(FetchRequest::fetchRequestWithEntityName(entity));
    EXPECT_TRUE(owners.ok());
    if (owners.ok())
        for (ManagedObject* o : owners.value())
            for (const ObjectID& member : o->valueForKey(relation).objectIDs())
                out.insert({o->objectID(), member});
    return out;
}

}  // namespace

TEST(StoreColumnFetch, ReadsEveryKindOfValueAsObjectsHoldIt)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ASSERT_TRUE(owner->setValueForKey(QStringLiteral("name"), QStringLiteral("Müller")).ok());

    // One item per case, each with one key set (the others stay empty).
    struct Case {
        const char* key;
        PropertyValue value;
    };
    // One millisecond more than a whole day before the epoch: the sign and the milliseconds must
    // both survive the round trip.
    const QDateTime beforeEpoch = QDateTime::fromMSecsSinceEpoch(-86'400'001, Qt::UTC);
    const QDateTime withMilliseconds = QDateTime::fromMSecsSinceEpoch(1'735'689'599'999, Qt::UTC);
    // Explicit zeros and falses stand beside unset columns because they must not read back as
    // null. The long decimal has 28 digits, more than a double can carry, so a detour through
    // floating point would show. The last case stores null itself and leaves its row empty in all
    // columns.
    const QList<Case> cases = {
        {"title", QStringLiteral("Grüße aus Köln – 10 €")},
        {"title", QStringLiteral("")},
        {"archived", true},
        {"archived", false},
        {"index", 20'089LL},   // a day number
        {"index", -1LL},
        {"count", 0},
        {"flag", false},
        {"date", beforeEpoch},
        {"date", withMilliseconds},
        {"amount", Decimal::fromString(u"-0.10")},
        {"amount", Decimal::fromString(u"123456789012345678901234.5678")},
        {"amount", Decimal::fromString(u"0")},
        {"data", QByteArray("\0\1\2", 3)},
        {"data", QByteArray("")},
        {"content", QStringLiteral("read on demand")},
        {"owner", owner},
        {"source", owner},
        {"title", PropertyValue()},
    };
    // Further down row r is taken for case r, which needs primary keys that rise in the order of
    // insertion.
    for (const Case& c : cases) {
        ManagedObject* o = f.context->insertNewObject(QStringLiteral("Item"));
        ASSERT_TRUE(o->setValueForKey(QString::fromLatin1(c.key), c.value).ok()) << c.key;
    }
    // Inserted after all cases so that it takes the last row and leaves the case numbers as they
    // are.
    ManagedObject* special = f.context->insertNewObject(QStringLiteral("SpecialItem"));
    ASSERT_TRUE(special->setValueForKey(QStringLiteral("level"), 3).ok());
    ASSERT_TRUE(special->setValueForKey(QStringLiteral("amount"), Decimal::fromString(u"7.5")).ok());
    ASSERT_TRUE(f.context->save().ok());
    // The file is opened anew, so the reads below meet what was written and not what the saving
    // context still holds.
    f.reopen();

    const QStringList keys{QStringLiteral("title"), QStringLiteral("archived"), QStringLiteral("index"),
                           QStringLiteral("count"), QStringLiteral("flag"),     QStringLiteral("date"),
                           QStringLiteral("amount"), QStringLiteral("data"),    QStringLiteral("content"),
                           QStringLiteral("owner"), QStringLiteral("source")};
    const FetchRequest request = columnRequest(QStringLiteral("Item"), keys);
    // Taken after the reopening and before any read, so a row cached by the column fetch would
    // raise the count.
    const std::size_t cachedBefore = f.coordinator->persistentStores().first()->cachedRowCount();
    auto c = f.newContext();
    auto rows = c->executeColumnFetch(request);
    ASSERT_TRUE(rows.ok()) << rows.error().message.toStdString();
    // Straight from the file: no object made, no row decoded into the store's cache.
    EXPECT_TRUE(c->registeredObjects().isEmpty());
    // This check has to stand before the call of throughObjects, whose object fetch goes through
    // the same store and may fill its cache.
    EXPECT_EQ(f.coordinator->persistentStores().first()->cachedRowCount(), cachedBefore);
    // 19 cases and the one SpecialItem make 20 rows, since a request for Item takes in its
    // sub-entity by default.
    ASSERT_EQ(rows->ids.size(), cases.size() + 1);
    EXPECT_EQ(rows->ids.last().entity()->name(), QStringLiteral("SpecialItem"));
    expectSameRows(rows.value(), throughObjects(f, request));

    // Each case reads back the value it was given, and nothing in the other columns.
    for (qsizetype r = 0; r < cases.size(); ++r) {
        const Case& expected = cases.at(r);
        // Each row is checked over all eleven keys, so a value that slipped into a neighbouring
        // column is found as well.
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const PropertyValue& got = rows->values[std::size_t(r * rows->width + k)];
            if (keys.at(k) == QLatin1StringView(expected.key))
                EXPECT_TRUE(sameValue(got, expected.value)) << "case " << r << " " << expected.key;
            else
                EXPECT_TRUE(got.isNull()) << "case " << r << " " << keys.at(k).toStdString() << " "
                                          << got.description().toStdString();
        }
    }
    // Row 16 is the case that sets owner, and column 9 is the owner key: with 11 columns that is
    // value 16 * 11 + 9 = 185. A case added before it, or a change in the order of the keys, moves
    // these numbers.
    EXPECT_EQ(rows->values[std::size_t(16 * rows->width + 9)].objectID().entity()->name(), QStringLiteral("Owner"));

    // Sub-entities only when asked.
    FetchRequest itemsOnly = request;
    // Leaves the 19 plain items and drops the SpecialItem row.
    itemsOnly.includesSubentities = false;
    auto own = c->executeColumnFetch(itemsOnly);
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->ids.size(), cases.size());
    // level belongs to the sub-entity and amount is also a key of Item; one row must deliver both.
    auto specials = c->executeColumnFetch(columnRequest(QStringLiteral("SpecialItem"), {QStringLiteral("level"), QStringLiteral("amount")}));
    ASSERT_TRUE(specials.ok());
    ASSERT_EQ(specials->ids.size(), 1);
    EXPECT_TRUE(sameValue(specials->values[0], PropertyValue(3LL)));
    EXPECT_TRUE(sameValue(specials->values[1], PropertyValue(Decimal::fromString(u"7.5"))));
}

TEST(StoreColumnFetch, ReadsStrayStoredFormsAsObjectsDo)
{
    // Values of another storage class than their attribute writes, and a decimal text that does
    // not parse, put in by hand: the column read must make of them what a fetched object makes.
    StoreFixture f;
    f.open();
    // The item titled i3 is not touched by the SQL below and stays as a normal row beside the odd
    // ones.
    for (int i = 0; i < 4; ++i)
        f.item(QStringLiteral("i%1").arg(i));
    ASSERT_TRUE(f.context->save().ok());
    // The context goes before the coordinator, and both before the raw writes, so that no cached
    // row or open store stands between the changed file and the next reads.
    f.context.reset();
    f.coordinator.reset();
    execRaw(f.path(), "UPDATE Base SET amount = 'not a number', flag = 'yes', date = 1.5, count = '7', data = 'text' "
                      "WHERE title = 'i0';"
                      "UPDATE Base SET amount = 12, flag = 2, date = '2024-01-01', count = 2.5 WHERE title = 'i1';"
                      "UPDATE Base SET amount = '1e3', flag = 0, date = 0, count = -3 WHERE title = 'i2';");
    f.open();
    const FetchRequest request =
        columnRequest(QStringLiteral("Item"), {QStringLiteral("title"), QStringLiteral("amount"), QStringLiteral("flag"),
                                               QStringLiteral("date"), QStringLiteral("count"), QStringLiteral("data")});
    auto c = f.newContext();
    auto rows = c->executeColumnFetch(request);
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(c->registeredObjects().isEmpty());
    // The first row holds a decimal that is not a number on both sides, so this comparison also
    // relies on Value's equality taking two such decimals as equal.
    expectSameRows(rows.value(), throughObjects(f, request));
    ASSERT_EQ(rows->ids.size(), 4);
    // Six keys make a row, so value 1 is the amount of i0. Text that does not parse gives a NaN
    // decimal, not null.
    EXPECT_TRUE(rows->values[1].value().decimalValue().isNaN());
    // Value 7 is the amount of i1, stored as the number 12 where the attribute keeps text: it
    // reads as null.
    EXPECT_TRUE(rows->values[6 + 1].isNull());
    // Value 8 is the flag of i1: the stored 2 counts as true.
    EXPECT_TRUE(sameValue(rows->values[6 + 2], PropertyValue(true)));
}

TEST(StoreColumnFetch, PredicatesRunInSqlOrThroughObjects)
{
    StoreFixture f;
    f.open();
    ManagedObject* anna = f.context->insertNewObject(QStringLiteral("Owner"));
    ASSERT_TRUE(anna->setValueForKey(QStringLiteral("name"), QStringLiteral("Anna")).ok());
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    QList<ObjectID> some;
    // The twelve items give the match counts below. Titles run from "a item" to "l item", count is
    // i and amount is i / 4; items 0, 3, 6 and 9 have the owner, items 0, 4 and 8 the label, and
    // the six odd ones go into the list for SELF IN.
    for (int i = 0; i < 12; ++i) {
        ManagedObject* o = f.item(QStringLiteral("%1 item").arg(QChar(u'a' + i)));
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("count"), i).ok());
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("amount"), Decimal(i) / Decimal(4)).ok());
        if (i % 3 == 0) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("owner"), anna).ok());
        }
        if (i % 4 == 0) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("labels"), QList<ObjectID>{label->objectID()}).ok());
        }
        // The IDs are taken before the first save and used in a predicate after it, so they must
        // still name the same rows then.
        if (i % 2 == 1)
            some.append(o->objectID());
    }
    ASSERT_TRUE(f.context->save().ok());

    struct Case {
        const char* format;
        QList<PropertyValue> args;
        bool inSql;  // answered by the store without objects
        qsizetype matches;
    };
    // The counts follow from the data: count from 4 to 8 gives 5. The title test finds item 1 and
    // the other half item 11, so 2. An amount above 1.5 needs i > 6, which leaves 7 to 11. An
    // amount below 2 needs i < 8, which with count > 2 leaves 3 to 7.
    const QList<Case> cases = {
        {"count >= 4 AND count < 9", {}, true, 5},
        {"title BEGINSWITH[c] 'B' OR count == 11", {}, true, 2},
        {"SELF IN %@", {PropertyValue(some)}, true, 6},
        {"owner.name == 'Anna'", {}, true, 4},
        {"owner == nil", {}, true, 8},
        {"ANY labels == %@", {PropertyValue(label->objectID())}, true, 3},
        // Decimals are kept as text: SQL cannot compare them, the objects answer.
        {"amount > 1.5", {}, false, 5},
        {"count > 2 AND amount < 2", {}, false, 5},
        {"count > 100", {}, true, 0},
    };
    const QStringList keys{QStringLiteral("title"), QStringLiteral("count"), QStringLiteral("amount"), QStringLiteral("owner")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const FetchRequest request = columnRequest(QStringLiteral("Item"), keys, QString::fromLatin1(c.format), c.args);
        // A fresh context for each case, because objects registered by an earlier case would spoil
        // the check of the way taken.
        auto context = f.newContext();
        auto rows = context->executeColumnFetch(request);
        ASSERT_TRUE(rows.ok()) << rows.error().message.toStdString();
        EXPECT_EQ(rows->ids.size(), c.matches);
        // Registered objects are the sign that the answer went through objects. A case with inSql
        // false must therefore match at least one row, or there would be nothing to see here.
        EXPECT_EQ(context->registeredObjects().isEmpty(), c.inSql);
        expectSameRows(rows.value(), throughObjects(f, request));
    }
}

TEST(StoreColumnFetch, KeyPathsSortsAndPagesGoThroughObjects)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ASSERT_TRUE(owner->setValueForKey(QStringLiteral("name"), QStringLiteral("Berta")).ok());
    for (int i = 0; i < 5; ++i) {
        ManagedObject* o = f.item(QStringLiteral("t%1").arg(i));
        // The counts become 0, 3, 1, 4, 2, so neither the order of insertion nor that of the keys
        // passes for a sorted one.
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("count"), (i * 3) % 5).ok());
        if (i % 2 == 0) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("owner"), owner).ok());
        }
    }
    ASSERT_TRUE(f.context->save().ok());

    // A key path through a relation.
    const FetchRequest path = columnRequest(QStringLiteral("Item"), {QStringLiteral("title"), QStringLiteral("owner.name")});
    auto c = f.newContext();
    auto rows = c->executeColumnFetch(path);
    ASSERT_TRUE(rows.ok());
    expectSameRows(rows.value(), throughObjects(f, path));
    // With two keys a row, value 1 is the owner's name for item 0, which has an owner, and value 3
    // the one for item 1, which has none: a path through an empty relation gives null.
    EXPECT_TRUE(sameValue(rows->values[1], PropertyValue(QStringLiteral("Berta"))));
    EXPECT_TRUE(rows->values[3].isNull());

    // A sort, then a page of it: in the sorted order.
    FetchRequest sorted = columnRequest(QStringLiteral("Item"), {QStringLiteral("count")});
    // Descending: the sorted counts are 4, 3, 2, 1, 0. Skipping one and taking three leaves 3, 2,
    // 1.
    sorted.sortDescriptors = {SortDescriptor(QStringLiteral("count"), false)};
    sorted.fetchOffset = 1;
    sorted.fetchLimit = 3;
    // Checked against fixed numbers, since throughObjects would put the rows back into primary key
    // order.
    auto page = f.newContext()->executeColumnFetch(sorted);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->ids.size(), 3);
    EXPECT_EQ(page->values[0].value().integerValue(), 3);
    EXPECT_EQ(page->values[1].value().integerValue(), 2);
    EXPECT_EQ(page->values[2].value().integerValue(), 1);

    // A key the entity does not have, and a bad entity, are errors.
    EXPECT_FALSE(f.newContext()->executeColumnFetch(columnRequest(QStringLiteral("Item"), {QStringLiteral("nope")})).ok());
    // The entity is checked even when no key is asked for.
    EXPECT_FALSE(f.newContext()->executeColumnFetch(columnRequest(QStringLiteral("Nothing"), {})).ok());
}

TEST(StoreColumnFetch, SeesSavedRowsAndFallsBackForUnsavedChanges)
{
    StoreFixture f;
    f.open();
    ManagedObject* kept = f.item(QStringLiteral("kept"));
    ManagedObject* changed = f.item(QStringLiteral("changed"));
    ManagedObject* deleted = f.item(QStringLiteral("deleted"));
    ManagedObject* deletedLater = f.item(QStringLiteral("deleted later"));
    ASSERT_TRUE(f.context->save().ok());
    // Other contexts look these objects up by ID, as each context works on objects of its own.
    const ObjectID changedID = changed->objectID();
    const ObjectID deletedLaterID = deletedLater->objectID();
    static_cast<void>(kept);

    const FetchRequest request = columnRequest(QStringLiteral("Item"), {QStringLiteral("title")});
    // Takes each value for a title, so it fits only requests for that single column.
    const auto titlesOf = [](const PersistentStore::ColumnRows& rows) {
        QStringList out;
        for (const PropertyValue& v : rows.values)
            out.append(v.value().stringValue());
        return out;
    };

    // A reader made before the next saves sees each of them (it holds no objects).
    auto reader = f.newContext();
    // The delete is saved by another context than the reader's. The reader has no object that
    // could hold the old state, so its next fetch must follow the file.
    ASSERT_TRUE(f.context->deleteObject(deleted).ok());
    ASSERT_TRUE(f.context->save().ok());
    auto rows = reader->executeColumnFetch(request);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(titlesOf(rows.value()), (QStringList{QStringLiteral("kept"), QStringLiteral("changed"), QStringLiteral("deleted later")}));

    // Unsaved changes of the reading context: the objects answer, with the changes.
    auto writer = f.newContext();
    // The writer now holds one change of each kind, an edited title, a deletion and an insertion,
    // none of them saved.
    ASSERT_TRUE(writer->existingObjectWithID(changedID).value()->setValueForKey(QStringLiteral("title"), QStringLiteral("changed now")).ok());
    ASSERT_TRUE(writer->deleteObject(writer->existingObjectWithID(deletedLaterID).value()).ok());
    f.item(QStringLiteral("new"), writer.get());
    auto pending = writer->executeColumnFetch(request);
    ASSERT_TRUE(pending.ok());
    // The new object comes last, in the place its row will also have after the save below.
    EXPECT_EQ(titlesOf(pending.value()), (QStringList{QStringLiteral("kept"), QStringLiteral("changed now"), QStringLiteral("new")}));
    FetchRequest committedOnly = request;
    // Leaving out pending changes drops the inserted object. The rows found are still answered by
    // the writer's own objects, so the edited title shows and the object deleted there stays away.
    committedOnly.includesPendingChanges = false;
    auto committed = writer->executeColumnFetch(committedOnly);
    ASSERT_TRUE(committed.ok());
    EXPECT_EQ(titlesOf(committed.value()), (QStringList{QStringLiteral("kept"), QStringLiteral("changed now")}));

    // A child sees its parent's unsaved changes.
    auto child = writer->qzPrivateMOC();
    // Stays empty when the fetch fails, which keeps a failed read apart from one that found no
    // rows.
    std::optional<QStringList> seen;
    // The child is used inside its own block. Capturing by reference works because the call
    // returns only after the block has run.
    child->performAndWait([&] {
        auto r = child->executeColumnFetch(request);
        if (r.ok())
            seen = titlesOf(r.value());
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, (QStringList{QStringLiteral("kept"), QStringLiteral("changed now"), QStringLiteral("new")}));

    // Saved, the reader's plain read sees it all.
    ASSERT_TRUE(writer->save().ok());
    auto after = reader->executeColumnFetch(request);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(titlesOf(after.value()), (QStringList{QStringLiteral("kept"), QStringLiteral("changed now"), QStringLiteral("new")}));
    // Holds for both fetches of the reader; had either made objects, the later one could have
    // answered with old values.
    EXPECT_TRUE(reader->registeredObjects().isEmpty());
}

TEST(StoreMembershipFetch, AnswersWhatTheRelationsHold)
{
    StoreFixture f;
    f.open();
    ManagedObject* red = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* blue = f.context->insertNewObject(QStringLiteral("Label"));
    // A label without items: it must not turn up in any pair.
    ManagedObject* unused = f.context->insertNewObject(QStringLiteral("Label"));
    static_cast<void>(unused);
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    QList<ManagedObject*> items;
    // The labels make seven pairs: item 0 has both, items 2 and 4 have red, item 3 has blue, item
    // 1 has none, and the SpecialItem at 5 has both. Items 0, 1 and 2 belong to the owner, which
    // gives the three pairs of Owner.items.
    for (int i = 0; i < 6; ++i) {
        ManagedObject* o = f.context->insertNewObject(i == 5 ? QStringLiteral("SpecialItem") : QStringLiteral("Item"));
        QList<ObjectID> labels;
        if (i % 2 == 0)
            labels.append(red->objectID());
        if (i % 3 == 0)
            labels.append(blue->objectID());
        if (i == 5)
            labels = {red->objectID(), blue->objectID()};
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("labels"), labels).ok());
        if (i < 3) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("owner"), owner).ok());
        }
        items.append(o);
    }
    ASSERT_TRUE(f.context->save().ok());

    struct Case {
        const char* entity;
        const char* relation;
        // The number of pairs right after the first save; it no longer applies once rows are
        // deleted.
        int pairs;
    };
    // Both sides of a many-to-many relation, a relation kept on the members' key, and owners of a
    // sub-entity alone.
    const Case cases[] = {
        {"Label", "items", 7},
        {"Item", "labels", 7},
        {"SpecialItem", "labels", 2},
        {"Owner", "items", 3},
    };
    // Runs every case in new contexts made from the fixture, so it can be called again after the
    // store has been closed and reopened.
    const auto check = [&](const char* when) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(when) + " " + c.entity + "." + c.relation);
            auto context = f.newContext();
            auto pairs = context->executeMembershipFetch(QString::fromLatin1(c.entity), QString::fromLatin1(c.relation));
            ASSERT_TRUE(pairs.ok()) << pairs.error().message.toStdString();
            EXPECT_TRUE(context->registeredObjects().isEmpty());
            EXPECT_EQ(asSet(pairs.value()), membersThroughObjects(f, QString::fromLatin1(c.entity), QString::fromLatin1(c.relation)));
            // The set has lost any repeats, so equal sizes mean that the returned list had none.
            EXPECT_EQ(asSet(pairs.value()).size(), qsizetype(pairs->size()));  // no pair twice
            // A string is built because comparing the two character pointers would compare
            // addresses, not text.
            if (std::string(when) == "saved") {
                EXPECT_EQ(int(pairs->size()), c.pairs);
            }
        }
    };
    check("saved");

    // Deleted rows: one deleted as the program deletes, one removed behind the store's back so
    // that its join rows and keys stay behind. Neither is an owner or a member any more.
    ASSERT_TRUE(f.context->deleteObject(items.at(0)).ok());
    ASSERT_TRUE(f.context->save().ok());
    // The key must be read before the context is reset, since the label object goes with it.
    const qint64 gone = blue->objectID().primaryKey();
    f.context.reset();
    f.coordinator.reset();
    execRaw(f.path(), QStringLiteral("DELETE FROM Base WHERE _pk = %1").arg(gone).toUtf8().constData());
    f.open();
    check("deleted");
    // Of the seven pairs, two went with item 0, and the removed blue label takes those of items 3
    // and 5: three are left.
    auto labelPairs = f.newContext()->executeMembershipFetch(QStringLiteral("Item"), QStringLiteral("labels"));
    ASSERT_TRUE(labelPairs.ok());
    EXPECT_EQ(labelPairs->size(), 3u);  // items 2, 4 and 5 with red

    // Not a to-many relation.
    EXPECT_FALSE(f.newContext()->executeMembershipFetch(QStringLiteral("Item"), QStringLiteral("owner")).ok());
    // An unknown relation is reported as an error, not as an empty list.
    EXPECT_FALSE(f.newContext()->executeMembershipFetch(QStringLiteral("Item"), QStringLiteral("nope")).ok());
}

TEST(StoreMembershipFetch, UnsavedChangesOfTheContextAreSeen)
{
    StoreFixture f;
    f.open();
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* b = f.item(QStringLiteral("b"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("labels"), QList<ObjectID>{label->objectID()}).ok());
    ASSERT_TRUE(f.context->save().ok());

    // The unsaved changes swap the member: b gets the label and a loses it. They are made on the
    // items' side while the fetch asks the label's side, so the inverse relation must follow
    // before any save.
    ASSERT_TRUE(b->setValueForKey(QStringLiteral("labels"), QList<ObjectID>{label->objectID()}).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("labels"), QList<ObjectID>{}).ok());
    auto pairs = f.context->executeMembershipFetch(QStringLiteral("Label"), QStringLiteral("items"));
    ASSERT_TRUE(pairs.ok());
    EXPECT_EQ(asSet(pairs.value()), (QSet<std::pair<ObjectID, ObjectID>>{{label->objectID(), b->objectID()}}));

    // Another context reads what is saved.
    auto saved = f.newContext()->executeMembershipFetch(QStringLiteral("Label"), QStringLiteral("items"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(asSet(saved.value()), (QSet<std::pair<ObjectID, ObjectID>>{{label->objectID(), a->objectID()}}));
}

namespace {

// Names columns of the fixture's model for the store's narrow index: `itemKeys` of Item (its
// sub-entity shares them) and Part's item, a to-one whose destination has a sub-entity, so that
// its entity column comes along. The names are read when a store opens.
void nameIndexedColumns(ManagedObjectModel& model, const QStringList& itemKeys)
{
    // The model hands out its entities as const; the cast is there to set the names on them before
    // a store opens.
    const auto entity = [&](const char* name) {
        return const_cast<EntityDescription*>(model.entityNamed(QString::fromLatin1(name)));
    };
    entity("Item")->setColumnIndexedProperties(itemKeys);
    // An empty list clears the naming on Part as well, which leaves no column to index.
    entity("Part")->setColumnIndexedProperties(itemKeys.isEmpty() ? QStringList() : QStringList{QStringLiteral("item")});
}

// The columns of the table's narrow index, in its order, read through a connection of its own.
QStringList narrowIndexColumns(const QString& path)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QStringList out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM pragma_index_info('Base__columns') ORDER BY seqno", -1, &s, nullptr),
              SQLITE_OK);
    // The text belongs to the statement and lasts only until the next step, so it is copied into a
    // QString at once.
    while (sqlite3_step(s) == SQLITE_ROW)
        out.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

struct ColumnCase {
    const char* entity;
    QStringList keys;
    // Null means no predicate, and the shared arguments are then not passed on.
    const char* format = nullptr;
};

// Every case read straight from the file equals what the objects hold.
void expectReadsLikeObjects(const StoreFixture& f, const QList<ColumnCase>& cases, const QList<PropertyValue>& args)
{
    // The same arguments go to each case that has a format, also to one without a placeholder.
    // Every case must be one the store can answer without objects, so a comparison of decimals
    // does not belong in these lists.
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + " " + c.keys.join(QLatin1Char(',')).toStdString() + " " +
                     (c.format ? c.format : ""));
        const FetchRequest request = columnRequest(QString::fromLatin1(c.entity), c.keys,
                                                   c.format ? QString::fromLatin1(c.format) : QString(),
                                                   c.format ? args : QList<PropertyValue>());
        auto context = f.newContext();
        auto rows = context->executeColumnFetch(request);
        ASSERT_TRUE(rows.ok()) << rows.error().message.toStdString();
        EXPECT_TRUE(context->registeredObjects().isEmpty());
        expectSameRows(rows.value(), throughObjects(f, request));
    }
}

}  // namespace

TEST(StoreColumnIndex, ReadsAnswerAsObjectsThroughEveryKindOfWrite)
{
    StoreFixture f;
    // Must come before the opening, because the store takes the names from the model then.
    nameIndexedColumns(*f.model, {QStringLiteral("date"), QStringLiteral("amount"), QStringLiteral("flag"), QStringLiteral("owner")});
    f.open();
    const QStringList columns = narrowIndexColumns(f.path());
    ASSERT_GE(columns.size(), 2);
    // The entity and the primary key lead the index in this order. The named columns after them
    // are compared sorted, so their order is left open.
    EXPECT_EQ(columns.mid(0, 2), (QStringList{QStringLiteral("_ent"), QStringLiteral("_pk")}));
    // item and item__ent come from Part, which shares the table. owner brings no entity column
    // along.
    EXPECT_EQ(sorted(columns.mid(2)), sorted({QStringLiteral("date"), QStringLiteral("amount"), QStringLiteral("flag"),
                                              QStringLiteral("owner"), QStringLiteral("item"), QStringLiteral("item__ent")}));

    ManagedObject* anna = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* ben = f.context->insertNewObject(QStringLiteral("Owner"));
    QList<ManagedObject*> items;
    // The gaps fall on different items: no date for 3 and 7, no amount for 2 and 5, no owner for
    // 1, 4 and 7. The index thus holds nulls in varied combinations. Amounts start at -3.05 for
    // item 0, so negative ones occur too.
    for (int i = 0; i < 8; ++i) {
        ManagedObject* o = i == 7 ? f.context->insertNewObject(QStringLiteral("SpecialItem")) : f.item(QString());
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("title"), QStringLiteral("i%1").arg(i)).ok());
        if (i % 4 != 3) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("date"), at(1'700'000'000'000LL + i * 86'400'000LL)).ok());
        }
        if (i % 3 != 2) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("amount"), Decimal::fromString(QStringLiteral("%1.05").arg(i - 3))).ok());
        }
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("flag"), i % 2 == 0).ok());
        if (i % 3 != 1) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("owner"), i % 2 ? anna : ben).ok());
        }
        items.append(o);
    }
    // Two parts point at plain items and two at the same SpecialItem, so both the entity column
    // and a repeated value are covered.
    for (int i : {0, 1, 7, 7}) {
        ManagedObject* part = f.context->insertNewObject(QStringLiteral("Part"));
        ASSERT_TRUE(part->setValueForKey(QStringLiteral("item"), items.at(i)).ok());
    }
    ASSERT_TRUE(f.context->save().ok());
    // The IDs are listed as 6, 1, 7, out of key order, while the rows must still come back by
    // primary key.
    const QList<PropertyValue> some{PropertyValue(QList<ObjectID>{items.at(6)->objectID(), items.at(1)->objectID(),
                                                                  items.at(7)->objectID()})};

    // Reads the index holds whole, reads it holds in part (the rows answer), and predicates.
    const QList<ColumnCase> cases = {
        {"Item", {QStringLiteral("date"), QStringLiteral("amount"), QStringLiteral("flag"), QStringLiteral("owner")}},
        {"SpecialItem", {QStringLiteral("owner"), QStringLiteral("amount")}},
        {"Part", {QStringLiteral("item")}},
        {"Item", {QStringLiteral("title"), QStringLiteral("amount")}},
        {"Item", {QStringLiteral("flag"), QStringLiteral("date")}, "flag == YES"},
        {"Item", {QStringLiteral("amount"), QStringLiteral("owner")}, "SELF IN %@"},
    };
    {
        SCOPED_TRACE("saved");
        expectReadsLikeObjects(f, cases, some);
    }

    // Saves that change, clear, delete and add, and a part moved to another entity's item.
    ASSERT_TRUE(items.at(0)->setValueForKey(QStringLiteral("amount"), Decimal::fromString(u"-12.50")).ok());
    ASSERT_TRUE(items.at(1)->setValueForKey(QStringLiteral("owner"), PropertyValue()).ok());
    ASSERT_TRUE(items.at(4)->setValueForKey(QStringLiteral("date"), PropertyValue()).ok());
    ASSERT_TRUE(items.at(5)->setValueForKey(QStringLiteral("flag"), true).ok());
    ASSERT_TRUE(f.context->deleteObject(items.at(2)).ok());
    ManagedObject* late = f.item(QStringLiteral("late"));
    ASSERT_TRUE(late->setValueForKey(QStringLiteral("amount"), Decimal::fromString(u"0.01")).ok());
    ASSERT_TRUE(late->setValueForKey(QStringLiteral("owner"), anna).ok());
    // The parts of items 0 and 1 move from an Item to a SpecialItem, so the entity column has to
    // change together with the key.
    for (ManagedObject* part : f.fetch(QStringLiteral("Part")))
        ASSERT_TRUE(part->setValueForKey(QStringLiteral("item"), items.at(7)).ok());
    ASSERT_TRUE(f.context->save().ok());
    {
        SCOPED_TRACE("changed by saves");
        expectReadsLikeObjects(f, cases, some);
    }

    // Two contexts change one object; the later save merges by property, as the sync's does.
    auto first = f.newContext();
    auto second = f.newContext();
    // Both contexts load the object before either saves, so the second one saves on top of values
    // that are out of date by then.
    ManagedObject* mine = first->existingObjectWithID(items.at(3)->objectID()).value();
    ManagedObject* theirs = second->existingObjectWithID(items.at(3)->objectID()).value();
    ASSERT_TRUE(mine->setValueForKey(QStringLiteral("amount"), Decimal::fromString(u"77.70")).ok());
    ASSERT_TRUE(theirs->setValueForKey(QStringLiteral("date"), at(1'600'000'000'000LL)).ok());
    ASSERT_TRUE(theirs->setValueForKey(QStringLiteral("owner"), ben).ok());
    ASSERT_TRUE(first->save().ok());
    // Set before the save that meets the conflict. The second context changed only date and owner,
    // so the amount saved by the first must remain.
    second->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    ASSERT_TRUE(second->save().ok());
    {
        SCOPED_TRACE("merged");
        expectReadsLikeObjects(f, cases, some);
        // Item 3 began with the amount 0.05 and no date; the merged row must show one change from
        // each context.
        auto merged = f.newContext()->executeColumnFetch(
            columnRequest(QStringLiteral("Item"), {QStringLiteral("amount"), QStringLiteral("date")}, QStringLiteral("title == 'i3'")));
        ASSERT_TRUE(merged.ok());
        ASSERT_EQ(merged->ids.size(), 1);
        EXPECT_TRUE(sameValue(merged->values[0], PropertyValue(Decimal::fromString(u"77.70"))));
        EXPECT_TRUE(sameValue(merged->values[1], PropertyValue(at(1'600'000'000'000LL))));
    }

    // Another connection's writes, and the index dropped behind the store's back: the next
    // reads follow them.
    first.reset();
    second.reset();
    f.context.reset();
    f.coordinator.reset();
    // Item 6 disappears while its ID stays in the list for SELF IN; such an ID must simply match
    // no row.
    execRaw(f.path(), "UPDATE Base SET amount = '9.99', flag = 0, date = NULL WHERE title = 'i1';"
                      "DELETE FROM Base WHERE title = 'i6';"
                      "UPDATE Base SET owner = NULL WHERE title = 'i0';");
    f.open();
    {
        SCOPED_TRACE("another connection");
        expectReadsLikeObjects(f, cases, some);
    }
    // Here the store stays open, unlike at the other raw writes, so its next reads meet a schema
    // that changed under them.
    execRaw(f.path(), "DROP INDEX Base__columns");
    {
        SCOPED_TRACE("index dropped meanwhile");
        expectReadsLikeObjects(f, cases, some);
    }
}

TEST(StoreColumnIndex, MadeWhenAStoreOpensWithoutItAndMadeAgainForOtherColumns)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* special = f.context->insertNewObject(QStringLiteral("SpecialItem"));
    for (int i = 0; i < 5; ++i) {
        ManagedObject* o = f.item(QStringLiteral("i%1").arg(i));
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("amount"), Decimal(i) / Decimal(8)).ok());
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("date"), at(1'000'000'000'000LL * i)).ok());
        if (i % 2) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("owner"), owner).ok());
        }
    }
    ManagedObject* part = f.context->insertNewObject(QStringLiteral("Part"));
    ASSERT_TRUE(part->setValueForKey(QStringLiteral("item"), special).ok());
    ASSERT_TRUE(f.context->save().ok());
    // No property was named in this first opening, so no index may exist yet. The openings below
    // start from a file that already has rows.
    EXPECT_TRUE(narrowIndexColumns(f.path()).isEmpty());

    // The model of each opening names other columns (the earlier models outlive their IDs).
    struct Case {
        QStringList named;
        QStringList indexed;  // after _ent and _pk, sorted
    };
    // The openings in turn: make the index over existing rows, find it as wanted, make it again
    // for other columns, and remove it when nothing is named. In the third, the unknown name and
    // the to-many relation labels get no column, and the rest still count.
    const QList<Case> cases = {
        {{QStringLiteral("amount"), QStringLiteral("date")},
         {QStringLiteral("amount"), QStringLiteral("date"), QStringLiteral("item"), QStringLiteral("item__ent")}},
        {{QStringLiteral("amount"), QStringLiteral("date")},
         {QStringLiteral("amount"), QStringLiteral("date"), QStringLiteral("item"), QStringLiteral("item__ent")}},
        {{QStringLiteral("owner"), QStringLiteral("nothing such"), QStringLiteral("labels")},
         {QStringLiteral("item"), QStringLiteral("item__ent"), QStringLiteral("owner")}},
        {{}, {}},
    };
    const QList<ColumnCase> reads = {
        {"Item", {QStringLiteral("amount"), QStringLiteral("date"), QStringLiteral("owner")}},
        {"Item", {QStringLiteral("owner")}, "owner != nil"},
        {"Part", {QStringLiteral("item")}},
    };
    // Starts with the fixture's own model, because the first pass replaces f.model before it
    // reopens the store.
    std::vector<std::shared_ptr<ManagedObjectModel>> earlier{f.model};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.join(QLatin1Char(',')).toStdString());
        f.model = storetest::makeModel();
        earlier.push_back(f.model);
        // Naming comes after the new model is made and before the reopening; in any other order
        // the store would open with a model that lacks these names.
        nameIndexedColumns(*f.model, c.named);
        f.reopen();
        const QStringList columns = narrowIndexColumns(f.path());
        if (c.indexed.isEmpty()) {
            EXPECT_TRUE(columns.isEmpty()) << columns.join(QLatin1Char(',')).toStdString();
        } else {
            // The two extra columns are _ent and _pk. The size is settled before the first two are
            // cut off below.
            ASSERT_EQ(columns.size(), c.indexed.size() + 2);
            // Only the columns read from the file are sorted here, so the expected lists must be
            // written in sorted order.
            EXPECT_EQ(sorted(columns.mid(2)), c.indexed);
        }
        // The reads must give the same answers in the last round too, when there is no index left
        // to use.
        expectReadsLikeObjects(f, reads, {});
    }
}
