/*
 * Checks that ObservableSortedList keeps its filtered and ordered rows in step with a managed
 * object context. The tests edit objects, let processPendingChanges tell the round, and compare
 * the list with an expectation worked out without it. Mirror replays the list's signals on rows of
 * its own, so a wrong announcement shows even when the list itself is right. Other tests call the
 * rearrange methods on changes not told yet, and mix small rounds with large ones, where the list
 * announces one rearrangement in place of single rows. A list is loaded before a Mirror is
 * attached, because the Mirror starts from a copy of its rows.
 */
#include "StoreFixture.h"

#include "support/TestSupport.h"

#include "platform/store/ObservableSortedList.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <algorithm>
#include <ctime>
#include <atomic>
#include <random>
#include <thread>

using storetest::StoreFixture;

namespace {

// Titles make a failed comparison readable, where a list of pointers would not be.
QStringList titlesInOrder(const QList<ManagedObject*>& objects)
{
    QStringList out;
    for (ManagedObject* o : objects)
        out.append(o->valueForKey(QStringLiteral("title")).value().stringValue());
    return out;
}

// Replays the list's announcements on a plain list of rows, as a list model would: at the end it
// must equal the arranged objects.
struct Mirror {
    // Borrowed pointers: the context owns the objects. A removed row is dropped from here without
    // being dereferenced.
    QList<ManagedObject*> objects;
    QStringList events;
    QStringList rows() const { return titlesInOrder(objects); }
    // The lambdas capture this and are connected without a receiver object, so nothing disconnects
    // them when the Mirror goes. It must stay at its address and the list must send no signal
    // after its end; the tests declare it after the list and change nothing once it is gone.
    explicit Mirror(ObservableSortedList& list)
    {
        objects = list.arrangedObjects();
        // Sent after the insertion, so the list already holds the new rows at their final
        // positions. Going upwards keeps each index valid: for rows 1 to 2 inserted into A, D,
        // first B goes to 1, then C to 2.
        QObject::connect(&list, &ObservableSortedList::rowsInserted, [this, &list](int first, int last) {
            for (int i = first; i <= last; ++i)
                objects.insert(i, list.arrangedObjects()[i]);
            events.append(QStringLiteral("insert %1").arg(first));
        });
        // Sent before the removal, with indexes into the old rows. Going downwards keeps the lower
        // indexes right: for 1 to 2 of A, B, C, D, C goes first and then B.
        QObject::connect(&list, &ObservableSortedList::aboutToRemoveRows, [this](int first, int last) {
            for (int i = last; i >= first; --i)
                objects.removeAt(i);
            events.append(QStringLiteral("remove %1").arg(first));
        });
        // The target is the row's index after it has been taken out, as QList::move expects:
        // move(0, 4) on five rows puts the first one last.
        QObject::connect(&list, &ObservableSortedList::aboutToMoveRow, [this](int from, int to) {
            objects.move(from, to);
            events.append(QStringLiteral("move %1 %2").arg(from).arg(to));
        });
        // The row keeps the same object, so there is nothing to replay and the event is just
        // logged.
        QObject::connect(&list, &ObservableSortedList::rowChanged,
                         [this](int row) { events.append(QStringLiteral("change %1").arg(row)); });
        QObject::connect(&list, &ObservableSortedList::reset, [this, &list] {
            objects = list.arrangedObjects();
            events.append(QStringLiteral("reset"));
        });
        // A rearrangement stands for every row at once: a model moves its persistent indexes
        // by object, so no row of its own may be announced within it.
        QObject::connect(&list, &ObservableSortedList::aboutToRearrange, [this] {
            // Notes how many events there were, so that the closing signal can tell whether a row
            // was announced in between.
            rearranging = true;
            eventsBefore = events.size();
        });
        QObject::connect(&list, &ObservableSortedList::rearranged, [this, &list] {
            // Also catches a closing signal without its opening one. The flag is never cleared, so
            // a single check after many rounds covers them all.
            if (!rearranging || events.size() != eventsBefore)
                rowsWithinRearrangement = true;
            rearranging = false;
            // A rearrangement carries no row numbers, so the rows are copied whole, as after a
            // reset.
            objects = list.arrangedObjects();
            events.append(QStringLiteral("rearrange"));
        });
    }
    bool rearranging = false;
    qsizetype eventsBefore = 0;
    bool rowsWithinRearrangement = false;
};

}  // namespace

// Takes one list through single changes, each told in its own round, then through a child's save
// and through new filters and orders. After each step the list and the replayed signals must show
// the same rows.
TEST(StoreSortedList, FollowsTheContext)
{
    StoreFixture f;
    f.open();
    for (const char* t : {"delta", "Alpha", "charlie", "Bravo"})
        f.item(QString::fromLatin1(t));
    // Archived before the list exists, so it is in content() but not among the arranged objects
    // until a step below brings it back.
    ManagedObject* hidden = f.item(QStringLiteral("echo"));
    ASSERT_TRUE(hidden->setValueForKey(QStringLiteral("archived"), true).ok());
    ASSERT_TRUE(f.context->save().ok());

    auto list = ObservableSortedList::arrayControllerWithMOC(
        f.context, QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("(archived <> TRUE)")),
        {SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare)});
    EXPECT_EQ(titlesInOrder(list->content()), (QStringList{"Alpha", "Bravo", "charlie", "delta", "echo"}));
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"Alpha", "Bravo", "charlie", "delta"}));
    Mirror mirror(*list);

    struct Step {
        const char* what;
        std::function<void()> act;
        QStringList arranged;
    };
    // Held as pointers because the rows shift with every step. alpha is titled "zulu" from the
    // second step on.
    ManagedObject* alpha = list->arrangedObjects()[0];
    ManagedObject* charlie = list->arrangedObjects()[2];
    // The steps build on each other: each expected list starts from the rows the step before has
    // left, so their order matters.
    const std::vector<Step> steps = {
        {"insert", [&] { f.item(QStringLiteral("beta")); }, {"Alpha", "beta", "Bravo", "charlie", "delta"}},
        {"rename moves", [&] { static_cast<void>(alpha->setValueForKey(QStringLiteral("title"), QStringLiteral("zulu"))); },
         {"beta", "Bravo", "charlie", "delta", "zulu"}},
        {"archive drops out", [&] { static_cast<void>(charlie->setValueForKey(QStringLiteral("archived"), true)); },
         {"beta", "Bravo", "delta", "zulu"}},
        {"unarchive comes back",
         [&] { static_cast<void>(hidden->setValueForKey(QStringLiteral("archived"), false)); },
         {"beta", "Bravo", "delta", "echo", "zulu"}},
        {"delete", [&] { static_cast<void>(f.context->deleteObject(hidden)); }, {"beta", "Bravo", "delta", "zulu"}},
        {"unrelated change", [&] { static_cast<void>(alpha->setValueForKey(QStringLiteral("count"), 3)); },
         {"beta", "Bravo", "delta", "zulu"}},
        {"other entity", [&] { f.context->insertNewObject(QStringLiteral("Owner")); }, {"beta", "Bravo", "delta", "zulu"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // Ends the round by hand instead of waiting for the event loop; the list hears of the
        // edits here.
        f.context->processPendingChanges();
        EXPECT_EQ(titlesInOrder(list->arrangedObjects()), s.arranged);
        EXPECT_EQ(mirror.rows(), s.arranged);
    }
    // Comes from the step that sets count on alpha, by then the last of beta, Bravo, delta, zulu.
    // Neither the filter nor the order reads count, but the row must still be announced as
    // changed, since a view may show it.
    EXPECT_TRUE(mirror.events.contains(QStringLiteral("change 3")));

    // Changes saved by a child arrive like the context's own.
    auto child = f.context->qzPrivateMOC();
    // Set as the worker's last act. The main thread joins only after seeing it, so it is not
    // blocked in join while the child saves into its parent.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ManagedObject* o = child->insertNewObject(QStringLiteral("Item"));
        static_cast<void>(o->setValueForKey(QStringLiteral("title"), QStringLiteral("Apple")));
        static_cast<void>(child->qzSaveToParent());
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    worker.join();
    // There is no processPendingChanges before this: the parent must have told the child's object
    // by the time the worker is done.
    EXPECT_EQ(mirror.rows(), (QStringList{"Apple", "beta", "Bravo", "delta", "zulu"}));

    // A new filter or order is a reset; a filter with an unknown key is refused.
    ASSERT_TRUE(list->setFilterPredicate(Predicate::withFormat(QStringLiteral("title BEGINSWITH[c] 'b'"))).ok());
    EXPECT_EQ(mirror.rows(), (QStringList{"beta", "Bravo"}));
    // The refused filter must leave the previous one in force, so the two rows stay.
    EXPECT_FALSE(list->setFilterPredicate(Predicate::withFormat(QStringLiteral("nosuchkey == 1"))).ok());
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"beta", "Bravo"}));
    // This order has no localized comparison, so upper-case letters come before lower-case ones
    // and, descending, after them. Beta still precedes Bravo here, but the full list below ends in
    // beta, Bravo, Apple, which a case-insensitive order would not give.
    list->setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    EXPECT_EQ(mirror.rows(), (QStringList{"beta", "Bravo"}));
    // Without a filter the archived charlie is a row again, and content and arranged objects have
    // the same size.
    ASSERT_TRUE(list->setFilterPredicate({}).ok());
    EXPECT_EQ(mirror.rows(), (QStringList{"zulu", "delta", "charlie", "beta", "Bravo", "Apple"}));
    EXPECT_EQ(list->arrangedObjects().size(), list->content().size());
}

namespace {

// Every object of the entity in the context that passes the filter, in the list's order: the
// descriptors, then the primary key.
QList<ManagedObject*> expectedRows(StoreFixture& f, const PredicatePtr& filter, const QList<SortDescriptor>& sort)
{
    // Fetched from the context, so this expectation does not depend on the list's own bookkeeping.
    QList<ManagedObject*> all = f.fetch(QStringLiteral("Item"));
    // Sorting by ID first gives objects with equal sort values their ID order, which sortObjects
    // then has to keep. With no descriptors this order is the final one.
    std::sort(all.begin(), all.end(),
              [](ManagedObject* a, ManagedObject* b) { return a->objectID() < b->objectID(); });
    sortObjects(all, sort);
    QList<ManagedObject*> out;
    for (ManagedObject* o : all) {
        // No filter lets every object pass, and an evaluation that fails counts as not passing.
        auto passes = filter ? filter->evaluate(o) : Result<bool>(true);
        if (passes && passes.value())
            out.append(o);
    }
    return out;
}

}  // namespace

// Rounds of random edits, inserts, deletions, renamed owners and saves, some of them larger than
// a batch (edits alone, edits with inserts and deletions, and with renamed owners, announced or
// not): after each, the rows the list announced, its arranged objects after a rearrange, and the
// same list sorted and filtered from scratch all agree.
TEST(StoreSortedList, ChangesInPlaceMatchAFullRearrange)
{
    StoreFixture f;
    f.open();
    // A fixed seed makes a failing round repeat. The standard fixes the engine's output but not
    // that of its distributions, so pick takes a plain remainder to get the same sequence on every
    // platform.
    std::mt19937 random(20261227);
    // Gives 0 to n - 1; n must be greater than zero.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // So few titles for hundreds of objects make equal sort values common, which leaves the order
    // to the primary key. Several differ just in case or accent.
    const QStringList titles{"alpha", "Beta", "beta", "gamma", "Delta", "épsilon", "zeta", "", "b"};
    QList<ManagedObject*> owners;
    for (const char* name : {"Anna", "Bert", "Carla", "Dora"}) {
        ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
        ASSERT_TRUE(owner->setValueForKey(QStringLiteral("title"), QString::fromLatin1(name)).ok());
        owners.append(owner);
    }
    QList<ManagedObject*> items;
    // Changes one property. The draws 5 and 6 both end in the default, so the owner changes twice
    // as often as any other property. Dates come from four days and amounts from 0, 25, 50 and 75,
    // again to produce many ties and values that cross the filters' limits.
    const auto randomize = [&](ManagedObject* o) {
        switch (pick(7)) {
        case 0:
            static_cast<void>(o->setValueForKey(QStringLiteral("title"), titles[pick(int(titles.size()))]));
            break;
        case 1:
            static_cast<void>(o->setValueForKey(
                QStringLiteral("date"), pick(5) == 0 ? PropertyValue()
                                                     : PropertyValue(QDateTime(QDate(2024, 1, 1).addDays(pick(4)),
                                                                               QTime(9, 0), Qt::UTC))));
            break;
        case 2:
            static_cast<void>(o->setValueForKey(QStringLiteral("amount"), ::Decimal(pick(4) * 25)));
            break;
        case 3:
            static_cast<void>(o->setValueForKey(QStringLiteral("archived"), pick(3) == 0));
            break;
        case 4:
            static_cast<void>(o->setValueForKey(QStringLiteral("flag"), pick(3) == 0));
            break;
        default:
            static_cast<void>(o->setValueForKey(QStringLiteral("owner"),
                                                pick(5) == 0 ? PropertyValue() : PropertyValue(owners[pick(4)])));
            break;
        }
    };
    // The three edits may hit the same property, so new objects differ in how many values they
    // have.
    const auto insert = [&] {
        ManagedObject* o = f.item(titles[pick(int(titles.size()))]);
        for (int k = 0; k < 3; ++k)
            randomize(o);
        items.append(o);
    };
    // More objects than a batch, so that a large round is made of distinct changed objects.
    for (int i = 0; i < 450; ++i)
        insert();
    ASSERT_TRUE(f.context->save().ok());

    struct Arrangement {
        const char* what;
        PredicatePtr filter;
        QList<SortDescriptor> sort;
    };
    // Each entry makes the list depend on something else: a localized title, a date that may be
    // missing with a second key, a value read through the owner, a filter of several parts, and
    // the primary key alone. With owner.title, renaming one owner can move or hide many items that
    // did not change themselves.
    const std::vector<Arrangement> arrangements = {
        {"by title", Predicate::withFormat(QStringLiteral("(archived <> TRUE)")),
         {SortDescriptor(QStringLiteral("title"), true, SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare)}},
        {"by date, then amount", Predicate::withFormat(QStringLiteral("amount >= 25 OR date == nil")),
         {SortDescriptor(QStringLiteral("date"), false), SortDescriptor(QStringLiteral("amount"))}},
        {"by owner's title", Predicate::withFormat(QStringLiteral("owner.title CONTAINS[cd] 'a' OR title BEGINSWITH[c] 'b'")),
         {SortDescriptor(QStringLiteral("owner.title"), true, SortDescriptor::Comparison::LocalizedCompare)}},
        {"a node, a search and a flag",
         Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND (owner.title CONTAINS[cd] 'r' OR amount == 50) "
                                              "AND (flag <> TRUE)")),
         {SortDescriptor(QStringLiteral("date"))}},
        {"unsorted", {}, {}},
    };
    // Context, items and owners carry over, so each later arrangement starts from what the random
    // rounds before it have left. The list and its Mirror are new.
    for (const Arrangement& a : arrangements) {
        SCOPED_TRACE(a.what);
        ObservableSortedList list(f.context, QStringLiteral("Item"), a.filter, a.sort);
        list.forceLoad();
        Mirror mirror(list);
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(round);
            // More than a batch of changed objects at once: edits with inserts and deletions,
            // edits alone, and edits with renamed owners.
            const bool batch = round % 13 == 12 || round % 13 == 6;
            // The large rounds are 6, 12, 19, 25, 32 and 38. Their kinds come out as 1, 2, 0, 1,
            // 2, 0, so each kind occurs twice: 19 / 6 is 3, and 3 % 3 gives 0.
            const int kind = (round / 6) % 3;
            const int edits = batch ? 900 : 1 + pick(6);
            // Rounds 4, 9, ... 39. Round 19 is a large one too, so it makes 900 edits here and
            // another 900 below.
            if (round % 5 == 4) {
                // Edits the context has not announced yet: a rearrange puts them in place (once
                // as many as a large round).
                const int unannounced = round == 19 ? 900 : edits;
                for (int e = 0; e < unannounced; ++e)
                    randomize(items[pick(int(items.size()))]);
                // Worked out from the test's own items before the rearrange, in the same way as
                // expectedRows: by ID, then the descriptors, then the filter.
                QList<ManagedObject*> live = items;
                std::sort(live.begin(), live.end(),
                          [](ManagedObject* x, ManagedObject* y) { return x->objectID() < y->objectID(); });
                sortObjects(live, a.sort);
                live.removeIf([&](ManagedObject* o) {
                    auto passes = a.filter ? a.filter->evaluate(o) : Result<bool>(true);
                    return !(passes && passes.value());
                });
                list.rearrangeObjects();
                // The edits are still waiting for their round, so the list will be told below of
                // changes it has already placed and must not place them wrongly then.
                ASSERT_EQ(list.arrangedObjects(), live);
            }
            for (int e = 0; e < edits; ++e) {
                // In small rounds 0 inserts, 1 deletes, 2 renames an owner, and 3 to 11 edit an
                // item. Kind 1 is fixed at 3, so it only edits. Kind 0 draws from six, which gives
                // many inserts and deletions, while its 2 falls through to an edit. Kind 2 draws
                // from 40, so inserts, deletions and renames are rare among its edits.
                const int what = !batch ? pick(12) : kind == 1 ? 3 : kind == 0 ? pick(6) : pick(40);
                if (what == 0 || items.isEmpty()) {
                    insert();
                } else if (what == 1 && items.size() > 300) {
                    // Taken out of items first, so that no later edit picks a deleted object.
                    // Deleting stops at 300 objects to keep the large rounds large; the draw then
                    // becomes an edit.
                    ManagedObject* gone = items.takeAt(pick(int(items.size())));
                    ASSERT_TRUE(f.context->deleteObject(gone).ok());
                } else if (what == 2 && (!batch || kind == 2)) {
                    static_cast<void>(owners[pick(4)]->setValueForKey(QStringLiteral("title"),
                                                                      titles[pick(int(titles.size()))] + QStringLiteral("x")));
                } else {
                    randomize(items[pick(int(items.size()))]);
                }
            }
            // Noted after the rearrange of unannounced edits, so the events of that one do not
            // count towards this round.
            const QStringList eventsBefore = mirror.events;
            f.context->processPendingChanges();
            if (batch) {
                // A large round must be told as one rearrangement, with no row events before or
                // after it.
                EXPECT_EQ(mirror.events.mid(eventsBefore.size()), QStringList{QStringLiteral("rearrange")});
            }
            // Saving right after the round must leave the rows as they are; the comparisons below
            // run on both saved and unsaved changes.
            if (round % 7 == 3 || round % 11 == 5) {
                ASSERT_TRUE(f.context->save().ok());
            }
            const QList<ManagedObject*> expected = expectedRows(f, a.filter, a.sort);
            // Compared before any rearrange, so this checks the signals of the round by
            // themselves. Next, rearrangeObjects has to reach the expected rows with the Mirror
            // following, and then rearrangeAllObjects has to arrive at the same result.
            EXPECT_EQ(mirror.objects, list.arrangedObjects());
            list.rearrangeObjects();
            ASSERT_EQ(list.arrangedObjects(), expected);
            EXPECT_EQ(mirror.objects, expected);
            list.rearrangeAllObjects();
            ASSERT_EQ(list.arrangedObjects(), expected);
            // content() ignores the filter, so it is measured against every item in the context.
            ASSERT_EQ(list.content().size(), expectedRows(f, {}, a.sort).size());
        }
        EXPECT_FALSE(mirror.rowsWithinRearrangement);
    }
}

// A rearrange leaves the rows as the rounds put them only when every change since was told:
// values set silently, changes still waiting for their round, and a rearrange asked for while a
// round is being told (by an observer told before the list) are put in place.
TEST(StoreSortedList, ARearrangePutsInPlaceWhatNoRoundToldYet)
{
    StoreFixture f;
    f.open();
    for (const char* t : {"b", "d", "f", "h"})
        f.item(QString::fromLatin1(t));
    ASSERT_TRUE(f.context->save().ok());
    // While this is null the early observer does nothing. That also keeps it from using list,
    // which is still empty when the observer is registered.
    ManagedObject* earlyObserverTarget = nullptr;
    QStringList duringRound;
    std::unique_ptr<ObservableSortedList> list;
    // Registered before the list is made, so it is told of a round first and its rearrange runs
    // before the list has heard of the changes.
    const auto early = f.context->addObjectsDidChangeObserver([&](const ObjectsDidChange&) {
        if (!earlyObserverTarget)
            return;
        list->rearrangeObjects();
        duringRound = titlesInOrder(list->arrangedObjects());
    });
    list = ObservableSortedList::arrayControllerWithMOC(
        f.context, QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("(archived <> TRUE)")),
        {SortDescriptor(QStringLiteral("title"))});
    // Searches content() and not the arranged rows, so filtered objects are found too. Titles
    // change along the way, so the current one must be given; an unknown title gives null.
    const auto byTitle = [&](const char* t) {
        for (ManagedObject* o : list->content())
            if (titlesInOrder({o}).first() == QLatin1String(t))
                return o;
        return static_cast<ManagedObject*>(nullptr);
    };

    // Silently, also after the round that did not tell it.
    ASSERT_TRUE(byTitle("b")->setPrimitiveValue(QStringLiteral("title"), QStringLiteral("z")).ok());
    // A value set with setPrimitiveValue is not announced, so this round says nothing about it.
    // The rearrange must not take the finished round as proof that its rows are up to date.
    f.context->processPendingChanges();
    list->rearrangeObjects();
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"d", "f", "h", "z"}));
    // The same for the filter: d drops out although no round ever told the change.
    ASSERT_TRUE(byTitle("d")->setPrimitiveValue(QStringLiteral("archived"), true).ok());
    list->rearrangeObjects();
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"f", "h", "z"}));

    // Told since: nothing left to put in place.
    ASSERT_TRUE(byTitle("f")->setValueForKey(QStringLiteral("title"), QStringLiteral("a")).ok());
    // The ordinary case for contrast: the round has told the change, and the rearrange after it
    // must keep the rows.
    f.context->processPendingChanges();
    list->rearrangeObjects();
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"a", "h", "z"}));

    // Waiting for its round.
    ASSERT_TRUE(byTitle("h")->setValueForKey(QStringLiteral("title"), QStringLiteral("0")).ok());
    // No round is run in between, so the rearrange itself has to put "0" in front.
    list->rearrangeObjects();
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"0", "a", "z"}));

    // While the round is told, before the list hears of it.
    earlyObserverTarget = byTitle("z");
    ASSERT_TRUE(earlyObserverTarget->setValueForKey(QStringLiteral("title"), QStringLiteral("1")).ok());
    f.context->processPendingChanges();
    // Taken inside the round, so the rearrange there already saw the new title. The next line
    // checks that the list, told of the same change afterwards, does not move the row again.
    EXPECT_EQ(duringRound, (QStringList{"0", "1", "a"}));
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"0", "1", "a"}));
    // Removed while the local variables it captures by reference still exist, since the fixture
    // and its context outlive them.
    f.context->removeObserver(early);
}

// Dates sort by instant whether they come from the store, were set here in local time or in
// UTC, or are missing, in a zone with summer time, in a small round and a large one.
TEST(StoreSortedList, DatesSortByInstantWhereverTheyComeFrom)
{
    // qgetenv gives a null array for a variable that is not set, which the end of the test uses to
    // decide between unsetting TZ and putting the old value back.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read the changed TZ; without it local times could still follow the old
    // zone. The inner block ends the fixture before the zone is restored.
    tzset();
    {
        StoreFixture f;
        f.open();
        QList<ManagedObject*> items;
        for (int i = 0; i < 400; ++i) {
            ManagedObject* o = f.item(QStringLiteral("i%1").arg(i));
            // The dates repeat every 50 objects, so objects 1 and 51 share one and the title
            // decides between them.
            if (i % 7 != 0)  // some have none
                (void)o->setValueForKey(QStringLiteral("date"), storetest::at(1711846800000 + qint64(i % 50) * 1800000));
            items.append(o);
        }
        ASSERT_TRUE(f.context->save().ok());
        // Reopened so that the dates now come from the store and not from the objects they were
        // set on. The items are fetched again because the old pointers belong to the closed
        // context.
        f.reopen();
        items = f.fetch(QStringLiteral("Item"));
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(ascending);
            const QList<SortDescriptor> sort{SortDescriptor(QStringLiteral("date"), ascending),
                                             SortDescriptor(QStringLiteral("title"))};
            ObservableSortedList list(f.context, QStringLiteral("Item"), {}, sort);
            list.forceLoad();
            EXPECT_EQ(list.arrangedObjects(), expectedRows(f, {}, sort));
            // Around the change to summer time on 31 March 2024 (02:00 local does not exist).
            for (const int changed : {3, 350}) {
                for (int i = 0; i < changed; ++i) {
                    // 37 and 400 have no common factor, so 350 steps reach 350 different objects.
                    ManagedObject* o = items[(i * 37) % items.size()];
                    // Mixes missing, local, UTC and helper-made dates within one round. With three
                    // changes the kinds are 3, 0 and 1; with 350 all four occur.
                    const int kind = (i + changed) % 4;
                    // Quarter hours from 00:00 to 02:45 local time. Where i % 12 is 8 to 11 the
                    // time falls into the skipped hour, so Qt has to settle on an instant for it,
                    // and the list must use the same one as the expectation.
                    const QDateTime local(QDate(2024, 3, 31), QTime(0, 0).addSecs((i % 12) * 900));
                    const PropertyValue value = kind == 0   ? PropertyValue()
                                                : kind == 1 ? PropertyValue(local)
                                                : kind == 2 ? PropertyValue(local.toUTC())
                                                            : PropertyValue(storetest::at(1711846800000 - i * 60000));
                    (void)o->setValueForKey(QStringLiteral("date"), value);
                }
                f.context->processPendingChanges();
                EXPECT_EQ(list.arrangedObjects(), expectedRows(f, {}, sort));
                list.rearrangeAllObjects();
                EXPECT_EQ(list.arrangedObjects(), expectedRows(f, {}, sort));
            }
            // Puts the saved dates back, so the descending pass starts from the same data as the
            // ascending one.
            f.context->rollback();
        }
    }
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    // Needed again after restoring the variable, so that later tests in this process see their own
    // zone.
    tzset();
}

// Objects that stay in their rows after a change (small rounds, inserts, a rearrange) are placed
// against by later large rounds with their new values.
TEST(StoreSortedList, ALargeRoundPlacesAgainstValuesChangedInPlaceBefore)
{
    StoreFixture f;
    f.open();
    const qint64 base = 1700000000000;
    // Counts in minutes from base. The objects start 100 minutes apart in the order of their
    // creation, which leaves room to shift one by 50 without changing its row.
    const auto minute = [&](qint64 m) { return PropertyValue(storetest::at(base + m * 60000)); };
    QList<ManagedObject*> items;
    for (int i = 0; i < 400; ++i) {
        ManagedObject* o = f.item(QStringLiteral("i%1").arg(i));
        (void)o->setValueForKey(QStringLiteral("date"), minute(i * 100));
        items.append(o);
    }
    ASSERT_TRUE(f.context->save().ok());
    const QList<SortDescriptor> sort{SortDescriptor(QStringLiteral("date"))};
    ObservableSortedList list(f.context, QStringLiteral("Item"), {}, sort);
    list.forceLoad();

    struct Step {
        const char* what;
        std::function<void()> act;
    };
    // Each step gives some rows a new value, or adds rows, by a different path. The large round
    // after it then places other objects around them and goes wrong if it still compares with an
    // older value.
    const std::vector<Step> steps = {
        {"small rounds", [&] {
             for (int i = 0; i < 400; i += 40) {
                 (void)items[i]->setValueForKey(QStringLiteral("date"), minute(i * 100 + 50));
                 // One round per object, so each is a small one. Object 40 goes from minute 4000
                 // to 4050 and stays between 39 at 3900 and 41 at 4100.
                 f.context->processPendingChanges();
             }
         }},
        {"inserts", [&] {
             // These objects stay in the context for the remaining steps, since the reset below
             // does not touch them: the first sits at minute 2050, between objects 20 and 21.
             for (int i = 20; i < 400; i += 40)
                 (void)f.item(QStringLiteral("new%1").arg(i))->setValueForKey(QStringLiteral("date"), minute(i * 100 + 50));
             f.context->processPendingChanges();
         }},
        {"a rearrange of untold changes", [&] {
             for (int i = 10; i < 400; i += 40)
                 (void)items[i]->setValueForKey(QStringLiteral("date"), minute(i * 100 + 50));
             // Placed by the rearrange before the context has told the changes; the round that
             // follows tells them afterwards.
             list.rearrangeObjects();
             f.context->processPendingChanges();
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // Every other object lands just before or after one of those.
        for (int i = 1; i < 400; ++i)
            if (i % 10 != 0)
                (void)items[i]->setValueForKey(QStringLiteral("date"), minute((i / 10) * 1000 + (i % 2 ? 25 : 75)));
        f.context->processPendingChanges();
        ASSERT_EQ(list.arrangedObjects(), expectedRows(f, {}, sort));
        // Another large round, back to the starting dates, so that each step begins with the same
        // 400 values.
        for (int i = 0; i < 400; ++i)
            (void)items[i]->setValueForKey(QStringLiteral("date"), minute(i * 100));
        f.context->processPendingChanges();
        ASSERT_EQ(list.arrangedObjects(), expectedRows(f, {}, sort));
    }
}

// Filters of amounts and related objects read kept values of the rows: after saved changes, inserted and deleted objects,
// a merge from another context and a new order, each filter finds what evaluating it finds.
TEST(StoreSortedList, AmountFiltersFollowEveryChangeOfTheRows)
{
    StoreFixture f;
    f.open();
    // b and d write the same number with different digits, and the others lie on both sides of the
    // limits used in the filters.
    const std::pair<const char*, const char*> rows[] = {
        {"a", "5"}, {"b", "49.90"}, {"c", "120"}, {"d", "49.9"}, {"e", "0"}, {"f", ""}, {"g", "-3"}, {"h", "100"},
    };
    QList<ManagedObject*> items;
    for (const auto& [title, amount] : rows) {
        ManagedObject* o = f.item(QString::fromLatin1(title));
        if (*amount) {
            EXPECT_TRUE(o->setValueForKey(QStringLiteral("amount"), Decimal::fromString(QString::fromLatin1(amount))).ok());
        }
        items.append(o);
    }
    // Sources without an inverse: read from each item.
    QList<ManagedObject*> sources;
    for (const char* name : {"Adler", "Bahn", "Amt"}) {
        sources.append(f.context->insertNewObject(QStringLiteral("Owner")));
        ASSERT_TRUE(sources.last()->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name)).ok());
    }
    // Objects 3 and 7 get no source, so the filters on source.name also meet a missing relation.
    for (qsizetype i = 0; i < items.size(); ++i)
        if (i % 4 != 3) {
            ASSERT_TRUE(items[i]->setValueForKey(QStringLiteral("source"), sources[i % 3]).ok());
        }
    ASSERT_TRUE(f.context->save().ok());
    ObservableSortedList list(f.context, QStringLiteral("Item"), {}, {SortDescriptor(QStringLiteral("title"))});
    list.forceLoad();
    // Sets the filter on the list and evaluates the same predicate on each object directly. The
    // list's answer may come from values it has kept, the direct one reads the object, so a kept
    // value that is out of date shows as a difference.
    const auto expectFilter = [&](const char* format, const char* step) {
        SCOPED_TRACE(std::string(step) + ": " + format);
        const PredicatePtr filter = Predicate::withFormat(QString::fromLatin1(format));
        ASSERT_TRUE(list.setFilterPredicate(filter).ok());
        QStringList expected;
        // The order is taken from content(), so this checks which rows pass and not how they are
        // sorted.
        for (ManagedObject* o : list.content())
            if (const auto r = filter->evaluate(o); r.ok() && r.value())
                expected.append(titlesInOrder({o}));
        EXPECT_EQ(titlesInOrder(list.arrangedObjects()), expected);
    };
    const char* filters[] = {
        "amount != nil AND amount != 0 AND amount > 40",
        "amount != nil AND amount != 0 AND amount == 49.9",
        "NOT (amount != nil AND amount != 0 AND amount < 50) AND archived != TRUE",
        "(amount != nil AND amount > 100) OR title == 'a'",
        "source.name BEGINSWITH[cd] 'a' AND (amount == nil OR amount != 0 AND amount < 100)",
        "NOT source.name CONTAINS[cd] 'h'",
    };
    // The last filter stays set after this, so the edits that follow reach the list while it is
    // filtered by source.name.
    const auto expectAll = [&](const char* step) {
        for (const char* filter : filters)
            expectFilter(filter, step);
    };
    expectAll("saved");

    // One change for each way a kept value can go stale: an amount that now passes the limit of
    // 40, an amount removed, a source exchanged and a source removed.
    ASSERT_TRUE(items[0]->setValueForKey(QStringLiteral("amount"), Decimal(60)).ok());
    ASSERT_TRUE(items[1]->setValueForKey(QStringLiteral("amount"), Value()).ok());
    ASSERT_TRUE(items[2]->setValueForKey(QStringLiteral("source"), sources[0]).ok());
    ASSERT_TRUE(items[4]->setValueForKey(QStringLiteral("source"), PropertyValue()).ok());
    ASSERT_TRUE(f.context->save().ok());
    expectAll("changed");

    // A new row sorted to the front and a deleted one in the middle shift the others, so kept
    // values must stay with their objects and not with row numbers.
    ManagedObject* added = f.item(QStringLiteral("0"));
    ASSERT_TRUE(added->setValueForKey(QStringLiteral("amount"), Decimal::fromString(u"49.90")).ok());
    ASSERT_TRUE(f.context->deleteObject(items[2]).ok());
    ASSERT_TRUE(f.context->save().ok());
    expectAll("inserted and deleted");

    // Saved by another context, then refreshed here.
    auto other = f.newContext();
    for (ManagedObject* o : f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'h'"), {}, other.get()))
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("amount"), Decimal(7)).ok());
    ASSERT_TRUE(other->save().ok());
    // Object h goes from 100 to the 7 saved by the other context. The filters are checked before
    // the round is told as well as after it, so the list may not wait for the announcement to drop
    // the old amount.
    f.context->refreshObject(items[7], true);
    expectAll("refreshed, not yet told");
    f.context->processPendingChanges();
    expectAll("refreshed and told");

    // A new order moves the rows while their values stay the same; the filters must still find
    // each object's own amount and source.
    list.setSortDescriptors({SortDescriptor(QStringLiteral("amount"), false)});
    expectAll("sorted by amount");
}
