/*
 * Checks that a predicate gives the same answer whichever way it is applied, and that predicate
 * text is parsed, rejected and printed consistently. A small fixed library of items is saved and
 * reopened, then a table of formats, arguments and expected titles is run against it. Results are
 * reduced to sorted title lists, so the paths can be compared without regard to fetch order.
 * Further tests cover unsaved edits in the evaluating context, malformed formats, the canonical
 * text form, and predicates made from a C++ function.
 */
#include "StoreFixture.h"

#include "support/TestSupport.h"

#include "platform/store/QBPrivateManagedObjectContext.h"
#include "platform/store/StoreError.h"

#include <QDateTime>
#include <QThread>

#include <atomic>
#include <thread>

using storetest::StoreFixture;

namespace {

// Midnight in UTC, so the date cases don't shift with the time zone of the machine that runs them.
QDateTime day(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC); }

// Six items (one of them of the sub-entity), two owners and two labels, with values chosen so
// that each case below separates what it should.
struct Library {
    StoreFixture f;
    // Ids are kept rather than object pointers because the tests look the objects up again in
    // other contexts. They are read before the save, and the table relies on them still naming the
    // same rows after the reopen.
    ObjectID o1, o2, l1, l2;
    // Keyed by title, so the titles must stay distinct: a second row with the same title would
    // replace the first id.
    QHash<QString, ObjectID> items;

    Library()
    {
        f.open();
        ManagedObjectContext* c = f.context.get();
        ManagedObject* owner1 = c->insertNewObject(QStringLiteral("Owner"));
        owner1->setValueForKey(QStringLiteral("name"), QStringLiteral("Hotel Zürich")).ok();
        ManagedObject* owner2 = c->insertNewObject(QStringLiteral("Owner"));
        owner2->setValueForKey(QStringLiteral("name"), QStringLiteral("Taxi")).ok();
        ManagedObject* label1 = c->insertNewObject(QStringLiteral("Label"));
        label1->setValueForKey(QStringLiteral("title"), QStringLiteral("travel")).ok();
        ManagedObject* label2 = c->insertNewObject(QStringLiteral("Label"));
        label2->setValueForKey(QStringLiteral("title"), QStringLiteral("Travel costs")).ok();
        o1 = owner1->objectID();
        o2 = owner2->objectID();
        l1 = label1->objectID();
        l2 = label2->objectID();

        // Filled by position, so the order of the fields must match the braces in the table below.
        // Empty braces leave a value null, which is a different case from false, 0 or the empty
        // string.
        struct Row {
            const char* title;
            PropertyValue archived, owner;
            QList<ManagedObject*> labels;
            PropertyValue count, flag, date, amount, uid, content;
            // Comes last with a default so that ordinary rows can leave it out; Gamma alone sets
            // it.
            bool special = false;
        };
        // One millisecond before 1 February, that is 31 January 23:59:59.999 UTC. It must fall
        // inside "date >= 1 January AND date < 1 February", while the row dated exactly 1 February
        // must fall outside that range and inside the next one.
        const QDateTime lastOfJanuary = QDateTime::fromMSecsSinceEpoch(day(2025, 2, 1).toMSecsSinceEpoch() - 1, Qt::UTC);
        // Near misses are deliberate. Alpha and "alpha café" differ in case and accent, archived
        // and flag each occur as true, false and null, and amount occurs as null, 0, negative and
        // positive. Béta alone has both labels, and three rows have none, which separates ANY, ALL
        // and NONE. Two uids look like SQL and like a placeholder, to show that values are
        // compared as plain data.
        const Row rows[] = {
            {"Alpha", false, owner1, {label1}, 3, true, day(2025, 1, 10), *::Decimal::parse(u"10.50"), "u1", "hotel bill"},
            {"alpha café", {}, {}, {}, 0, false, day(2025, 2, 1), ::Decimal(0), "u2", {}},
            {"Béta", true, owner1, {label1, label2}, 5, {}, {}, ::Decimal(100), "u3", {}},
            {"---", false, owner2, {label2}, {}, {}, lastOfJanuary, {}, "x' OR 1=1 --", {}},
            {"", {}, {}, {}, 3, false, {}, ::Decimal(-5), "%@", {}},
            {"Gamma", false, owner2, {}, 1, {}, {}, {}, "u6", {}, true},
        };
        for (const Row& r : rows) {
            // The sub-entity row is expected in fetches of Item as well, so Gamma appears among
            // the expected titles like the other rows.
            ManagedObject* o = c->insertNewObject(r.special ? QStringLiteral("SpecialItem") : QStringLiteral("Item"));
            // The literals hold UTF-8, and the accented titles would be garbled if they were read
            // as Latin-1.
            const QString title = QString::fromUtf8(r.title);
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("title"), title).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("archived"), r.archived).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("owner"), r.owner).ok());
            for (ManagedObject* l : r.labels)
                EXPECT_TRUE(o->addObjectForKey(QStringLiteral("labels"), l).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("count"), r.count).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("flag"), r.flag).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("date"), r.date).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("amount"), r.amount).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("uid"), r.uid).ok());
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("content"), r.content).ok());
            items.insert(title, o->objectID());
        }
        EXPECT_TRUE(c->save().ok());
        // Reopening after the save makes the tests start from what was written to the store. Code
        // that needs the fixture's context takes it after this constructor has run.
        f.reopen();
    }
};

struct Case {
    // Predicate text in UTF-8. %K stands for a key path and %@ for a value, both taken in order
    // from the arguments.
    const char* format;
    // A function rather than a plain list, because the table is static and built without a
    // library: ids such as o1 exist only once a Library has been made, and differ from one
    // instance to another.
    std::function<QList<PropertyValue>(const Library&)> arguments;
    // Titles of the matching items. The order doesn't matter, since the test sorts a copy before
    // comparing.
    QStringList expected;
    // Checked in both directions: a false entry fails if the store does return a count. For
    // example "amount == -5" is marked true but "amount < 0" false, and an OR with "amount > 50"
    // on one side is false as a whole although "count > 4" stands on the other.
    bool sql;  // SQL can apply it exactly (counts run there)
};

// For formats that carry their values in the text and need no arguments.
QList<PropertyValue> none(const Library&) { return {}; }

QStringList all() { return {"", "---", "Alpha", "Béta", "Gamma", "alpha café"}; }

// Works on its own copy of the list and removes each dropped title wherever it occurs. Dropping
// "Alpha" from the six titles leaves five, and "alpha café" stays because the match is exact.
QStringList without(QStringList list, const QStringList& drop)
{
    for (const QString& d : drop)
        list.removeAll(d);
    return list;
}

// The null rules the table fixes: "<>" matches null, so "archived <> TRUE" keeps five items, two
// of them with no value. Ordering comparisons don't match null, so "amount < 0" finds just the row
// with -5. To leave nulls out of an inequality the format must say so: "amount <> 0" gives five
// titles, and adding "amount <> nil" reduces them to three.
const std::vector<Case>& cases()
{
    // Some results are easy to break. ALL holds for an item without labels, so three unlabelled
    // items join Alpha, while Béta fails on "Travel costs". A to-many path without a quantifier
    // acts like ANY. BEGINSWITH with an empty string matches nothing. A null inside an IN list
    // matches items whose owner is null. Decimals compare by value, so 100.000 equals 100, and a
    // tiny nonzero number must not match the 0 row.
    static const std::vector<Case> table = {
        {"(archived <> TRUE)", none, {"", "---", "Alpha", "Gamma", "alpha café"}, true},
        {"archived == TRUE", none, {"Béta"}, true},
        {"archived == nil", none, {"", "alpha café"}, true},
        {"(archived <> TRUE) AND owner == %@", [](const Library& l) { return QList<PropertyValue>{l.o1}; }, {"Alpha"}, true},
        {"owner == nil", none, {"", "alpha café"}, true},
        {"owner != nil", none, {"---", "Alpha", "Béta", "Gamma"}, true},
        {"%K ==[cd] %@", [](const Library&) { return QList<PropertyValue>{"title", "ALPHA"}; }, {"Alpha"}, true},
        {"%K ==[cd] %@", [](const Library&) { return QList<PropertyValue>{"title", "alpha cafe"}; }, {"alpha café"}, true},
        {"title == %@", [](const Library&) { return QList<PropertyValue>{"alpha cafe"}; }, {}, true},
        {"%K BEGINSWITH[cd] %@", [](const Library&) { return QList<PropertyValue>{"title", "ALP"}; }, {"Alpha", "alpha café"}, true},
        {"title BEGINSWITH 'alp'", none, {"alpha café"}, true},
        {"title BEGINSWITH ''", none, {}, true},
        {"%K CONTAINS[cd] %@", [](const Library&) { return QList<PropertyValue>{"title", "ET"}; }, {"Béta"}, true},
        {"title CONTAINS 'é'", none, {"Béta", "alpha café"}, true},
        {"title CONTAINS[d] 'e'", none, {"Béta", "alpha café"}, true},
        {"title ENDSWITH[c] 'A'", none, {"Alpha", "Béta", "Gamma"}, true},
        {"(ANY %K BEGINSWITH[cd] %@)", [](const Library&) { return QList<PropertyValue>{"labels.title", "TRAV"}; },
         {"---", "Alpha", "Béta"}, true},
        {"ANY labels.title == 'travel'", none, {"Alpha", "Béta"}, true},
        {"labels.title == 'travel'", none, {"Alpha", "Béta"}, true},
        {"ALL labels.title == 'travel'", none, {"", "Alpha", "Gamma", "alpha café"}, true},
        {"NONE labels.title == 'travel'", none, {"", "---", "Gamma", "alpha café"}, true},
        {"%@ IN labels", [](const Library& l) { return QList<PropertyValue>{l.l2}; }, {"---", "Béta"}, true},
        {"ANY labels == %@", [](const Library& l) { return QList<PropertyValue>{l.l1}; }, {"Alpha", "Béta"}, true},
        {"labels CONTAINS %@", [](const Library& l) { return QList<PropertyValue>{l.l1}; }, {"Alpha", "Béta"}, true},
        {"labels.@count == 0", none, {"", "Gamma", "alpha café"}, true},
        {"labels.@count > 1", none, {"Béta"}, true},
        {"(title.length > 0)", none, {"---", "Alpha", "Béta", "Gamma", "alpha café"}, true},
        {"title.length == 0", none, {""}, true},
        {"title.length == 5", none, {"Alpha", "Gamma"}, false},
        {"count = 3", none, {"", "Alpha"}, true},
        {"count=3", none, {"", "Alpha"}, true},
        {"count >= 3 AND count < 5", none, {"", "Alpha"}, true},
        {"uid != %@", [](const Library&) { return QList<PropertyValue>{"u1"}; },
         {"", "---", "Béta", "Gamma", "alpha café"}, true},
        {"(flag == nil OR flag == false)", none, {"", "---", "Béta", "Gamma", "alpha café"}, true},
        {"flag == YES", none, {"Alpha"}, true},
        {"flag == true", none, {"Alpha"}, true},
        {"flag = NO", none, {"", "alpha café"}, true},
        {"flag <> TRUE", none, {"", "---", "Béta", "Gamma", "alpha café"}, true},
        {"date >= %@ AND date < %@", [](const Library&) { return QList<PropertyValue>{day(2025, 1, 1), day(2025, 2, 1)}; },
         {"---", "Alpha"}, true},
        {"%K >= %@ AND %K < %@",
         [](const Library&) { return QList<PropertyValue>{"date", day(2025, 2, 1), "date", day(2025, 3, 1)}; },
         {"alpha café"}, true},
        {"date == nil", none, {"", "Béta", "Gamma"}, true},
        {"owner IN %@", [](const Library& l) { return QList<PropertyValue>{PropertyValue(QList<ObjectID>{l.o2})}; },
         {"---", "Gamma"}, true},
        {"owner IN %@", [](const Library& l) { return QList<PropertyValue>{PropertyValue(PropertyValue::List{l.o1, {}})}; },
         {"", "Alpha", "Béta", "alpha café"}, true},
        {"amount > 5", none, {"Alpha", "Béta"}, false},
        {"amount <> nil AND amount <> 0 AND amount == %@",
         [](const Library&) { return QList<PropertyValue>{*::Decimal::parse(u"10.5")}; }, {"Alpha"}, true},
        {"amount == %@", [](const Library&) { return QList<PropertyValue>{*::Decimal::parse(u"100.000")}; }, {"Béta"}, true},
        {"amount == -5", none, {""}, true},
        {"amount == %@", [](const Library&) { return QList<PropertyValue>{*::Decimal::parse(u"0.0000000000000000000000000000000000000000001")}; },
         {}, true},
        {"amount != %@", [](const Library&) { return QList<PropertyValue>{*::Decimal::parse(u"10.500")}; },
         {"", "---", "Béta", "Gamma", "alpha café"}, true},
        {"(amount <> nil AND amount <> 0 AND amount > %@) OR (count > 4)",
         [](const Library&) { return QList<PropertyValue>{::Decimal(50)}; }, {"Béta"}, false},
        {"amount < 0", none, {""}, false},
        {"amount == 0", none, {"alpha café"}, true},
        {"amount <> 0", none, {"", "---", "Alpha", "Béta", "Gamma"}, true},
        {"amount <> nil AND amount <> 0", none, {"", "Alpha", "Béta"}, true},
        {"NOT (amount == %@)", [](const Library&) { return QList<PropertyValue>{*::Decimal::parse(u"0.00")}; },
         {"", "---", "Alpha", "Béta", "Gamma"}, true},
        {"owner.name BEGINSWITH[cd] 'hotel zur'", none, {"Alpha", "Béta"}, true},
        {"owner.name == 'Taxi'", none, {"---", "Gamma"}, true},
        {"NOT (title BEGINSWITH[c] 'a')", none, {"", "---", "Béta", "Gamma"}, true},
        {"NOT title == 'Alpha'", none, without(all(), {"Alpha"}), true},
        {"TRUEPREDICATE", none, all(), true},
        {"FALSEPREDICATE", none, {}, true},
        {"SELF IN %@",
         [](const Library& l) { return QList<PropertyValue>{PropertyValue(QList<ObjectID>{l.items["Alpha"], l.items["Béta"]})}; },
         {"Alpha", "Béta"}, true},
        {"SELF == %@", [](const Library& l) { return QList<PropertyValue>{l.items["---"]}; }, {"---"}, true},
        {"title IN {'Alpha', '---'}", none, {"---", "Alpha"}, true},
        {"title IN %@", [](const Library&) { return QList<PropertyValue>{PropertyValue(PropertyValue::List{"Béta", "x"})}; },
         {"Béta"}, true},
        {"count BETWEEN {1, 3}", none, {"", "Alpha", "Gamma"}, true},
        {"title LIKE[c] 'a*'", none, {"Alpha", "alpha café"}, false},
        {"title MATCHES '.*é.*'", none, {"Béta", "alpha café"}, false},
        {"title == '---'", none, {"---"}, true},
        {"title == \"---\"", none, {"---"}, true},
        // Arguments are data, never SQL or predicate text.
        {"uid == %@", [](const Library&) { return QList<PropertyValue>{"x' OR 1=1 --"}; }, {"---"}, true},
        {"uid == %@", [](const Library&) { return QList<PropertyValue>{"%@"}; }, {""}, true},
        {"uid == 'x\\' OR 1=1 --'", none, {"---"}, true},
        {"content CONTAINS[cd] 'HOTEL'", none, {"Alpha"}, true},
        {"#index == nil", none, all(), true},
        {"title != nil AND (archived == nil OR archived == FALSE) AND count > 2", none, {"", "Alpha"}, true},
    };
    return table;
}

// Sorting removes the fetch order, but duplicates stay in the list, so an object returned twice
// makes a comparison fail. It reads property values, so it has to run where the objects' context
// may be used; the child context case therefore calls it inside performAndWait.
QStringList titlesOf(const QList<ManagedObject*>& objects)
{
    QStringList out;
    for (ManagedObject* o : objects)
        out.append(o->valueForKey(QStringLiteral("title")).value().stringValue());
    out.sort();
    return out;
}

// Names the case in failure messages, since the cases share one test body.
QString label(const Case& c) { return QString::fromUtf8(c.format); }

}  // namespace

// Every case gives the same answer through every path: SQL in a clean context, memory over the
// loaded objects, counts, a private child context, and a context whose unsaved changes keep the
// work in memory.
TEST(PredicateTable, EveryPathAgrees)
{
    Library lib;
    // Taken only now because the constructor of Library reopens the fixture; the context it filled
    // is not the one to use here.
    ManagedObjectContext* c = lib.f.context.get();
    PersistentStore* store = c->firstPersistentStore();
    const EntityDescription* itemEntity = lib.f.model->entityNamed(QStringLiteral("Item"));

    FetchRequest everything = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
    // Loads the six items once without a predicate. The in-memory path later evaluates each
    // predicate on these same objects, and the size check keeps a short load from passing the
    // cases that expect nothing.
    const auto allItems = c->executeFetchRequest(everything);
    ASSERT_TRUE(allItems.ok());
    ASSERT_EQ(allItems->size(), 6);

    auto dirty = lib.f.newContext();
    // The new owner belongs to no item, so the expected titles stay the same while the context has
    // something unsaved to take into account.
    dirty->insertNewObject(QStringLiteral("Owner"));  // an unrelated unsaved change
    auto child = c->qzPrivateMOC();

    for (const Case& k : cases()) {
        SCOPED_TRACE(label(k).toStdString());
        // Parsed once per case; the same predicate object then serves the paths below, so a
        // difference between them can't come from the parsing.
        auto parsed = Predicate::parse(QString::fromUtf8(k.format), k.arguments(lib));
        // A fatal check: one format that doesn't parse ends the whole test, and the cases after it
        // are not run.
        ASSERT_TRUE(parsed.ok()) << parsed.error().message.toStdString();
        const PredicatePtr p = parsed.value();
        // Copied because the table is shared and const, then sorted with the same comparison
        // titlesOf uses.
        QStringList expected = k.expected;
        expected.sort();

        FetchRequest request = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
        request.predicate = p;
        // A new context for each case holds no objects loaded by earlier cases, so the answer has
        // to come from the store.
        auto clean = lib.f.newContext();
        auto fetched = clean->executeFetchRequest(request);
        ASSERT_TRUE(fetched.ok()) << fetched.error().message.toStdString();
        EXPECT_EQ(titlesOf(fetched.value()), expected) << "store fetch";

        QList<ManagedObject*> inMemory;
        for (ManagedObject* o : allItems.value()) {
            // Evaluation can fail as well as say no. An error stops the test here instead of
            // passing for an item that doesn't match.
            auto r = p->evaluate(o);
            ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
            if (r.value())
                inMemory.append(o);
        }
        EXPECT_EQ(titlesOf(inMemory), expected) << "in memory";

        // The count must be right whether or not SQL can work it out, so this line makes no use of
        // the sql flag.
        auto counted = c->countForFetchRequest(request);
        ASSERT_TRUE(counted.ok());
        EXPECT_EQ(counted.value(), expected.size()) << "count";

        // Asks the store directly. The result wraps an optional: an error means the count failed,
        // an empty optional means the store does not count this predicate in SQL.
        auto sqlCount = store->count(PersistentStore::Query{itemEntity, true, p, {}});
        ASSERT_TRUE(sqlCount.ok());
        EXPECT_EQ(sqlCount->has_value(), k.sql) << "runs in SQL";
        if (sqlCount->has_value()) {
            // The first star unwraps the result and the second the optional, hence the check of
            // has_value before it.
            EXPECT_EQ(**sqlCount, expected.size()) << "SQL count";
        }

        auto dirtyFetch = dirty->executeFetchRequest(request);
        ASSERT_TRUE(dirtyFetch.ok());
        EXPECT_EQ(titlesOf(dirtyFetch.value()), expected) << "context with changes";
        auto dirtyCount = dirty->countForFetchRequest(request);
        ASSERT_TRUE(dirtyCount.ok());
        EXPECT_EQ(dirtyCount.value(), expected.size()) << "count with changes";

        QStringList fromChild;
        // Lets the test thread wait with a time limit, which a bare join could not do.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            // Both the fetch and the reading of the titles stay inside the block, on the child's
            // own terms; only plain strings leave it.
            child->performAndWait([&] {
                auto r = child->executeFetchRequest(request);
                // An error becomes an entry in the list, so the comparison at the end fails and
                // shows the message.
                if (r.ok())
                    fromChild = titlesOf(r.value());
                else
                    fromChild = QStringList{QStringLiteral("error: ") + r.error().message};
            });
            done = true;
        });
        // Not a fatal check on purpose: returning here would destroy a thread that is still
        // joinable, which ends the program. After a timeout the failure is recorded and the join
        // still waits.
        EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }, std::chrono::seconds(5)));
        // The worker writes to locals of this loop by reference, so it must have ended before they
        // are read or go out of scope.
        worker.join();
        EXPECT_EQ(fromChild, expected) << "child context";
    }
}

// Unsaved changes in the evaluating context count: an archived-now object drops out, a related
// object renamed in memory moves its documents in or out of a key path comparison.
TEST(PredicateTable, UnsavedChangesOfRelatedObjectsCount)
{
    Library lib;
    auto c = lib.f.newContext();
    // Owner of "---" and Gamma. The rename is never saved, so the store goes on holding "Taxi".
    ManagedObject* taxi = c->objectWithID(lib.o2);
    ASSERT_TRUE(taxi->setValueForKey(QStringLiteral("name"), QStringLiteral("Cab")).ok());
    // SQL alone would still find two items here, because the stored name matches; the empty answer
    // shows that the changed owner is taken from the context.
    auto fetched = lib.f.fetch(QStringLiteral("Item"), QStringLiteral("owner.name == 'Taxi'"), {}, c.get());
    EXPECT_TRUE(fetched.isEmpty());
    // The opposite direction: the two items match a name that exists nowhere but in this context.
    EXPECT_EQ(titlesOf(lib.f.fetch(QStringLiteral("Item"), QStringLiteral("owner.name == 'Cab'"), {}, c.get())),
              (QStringList{"---", "Gamma"}));
    ManagedObject* alpha = c->objectWithID(lib.items["Alpha"]);
    ASSERT_TRUE(alpha->setValueForKey(QStringLiteral("archived"), true).ok());
    ASSERT_TRUE(alpha->removeObjectForKey(QStringLiteral("labels"), c->objectWithID(lib.l1)).ok());
    // Béta was archived in the store from the start; Alpha joins it through the unsaved change.
    EXPECT_EQ(titlesOf(lib.f.fetch(QStringLiteral("Item"), QStringLiteral("archived == TRUE"), {}, c.get())),
              (QStringList{"Alpha", "Béta"}));
    // In the store both Alpha and Béta carry this label. Alpha's removal is unsaved, and yet it
    // must be left out.
    EXPECT_EQ(titlesOf(lib.f.fetch(QStringLiteral("Item"), QStringLiteral("%@ IN labels"), {lib.l1}, c.get())),
              (QStringList{"Béta"}));
    EXPECT_EQ(c->qzCount(QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("labels.@count == 0"))), 3);
}

TEST(PredicateParse, MalformedFormatsAreErrors)
{
    // Among them are missing operands, an open quote, unbalanced parentheses, unknown operators
    // and options, and placeholders. The two with %@ and %K are well formed but fail because no
    // arguments are passed.
    const char* const bad[] = {
        "title ==",         "title BEGINSWITH",   "== 'a'",           "title == 'open",
        "title ==[x] 'a'",  "(title == 'a'",      "title == 'a')",    "title === 'a'",
        "title == %@",      "%K == 1",            "AND title == 'a'", "title IN",
        "count BETWEEN 3",  "title == 'a' AND",   "title ~ 'a'",      "title == 100%",
    };
    for (const char* format : bad) {
        auto p = Predicate::parse(QString::fromUtf8(format));
        EXPECT_FALSE(p.ok()) << format;
        // The error is read only when there is one, so a format that parses by mistake is reported
        // by the check above and the loop goes on.
        if (!p.ok()) {
            EXPECT_EQ(p.error().code, StoreError::InvalidPredicate) << format;
        }
        // Unlike parse, withFormat has no error to return. It hands back a predicate object that
        // knows it is invalid.
        const PredicatePtr invalid = Predicate::withFormat(QString::fromUtf8(format));
        EXPECT_FALSE(invalid->isValid()) << format;
        // Passing no object is intended: an invalid predicate has to report an error rather than
        // quietly match nothing.
        EXPECT_FALSE(invalid->evaluate(nullptr).ok()) << format;
    }
    // %K takes a key path, not any value.
    EXPECT_FALSE(Predicate::parse(QStringLiteral("%K == 1"), {PropertyValue(3)}).ok());
}

TEST(PredicateParse, TextFormIsCanonicalAndStable)
{
    StoreFixture f;
    f.open();
    // Needed as an argument below, where its URI becomes part of the printed text.
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    struct Pair {
        const char* a;
        const char* b;
    };
    // Spellings of the same predicate print alike.
    const Pair same[] = {
        {"(archived <> TRUE)", "archived != YES"},
        {"count=3", "count == 3"},
        {"flag == true", "flag = TRUE"},
        {"busy == nil OR busy == false", "(busy == NULL) || (busy == NO)"},
        {"title BEGINSWITH[cd] 'a'", "title beginswith[dc] \"a\""},
        {"NOT (title == 'a')", "!(title == 'a')"},
        {"date =< 5", "date <= 5"},
    };
    // The descriptions are compared with each other and not with a fixed string, so these pairs
    // check that two spellings agree without saying what the common form is.
    for (const Pair& p : same)
        EXPECT_EQ(Predicate::withFormat(QString::fromUtf8(p.a))->description(),
                  Predicate::withFormat(QString::fromUtf8(p.b))->description())
            << p.a;

    const PredicatePtr a = Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND owner == %@"), {owner});
    const PredicatePtr b = Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND owner == %@"), {owner});
    // Shows the canonical form: redundant parentheses go, "<>" becomes "!=", and an object
    // argument prints as its URI in angle brackets.
    EXPECT_EQ(a->description(), QStringLiteral("archived != TRUE AND owner == <%1>").arg(owner->objectURI()));
    // Dereferenced to compare contents; the two pointers come from separate parses.
    EXPECT_EQ(*a, *b);
    // Equal predicates must hash alike, or a QHash or QSet keyed on them would miss entries.
    EXPECT_EQ(qHash(*a), qHash(*b));
    EXPECT_NE(*a, *Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND owner == nil")));
    // A key passed through %K prints bare, while a string value is quoted and the quotes inside it
    // are escaped.
    EXPECT_EQ(Predicate::withFormat(QStringLiteral("%K BEGINSWITH[cd] %@"), {"title", "Hotel \"Zur\""})->description(),
              QStringLiteral("title BEGINSWITH[cd] \"Hotel \\\"Zur\\\"\""));
    EXPECT_EQ(Predicate::withFormat(QStringLiteral("ANY %K BEGINSWITH[cd] %@"), {"tags.title", "x"})->description(),
              QStringLiteral("ANY tags.title BEGINSWITH[cd] \"x\""));
    // The escape is dropped where the key needs none, but the parentheses around OR must stay:
    // without them AND would bind first and change the meaning.
    EXPECT_EQ(Predicate::withFormat(QStringLiteral("#index > 0 AND (a == 1 OR b == 2)"))->description(),
              QStringLiteral("index > 0 AND (a == 1 OR b == 2)"));
    // A key spelled like a keyword keeps its escape.
    EXPECT_EQ(Predicate::withFormat(QStringLiteral("#contains == 1"))->description(), QStringLiteral("#contains == 1"));

    // The printed form parses back to the same predicate (dates included).
    const QDateTime when = QDateTime(QDate(2025, 3, 1), QTime(12, 30, 0, 250), Qt::UTC);
    for (const PredicatePtr& p : {Predicate::withFormat(QStringLiteral("date >= %@ AND title IN {'a', 'b'}"), {when}),
                                  Predicate::withFormat(QStringLiteral("NOT (count BETWEEN {1, 3}) OR flag == nil"))}) {
        // No arguments are given this time, so the date has to be readable from the text itself.
        auto again = Predicate::parse(p->description());
        ASSERT_TRUE(again.ok()) << p->description().toStdString();
        EXPECT_EQ(again.value()->description(), p->description());
    }

    // Compounds built in code print like the parsed text.
    const PredicatePtr built = Predicate::andPredicate(
        {Predicate::withFormat(QStringLiteral("archived <> TRUE")), Predicate::withFormat(QStringLiteral("count > 1"))});
    // The compound made by andPredicate must not add parentheses or reorder its parts compared
    // with parsed text.
    EXPECT_EQ(built->description(), Predicate::withFormat(QStringLiteral("archived <> TRUE AND count > 1"))->description());
}

TEST(PredicateParse, BlockPredicatesFilterInMemory)
{
    StoreFixture f;
    f.open();
    // Exactly five characters, so it sits on the boundary of the "> 5" test below and must be
    // rejected.
    f.item(QStringLiteral("short"));
    f.item(QStringLiteral("a longer title"));
    ASSERT_TRUE(f.context->save().ok());
    // The function is C++ code that SQL can't run, so it has to be called on loaded objects. The
    // name given with it is what the description prints.
    const PredicatePtr longTitles = Predicate::withBlock(
        [](const ManagedObject* o) { return o->valueForKey(QStringLiteral("title")).value().stringValue().size() > 5; },
        QStringLiteral("longTitles"));
    EXPECT_EQ(longTitles->description(), QStringLiteral("BLOCKPREDICATE(longTitles)"));
    FetchRequest r = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
    // Mixes a parsed condition with the block, so the fetch must honour both parts and not drop
    // the one SQL can't express.
    r.predicate = Predicate::andPredicate({Predicate::withFormat(QStringLiteral("archived == nil")), longTitles});
    auto clean = f.newContext();
    auto found = clean->executeFetchRequest(r);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->first()->valueForKey(QStringLiteral("title")).value().stringValue(), QStringLiteral("a longer title"));
    // The count has to go through the block too; counting rows by the parsed condition alone would
    // not apply the length test.
    EXPECT_EQ(f.context->countForFetchRequest(r).value(), 1);
}
