/*
 * Runs grouped counts, dictionary fetches and paged, sorted fetches against a saved store and
 * checks that different routes to one answer agree. The first test puts the same question to a
 * clean context, to the store itself, to a context with unsaved changes and to a child on another
 * thread. The next checks sorting, offset and limit on a few rows. The last compares a page with
 * the same slice of the unlimited fetch. Rows are saved before a second context is opened, since
 * that one starts from what the store holds.
 */
#include "StoreFixture.h"

#include "support/TestSupport.h"

#include "platform/store/QBPrivateManagedObjectContext.h"

#include <atomic>
#include <thread>

using storetest::StoreFixture;

namespace {

// The grouped count the sender guess runs: per owner, how many matching items name one.
FetchRequest ownerCounts(const QString& excludedUid, const QString& fingerprint)
{
    FetchRequest r = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
    // The arguments fill the placeholders in order: the uid to leave out, then the title to match.
    // Items without an owner are dropped here, so no group with a null owner reaches asCounts.
    r.predicate = Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND uid != %@ AND title == %@ AND owner != nil"),
                                        {excludedUid, fingerprint});
    r.propertiesToGroupBy = {QStringLiteral("owner")};
    r.propertiesToFetch = {QStringLiteral("owner")};
    // asCounts reads the number under the name "count", so the name given here and the key used
    // there must stay the same.
    r.expressionsToFetch = {ExpressionDescription{QStringLiteral("count"), QStringLiteral("count:"), QStringLiteral("uid")}};
    r.includesSubentities = false;
    return r;
}

// Keyed by owner, the comparison does not depend on the order of the groups. A later row for the
// same owner replaces the earlier one, so a group split over two rows shows up as too small a
// count.
QHash<ObjectID, qint64> asCounts(const QList<PropertyDictionary>& rows)
{
    QHash<ObjectID, qint64> out;
    for (const PropertyDictionary& row : rows)
        out.insert(row.value(QStringLiteral("owner")).objectID(), row.value(QStringLiteral("count")).value().integerValue());
    return out;
}

}  // namespace

TEST(StoreGroupedFetch, CountsPerGroupInSqlAndInMemory)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* b = f.context->insertNewObject(QStringLiteral("Owner"));
    struct Row {
        ManagedObject* owner;
        const char* title;
        const char* uid;
        bool archived;
    };
    // With "self" excluded and "fp" asked for, a keeps uids 1 and 2, as 7 has another title. b
    // keeps 3, 4 and 5, as 6 is archived and "self" is excluded. Row 8 has no owner. That gives 2
    // for a and 3 for b.
    const Row rows[] = {
        {a, "fp", "1", false}, {a, "fp", "2", false}, {b, "fp", "3", false}, {b, "fp", "4", false},
        {b, "fp", "5", false}, {b, "fp", "6", true},  {a, "other", "7", false}, {nullptr, "fp", "8", false},
        {b, "fp", "self", false},
    };
    for (const Row& r : rows) {
        ManagedObject* o = f.item(QString::fromLatin1(r.title));
        // Row 8 passes a null owner, which must be accepted like a real one.
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("owner"), r.owner).ok());
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("uid"), QString::fromLatin1(r.uid)).ok());
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("archived"), r.archived).ok());
    }
    ASSERT_TRUE(f.context->save().ok());
    const QHash<ObjectID, qint64> expected{{a->objectID(), 2}, {b->objectID(), 3}};

    // A clean context runs it in SQL; one with changes in memory; a child through its parent.
    auto clean = f.newContext();
    auto grouped = clean->executeDictionaryFetch(ownerCounts(QStringLiteral("self"), QStringLiteral("fp")));
    ASSERT_TRUE(grouped.ok()) << grouped.error().message.toStdString();
    EXPECT_EQ(asCounts(grouped.value()), expected);
    const FetchRequest request = ownerCounts(QStringLiteral("self"), QStringLiteral("fp"));
    // The context's answer alone does not tell how it was worked out, so the store is asked
    // directly with the same predicate, grouping and count.
    auto inSql = clean->firstPersistentStore()->groupedFetch(
        PersistentStore::Query{f.model->entityNamed(QStringLiteral("Item")), false, request.predicate, {}},
        request.propertiesToGroupBy, request.expressionsToFetch);
    ASSERT_TRUE(inSql.ok());
    ASSERT_TRUE(inSql->has_value());  // one grouped statement, no objects loaded
    // The first star unwraps the result and the second the optional inside it; both were checked
    // just above.
    EXPECT_EQ(asCounts(**inSql), expected);

    auto dirty = f.newContext();
    // The new Label cannot match a request for items. It is there to give the context an unsaved
    // change, and the counts must stay as they were.
    dirty->insertNewObject(QStringLiteral("Label"));
    auto inMemory = dirty->executeDictionaryFetch(ownerCounts(QStringLiteral("self"), QStringLiteral("fp")));
    ASSERT_TRUE(inMemory.ok());
    EXPECT_EQ(asCounts(inMemory.value()), expected);

    // Unsaved changes count in memory: one of a's items moves to b.
    ManagedObject* moved = dirty->objectWithID(f.fetch(QStringLiteral("Item"), QStringLiteral("uid == '1'")).first()->objectID());
    // Both objects are looked up by ID in the dirty context, because a and the fetched item belong
    // to f.context. Item 1 leaves a, which falls from 2 to 1, and b rises from 3 to 4.
    ASSERT_TRUE(moved->setValueForKey(QStringLiteral("owner"), dirty->objectWithID(b->objectID())).ok());
    auto afterMove = dirty->executeDictionaryFetch(ownerCounts(QStringLiteral("self"), QStringLiteral("fp")));
    ASSERT_TRUE(afterMove.ok());
    EXPECT_EQ(asCounts(afterMove.value()), (QHash<ObjectID, qint64>{{a->objectID(), 1}, {b->objectID(), 4}}));

    auto child = f.context->qzPrivateMOC();
    QHash<ObjectID, qint64> fromChild;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto rows = child->executeDictionaryFetch(ownerCounts(QStringLiteral("self"), QStringLiteral("fp")));
        // A failed fetch leaves fromChild empty, so the comparison after the join fails. The map
        // is read only after the join, so the two threads do not use it at the same time.
        if (rows.ok())
            fromChild = asCounts(rows.value());
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(fromChild, expected);

    // Nothing matches: no rows.
    auto none = clean->executeDictionaryFetch(ownerCounts(QStringLiteral("self"), QStringLiteral("nothing")));
    ASSERT_TRUE(none.ok());
    // An owner without matching items forms no group, so the answer is an empty list and not rows
    // with a count of zero.
    EXPECT_TRUE(none->isEmpty());
}

TEST(StoreGroupedFetch, PlainDictionaryResultsAndLimits)
{
    StoreFixture f;
    f.open();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(f.item(QStringLiteral("t%1").arg(i))->setValueForKey(QStringLiteral("count"), i).ok());
    ASSERT_TRUE(f.context->save().ok());
    FetchRequest r = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
    r.propertiesToFetch = {QStringLiteral("title"), QStringLiteral("count")};
    // The limit must apply after the sort. Counts 0 to 4 in descending order begin with 4 and 3,
    // so the two rows are t4 and t3.
    r.sortDescriptors = {SortDescriptor(QStringLiteral("count"), false)};
    r.fetchLimit = 2;
    auto rows = f.context->executeDictionaryFetch(r);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2);
    EXPECT_EQ(rows->at(0).value(QStringLiteral("title")), PropertyValue(QStringLiteral("t4")));
    EXPECT_EQ(rows->at(1).value(QStringLiteral("count")), PropertyValue(3));

    FetchRequest limited = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
    limited.sortDescriptors = {SortDescriptor(QStringLiteral("title"))};
    limited.fetchOffset = 1;
    limited.fetchLimit = 3;
    auto objects = f.context->executeFetchRequest(limited);
    ASSERT_TRUE(objects.ok());
    EXPECT_EQ(f.titles(objects.value()), (QStringList{"t1", "t2", "t3"}));
    // The count obeys offset and limit too: of five items one is skipped and at most three are
    // taken, which gives 3 and not 5.
    EXPECT_EQ(f.context->countForFetchRequest(limited).value(), 3);
}

TEST(StoreGroupedFetch, PagesOfSortedFetchesAreSlicesOfTheWholeSortedFetch)
{
    StoreFixture f;
    f.open();
    // Ties, missing values and a subentity, so that the store's order and the in-memory one must
    // agree on each.
    const std::optional<int> counts[] = {3, std::nullopt, 1, 3, 7, std::nullopt, 1, 0, 3, 5};
    for (int i = 0; i < 10; ++i) {
        // The SpecialItem has the highest count, 7, and gets its title below, where the plain
        // items have theirs set again to the same text.
        ManagedObject* o = i == 4 ? f.context->insertNewObject(QStringLiteral("SpecialItem"))
                                  : f.item(QStringLiteral("t%1").arg(i));
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("title"), QStringLiteral("t%1").arg(i)).ok());
        // An empty entry leaves count unset, so a missing value and the 0 at index 7 remain
        // separate cases.
        if (counts[i]) {
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("count"), *counts[i]).ok());
        }
    }
    ASSERT_TRUE(f.context->save().ok());
    const auto fetch = [&](const QString& key, bool ascending, const QString& format, qsizetype offset, qsizetype limit) {
        FetchRequest r = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
        r.sortDescriptors = {SortDescriptor(key, ascending)};
        if (!format.isEmpty())
            r.predicate = Predicate::withFormat(format);
        r.fetchOffset = offset;
        r.fetchLimit = limit;
        auto objects = f.context->executeFetchRequest(r);
        EXPECT_TRUE(objects.ok());
        QStringList inOrder;  // as fetched, not sorted again
        for (ManagedObject* o : objects.ok() ? objects.value() : QList<ManagedObject*>())
            inOrder.append(o->valueForKey(QStringLiteral("title")).value().stringValue());
        return inOrder;
    };
    const auto check = [&](const char* when) {
        for (const char* key : {"count", "title"})
            for (bool ascending : {true, false})
                for (const char* format : {"", "count > 0", "title != 't3'"})
                    for (const auto& [offset, limit] : {std::pair<int, int>{0, 1}, {0, 3}, {2, 3}, {4, 0}, {8, 5}, {12, 2}}) {
                        const QStringList whole = fetch(QString::fromLatin1(key), ascending, QString::fromLatin1(format), 0, 0);
                        const QStringList page = fetch(QString::fromLatin1(key), ascending, QString::fromLatin1(format), offset, limit);
                        // A limit of 0 means no limit, which mid expresses as -1. With ten rows,
                        // 8+5 gives the last two and 12+2 gives an empty page.
                        EXPECT_EQ(page, whole.mid(offset, limit > 0 ? limit : -1))
                            << when << " " << key << (ascending ? " up " : " down ") << format << " " << offset << "+" << limit;
                    }
    };
    check("saved");
    // Unsaved changes here: the page is cut from what this context sees.
    ASSERT_TRUE(f.item(QStringLiteral("t10"))->setValueForKey(QStringLiteral("count"), 2).ok());
    check("with changes");
}
