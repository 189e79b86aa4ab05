/*
 * Tests the object contexts of the store against a real store: the change rounds that observers
 * get, child contexts saving into the main one, counts, merge policies, and saves written beside
 * the main context. A test builds its own StoreFixture, edits objects, processes or saves the
 * changes, then checks the recorded rounds and what a reopened store or another context reads.
 * Saves into a parent need the main thread to turn its event loop, so such work runs on worker
 * threads while the main thread spins. ObjectIDs cross between contexts; a worker looks up its own
 * object for an ID instead of using another context's pointer.
 */
#include "StoreFixture.h"

#include "support/TestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "platform/store/StoreError.h"
#include "platform/store/UndoManager.h"

#include <atomic>
#include <thread>

using storetest::StoreFixture;

namespace {

// Records every objects-did-change round of a context with the changed keys of each object.
struct ChangeLog {
    // One call of the observer. Objects are kept by title as plain strings, so a round can still
    // be compared after its objects were deleted or the store was reopened.
    struct Round {
        ChangeOrigin origin;
        QStringList inserted, updated, deleted, refreshed;
        QHash<QString, QHash<QString, PropertyValue>> changes;  // title → key → previous value
    };
    QList<Round> rounds;

    // An object without a title goes by its entity name, so an untitled Label is recorded as
    // "Label". Two untitled objects of one entity share that name, and in the changes hash the
    // later one replaces the earlier.
    static QString titleOf(ManagedObject* o)
    {
        const QString t = o->valueForKey(QStringLiteral("title")).value().stringValue();
        return t.isEmpty() ? o->entity()->name() : t;
    }

    // The observer holds a pointer to this log, so the log must stay where it is for as long as
    // the context tells rounds. The token is not kept, so the observer stays attached.
    void attach(ManagedObjectContext* c)
    {
        c->addObjectsDidChangeObserver([this](const ObjectsDidChange& change) {
            Round r;
            r.origin = change.origin;
            for (ManagedObject* o : change.inserted)
                r.inserted.append(titleOf(o));
            for (ManagedObject* o : change.updated)
                r.updated.append(titleOf(o));
            for (ManagedObject* o : change.deleted)
                r.deleted.append(titleOf(o));
            for (ManagedObject* o : change.refreshed)
                r.refreshed.append(titleOf(o));
            // The changed values have to be copied inside the callback, because they answer for
            // the round being told. Refreshed objects are left out and so have no entry in
            // changes.
            for (ManagedObject* o : change.inserted + change.updated + change.deleted)
                r.changes.insert(titleOf(o), o->changedValuesForCurrentEvent());
            rounds.append(r);
        });
    }
};

// Runs work on a thread of its own while the main thread keeps its event loop turning.
void offMain(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        // An ASSERT that fails inside work only leaves that lambda, so done is still set and the
        // main thread stops spinning.
        done = true;
    });
    // Work that saves to a parent needs the main thread, so a plain join here would block both
    // sides. After 20 seconds the test is marked failed, but the join still waits for work to
    // return.
    EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    t.join();
}

// Whether the store itself (not a context) holds exactly one Item of that title.
bool inStore(const StoreFixture& f, const QString& title)
{
    // Asking the store directly passes by the unsaved objects of every context, so only what was
    // written counts.
    PersistentStore* store = f.coordinator->persistentStores().first().get();
    const auto counted = store->count(PersistentStore::Query{
        f.model->entityNamed(QStringLiteral("Item")), false, Predicate::withFormat(QStringLiteral("title == %@"), {title}), {}});
    // A failed count, no row and two rows of the title all give false, so callers that count
    // missing titles notice duplicates as well.
    return counted.ok() && counted.value() == std::optional<std::int64_t>(1);
}

void insertTitled(ManagedObjectContext& context, const QString& title)
{
    // The callers are worker threads, so the insertion goes through the context's performAndWait.
    // The result of the set is dropped; a title that was not set shows later, when inStore does
    // not find it.
    context.performAndWait(
        [&] { (void)context.insertNewObject(QStringLiteral("Item"))->setValueForKey(QStringLiteral("title"), title); });
}

// Runs work(worker, round) on `workers` threads at once, `rounds` times each, off the main thread.
void onThreads(int workers, int rounds, const std::function<void(int, int)>& work)
{
    // The joins happen on the thread offMain makes, which leaves the main thread free to serve the
    // saves. Joining on the main thread would stall workers that wait for it.
    offMain([&] {
        std::vector<std::thread> threads;
        // w is captured by value because the loop goes on changing it while the threads start. The
        // rest is captured by reference and outlives the threads, as they are joined in the same
        // lambda.
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                for (int i = 0; i < rounds; ++i)
                    work(w, i);
            });
        for (std::thread& t : threads)
            t.join();
    });
}

}  // namespace

TEST(StoreNotifications, RoundsCarryChangedKeysWithPreviousValues)
{
    StoreFixture f;
    f.open();
    ChangeLog log;
    log.attach(f.context.get());

    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 1).ok());
    // The insertion and the later set of count fall into the same round, so a is told once, as
    // inserted, with both keys.
    f.context->processPendingChanges();
    ASSERT_EQ(log.rounds.size(), 1);
    EXPECT_EQ(log.rounds[0].inserted, QStringList{"a"});
    EXPECT_TRUE(log.rounds[0].changes["a"].contains(QStringLiteral("title")));
    EXPECT_TRUE(log.rounds[0].changes["a"].contains(QStringLiteral("count")));
    // The changes were already processed, so this save adds no round: the next one is still the
    // second, at index 1.
    ASSERT_TRUE(f.context->save().ok());

    // Two changes of one key in a round report the value before the first; a silent change is
    // not reported at all.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 2).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 3).ok());
    ASSERT_TRUE(a->setPrimitiveValue(QStringLiteral("index"), 99).ok());
    f.context->processPendingChanges();
    ASSERT_EQ(log.rounds.size(), 2);
    EXPECT_EQ(log.rounds[1].updated, QStringList{"a"});
    EXPECT_EQ(log.rounds[1].changes["a"].keys(), QStringList{"count"});
    // count went 1, 2, 3 within the round. The value reported is 1, from before the first set, and
    // not the 2 in between.
    EXPECT_EQ(log.rounds[1].changes["a"].value(QStringLiteral("count")), PropertyValue(1));

    // Only the keys changed since the last round.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("flag"), true).ok());
    f.context->processPendingChanges();
    EXPECT_EQ(log.rounds[2].changes["a"].keys(), QStringList{"flag"});

    // A value set back within the round is no change.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 4).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 3).ok());
    f.context->processPendingChanges();
    // count went 3, 4, 3, and nothing else changed, so no round is told at all instead of one with
    // an empty list.
    EXPECT_EQ(log.rounds.size(), 3);

    // Silent changes are saved all the same.
    ASSERT_TRUE(f.context->save().ok());
    // The values are read back through a reopened store, so they cannot come from the context that
    // set them. The pointer a belongs to the time before and is not used from here on.
    f.reopen();
    ManagedObject* back = f.fetch(QStringLiteral("Item")).first();
    EXPECT_EQ(back->valueForKey(QStringLiteral("index")), PropertyValue(99));
    EXPECT_EQ(back->valueForKey(QStringLiteral("count")), PropertyValue(3));
}

// A key set once in a round is reported without being compared again; one that may have come
// back to its previous value (set again, or touched by a silent set) is compared. Each object
// answers, while its round is told, the keys that round reports.
TEST(StoreNotifications, RoundsReportKeysThatMayHaveComeBackOnlyWhenTheyDiffer)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* b = f.item(QStringLiteral("b"));
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 3).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("date"), storetest::at(1000)).ok());
    ASSERT_TRUE(f.context->save().ok());
    // Attached after the save, so the rounds of the setup are not recorded.
    ChangeLog log;
    log.attach(f.context.get());

    const QDateTime local(QDate(2030, 1, 1), QTime(9, 0));
    // One step on the object a. An empty updated list means that no round may be told; otherwise
    // changes holds the previous value of each key the round must report.
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList updated;
        QHash<QString, PropertyValue> changes;  // of "a"
    };
    // The cases run in order on the same object, and each starts from the value the one before
    // left. count is saved as 3, becomes 5, stays 5 after 6 and a silent 5, is silently 7 and then
    // 5 again (so 7 is reported as previous), and returns to 3. Moving or adding a case changes
    // the values the later ones expect.
    const std::vector<Case> cases = {
        {"set once", [&] { (void)a->setValueForKey(QStringLiteral("count"), 5); }, {"a"}, {{"count", PropertyValue(3)}}},
        {"set, then set back silently",
         [&] {
             (void)a->setValueForKey(QStringLiteral("count"), 6);
             (void)a->setPrimitiveValue(QStringLiteral("count"), 5);
         },
         {}, {}},
        {"set silently, then set back",
         [&] {
             (void)a->setPrimitiveValue(QStringLiteral("count"), 7);
             (void)a->setValueForKey(QStringLiteral("count"), 5);
         },
         {"a"}, {{"count", PropertyValue(7)}}},
        {"set to the saved value", [&] { (void)a->setValueForKey(QStringLiteral("count"), 3); }, {"a"},
         {{"count", PropertyValue(5)}}},
        {"a local date set once", [&] { (void)a->setValueForKey(QStringLiteral("date"), local); }, {"a"},
         {{"date", PropertyValue(storetest::at(1000))}}},
        {"a member that joined and left",
         [&] {
             (void)a->addObjectForKey(QStringLiteral("labels"), label);
             (void)a->removeObjectForKey(QStringLiteral("labels"), label);
         },
         {}, {}},
        {"two keys, one of them set back",
         [&] {
             (void)a->setValueForKey(QStringLiteral("flag"), true);
             (void)a->setValueForKey(QStringLiteral("count"), 8);
             (void)a->setValueForKey(QStringLiteral("count"), 3);
         },
         {"a"}, {{"flag", PropertyValue()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number of rounds is compared with the one before the step, since some steps add a
        // round and others add none.
        const qsizetype before = log.rounds.size();
        c.act();
        f.context->processPendingChanges();
        if (c.updated.isEmpty()) {
            EXPECT_EQ(log.rounds.size(), before);
            continue;
        }
        ASSERT_EQ(log.rounds.size(), before + 1);
        EXPECT_EQ(log.rounds.last().updated, c.updated);
        EXPECT_EQ(log.rounds.last().changes.value(QStringLiteral("a")), c.changes);
    }

    // A deleted object reports no keys, a new one every key it has; one left out of the round
    // being told (its change set back) answers what changed since.
    ASSERT_TRUE(b->setValueForKey(QStringLiteral("count"), 1).ok());
    ASSERT_TRUE(b->setValueForKey(QStringLiteral("count"), PropertyValue()).ok());
    ASSERT_TRUE(f.context->deleteObject(a).ok());
    ManagedObject* c = f.item(QStringLiteral("c"));
    QHash<QString, PropertyValue> leftOut;
    // This observer changes b while the round is being told, which brings about one more round in
    // the same processPendingChanges call.
    const auto token = f.context->addObjectsDidChangeObserver([&](const ObjectsDidChange&) {
        // The observer is also called for the round its own change causes. By then flag is set and
        // it returns; without this check leftOut would be overwritten by a second reading.
        if (!b->valueForKey(QStringLiteral("flag")).isNull())
            return;
        (void)b->setValueForKey(QStringLiteral("flag"), false);
        // Only flag, with null before it, is expected here. The count that was set and set back
        // belongs to the round being told and must not show up.
        leftOut = b->changedValuesForCurrentEvent();
    });
    f.context->processPendingChanges();
    f.context->removeObserver(token);
    // The last round is the one caused by the observer's change of b, so the round with the
    // deletion and the insertion is the one before it.
    const ChangeLog::Round& round = log.rounds[log.rounds.size() - 2];
    EXPECT_EQ(round.deleted, QStringList{"a"});
    EXPECT_EQ(round.inserted, QStringList{"c"});
    EXPECT_TRUE(round.updated.isEmpty());
    EXPECT_TRUE(round.changes.value(QStringLiteral("a")).isEmpty());
    EXPECT_TRUE(round.changes.value(QStringLiteral("c")).contains(QStringLiteral("title")));
    EXPECT_EQ(leftOut, (QHash<QString, PropertyValue>{{QStringLiteral("flag"), PropertyValue()}}));
    EXPECT_EQ(log.rounds.last().updated, QStringList{"b"});
    EXPECT_EQ(log.rounds.last().changes.value(QStringLiteral("b")).keys(), QStringList{"flag"});
    (void)c;
}

TEST(StoreNotifications, RelationChangesReportBothSides)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ASSERT_TRUE(owner->setValueForKey(QStringLiteral("title"), QStringLiteral("owner")).ok());
    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(f.context->save().ok());
    // Reading the relation loads it, so the owner has a known empty list that can be reported as
    // the previous value once a joins.
    EXPECT_TRUE(owner->objectsForKey(QStringLiteral("items")).isEmpty());  // loaded

    ChangeLog log;
    log.attach(f.context.get());
    // Only the to-one side is set. The owner's items follow as the inverse, which is why a single
    // set must put two objects into the round.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("owner"), owner).ok());
    f.context->processPendingChanges();
    ASSERT_EQ(log.rounds.size(), 1);
    QStringList updated = log.rounds[0].updated;
    // Sorted because the order of the objects within a round is not what is tested.
    updated.sort();
    EXPECT_EQ(updated, (QStringList{"a", "owner"}));
    EXPECT_TRUE(log.rounds[0].changes["a"].value(QStringLiteral("owner")).isNull());
    EXPECT_TRUE(log.rounds[0].changes["owner"].value(QStringLiteral("items")).list().isEmpty());

    // Deleting the owner clears the relation of a, so a is told as updated although nobody set a
    // key on it.
    ASSERT_TRUE(f.context->deleteObject(owner).ok());
    f.context->processPendingChanges();
    ASSERT_EQ(log.rounds.size(), 2);
    EXPECT_EQ(log.rounds[1].deleted, QStringList{"owner"});
    EXPECT_EQ(log.rounds[1].updated, QStringList{"a"});
    // The previous value of a to-one relation is the ObjectID of the other object and not a
    // pointer, so it can still be compared after the owner was deleted.
    EXPECT_EQ(log.rounds[1].changes["a"].value(QStringLiteral("owner")), PropertyValue(owner->objectID()));
}

TEST(StoreNotifications, PostedThroughTheNotificationCentre)
{
    StoreFixture f;
    f.open();
    NotificationCenter center;
    f.context->setNotificationCenter(&center);
    QList<Notification> seen;
    // The observer is registered for this context as the sender.
    center.addObserver(nullptr, ContextNotification::objectsDidChange, f.context.get(),
                       [&](const Notification& n) {
                           const ObjectsDidChange* change = ObjectsDidChange::from(n);
                           // A failing ASSERT leaves only this lambda. The notification is then
                           // not appended, and the size check after the save fails the test.
                           ASSERT_NE(change, nullptr);
                           ASSERT_EQ(change->inserted.size(), 1);
                           // The keys are readable during the delivery.
                           EXPECT_TRUE(change->inserted.first()->changedValuesForCurrentEvent().contains(
                               QStringLiteral("title")));
                           seen.append(n);
                       });
    int saves = 0;
    center.addObserver(nullptr, ContextNotification::didSave, f.context.get(), [&](const Notification& n) {
        const ContextDidSave* saved = ContextDidSave::from(n);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->inserted.size(), 1);
        ++saves;
    });
    f.item(QStringLiteral("a"));
    // There is no processPendingChanges call before this one: the save itself tells the pending
    // insertion as a did-change round and then posts its did-save.
    ASSERT_TRUE(f.context->save().ok());
    ASSERT_EQ(seen.size(), 1);
    const Notification& n = seen.first();
    EXPECT_EQ(n.object, f.context.get());
    // The same round can also be read from userInfo by key, without ObjectsDidChange. The origin
    // is stored there as an int, hence the cast in the next check.
    EXPECT_EQ(n.userInfo.value(ContextNotification::insertedKey).value<QList<ManagedObject*>>().size(), 1);
    EXPECT_EQ(n.userInfo.value(ContextNotification::originKey).toInt(), static_cast<int>(ChangeOrigin::Local));
    EXPECT_EQ(saves, 1);
}

// A main-queue context processes its changes at the end of the event that made them.
TEST(StoreNotifications, MainContextProcessesAtTheEndOfTheEvent)
{
    StoreFixture f;
    f.open();
    ChangeLog log;
    log.attach(f.context.get());
    f.item(QStringLiteral("a"));
    // Nothing may be told while the code that made the change is still running. The round arrives
    // only once spinUntil lets the event loop turn.
    EXPECT_TRUE(log.rounds.isEmpty());
    EXPECT_TRUE(testsupport::spinUntil([&] { return !log.rounds.isEmpty(); }));
    EXPECT_EQ(log.rounds.first().inserted, QStringList{"a"});
}

// A child's save is a round of the main context carrying the save's origin; the main context's
// own earlier changes are a round of their own.
TEST(StoreChildContexts, SavedChangesReachTheMainContextWithTheirOrigin)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 1).ok());
    ASSERT_TRUE(f.context->save().ok());
    ChangeLog log;
    log.attach(f.context.get());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("flag"), true).ok());  // local, not yet processed

    // The worker gets the ID and looks up an object of its own in the child. The pointer a belongs
    // to the main context.
    const ObjectID aID = a->objectID();
    auto child = f.context->qzPrivateMOC();
    offMain([&] {
        ManagedObject* mine = child->objectWithID(aID);
        ASSERT_EQ(mine->valueForKey(QStringLiteral("count")), PropertyValue(1));
        ASSERT_TRUE(mine->setValueForKey(QStringLiteral("count"), 2).ok());
        ManagedObject* b = child->insertNewObject(QStringLiteral("Item"));
        ASSERT_TRUE(b->setValueForKey(QStringLiteral("title"), QStringLiteral("b")).ok());
        ASSERT_TRUE(b->setPrimitiveValue(QStringLiteral("uid"), QStringLiteral("silent")).ok());
        // The origin given here travels with the save and becomes the origin of the round in the
        // main context. The child's changes must not show up there as local ones.
        ASSERT_TRUE(child->qzSaveToParent(ChangeOrigin::Remote).ok());
    });

    // The pending local edit of flag has to be told before the child's changes go in. In one
    // common round, flag would be reported with the origin Remote.
    ASSERT_EQ(log.rounds.size(), 2);
    EXPECT_EQ(log.rounds[0].origin, ChangeOrigin::Local);
    EXPECT_EQ(log.rounds[0].updated, QStringList{"a"});
    EXPECT_EQ(log.rounds[0].changes["a"].keys(), QStringList{"flag"});
    const ChangeLog::Round& remote = log.rounds[1];
    EXPECT_EQ(remote.origin, ChangeOrigin::Remote);
    EXPECT_EQ(remote.inserted, QStringList{"b"});
    EXPECT_EQ(remote.updated, QStringList{"a"});
    EXPECT_EQ(remote.changes["a"].keys(), QStringList{"count"});
    // The previous value is the main context's own, 1, from before the child's 2 arrived.
    EXPECT_EQ(remote.changes["a"].value(QStringLiteral("count")), PropertyValue(1));
    // uid was set silently in the child, and there it is no change to report. For the main context
    // it comes with a new object, so it is among the keys.
    EXPECT_TRUE(remote.changes["b"].contains(QStringLiteral("uid")));

    // qzSaveToParent saved the main context too.
    EXPECT_FALSE(f.context->hasChanges());
    f.reopen();
    EXPECT_EQ(f.fetch(QStringLiteral("Item"), QStringLiteral("uid == 'silent'")).size(), 1);
    // Both values must sit on the same row: count came from the child and flag from the main
    // context, and the merge kept the two.
    EXPECT_EQ(f.fetch(QStringLiteral("Item"), QStringLiteral("count == 2 AND flag == TRUE")).size(), 1);
}

// After its save, a child knows what it saved of its new objects (their to-many relations, their
// empty values loaded on demand) and reads them without the main thread; a text loaded on
// demand is read again from the parent.
TEST(StoreChildContexts, SavedNewObjectsAreReadWithoutAskingTheParent)
{
    StoreFixture f;
    f.open();
    auto child = f.context->qzPrivateMOC();
    // The three flags pass the turn between the threads: saved tells the main thread to stop its
    // loop, readAlone tells it that the worker managed without it, and mainIsBack tells the worker
    // that the parent can answer again.
    std::atomic<bool> saved{false};
    std::atomic<bool> readAlone{false};
    std::atomic<bool> mainIsBack{false};
    // offMain does not fit here, because it keeps the main loop turning throughout, and this test
    // needs it to stand still for a while.
    std::thread worker([&] {
        // The three objects differ in content: fresh never sets it, blank sets an empty string,
        // and worded sets a real text.
        ManagedObject* fresh = child->insertNewObject(QStringLiteral("Item"));
        ManagedObject* blank = child->insertNewObject(QStringLiteral("Item"));
        ManagedObject* worded = child->insertNewObject(QStringLiteral("Item"));
        static_cast<void>(blank->setValueForKey(QStringLiteral("content"), QString()));
        static_cast<void>(worded->setValueForKey(QStringLiteral("content"), QStringLiteral("words")));
        // The parts are attached from their to-one side and the label from the to-many side, so
        // both the inverse and the direct form of a relation are read after the save.
        for (int i = 0; i < 2; ++i)
            static_cast<void>(child->insertNewObject(QStringLiteral("Part"))->setValueForKey(QStringLiteral("item"), fresh));
        static_cast<void>(fresh->addObjectForKey(QStringLiteral("labels"), child->insertNewObject(QStringLiteral("Label"))));
        EXPECT_TRUE(child->qzSaveToParent().ok());
        saved = true;

        // The main thread is not turning its loop now: a question to the parent would wait.
        EXPECT_EQ(fresh->objectsForKey(QStringLiteral("parts")).size(), 2);
        EXPECT_EQ(fresh->objectsForKey(QStringLiteral("labels")).size(), 1);
        EXPECT_EQ(fresh->objectsForKey(QStringLiteral("labels")).first()->objectsForKey(QStringLiteral("items")).size(), 1);
        EXPECT_TRUE(fresh->valueForKey(QStringLiteral("content")).value().isNull());
        // An empty string must come back as one, while the content that was never set, just above,
        // reads as null. The child has to keep the two apart without asking.
        EXPECT_EQ(blank->valueForKey(QStringLiteral("content")), PropertyValue(QString()));
        readAlone = true;

        // The text of worded is read from the parent, so the read has to wait until the main
        // thread is about to turn its loop again.
        while (!mainIsBack)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(worded->valueForKey(QStringLiteral("content")), PropertyValue(QStringLiteral("words")));
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return saved.load(); }, std::chrono::seconds(20)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Sleeping, unlike spinning, leaves the event loop standing, which is the condition under
    // test. The deadline keeps a worker that does wait for the main thread from hanging the test.
    while (!readAlone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(readAlone) << "the child asked the main thread";
    // Set even when the check above failed, since otherwise the worker would wait for it forever
    // and the join would not return.
    mainIsBack = true;
    // The loop turns here so that the parent can answer the read of worded. The join below does
    // not turn it.
    testsupport::spinFor(std::chrono::milliseconds(50));
    worker.join();
    EXPECT_EQ(f.fetch(QStringLiteral("Part"), QStringLiteral("item != nil")).size(), 2);
}

// Members keep their order through removing and adding again in one save, on both sides of a
// many-to-many relation and of a to-one's inverse, in the child and in the parent it merges into.
TEST(StoreChildContexts, MembersKeepTheirOrderThroughRemoveAndAddAgain)
{
    StoreFixture f;
    f.open();
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    QList<ManagedObject*> items;
    for (const char* title : {"a", "b", "c", "d"})
        items.append(f.item(QString::fromLatin1(title)));
    // a, b and c become members of both the label and the owner. d stays out of both, to be the
    // newcomer later.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(label->addObjectForKey(QStringLiteral("items"), items[i]).ok());
        ASSERT_TRUE(items[i]->setValueForKey(QStringLiteral("owner"), owner).ok());
    }
    ASSERT_TRUE(f.context->save().ok());
    // Gives the titles in the order the relation holds them. Labels have no title here, so for the
    // labels key only the size of the list says anything.
    auto titlesInOrder = [](ManagedObject* o, const char* key) {
        QStringList out;
        for (ManagedObject* m : o->objectsForKey(QString::fromLatin1(key)))
            out.append(m->valueForKey(QStringLiteral("title")).value().stringValue());
        return out;
    };

    const ObjectID labelID = label->objectID();
    const ObjectID ownerID = owner->objectID();
    auto child = f.context->qzPrivateMOC();
    offMain([&] {
        ManagedObject* l = child->objectWithID(labelID);
        ManagedObject* o = child->objectWithID(ownerID);
        QHash<QString, ManagedObject*> byTitle;
        for (ManagedObject* m : o->objectsForKey(QStringLiteral("items")))
            byTitle.insert(m->valueForKey(QStringLiteral("title")).value().stringValue(), m);
        // d is not yet a member of the owner, so it is missing from byTitle and has to be fetched.
        FetchRequest r = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
        r.predicate = Predicate::withFormat(QStringLiteral("title == 'd'"));
        auto found = child->executeFetchRequest(r);
        ASSERT_TRUE(found.ok() && found->size() == 1);
        ManagedObject* d = found->first();
        ManagedObject* a = byTitle.value(QStringLiteral("a"));
        ManagedObject* b = byTitle.value(QStringLiteral("b"));
        ASSERT_TRUE(a && b);

        // Starting from a, b, c, the steps give a c, then a c d, then c d, then c d b. Adding d
        // once more changes nothing, as it neither moves nor appears twice.
        ASSERT_TRUE(l->removeObjectForKey(QStringLiteral("items"), b).ok());
        ASSERT_TRUE(l->addObjectForKey(QStringLiteral("items"), d).ok());
        ASSERT_TRUE(l->removeObjectForKey(QStringLiteral("items"), a).ok());
        ASSERT_TRUE(l->addObjectForKey(QStringLiteral("items"), b).ok());
        ASSERT_TRUE(l->addObjectForKey(QStringLiteral("items"), d).ok());  // a member already
        EXPECT_EQ(titlesInOrder(l, "items"), (QStringList{"c", "d", "b"}));
        EXPECT_EQ(titlesInOrder(b, "labels").size(), 1);
        EXPECT_TRUE(titlesInOrder(a, "labels").isEmpty());

        // The same through the to-one side: a b c becomes a c, then a c d, and b, coming back,
        // goes to the end as a c d b.
        ASSERT_TRUE(b->setValueForKey(QStringLiteral("owner"), PropertyValue()).ok());
        ASSERT_TRUE(d->setValueForKey(QStringLiteral("owner"), o).ok());
        ASSERT_TRUE(b->setValueForKey(QStringLiteral("owner"), o).ok());
        EXPECT_EQ(titlesInOrder(o, "items"), (QStringList{"a", "c", "d", "b"}));
        ASSERT_TRUE(child->qzSaveToParent(ChangeOrigin::Remote).ok());
    });

    // The parent keeps its own order for the members that stay and adds the new ones at the end.
    EXPECT_EQ(titlesInOrder(label, "items"), (QStringList{"b", "c", "d"}));
    EXPECT_TRUE(titlesInOrder(items[0], "labels").isEmpty());
    EXPECT_EQ(titlesInOrder(items[3], "labels").size(), 1);
    EXPECT_EQ(titlesInOrder(owner, "items"), (QStringList{"a", "b", "c", "d"}));
    f.reopen();
    const QList<ManagedObject*> labels = f.fetch(QStringLiteral("Label"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(f.titles(labels.first()->objectsForKey(QStringLiteral("items"))), (QStringList{"b", "c", "d"}));
}

// The main thread never waits for the save queue: the call is refused and nothing is lost.
TEST(StoreChildContexts, SaveToParentOnTheMainThreadIsRefused)
{
    StoreFixture f;
    f.open();
    auto child = f.context->qzPrivateMOC();
    ManagedObject* b = child->insertNewObject(QStringLiteral("Item"));
    ASSERT_TRUE(b->setValueForKey(QStringLiteral("title"), QStringLiteral("b")).ok());
    auto refused = child->qzSaveToParent();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, StoreError::InvalidRequest);
    // A refused save must leave the child as it was, with its changes still pending, and must have
    // put nothing into the parent. That is what lets the same child save them later.
    EXPECT_TRUE(child->hasChanges());
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 0);
    // The same child with the same changes saves once it is called off the main thread, so the
    // refusal depends on the calling thread alone.
    offMain([&] { ASSERT_TRUE(child->qzSaveToParent().ok()); });
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 1);
}

// A count in a context with unsaved changes agrees with the fetch it stands for, for every kind
// of change, with and without a predicate and with subentities: the store's rows are counted in
// SQL and only the changed objects are looked at. Once saved, the count the store kept agrees too.
TEST(StoreCounting, CountWithUnsavedChangesAgreesWithTheFetch)
{
    // One kind of unsaved change. It gets a fresh fixture and the six saved items, where saved[i]
    // has the count i.
    struct Case {
        const char* name;
        std::function<void(StoreFixture&, QList<ManagedObject*>& saved)> change;
    };
    // The ASSERT needs a function without a return value and leaves only this lambda when it
    // fails; the case then goes on.
    const auto setCount = [](ManagedObject* o, int n) { ASSERT_TRUE(o->setValueForKey(QStringLiteral("count"), n).ok()); };
    // With counts 0 to 5, the predicate count >= 3 holds for s[3], s[4] and s[5]. So s[0] is the
    // item that can move in and s[3] the one that can move out.
    const QList<Case> cases = {
        {"nothing changed", [](StoreFixture&, QList<ManagedObject*>&) {}},
        {"insert matching", [&](StoreFixture& f, QList<ManagedObject*>&) { setCount(f.item(QStringLiteral("n")), 5); }},
        {"insert not matching", [&](StoreFixture& f, QList<ManagedObject*>&) { setCount(f.item(QStringLiteral("n")), 1); }},
        {"update into the predicate", [&](StoreFixture&, QList<ManagedObject*>& s) { setCount(s[0], 7); }},
        {"update out of the predicate", [&](StoreFixture&, QList<ManagedObject*>& s) { setCount(s[3], 0); }},
        {"update within the predicate", [&](StoreFixture&, QList<ManagedObject*>& s) { setCount(s[3], 9); }},
        {"delete matching", [](StoreFixture& f, QList<ManagedObject*>& s) { ASSERT_TRUE(f.context->deleteObject(s[3]).ok()); }},
        {"delete not matching", [](StoreFixture& f, QList<ManagedObject*>& s) { ASSERT_TRUE(f.context->deleteObject(s[0]).ok()); }},
        {"insert then delete", [&](StoreFixture& f, QList<ManagedObject*>&) {
             // This object was never in the store. Taking it off the store's number because it is
             // deleted would give one too few.
             ManagedObject* o = f.item(QStringLiteral("n"));
             setCount(o, 5);
             ASSERT_TRUE(f.context->deleteObject(o).ok());
         }},
        {"update then delete", [&](StoreFixture& f, QList<ManagedObject*>& s) {
             // The stored row has the count 0 and the object in memory has 8, so it matches only
             // in memory. Being deleted, it may neither be added for its new value nor subtracted
             // for its old one.
             setCount(s[0], 8);
             ASSERT_TRUE(f.context->deleteObject(s[0]).ok());
         }},
        {"a subentity inserted", [&](StoreFixture& f, QList<ManagedObject*>&) {
             // A SpecialItem counts only where the request includes subentities, so the two forms
             // of each request must differ by it.
             ManagedObject* o = f.context->insertNewObject(QStringLiteral("SpecialItem"));
             setCount(o, 6);
         }},
        {"the owner renamed", [](StoreFixture& f, QList<ManagedObject*>&) {
             // No Item changes here, yet owner.name == 'Shop' loses both of its items, going from
             // 2 to 0. A count that looked only at changed items would miss this.
             ManagedObject* shop = f.fetch(QStringLiteral("Owner")).first();
             ASSERT_TRUE(shop->setValueForKey(QStringLiteral("name"), QStringLiteral("Market")).ok());
         }},
        {"an owner given", [](StoreFixture& f, QList<ManagedObject*>& s) {
             // s[2] had no owner, so the owner predicate goes from 2 matches to 3, while the other
             // two requests keep their numbers.
             ASSERT_TRUE(s[2]->setValueForKey(QStringLiteral("owner"), f.fetch(QStringLiteral("Owner")).first()).ok());
         }},
        {"many at once", [&](StoreFixture& f, QList<ManagedObject*>& s) {
             // For count >= 3 without subentities, s[0] and the new item come in while s[4] and
             // s[5] go out, so 3 + 2 - 2 is 3 again. The mistakes of one kind of change could hide
             // behind another, so the cases above test them singly.
             setCount(s[0], 4);
             setCount(s[4], 1);
             ASSERT_TRUE(f.context->deleteObject(s[5]).ok());
             setCount(f.item(QStringLiteral("n")), 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a store of its own, so that neither rows nor kept counts of the case
        // before can play a part.
        StoreFixture f;
        f.open();
        QList<ManagedObject*> saved;
        for (int i = 0; i < 6; ++i) {
            ManagedObject* o = f.item(QStringLiteral("i%1").arg(i));
            setCount(o, i);
            saved.append(o);
        }
        // The subentity has the count 4, so count >= 3 gives 3 without subentities and 4 with them
        // before any change.
        ManagedObject* special = f.context->insertNewObject(QStringLiteral("SpecialItem"));
        setCount(special, 4);
        ManagedObject* shop = f.context->insertNewObject(QStringLiteral("Owner"));
        ASSERT_TRUE(shop->setValueForKey(QStringLiteral("name"), QStringLiteral("Shop")).ok());
        for (ManagedObject* o : {saved[1], saved[4]})
            ASSERT_TRUE(o->setValueForKey(QStringLiteral("owner"), shop).ok());
        ASSERT_TRUE(f.context->save().ok());
        // An empty format leaves the predicate unset, which asks for every row.
        const auto requestFor = [](const char* format, bool subentities) {
            FetchRequest request = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Item"));
            if (*format)
                request.predicate = Predicate::withFormat(QString::fromUtf8(format));
            request.includesSubentities = subentities;
            return request;
        };
        const char* const formats[] = {"", "count >= 3", "owner.name == 'Shop'"};
        // Each request is counted once before the change, so the store already holds a number that
        // the change must correct. Without this step only fresh counts would be tested.
        for (const char* format : formats)
            for (const bool subentities : {false, true})
                ASSERT_TRUE(f.context->countForFetchRequest(requestFor(format, subentities)).ok());  // kept by the store
        c.change(f, saved);
        f.context->processPendingChanges();

        // Counted first with the change unsaved, then again once it is in the store, where the
        // store has brought its kept counts through the save.
        for (const char* stage : {"unsaved", "saved"}) {
            SCOPED_TRACE(stage);
            // Compared as a QByteArray, because == on two char pointers would compare addresses
            // and not text.
            if (QByteArray(stage) == "saved") {
                ASSERT_TRUE(f.context->save().ok());
            }
            for (const char* format : formats) {
                for (const bool subentities : {false, true}) {
                    const FetchRequest request = requestFor(format, subentities);
                    // The fetch is the measure: its list is built independently of the count, and
                    // the size of that list is the number the count has to give.
                    const Result<QList<ManagedObject*>> fetched = f.context->executeFetchRequest(request);
                    const Result<qsizetype> counted = f.context->countForFetchRequest(request);
                    ASSERT_TRUE(fetched.ok());
                    ASSERT_TRUE(counted.ok());
                    EXPECT_EQ(counted.value(), fetched->size())
                        << (*format ? format : "all") << (subentities ? ", with subentities" : "");
                }
            }
        }
    }
}

// The store keeps a count until the database changes: its own writes and those of another
// connection to the same file both give a fresh count.
TEST(StoreCounting, KeptCountsFollowWritesOfEveryConnection)
{
    StoreFixture f;
    f.open();
    PersistentStore* store = f.coordinator->persistentStores().first().get();
    const PersistentStore::Query items{f.model->entityNamed(QStringLiteral("Item")), false, PredicatePtr(), {}};
    // A failed count and an absent one both give -1, which cannot be mistaken for an empty table.
    const auto count = [&] {
        const auto n = store->count(items);
        return n.ok() && n.value() ? *n.value() : -1;
    };
    EXPECT_EQ(count(), 0);
    f.item(QStringLiteral("a"));
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(count(), 1);
    // Asked again with no write in between, the answer must stay the same.
    EXPECT_EQ(count(), 1);

    // A second coordinator on the same path has a store object of its own. Its writes do not pass
    // through the first store, which must notice them in the database.
    auto other = std::make_shared<PersistentStoreCoordinator>(f.model);
    ASSERT_TRUE(other->addPersistentStore(f.path(), {}).ok());
    auto otherContext = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    otherContext->setPersistentStoreCoordinator(other);
    otherContext->setNotificationCenter(nullptr);
    f.item(QStringLiteral("b"), otherContext.get());
    f.item(QStringLiteral("c"), otherContext.get());
    ASSERT_TRUE(otherContext->save().ok());
    // One row from the first context and two from the other make 3. The kept 1 would show that the
    // foreign write went unnoticed.
    EXPECT_EQ(count(), 3);

    ASSERT_TRUE(f.context->deleteObject(f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'a'")).first()).ok());
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(count(), 2);
}

// A kept count follows saves of many rows, whose keys come in runs (the new rows of one save, a
// batch of updates of rows made together) and one by one: after each save it agrees with a count
// that another connection makes afresh.
TEST(StoreCounting, KeptCountsFollowSavesOfRunsOfRowsAndSingleOnes)
{
    const auto setCount = [](ManagedObject* o, int n) { ASSERT_TRUE(o->setValueForKey(QStringLiteral("count"), n).ok()); };
    struct Case {
        const char* name;
        std::function<void(StoreFixture&, QList<ManagedObject*>& saved)> change;
    };
    // The saved items have the counts 0, 1, 2, 3, 4 over and over, so of 45 rows 18 satisfy count
    // >= 3 before the change.
    const QList<Case> cases = {
        {"a run of new rows", [&](StoreFixture& f, QList<ManagedObject*>&) {
             // Adds 40 rows, of which the 16 with a count of 3 or 4 match. The two kept numbers go
             // from 45 to 85 and from 18 to 34.
             for (int i = 0; i < 40; ++i)
                 setCount(f.item(QStringLiteral("n%1").arg(i)), i % 5);
         }},
        {"a run of rows into and out of the predicate", [&](StoreFixture&, QList<ManagedObject*>& s) {
             // Each of the 30 rows changes: the old counts 1 and 2 become 3 and 4 and move in,
             // while 3 and 4 become 0 and 1 and move out. That is 12 each way, so the total stays
             // at 18 although 24 rows crossed over.
             for (int i = 0; i < 30; ++i)
                 setCount(s[i], (i + 2) % 5);
         }},
        {"every third row and a run beside it", [&](StoreFixture& f, QList<ManagedObject*>& s) {
             // The 15 rows 0, 3, 6 and so on to 42 are changed one by one, never two neighbours.
             // Six of them matched already, so nine join; with the 20 new rows the number goes
             // from 18 to 47.
             for (int i = 0; i < s.size(); i += 3)
                 setCount(s[i], 4);
             for (int i = 0; i < 20; ++i)
                 setCount(f.item(QStringLiteral("n%1").arg(i)), 3);
         }},
        {"a run that ends one short of the shortest", [&](StoreFixture&, QList<ManagedObject*>& s) {
             // Rows 10 to 24 are a run of 15 and rows 26 to 42 a run of 17, and the untouched row
             // 25 keeps them apart. Six matches leave in the first and eleven join in the second,
             // so 18 becomes 23.
             for (int i = 10; i < 25; ++i)
                 setCount(s[i], 0);
             for (int i = 26; i < 43; ++i)
                 setCount(s[i], 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.open();
        QList<ManagedObject*> saved;
        for (int i = 0; i < 45; ++i) {
            ManagedObject* o = f.item(QStringLiteral("i%1").arg(i));
            setCount(o, i % 5);
            saved.append(o);
        }
        ASSERT_TRUE(f.context->save().ok());
        PersistentStore* store = f.coordinator->persistentStores().first().get();
        const EntityDescription* item = f.model->entityNamed(QStringLiteral("Item"));
        const QList<PredicatePtr> predicates = {PredicatePtr(), Predicate::withFormat(QStringLiteral("count >= 3"))};
        const auto count = [&](PersistentStore* s, const PredicatePtr& predicate) {
            const auto n = s->count(PersistentStore::Query{item, true, predicate, {}});
            return n.ok() && n.value() ? *n.value() : -1;
        };
        // Counting before the change makes the store keep both numbers, so the save must bring
        // them along. A result of -1, meaning a failed count, stops the test here.
        for (const PredicatePtr& predicate : predicates)
            ASSERT_GE(count(store, predicate), 0);  // kept from here on

        c.change(f, saved);
        ASSERT_TRUE(f.context->save().ok());
        for (const PredicatePtr& predicate : predicates) {
            SCOPED_TRACE(predicate ? "count >= 3" : "all");
            // A fresh connection each time: its own kept counts would not tell.
            auto fresh = std::make_shared<PersistentStoreCoordinator>(f.model);
            ASSERT_TRUE(fresh->addPersistentStore(f.path(), {}).ok());
            // Both stores read the same file. The left side is the number carried through the save
            // and the right side one counted from the rows.
            EXPECT_EQ(count(store, predicate), count(fresh->persistentStores().first().get(), predicate));
        }
    }
}

// Saves of many threads at once share the main context's commits, yet each call returns only
// once its own object is in the store, and every object arrives exactly once.
TEST(StoreChildContexts, SavesOfManyThreadsAreInTheStoreWhenTheyReturn)
{
    StoreFixture f;
    f.open();
    constexpr int workers = 8;
    constexpr int perWorker = 15;
    std::atomic<int> missing{0};
    std::atomic<int> failed{0};
    // Every round makes a child of its own, so the saves share nothing but the main context.
    onThreads(workers, perWorker, [&](int w, int i) {
        auto child = f.context->qzPrivateMOC();
        const QString title = QStringLiteral("w%1-%2").arg(w).arg(i);
        insertTitled(*child, title);
        if (!child->qzSaveToParent().ok())
            ++failed;
        // Asked straight after the call returns, on the same thread. A save that returned before
        // its commit would be caught here, even if the commit followed a moment later.
        if (!inStore(f, title))
            ++missing;
    });
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_FALSE(f.context->hasChanges());
    // 8 workers with 15 rounds make 120 rows. A lost object would make the number smaller and one
    // written twice would make it larger.
    EXPECT_EQ(f.newContext()->qzCount(QStringLiteral("Item")), workers * perWorker);
}

// A save that leaves the commit puts its changes in the parent only; the next save that waits
// for the store writes them too, also when both run on many threads at once.
TEST(StoreChildContexts, SavesLeavingTheCommitReachTheStoreWithTheNextDurableSave)
{
    StoreFixture f;
    f.open();

    // Alone: in the parent at once, in the store with the next durable save.
    offMain([&] {
        auto first = f.context->qzPrivateMOC();
        insertTitled(*first, QStringLiteral("shown"));
        ASSERT_TRUE(first->qzSaveToParentLeavingCommit().ok());
        // The save has returned, but the object is so far only in the parent.
        EXPECT_FALSE(inStore(f, QStringLiteral("shown")));
        auto second = f.context->qzPrivateMOC();
        insertTitled(*second, QStringLiteral("stored"));
        ASSERT_TRUE(second->qzSaveToParent().ok());
        // The second child knows nothing of "shown". It reaches the store because it was waiting
        // in the parent when the durable save wrote the parent's changes.
        EXPECT_TRUE(inStore(f, QStringLiteral("shown")));
        EXPECT_TRUE(inStore(f, QStringLiteral("stored")));
    });

    // Many threads, each piece of work a save that leaves the commit and then a durable one.
    constexpr int workers = 8;
    constexpr int perWorker = 12;
    std::atomic<int> missing{0};
    onThreads(workers, perWorker, [&](int w, int i) {
        // One child makes both saves of a round, so it also has to be usable again after a save
        // that left the commit.
        auto child = f.context->qzPrivateMOC();
        const QString title = QStringLiteral("w%1-%2").arg(w).arg(i);
        insertTitled(*child, title + QStringLiteral("-busy"));
        (void)child->qzSaveToParentLeavingCommit();
        insertTitled(*child, title);
        (void)child->qzSaveToParent();
        // Both titles must be there once the durable save has returned, whichever thread's commit
        // actually wrote them.
        if (!inStore(f, title) || !inStore(f, title + QStringLiteral("-busy")))
            ++missing;
    });
    EXPECT_EQ(missing.load(), 0);
    EXPECT_FALSE(f.context->hasChanges());
    // Two objects from the first part and two for each of the 96 rounds make 194.
    EXPECT_EQ(f.newContext()->qzCount(QStringLiteral("Item")), 2 + 2 * workers * perWorker);
}

// Child saves and main-context edits of the same objects meet property by property: nothing
// either side changed is lost, and what both changed ends as the last save has it.
TEST(StoreChildContexts, SavesRacingMainContextEditsLoseNothing)
{
    StoreFixture f;
    f.open();
    ManagedObject* shared = f.item(QStringLiteral("shared"));
    ManagedObject* l1 = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* l2 = f.context->insertNewObject(QStringLiteral("Label"));
    ASSERT_TRUE(f.context->save().ok());
    const ObjectID sharedID = shared->objectID();
    const ObjectID l2ID = l2->objectID();

    // The main context edits, unsaved, while a child edits other properties of the same object.
    ASSERT_TRUE(shared->setValueForKey(QStringLiteral("flag"), true).ok());
    ASSERT_TRUE(shared->addObjectForKey(QStringLiteral("labels"), l1).ok());
    auto child = f.context->qzPrivateMOC();
    offMain([&] {
        ManagedObject* mine = child->objectWithID(sharedID);
        ASSERT_TRUE(mine->setValueForKey(QStringLiteral("count"), 7).ok());
        // Both sides change the same relation, each adding a different label. The merge goes by
        // member, so both stay; taking one side's whole list would lose a label.
        ASSERT_TRUE(mine->addObjectForKey(QStringLiteral("labels"), child->objectWithID(l2ID)).ok());
        ASSERT_TRUE(child->save().ok());  // into the main context only
    });
    EXPECT_EQ(shared->valueForKey(QStringLiteral("flag")), PropertyValue(true));
    EXPECT_EQ(shared->valueForKey(QStringLiteral("count")), PropertyValue(7));
    EXPECT_EQ(shared->objectsForKey(QStringLiteral("labels")).size(), 2);
    // Clears the pending edits, so the second part starts with the main context and the store in
    // agreement.
    ASSERT_TRUE(f.context->save().ok());

    // Many workers at once, each inserting objects and changing its own key of one object, while
    // the main thread keeps editing it.
    constexpr int workers = 6;
    constexpr int perWorker = 25;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWorker; ++i) {
                auto c = f.context->qzPrivateMOC();
                ManagedObject* n = c->insertNewObject(QStringLiteral("Item"));
                static_cast<void>(n->setValueForKey(QStringLiteral("title"), QStringLiteral("w%1-%2").arg(w).arg(i)));
                // Each property has a single writer: worker 0 sets count, worker 1 sets uid and
                // the main thread sets date. That makes the final value of each one known in spite
                // of the race.
                if (w == 0)
                    static_cast<void>(c->objectWithID(sharedID)->setValueForKey(QStringLiteral("count"), 100 + i));
                if (w == 1)
                    static_cast<void>(c->objectWithID(sharedID)->setValueForKey(QStringLiteral("uid"),
                                                                                 QStringLiteral("u%1").arg(i)));
                EXPECT_TRUE(c->qzSaveToParent().ok());
            }
            ++finished;
        });
    }
    int mainEdits = 0;
    // The condition itself makes the edit, so each time spinUntil asks, the main context changes
    // the object again between the saves it takes in. mainEdits is used on the main thread only
    // and needs no atomic.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            static_cast<void>(shared->setValueForKey(QStringLiteral("date"),
                                                     QDateTime::fromMSecsSinceEpoch(1000 * ++mainEdits, Qt::UTC)));
            return finished.load() == workers;
        },
        std::chrono::seconds(60)));
    for (std::thread& t : threads)
        t.join();
    // The last date may have been set after the last child's save, so the main context has to
    // write it itself.
    ASSERT_TRUE(f.context->save().ok());

    f.reopen();
    // The shared item and 6 times 25 new ones make 151.
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 1 + workers * perWorker);
    ManagedObject* back = f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'shared'")).first();
    // The last round of worker 0 is i = 24, so count ends as 124; likewise uid ends as u24. An
    // older value here would mean that a merge went backwards.
    EXPECT_EQ(back->valueForKey(QStringLiteral("count")), PropertyValue(100 + perWorker - 1));
    EXPECT_EQ(back->valueForKey(QStringLiteral("uid")), PropertyValue(QStringLiteral("u%1").arg(perWorker - 1)));
    EXPECT_EQ(back->valueForKey(QStringLiteral("date")).value().dateValue().toMSecsSinceEpoch(), 1000 * mainEdits);
    EXPECT_EQ(back->valueForKey(QStringLiteral("flag")), PropertyValue(true));
    EXPECT_EQ(back->objectsForKey(QStringLiteral("labels")).size(), 2);
}

// Find-or-create through the parent, as imports do it: a child inserts into its parent, saves it,
// and looks the object up by ID.
TEST(StoreChildContexts, ObjectsMadeInTheParentAreFoundFromTheChild)
{
    StoreFixture f;
    f.open();
    auto child = f.context->qzPrivateMOC();
    offMain([&] {
        ObjectID made;
        // The worker runs this block through the parent's performAndWait, so the insertion and the
        // save belong to the parent. Only the ID leaves the block.
        f.context->performAndWait([&] {
            ManagedObject* o = f.context->insertNewObject(QStringLiteral("Owner"));
            static_cast<void>(o->setValueForKey(QStringLiteral("name"), QStringLiteral("Shop")));
            EXPECT_TRUE(f.context->qzSaveAndHandleError());
            made = o->objectID();
        });
        // The child was made before this object existed, so it cannot have known it and has to
        // find it through the parent.
        auto found = child->existingObjectWithID(made);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found.value()->valueForKey(QStringLiteral("name")), PropertyValue(QStringLiteral("Shop")));
        // The [cd] option ignores case and diacritics, so 'shop' finds "Shop".
        auto fetched = child->qzFetch(QStringLiteral("Owner"), Predicate::withFormat(QStringLiteral("name ==[cd] 'shop'")));
        ASSERT_TRUE(fetched.has_value());
        EXPECT_EQ(fetched->size(), 1);
    });
}

TEST(StoreMergePolicy, ConflictsFollowThePolicy)
{
    struct Case {
        MergePolicy policy;
        bool saves;
        const char* title;  // after both saves
        PropertyValue count;
    };
    // Both contexts change title, but only the second changes count. Object trump keeps both of
    // its values. Store trump gives up the title in conflict and still writes count 2. Rollback
    // drops all of the second context's changes, so count stays 1. Error writes nothing.
    const Case cases[] = {
        {MergePolicy::Error, false, "first", PropertyValue(1)},
        {MergePolicy::MergeByPropertyObjectTrump, true, "second", PropertyValue(2)},
        {MergePolicy::MergeByPropertyStoreTrump, true, "first", PropertyValue(2)},
        {MergePolicy::Rollback, true, "first", PropertyValue(1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.policy));
        StoreFixture f;
        f.open();
        ManagedObject* o = f.item(QStringLiteral("start"));
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("count"), 1).ok());
        ASSERT_TRUE(f.context->save().ok());
        auto first = f.newContext();
        auto second = f.newContext();
        second->setMergePolicy(k.policy);
        ManagedObject* mine = second->objectWithID(o->objectID());
        // This read makes the second context hold the row as it was before the first one saves.
        // Loaded later, it would already have the new title and there would be no conflict.
        EXPECT_EQ(mine->valueForKey(QStringLiteral("count")), PropertyValue(1));  // read before the other save

        ASSERT_TRUE(first->objectWithID(o->objectID())->setValueForKey(QStringLiteral("title"), QStringLiteral("first")).ok());
        ASSERT_TRUE(first->save().ok());

        ASSERT_TRUE(mine->setValueForKey(QStringLiteral("title"), QStringLiteral("second")).ok());
        ASSERT_TRUE(mine->setValueForKey(QStringLiteral("count"), 2).ok());
        auto saved = second->save();
        EXPECT_EQ(saved.ok(), k.saves);
        if (!saved.ok()) {
            EXPECT_EQ(saved.error().code, StoreError::MergeConflict);
            // After a refused save the edits are still pending in the context, so the caller can
            // settle the conflict and save again.
            EXPECT_TRUE(second->hasChanges());  // nothing lost
        }
        // A new context has no values of its own, so it shows what is stored and not what one of
        // the two writers remembers.
        auto fresh = f.newContext();
        ManagedObject* stored = fresh->objectWithID(o->objectID());
        EXPECT_EQ(stored->valueForKey(QStringLiteral("title")), PropertyValue(QString::fromUtf8(k.title)));
        EXPECT_EQ(stored->valueForKey(QStringLiteral("count")), k.count);
        // Only checked after a successful save: with the Error policy, mine still carries its
        // unsaved title "second".
        if (saved.ok()) {
            // The saving context now holds the merged state.
            EXPECT_EQ(mine->valueForKey(QStringLiteral("title")), PropertyValue(QString::fromUtf8(k.title)));
        }
    }
}

TEST(StoreMergePolicy, UpdateOfAnObjectDeletedMeanwhile)
{
    StoreFixture f;
    f.open();
    ManagedObject* o = f.item(QStringLiteral("x"));
    ASSERT_TRUE(f.context->save().ok());
    auto other = f.newContext();
    // Even the policy that prefers the object's own values does not bring back a deleted row: the
    // save succeeds, the edit is dropped and the object becomes deleted.
    other->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    ManagedObject* mine = other->objectWithID(o->objectID());
    ASSERT_TRUE(mine->setValueForKey(QStringLiteral("count"), 5).ok());
    ASSERT_TRUE(f.context->deleteObject(o).ok());
    ASSERT_TRUE(f.context->save().ok());
    ASSERT_TRUE(other->save().ok());
    EXPECT_TRUE(mine->isDeleted());
    EXPECT_EQ(f.newContext()->qzCount(QStringLiteral("Item")), 0);
}

TEST(StoreContexts, RollbackAndRefresh)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(f.context->save().ok());
    ManagedObject* b = f.item(QStringLiteral("b"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("title"), QStringLiteral("changed")).ok());
    f.context->rollback();
    EXPECT_FALSE(f.context->hasChanges());
    // b was never saved, so rolling back its insertion leaves it deleted, while a, which has a
    // stored row, returns to its saved title.
    EXPECT_TRUE(b->isDeleted());
    EXPECT_EQ(a->valueForKey(QStringLiteral("title")), PropertyValue(QStringLiteral("a")));

    // Another context saved a newer value: refreshing with merge keeps our change on top.
    auto other = f.newContext();
    ASSERT_TRUE(other->objectWithID(a->objectID())->setValueForKey(QStringLiteral("count"), 9).ok());
    ASSERT_TRUE(other->save().ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("flag"), true).ok());
    // The other context has already saved 9, but a still shows what it loaded earlier. Newer
    // values come in only with the refresh.
    EXPECT_TRUE(a->valueForKey(QStringLiteral("count")).isNull());
    ChangeLog log;
    log.attach(f.context.get());
    // With true, the stored values are read again and the unsaved flag is laid over them, so a
    // ends with count 9 and flag true.
    f.context->refreshObject(a, true);
    EXPECT_EQ(a->valueForKey(QStringLiteral("count")), PropertyValue(9));
    EXPECT_EQ(a->valueForKey(QStringLiteral("flag")), PropertyValue(true));
    f.context->processPendingChanges();
    ASSERT_FALSE(log.rounds.isEmpty());
    EXPECT_EQ(log.rounds.last().refreshed, QStringList{"a"});
    // With false, the unsaved flag is thrown away and the object becomes a fault. That is checked
    // before the value is read, since a read loads the object again.
    f.context->refreshObject(a, false);
    EXPECT_TRUE(a->isFault());
    EXPECT_TRUE(a->valueForKey(QStringLiteral("flag")).isNull());
}

namespace {

// A save of a context beside `main` (over the same store, on its own thread), taken in by `main`.
QBPrivateManagedObjectContext::SavedChangesHandle saveBeside(
    const std::shared_ptr<ManagedObjectContext>& main,
    const std::function<void(ManagedObjectContext&)>& work)
{
    // The context works beside main and not under it, so its save goes to the store and leaves
    // main as it was. The caller has to merge the returned handle into main.
    const auto beside = QBPrivateManagedObjectContext::makeBeside(main);
    QBPrivateManagedObjectContext::SavedChangesHandle handle;
    // The work, the save and the taking of the saved changes run in one block, so no other work
    // can get between the save and its handle.
    beside->performAndWait([&] {
        work(*beside);
        const Result<void> saved = beside->save(ChangeOrigin::Remote);
        EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message.toStdString());
        handle = beside->takeSavedChanges();
    });
    return handle;
}

ManagedObject* byTitle(StoreFixture& f, ManagedObjectContext& c, const QString& entity, const QString& title)
{
    // The object comes from the context c and may be used only there. No match and several matches
    // both give null, so a title has to be unique within its entity.
    const QList<ManagedObject*> found = f.fetch(entity, QStringLiteral("title == %@"), {PropertyValue(title)}, &c);
    return found.size() == 1 ? found.first() : nullptr;
}

}  // namespace

// A save written beside the main context reaches it as one remote round: registered objects take
// the new committed values under their own unsaved edits, loaded relations show the new members,
// deleted objects are gone, nothing is undoable, and the main context's next save loses nothing.
TEST(StoreBesideContexts, ASaveBesideTheMainContextIsTakenInWithoutReadingItBack)
{
    StoreFixture f;
    f.open();
    auto undo = std::make_shared<UndoManager>();
    f.context->setUndoManager(undo);
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ASSERT_TRUE(owner->setValueForKey(QStringLiteral("title"), QStringLiteral("owner")).ok());
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ASSERT_TRUE(label->setValueForKey(QStringLiteral("title"), QStringLiteral("label")).ok());
    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("owner"), owner).ok());
    // Only the ID of c is kept, because the object itself is about to be deleted by the other
    // context.
    const ObjectID cID = f.item(QStringLiteral("c"))->objectID();
    ASSERT_TRUE(f.context->save().ok());
    // Loaded here: the owner's and the label's members, and an unsaved edit of a.
    ASSERT_EQ(owner->valueForKey(QStringLiteral("items")).objectIDs().size(), 1);
    ASSERT_TRUE(label->valueForKey(QStringLiteral("items")).objectIDs().isEmpty());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 7).ok());
    // The edit of count is processed before the log is attached, so the one round expected below
    // is the merge alone.
    f.context->processPendingChanges();
    // Emptied so that canUndo, checked after the merge, can only be true if the merge itself
    // registered something.
    undo->removeAllActions();
    ChangeLog log;
    log.attach(f.context.get());

    QBPrivateManagedObjectContext::SavedChangesHandle handle;
    offMain([&] {
        handle = saveBeside(f.context, [&](ManagedObjectContext& beside) {
            // The other context changes amount on the object whose count is edited but unsaved in
            // the main context, so the two meet on one object in different keys.
            EXPECT_TRUE(byTitle(f, beside, QStringLiteral("Item"), QStringLiteral("a"))
                            ->setValueForKey(QStringLiteral("amount"), PropertyValue(Value(*Decimal::parse(QStringLiteral("12.50")))))
                            .ok());
            ManagedObject* b = f.item(QStringLiteral("b"), &beside);
            EXPECT_TRUE(b->setValueForKey(QStringLiteral("owner"), byTitle(f, beside, QStringLiteral("Owner"), QStringLiteral("owner"))).ok());
            EXPECT_TRUE(b->addObjectForKey(QStringLiteral("labels"), byTitle(f, beside, QStringLiteral("Label"), QStringLiteral("label"))).ok());
            EXPECT_TRUE(beside.deleteObject(byTitle(f, beside, QStringLiteral("Item"), QStringLiteral("c"))).ok());
        });
    });
    ASSERT_TRUE(handle);
    EXPECT_TRUE(log.rounds.isEmpty()) << "nothing reaches the main context before it takes the save in";
    // Called on the main thread after offMain has returned. Up to here the save is in the store
    // and the main context has not been told.
    handle.mergeInto(*f.context, ChangeOrigin::Remote);

    ASSERT_EQ(log.rounds.size(), 1);
    const ChangeLog::Round& round = log.rounds[0];
    EXPECT_EQ(round.origin, ChangeOrigin::Remote);
    EXPECT_EQ(round.inserted, QStringList{"b"});
    EXPECT_EQ(round.deleted, QStringList{"c"});
    QStringList updated = round.updated;
    updated.sort();
    // Nobody set a key on the owner or the label. They are in the round because the new item b
    // joined their loaded relations.
    EXPECT_EQ(updated, (QStringList{"a", "label", "owner"}));
    EXPECT_TRUE(round.changes["a"].contains(QStringLiteral("amount")));
    EXPECT_TRUE(round.changes["a"].value(QStringLiteral("amount")).isNull()) << "the value before the save";
    // The previous list of the owner holds one member, a, so it was taken before b was added.
    EXPECT_EQ(round.changes["owner"].value(QStringLiteral("items")).objectIDs().size(), 1);
    EXPECT_FALSE(undo->canUndo()) << "another context's save is not undone here";

    EXPECT_EQ(a->valueForKey(QStringLiteral("amount")).value().decimalValue(), *Decimal::parse(QStringLiteral("12.50")));
    EXPECT_EQ(a->valueForKey(QStringLiteral("count")).value().integerValue(0), 7) << "the unsaved edit stays";
    // The values taken in count as committed, but the edit of count is still the main context's
    // own and waits for its next save.
    EXPECT_TRUE(a->hasChanges());
    QStringList members;
    for (const ObjectID& id : owner->valueForKey(QStringLiteral("items")).objectIDs())
        members.append(f.context->objectWithID(id)->valueForKey(QStringLiteral("title")).value().stringValue());
    members.sort();
    EXPECT_EQ(members, (QStringList{"a", "b"}));
    EXPECT_EQ(label->valueForKey(QStringLiteral("items")).objectIDs().size(), 1);
    EXPECT_TRUE(f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'c'")).isEmpty());
    // The deletion must be known by ID too, and not just leave the object out of fetches.
    EXPECT_FALSE(f.context->existingObjectWithID(cID).ok());

    ASSERT_TRUE(f.context->save().ok());
    f.reopen();
    ManagedObject* stored = byTitle(f, *f.context, QStringLiteral("Item"), QStringLiteral("a"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->valueForKey(QStringLiteral("count")).value().integerValue(0), 7);
    // The main context's save wrote a once more. amount must survive it, which it would not if the
    // save put back the values from before the merge.
    EXPECT_EQ(stored->valueForKey(QStringLiteral("amount")).value().decimalValue(), *Decimal::parse(QStringLiteral("12.50")));
    EXPECT_EQ(f.titles(f.fetch(QStringLiteral("Item"))), (QStringList{"a", "b"}));
}

// Taken in slice by slice, a large save tells each object once, in rounds of a bounded size, and
// the relations it changed with the last slice.
TEST(StoreBesideContexts, ALargeSaveIsTakenInSliceBySlice)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ASSERT_TRUE(owner->setValueForKey(QStringLiteral("title"), QStringLiteral("owner")).ok());
    ASSERT_TRUE(f.context->save().ok());
    // Loads the empty relation, so the 300 new members have to be added to a list the main context
    // already holds.
    ASSERT_TRUE(owner->valueForKey(QStringLiteral("items")).objectIDs().isEmpty());
    ChangeLog log;
    log.attach(f.context.get());

    QBPrivateManagedObjectContext::SavedChangesHandle handle;
    offMain([&] {
        handle = saveBeside(f.context, [&](ManagedObjectContext& beside) {
            ManagedObject* o = byTitle(f, beside, QStringLiteral("Owner"), QStringLiteral("owner"));
            for (int i = 0; i < 300; ++i)
                EXPECT_TRUE(f.item(QStringLiteral("i%1").arg(i), &beside)->setValueForKey(QStringLiteral("owner"), o).ok());
        });
    });
    // The 300 inserted items are counted. The owner, changed only through its relation, is not
    // among them.
    ASSERT_EQ(handle.objectCount(), 300);
    int slices = 0;
    // With a time budget of zero, a call takes in one slice and returns false while more is left.
    // The limit on slices ends the test if the merge makes no progress.
    while (!handle.mergeSliceInto(*f.context, ChangeOrigin::Remote, std::chrono::milliseconds(0)))
        ASSERT_LT(++slices, 300);
    EXPECT_TRUE(handle.mergeSliceInto(*f.context, ChangeOrigin::Remote, std::chrono::milliseconds(0)))
        << "a merged save stays merged";

    // The number of slices is not fixed here, only that there are several. With at most 64
    // insertions in a round, 300 objects need at least five.
    ASSERT_GT(log.rounds.size(), 1);
    QSet<QString> told;
    for (qsizetype r = 0; r < log.rounds.size(); ++r) {
        EXPECT_LE(log.rounds[r].inserted.size(), 64);
        for (const QString& title : log.rounds[r].inserted) {
            EXPECT_FALSE(told.contains(title)) << title.toStdString() << " told twice";
            told.insert(title);
        }
        // The owner must be missing from every round but the last. Told with each slice, its
        // relation would be reported again and again, with members still to come.
        EXPECT_EQ(log.rounds[r].updated.contains(QStringLiteral("owner")), r == log.rounds.size() - 1);
    }
    EXPECT_EQ(told.size(), 300);
    EXPECT_EQ(owner->valueForKey(QStringLiteral("items")).objectIDs().size(), 300);
    // What was taken in is already in the store, so it must not leave the main context with
    // something to save.
    EXPECT_FALSE(f.context->hasChanges());
}
