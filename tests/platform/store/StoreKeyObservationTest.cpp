/*
 * Checks that an observer of a key is told once, in the same event-loop turn, when the value
 * changes, and is left alone when it does not. Note declares what its derived keys depend on, and
 * Fixture supplies a small saved graph with ways to change it. The tests register a callback
 * through observeKey, make a change, deliver the posted events and compare a counter. Calls arrive
 * with those events, so a turn must be finished before the counter is read. An observation lasts
 * as long as its handle, which is why the handles are kept in local variables.
 */
#include "support/TestSupport.h"

#include "platform/store/KeyObservation.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "platform/store/UndoManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A note whose "summary" is worked out from its title and its owner's name.
class Note : public ManagedObject {
public:
    // Returns key paths, not values; neither "summary" nor "headline" is an attribute of the
    // model. "owner.name" makes summary depend on two things, the relation itself and the name of
    // the object it points to.
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override
    {
        if (key == QStringLiteral("summary"))
            return {QStringLiteral("title"), QStringLiteral("owner.name")};
        // This makes a chain: a new name for the owner reaches headline by way of summary, so
        // dependencies have to be followed through more than one level.
        if (key == QStringLiteral("headline"))
            return {QStringLiteral("summary")};
        return {};
    }
};

std::shared_ptr<ManagedObjectModel> makeModel()
{
    auto model = std::make_shared<ManagedObjectModel>();
    EntityDescription& note = model->addEntity(QStringLiteral("Note"));
    // The factory makes the context create Note objects for this entity, which is what brings the
    // key dependencies above into play.
    note.setFactory([] { return std::make_unique<Note>(); });
    note.addAttribute(QStringLiteral("title"), AttributeType::String);
    note.addAttribute(QStringLiteral("count"), AttributeType::Integer32);
    note.addRelationship(QStringLiteral("owner"), QStringLiteral("Owner"), false, QStringLiteral("notes"));
    EntityDescription& owner = model->addEntity(QStringLiteral("Owner"));
    owner.addAttribute(QStringLiteral("name"), AttributeType::String);
    owner.addRelationship(QStringLiteral("notes"), QStringLiteral("Note"), true, QStringLiteral("owner"));
    // EXPECT is used because the fatal ASSERT form needs a function that returns nothing, and this
    // one returns the model.
    EXPECT_TRUE(model->finalize().ok());
    return model;
}

void offMain(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    // The lambda holds references to work and done, which live in the caller's frame. They stay
    // valid because this function joins the thread before it returns.
    std::thread t([&] {
        work();
        done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    t.join();
}

// A saved note "a" with owner "Ann" and a second owner "Bob", in a main context with undo.
struct Fixture {
    // Members are built in this order and destroyed in reverse. The model exists before the
    // coordinator that needs it, and the context and coordinator give up their references before
    // the directory is removed.
    QTemporaryDir dir;
    std::shared_ptr<ManagedObjectModel> model = makeModel();
    std::shared_ptr<PersistentStoreCoordinator> coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    std::shared_ptr<ManagedObjectContext> context;
    std::shared_ptr<UndoManager> undo = std::make_shared<UndoManager>();
    ManagedObject* note = nullptr;
    ManagedObject* ann = nullptr;
    ManagedObject* bob = nullptr;

    Fixture()
    {
        EXPECT_TRUE(coordinator->addPersistentStore(dir.filePath(QStringLiteral("s.sqlite"))).ok());
        context = newContext();
        context->setUndoManager(undo);
        note = context->insertNewObject(QStringLiteral("Note"));
        ann = context->insertNewObject(QStringLiteral("Owner"));
        bob = context->insertNewObject(QStringLiteral("Owner"));
        EXPECT_TRUE(note->setValueForKey(QStringLiteral("title"), QStringLiteral("a")).ok());
        EXPECT_TRUE(ann->setValueForKey(QStringLiteral("name"), QStringLiteral("Ann")).ok());
        EXPECT_TRUE(bob->setValueForKey(QStringLiteral("name"), QStringLiteral("Bob")).ok());
        EXPECT_TRUE(note->setValueForKey(QStringLiteral("owner"), ann->objectID()).ok());
        EXPECT_TRUE(context->save().ok());
        // The event is ended before the undo actions are cleared, so the setup leaves nothing to
        // undo. A later undo() can then take back only what the test case did.
        endEvent();
        undo->removeAllActions();
    }

    std::shared_ptr<ManagedObjectContext> newContext() const
    {
        auto c = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        // Without a notification center a save is not announced through one. The refresh case
        // relies on f.context still holding the old title until refreshObject is called.
        c->setNotificationCenter(nullptr);
        return c;
    }

    // Ends the current user action, as the event loop does after an event.
    void endEvent()
    {
        // Pending changes are taken up first, then the loop runs briefly. The undo and redo cases
        // need this break so that their change is a finished action before it is taken back.
        context->processPendingChanges();
        testsupport::spinFor(std::chrono::milliseconds(1));
    }

    void set(ManagedObject* object, const QString& key, const PropertyValue& value)
    {
        // A refused change fails here, so it is not mistaken for an observer that was not told.
        EXPECT_TRUE(object->setValueForKey(key, value).ok());
    }

    // A child context on another thread changes the note's title and saves into this context.
    void childSetsTitle(const QString& title, bool remote)
    {
        auto child = context->qzPrivateMOC();
        // The ID is read before the thread starts, because note belongs to the main context. The
        // worker uses it to get the child's own object.
        const ObjectID id = note->objectID();
        offMain([&] {
            ManagedObject* mine = child->objectWithID(id);
            ASSERT_TRUE(mine->setValueForKey(QStringLiteral("title"), title).ok());
            // ASSERT_TRUE returns just from this lambda, so offMain still sets its flag and does
            // not wait for the whole timeout.
            ASSERT_TRUE((remote ? child->qzSaveToParent(ChangeOrigin::Remote) : child->save()).ok());
        });
    }
};

// The rest of the current event-loop turn: what was posted in it is delivered.
void finishTurn() { QCoreApplication::sendPostedEvents(); }

}  // namespace

TEST(KeyObservation, EachWayOfChangingAValueTellsTheObserverOnceInTheSameTurn)
{
    struct Case {
        const char* name;
        QString key;
        std::function<void(Fixture&)> before;  // earlier events, not counted
        std::function<void(Fixture&)> change;
        int expected;
    };
    const QString title = QStringLiteral("title");
    const std::vector<Case> cases = {
        {"set", title, {}, [](Fixture& f) { f.set(f.note, QStringLiteral("title"), QStringLiteral("b")); }, 1},
        {"set twice in one turn", title, {},
         [](Fixture& f) {
             f.set(f.note, QStringLiteral("title"), QStringLiteral("b"));
             // The observer hears about the turn as a whole and not about single assignments, so
             // two changes make one call.
             f.set(f.note, QStringLiteral("title"), QStringLiteral("c"));
         },
         1},
        {"set and set back in one turn", title, {},
         [](Fixture& f) {
             f.set(f.note, QStringLiteral("title"), QStringLiteral("b"));
             // The title ends the turn as "a", the value it had at the start, so there is no
             // change to report.
             f.set(f.note, QStringLiteral("title"), QStringLiteral("a"));
         },
         0},
        {"undo",
         title,
         [](Fixture& f) {
             f.set(f.note, QStringLiteral("title"), QStringLiteral("b"));
             // Ends the action so that undo() finds it complete. The observer is registered after
             // this, with the title at "b", and sees it go back to "a".
             f.endEvent();
         },
         [](Fixture& f) { f.undo->undo(); }, 1},
        {"redo",
         title,
         [](Fixture& f) {
             f.set(f.note, QStringLiteral("title"), QStringLiteral("b"));
             f.endEvent();
             // The title has gone from "a" to "b" and back to "a" before the observer is
             // registered; redo then makes it "b" again.
             f.undo->undo();
             f.endEvent();
         },
         [](Fixture& f) { f.undo->redo(); }, 1},
        {"a child's save", title, {}, [](Fixture& f) { f.childSetsTitle(QStringLiteral("b"), false); }, 1},
        {"a remote save", title, {}, [](Fixture& f) { f.childSetsTitle(QStringLiteral("b"), true); }, 1},
        {"a refresh after another context saved",
         title,
         [](Fixture& f) {
             auto other = f.newContext();
             ManagedObject* mine = other->objectWithID(f.note->objectID());
             EXPECT_TRUE(mine->setValueForKey(QStringLiteral("title"), QStringLiteral("b")).ok());
             // The store now has "b" while f.note still shows "a", so the refresh is the moment at
             // which the value changes for the observer.
             EXPECT_TRUE(other->save().ok());
         },
         [](Fixture& f) { f.context->refreshObject(f.note, true); }, 1},
        {"deleting the object", title, {}, [](Fixture& f) { EXPECT_TRUE(f.context->deleteObject(f.note).ok()); },
         1},
        {"an unrelated key", title, {}, [](Fixture& f) { f.set(f.note, QStringLiteral("count"), 3); }, 0},
        {"another object's same key", QStringLiteral("name"), {},
         [](Fixture& f) { f.set(f.bob, QStringLiteral("name"), QStringLiteral("Bo")); }, 0},
        {"derived key: its own key changes", QStringLiteral("summary"), {},
         [](Fixture& f) { f.set(f.note, QStringLiteral("title"), QStringLiteral("b")); }, 1},
        {"derived key: the related object's key changes", QStringLiteral("summary"), {},
         [](Fixture& f) { f.set(f.ann, QStringLiteral("name"), QStringLiteral("Anne")); }, 1},
        {"derived key: the relation changes", QStringLiteral("summary"), {},
         [](Fixture& f) { f.set(f.note, QStringLiteral("owner"), f.bob->objectID()); }, 1},
        {"derived key: title and owner's name in one turn", QStringLiteral("summary"), {},
         [](Fixture& f) {
             // Both changes lead to summary by different paths, and they must still be merged into
             // one call.
             f.set(f.note, QStringLiteral("title"), QStringLiteral("b"));
             f.set(f.ann, QStringLiteral("name"), QStringLiteral("Anne"));
         },
         1},
        {"derived from derived", QStringLiteral("headline"), {},
         [](Fixture& f) { f.set(f.ann, QStringLiteral("name"), QStringLiteral("Anne")); }, 1},
        {"derived key: an unrelated key", QStringLiteral("summary"), {},
         [](Fixture& f) { f.set(f.note, QStringLiteral("count"), 3); }, 0},
        {"key path through the relation", QStringLiteral("owner.name"), {},
         [](Fixture& f) { f.set(f.ann, QStringLiteral("name"), QStringLiteral("Anne")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.before)
            c.before(f);
        // Changes made in the before step are finished here; left pending, they could be counted
        // as part of the case.
        f.endEvent();
        int told = 0;
        KeyObservation observation = f.context->observeKey(f.note, c.key, [&] { ++told; });
        ASSERT_TRUE(observation.isActive());
        c.change(f);
        // Only events already posted are delivered here, which proves that the call belongs to
        // this turn. The longer spin below then catches a second, late call.
        finishTurn();
        EXPECT_EQ(told, c.expected);
        testsupport::spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(told, c.expected) << "told again in a later turn";
    }
}

TEST(KeyObservation, FollowsARelationToItsNewObjectAndStopsWithTheHandle)
{
    Fixture f;
    int told = 0;
    KeyObservation observation = f.context->observeKey(f.note, QStringLiteral("summary"), [&] { ++told; });
    f.set(f.note, QStringLiteral("owner"), f.bob->objectID());
    finishTurn();
    // The counts that follow build on this one, so the test stops here if it is wrong.
    ASSERT_EQ(told, 1);
    // The old owner is no longer on the way; the new one is.
    f.set(f.ann, QStringLiteral("name"), QStringLiteral("Anne"));
    finishTurn();
    EXPECT_EQ(told, 1);
    f.set(f.bob, QStringLiteral("name"), QStringLiteral("Bo"));
    finishTurn();
    EXPECT_EQ(told, 2);

    // Moved, the observation goes on; reset, it stops.
    KeyObservation moved = std::move(observation);
    // The moved-from handle is queried on purpose: the move hands over the registration, and from
    // here on moved alone controls it.
    EXPECT_FALSE(observation.isActive());
    EXPECT_TRUE(moved.isActive());
    f.set(f.note, QStringLiteral("title"), QStringLiteral("b"));
    finishTurn();
    EXPECT_EQ(told, 3);
    moved.reset();
    EXPECT_FALSE(moved.isActive());
    f.set(f.note, QStringLiteral("title"), QStringLiteral("c"));
    finishTurn();
    EXPECT_EQ(told, 3);

    // A destroyed handle stops too; others on the same key go on.
    int other = 0;
    KeyObservation kept = f.context->observeKey(f.note, QStringLiteral("title"), [&] { ++other; });
    {
        // This handle ends with the block, before the title changes. Its callback shares the told
        // counter, which therefore has to stay at 3 while the kept observer reaches 1.
        KeyObservation gone = f.context->observeKey(f.note, QStringLiteral("title"), [&] { ++told; });
    }
    f.set(f.note, QStringLiteral("title"), QStringLiteral("d"));
    finishTurn();
    EXPECT_EQ(told, 3);
    EXPECT_EQ(other, 1);
}

TEST(KeyObservation, AnObserverMayStopAnotherWhileTold)
{
    Fixture f;
    int first = 0;
    int second = 0;
    // Declared before a, because a's callback refers to it, and filled afterwards, so that a is
    // registered first and is told first.
    KeyObservation b;
    KeyObservation a = f.context->observeKey(f.note, QStringLiteral("title"), [&] {
        ++first;
        b.reset();
    });
    b = f.context->observeKey(f.note, QStringLiteral("title"), [&] { ++second; });
    f.set(f.note, QStringLiteral("title"), QStringLiteral("b"));
    finishTurn();
    EXPECT_EQ(first, 1);
    // One change concerns both observers, yet b is stopped while a is being told. Its call must be
    // dropped even though the change came while b was still active.
    EXPECT_EQ(second, 0);

    // A handle that outlives its context is inactive, and resetting it is harmless.
    KeyObservation late = f.context->observeKey(f.note, QStringLiteral("title"), [] {});
    f.note = nullptr;
    f.context.reset();
    // The handle reports inactive once the fixture gives up its context, so an observation does
    // not keep the context alive.
    EXPECT_FALSE(late.isActive());
    late.reset();
}
