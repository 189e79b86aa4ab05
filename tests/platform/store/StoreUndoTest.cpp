/*
 * Exercises undo first on a bare manager with closures as actions, then on a manager attached to a
 * store context, where changes to objects register themselves. In the store tests a user action
 * ends with endEvent(), and only then is its group a finished step that can be undone. Undo and
 * redo change the live objects of the main context, so save() has to follow before the store shows
 * the result. Where set-up has made changes, it is ended and cleared from the stack first, so that
 * the next undo meets only the action under test.
 */
#include "StoreFixture.h"

#include "support/TestSupport.h"

#include "platform/store/QBPrivateManagedObjectContext.h"
#include "platform/store/UndoManager.h"

#include <atomic>
#include <thread>

using storetest::StoreFixture;

namespace {

struct UndoFixture : StoreFixture {
    // Owned by the fixture as well as handed to the context, so the same stack can be attached
    // again after reopen().
    std::shared_ptr<UndoManager> undo = std::make_shared<UndoManager>();

    UndoFixture()
    {
        open();
        context->setUndoManager(undo);
    }

    // Ends the current user action: the context processes its changes and the event's undo
    // group closes.
    void endEvent()
    {
        // Changes are processed first so that what they register falls into the group that closes
        // when the event loop runs on the next line.
        context->processPendingChanges();
        testsupport::spinFor(std::chrono::milliseconds(1));
    }

    QStringList storedTitles()
    {
        // A separate context is used so that unsaved edits in the main one cannot pass for stored
        // data.
        auto fresh = newContext();
        return titles(fetch(QStringLiteral("Item"), QString(), {}, fresh.get()));
    }
};

}  // namespace

TEST(UndoManager, GroupsUndoAndRedoInOrder)
{
    UndoManager undo;
    // With event grouping on, a group would stay open until the event loop runs, which never
    // happens in this test; here each step opens and closes its own.
    undo.setGroupsByEvent(false);
    QStringList log;
    // Each action registers its opposite, as a model's changes do.
    std::function<void(const QString&, bool)> registerAction = [&](const QString& name, bool isUndo) {
        // name and isUndo are captured by value because the closure runs after this call has
        // returned. Registering with isUndo flipped while it runs is what fills the opposite
        // stack: undoing "two" logs "undo two" and leaves an action that will log "redo two".
        undo.registerUndo(nullptr, [&, name, isUndo] {
            log.append((isUndo ? QStringLiteral("undo ") : QStringLiteral("redo ")) + name);
            registerAction(name, !isUndo);
        });
    };
    auto step = [&](const QString& name) {
        undo.beginUndoGrouping();
        undo.setActionName(name);
        registerAction(name, true);
        undo.endUndoGrouping();
    };
    step(QStringLiteral("one"));
    step(QStringLiteral("two"));
    EXPECT_TRUE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("two"));
    undo.undo();
    EXPECT_EQ(log, QStringList{"undo two"});
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("two"));
    undo.redo();
    EXPECT_EQ(log, (QStringList{"undo two", "redo two"}));
    // The redo put "two" back on the undo stack, so these calls take off "two" and then "one",
    // leaving 0 to undo and 2 to redo.
    undo.undo();
    undo.undo();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.redoCount(), 2);
    // A new step clears what could be redone.
    step(QStringLiteral("three"));
    EXPECT_FALSE(undo.canRedo());
    // An empty group is no step; disabled registration records nothing.
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    undo.disableUndoRegistration();
    step(QStringLiteral("four"));
    undo.enableUndoRegistration();
    // Only "three" counts: "one" and "two" were waiting for redo when it cleared them, and "four"
    // closed a group in which nothing was recorded.
    EXPECT_EQ(undo.undoCount(), 1);
}

TEST(UndoManager, EventGroupClosesAfterTheEvent)
{
    UndoManager undo;
    int runs = 0;
    // The first registration opens the event's group by itself and the second joins it, so the
    // level is 1, not 2, and a single undo runs both closures.
    undo.registerUndo(nullptr, [&] { ++runs; });
    undo.registerUndo(nullptr, [&] { ++runs; });
    EXPECT_EQ(undo.groupingLevel(), 1);
    testsupport::spinFor(std::chrono::milliseconds(1));
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.undoCount(), 1);
    undo.undo();
    EXPECT_EQ(runs, 2);
}

// One user action that inserts, changes and deletes several objects is one undo step, and redo
// brings all of it back.
TEST(StoreUndo, MultiObjectChangeUndoesAndRedoesAsOneStep)
{
    UndoFixture f;
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* b = f.item(QStringLiteral("b"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("owner"), owner).ok());
    ASSERT_TRUE(f.context->save().ok());
    // The set-up group has to close before the stack is cleared; otherwise the inserts above could
    // count towards the single step expected below.
    f.endEvent();
    f.undo->removeAllActions();

    // The action: rename a, insert c, delete b, move a to another owner.
    ManagedObject* other = f.context->insertNewObject(QStringLiteral("Owner"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("title"), QStringLiteral("a2")).ok());
    ManagedObject* c = f.item(QStringLiteral("c"));
    ASSERT_TRUE(f.context->deleteObject(b).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("owner"), other).ok());
    f.endEvent();
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(f.storedTitles(), (QStringList{"a2", "c"}));
    // Saving adds no step of its own, and all the edits share one group.
    EXPECT_EQ(f.undo->undoCount(), 1);

    f.undo->undo();
    EXPECT_EQ(a->valueForKey(QStringLiteral("title")), PropertyValue(QStringLiteral("a")));
    EXPECT_EQ(a->objectForKey(QStringLiteral("owner")), owner);
    // b and c are the pointers from before: undo and redo delete and revive the same objects, even
    // after a save has written the deletion.
    EXPECT_TRUE(c->isDeleted());
    EXPECT_FALSE(b->isDeleted());
    EXPECT_EQ(b->valueForKey(QStringLiteral("title")), PropertyValue(QStringLiteral("b")));
    // The inverse side follows too: a is back with its first owner, and b never had one.
    EXPECT_EQ(owner->objectsForKey(QStringLiteral("items")).size(), 1);
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(f.storedTitles(), (QStringList{"a", "b"}));

    f.undo->redo();
    EXPECT_EQ(a->valueForKey(QStringLiteral("title")), PropertyValue(QStringLiteral("a2")));
    EXPECT_EQ(a->objectForKey(QStringLiteral("owner")), other);
    EXPECT_TRUE(b->isDeleted());
    EXPECT_FALSE(c->isDeleted());
    EXPECT_EQ(c->valueForKey(QStringLiteral("title")), PropertyValue(QStringLiteral("c")));
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(f.storedTitles(), (QStringList{"a2", "c"}));

    // And back once more: the revived object keeps its identity across saves.
    const ObjectID bID = b->objectID();
    f.undo->undo();
    ASSERT_TRUE(f.context->save().ok());
    auto fresh = f.newContext();
    auto revived = fresh->existingObjectWithID(bID);
    ASSERT_TRUE(revived.ok());
    EXPECT_EQ(revived.value()->valueForKey(QStringLiteral("title")), PropertyValue(QStringLiteral("b")));
}

// A deleted object comes back with its relations, its on-demand text and its to-many members.
TEST(StoreUndo, UndoOfADeleteRestoresEverything)
{
    UndoFixture f;
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("owner"), owner).ok());
    ASSERT_TRUE(a->addObjectForKey(QStringLiteral("labels"), label).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("content"), QStringLiteral("long text")).ok());
    ASSERT_TRUE(f.context->save().ok());
    f.endEvent();
    // Reopening makes the delete work on an item fetched from the store, whose content is not read
    // first, so undo cannot lean on values set above.
    f.reopen();
    f.context->setUndoManager(f.undo);
    f.undo->removeAllActions();
    ManagedObject* item = f.fetch(QStringLiteral("Item")).first();
    ASSERT_TRUE(f.context->deleteObject(item).ok());
    f.endEvent();
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_TRUE(f.storedTitles().isEmpty());

    f.undo->undo();
    ASSERT_TRUE(f.context->save().ok());
    // Reopened again so that the checks read what was saved, not what undo left in memory.
    f.reopen();
    const auto items = f.fetch(QStringLiteral("Item"));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first()->valueForKey(QStringLiteral("content")), PropertyValue(QStringLiteral("long text")));
    ASSERT_NE(items.first()->objectForKey(QStringLiteral("owner")), nullptr);
    EXPECT_EQ(items.first()->objectsForKey(QStringLiteral("labels")).size(), 1);
    EXPECT_EQ(f.fetch(QStringLiteral("Label")).first()->objectsForKey(QStringLiteral("items")).size(), 1);
}

// Changes a child context saves land on the main context's undo stack.
TEST(StoreUndo, ChildSavesAreUndoableInTheMainContext)
{
    UndoFixture f;
    auto child = f.context->qzPrivateMOC();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ManagedObject* d = child->insertNewObject(QStringLiteral("Item"));
        static_cast<void>(d->setValueForKey(QStringLiteral("title"), QStringLiteral("imported")));
        EXPECT_TRUE(child->qzSaveToParent().ok());
        done = true;
    });
    // Spinning keeps this thread's event loop running while the worker saves into the context used
    // here; join() alone would block it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    worker.join();
    f.endEvent();
    // The child's save has reached the store without a save() on the main context here; the undo
    // and redo below do need one.
    EXPECT_EQ(f.storedTitles(), QStringList{"imported"});
    ASSERT_TRUE(f.undo->canUndo());
    f.undo->undo();
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_TRUE(f.storedTitles().isEmpty());
    f.undo->redo();
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(f.storedTitles(), QStringList{"imported"});
}

// Silent changes are bookkeeping: they are not undone.
TEST(StoreUndo, SilentChangesAreNotUndone)
{
    UndoFixture f;
    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(f.context->save().ok());
    f.endEvent();
    f.undo->removeAllActions();
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("title"), QStringLiteral("b")).ok());
    // Both edits fall in the same event, but only setValueForKey registers an undo: title returns
    // to "a" while index stays 5.
    ASSERT_TRUE(a->setPrimitiveValue(QStringLiteral("index"), 5).ok());
    f.endEvent();
    f.undo->undo();
    EXPECT_EQ(a->valueForKey(QStringLiteral("title")), PropertyValue(QStringLiteral("a")));
    EXPECT_EQ(a->valueForKey(QStringLiteral("index")), PropertyValue(5));
}
