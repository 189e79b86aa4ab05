/*
 * Checks how objects behave in a context and in the SQLite file behind it: values, relations,
 * deletes, fetches, refused input, object URIs and the opening of damaged or older files. Many
 * tests build objects through StoreFixture, save, reopen the store and read everything back. What
 * is checked before a reopen is the state in memory; what is checked after it comes from the file.
 * Pointers from before a reopen belong to the earlier context, so the tests fetch again or carry a
 * URI across. Fetches and counts must also take in changes not yet saved.
 */
#include "StoreFixture.h"

#include "platform/store/QBPrivateManagedObjectContext.h"
#include "platform/store/StoreError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

using storetest::StoreFixture;

namespace {

using storetest::at;
using storetest::rawExec;

}  // namespace

// Every kind of value survives a save and a cold reopen exactly: decimals keep all their digits,
// dates their milliseconds, booleans the difference between unset and NO.
TEST(StoreObjects, ValuesSurviveSaveAndReopen)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.item(QStringLiteral("a"));
    // Twenty digits before the point and ten after are far more than a double can hold, so a
    // detour through floating point would change the value.
    const ::Decimal amount = *::Decimal::parse(u"12345678901234567890.0123456789");
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("amount"), amount).ok());
    // The time ends in 700 milliseconds, so storing whole seconds would be noticed.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("date"), at(1704067200700)).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("count"), 42).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("flag"), false).ok());
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("data"), QByteArray("\0\1\2", 3)).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("content"), QStringLiteral("Rechnung Nr. 17 – Büro")).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("uid"), QStringLiteral("u-1")).ok());
    // Item b gets nothing but a title. It shows later that unset values come back as null and not
    // as false or zero.
    f.item(QStringLiteral("b"));
    ASSERT_TRUE(f.context->save().ok());

    f.reopen();
    // The item is looked up by its uid, as the pointer a belongs to the context from before the
    // reopen.
    const auto items = f.fetch(QStringLiteral("Item"), QStringLiteral("uid == %@"), {QStringLiteral("u-1")});
    ASSERT_EQ(items.size(), 1);
    ManagedObject* back = items.first();
    EXPECT_EQ(back->valueForKey(QStringLiteral("amount")).value().decimalValue(), amount);
    EXPECT_EQ(back->valueForKey(QStringLiteral("date")).value().dateValue().toMSecsSinceEpoch(), 1704067200700);
    EXPECT_EQ(back->valueForKey(QStringLiteral("count")).value().integerValue(), 42);
    // SQLite has no boolean type of its own and keeps such values as integers, so the type has to
    // be restored on reading. A bare 0 would fail here.
    EXPECT_TRUE(back->valueForKey(QStringLiteral("flag")).value().isBool());
    EXPECT_FALSE(back->valueForKey(QStringLiteral("flag")).value().boolValue());
    EXPECT_EQ(back->valueForKey(QStringLiteral("data")).value().dataValue(), QByteArray("\0\1\2", 3));
    EXPECT_EQ(back->valueForKey(QStringLiteral("content")).value().stringValue(), QStringLiteral("Rechnung Nr. 17 – Büro"));

    const auto other = f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'b'"));
    ASSERT_EQ(other.size(), 1);
    EXPECT_TRUE(other.first()->valueForKey(QStringLiteral("flag")).isNull());
    EXPECT_TRUE(other.first()->valueForKey(QStringLiteral("amount")).isNull());
}

// The recognised text stays in the file until it is read: a fetch does not load it.
TEST(StoreObjects, OnDemandAttributeIsReadOnlyWhenAsked)
{
    StoreFixture f;
    f.open();
    ASSERT_TRUE(f.item(QStringLiteral("a"))->setValueForKey(QStringLiteral("content"), QStringLiteral("old")).ok());
    ASSERT_TRUE(f.context->save().ok());
    // Without a reopen the context would still hold the content that was just set, and the test
    // would say nothing about loading.
    f.reopen();
    const auto items = f.fetch(QStringLiteral("Item"));
    ASSERT_EQ(items.size(), 1);
    // The title is read first, so the item's ordinary values are in use by now and content must
    // still have been left in the file.
    EXPECT_EQ(items.first()->valueForKey(QStringLiteral("title")).value().stringValue(), QStringLiteral("a"));
    // Changed behind the store's back after the fetch: a value loaded by the fetch would be "old".
    rawExec(f.path(), "UPDATE \"Base\" SET content = 'new'");
    // The first read of content goes to the file and finds "new". The raw statement names the
    // table "Base" although the object is an Item, as the entities below Base share that table.
    EXPECT_EQ(items.first()->valueForKey(QStringLiteral("content")).value().stringValue(), QStringLiteral("new"));
}

TEST(StoreObjects, FetchIncludesSubEntitiesCountDoesNot)
{
    StoreFixture f;
    f.open();
    f.item(QStringLiteral("plain"));
    f.context->insertNewObject(QStringLiteral("SpecialItem"))->setValueForKey(QStringLiteral("title"), QStringLiteral("special")).ok();
    f.context->insertNewObject(QStringLiteral("Owner"))->setValueForKey(QStringLiteral("title"), QStringLiteral("owner")).ok();
    ASSERT_TRUE(f.context->save().ok());

    for (int pass = 0; pass < 2; ++pass) {  // unsaved-free context, then a cold one
        // A fetch covers the entity and those below it, while qzCount covers exactly the entity
        // named. Base therefore fetches three objects but counts 0, as none is a plain Base, and
        // Item fetches two but counts 1.
        EXPECT_EQ(f.titles(f.fetch(QStringLiteral("Base"))), (QStringList{"owner", "plain", "special"}));
        EXPECT_EQ(f.titles(f.fetch(QStringLiteral("Item"))), (QStringList{"plain", "special"}));
        EXPECT_EQ(f.context->qzCount(QStringLiteral("Base")), 0);
        EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 1);
        EXPECT_EQ(f.context->qzCount(QStringLiteral("SpecialItem")), 1);
        EXPECT_EQ(f.context->qzCount(QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("title == 'x'"))), 0);
        // Found by uid through the root entity, whatever entity it has.
        auto byTitle = f.context->qzFetch(QStringLiteral("Base"), Predicate::withFormat(QStringLiteral("title == %@"),
                                                                                      {QStringLiteral("special")}));
        ASSERT_TRUE(byTitle.has_value());
        ASSERT_EQ(byTitle->size(), 1);
        // Asking through Base does not turn the result into a Base; the object comes back with the
        // entity it was stored under.
        EXPECT_EQ(byTitle->first()->entity()->name(), QStringLiteral("SpecialItem"));
        // Gives the second pass a context that has nothing loaded, so the same numbers must then
        // come from the file alone.
        f.reopen();
    }
}

// Unsaved changes take part in fetches and counts: new objects that match, changed objects by
// their new values, deleted objects not at all.
TEST(StoreObjects, FetchSeesUnsavedChanges)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* b = f.item(QStringLiteral("b"));
    f.item(QStringLiteral("c"));
    ASSERT_TRUE(f.context->save().ok());

    ASSERT_TRUE(a->setValueForKey(QStringLiteral("archived"), true).ok());
    ASSERT_TRUE(f.context->deleteObject(b).ok());
    f.item(QStringLiteral("d"));
    // Of the four items a is archived, b is deleted and d is new, which leaves c and d. Neither
    // has had archived set, and both still match "<> TRUE".
    EXPECT_EQ(f.titles(f.fetch(QStringLiteral("Item"), QStringLiteral("archived <> TRUE"))), (QStringList{"c", "d"}));
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("archived <> TRUE"))), 2);
    // Without the predicate a counts again, so a, c and d make 3.
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Item")), 3);

    // Another context over the same store sees only what was saved.
    auto other = f.newContext();
    // The other context still sees a, b and c as they were saved: a not archived, b not deleted,
    // and no d.
    EXPECT_EQ(other->qzCount(QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("archived <> TRUE"))), 3);
}

TEST(StoreObjects, RelationsKeepBothSidesAndPersist)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* other = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* b = f.item(QStringLiteral("b"));
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    // The relation is set once from the item's side and once from the owner's side, and both ways
    // must lead to the same state.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("owner"), owner).ok());
    ASSERT_TRUE(owner->addObjectForKey(QStringLiteral("items"), b).ok());
    // The inverse is kept up to date at once, with no save in between.
    EXPECT_EQ(b->objectForKey(QStringLiteral("owner")), owner);
    EXPECT_EQ(owner->objectsForKey(QStringLiteral("items")).size(), 2);
    ASSERT_TRUE(a->addObjectForKey(QStringLiteral("labels"), label).ok());
    EXPECT_EQ(label->objectsForKey(QStringLiteral("items")), QList<ManagedObject*>{a});
    ASSERT_TRUE(f.context->save().ok());

    // Moving an item to another owner updates the loaded side and the stored key.
    ASSERT_TRUE(b->setValueForKey(QStringLiteral("owner"), other).ok());
    // The owner's list has already been loaded, so it has to lose b now and not after the next
    // save.
    EXPECT_EQ(owner->objectsForKey(QStringLiteral("items")), QList<ManagedObject*>{a});
    ASSERT_TRUE(f.context->save().ok());

    f.reopen();
    auto owners = f.fetch(QStringLiteral("Owner"));
    ASSERT_EQ(owners.size(), 2);
    // The owners have no titles and come in no fixed order, so their items are added up. One each
    // gives 2; a stale link from b to its first owner would give 3.
    int total = 0;
    for (ManagedObject* o : owners)
        total += o->objectsForKey(QStringLiteral("items")).size();
    EXPECT_EQ(total, 2);
    auto labels = f.fetch(QStringLiteral("Label"));
    ASSERT_EQ(labels.size(), 1);
    const auto labelled = labels.first()->objectsForKey(QStringLiteral("items"));
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.first()->valueForKey(QStringLiteral("title")).value().stringValue(), QStringLiteral("a"));
    // The many-to-many link is followed from the label to the item and back again, so both
    // directions are read from the file.
    EXPECT_EQ(labelled.first()->objectsForKey(QStringLiteral("labels")).size(), 1);
}

// Adding or removing one member: one of another entity and an object that is gone are refused
// and change nothing; a member added again, or a non-member removed, is no change at all.
TEST(StoreObjects, OneMemberChangesRefuseWhatTheRelationCannotHold)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* other = f.context->insertNewObject(QStringLiteral("Label"));
    ASSERT_TRUE(a->addObjectForKey(QStringLiteral("labels"), label).ok());
    // Saved here so that the context starts without changes, which the hasChanges check below
    // needs.
    ASSERT_TRUE(f.context->save().ok());

    // A to-many relation takes only objects of its target entity: an Owner is no label, and a
    // Label is no item. Both calls return an error.
    EXPECT_FALSE(a->addObjectForKey(QStringLiteral("labels"), owner).ok());
    EXPECT_FALSE(owner->addObjectForKey(QStringLiteral("items"), label).ok());
    // Adding a member again and removing a non-member count as success, so callers need not test
    // for membership first. The last of these calls comes from the inverse side.
    EXPECT_TRUE(a->addObjectForKey(QStringLiteral("labels"), label).ok());
    EXPECT_TRUE(a->removeObjectForKey(QStringLiteral("labels"), other).ok());
    EXPECT_TRUE(other->removeObjectForKey(QStringLiteral("items"), a).ok());
    // Changes still waiting are taken up before the check, so that a wrongly recorded one cannot
    // go unseen.
    f.context->processPendingChanges();
    EXPECT_FALSE(f.context->hasChanges());
    EXPECT_EQ(a->objectsForKey(QStringLiteral("labels")), QList<ManagedObject*>{label});
    EXPECT_TRUE(owner->objectsForKey(QStringLiteral("items")).isEmpty());

    ASSERT_TRUE(f.context->deleteObject(a).ok());
    ASSERT_TRUE(f.context->save().ok());
    // The object is gone from the store, though the pointer can still be called. The add is
    // refused as a whole, so the label's side must not gain a member either.
    EXPECT_FALSE(a->addObjectForKey(QStringLiteral("labels"), other).ok());
    EXPECT_TRUE(other->objectsForKey(QStringLiteral("items")).isEmpty());
    // The delete has also taken a out of the label that held it.
    EXPECT_TRUE(label->objectsForKey(QStringLiteral("items")).isEmpty());
}

// A side loaded after the other side changed still shows the change (it is worked out from the
// context's unsaved changes, not read stale from the store).
TEST(StoreObjects, LateLoadedSideSeesUnsavedChanges)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* a = f.item(QStringLiteral("a"));
    ASSERT_TRUE(f.context->save().ok());
    f.reopen();
    // There is one object of each entity, so first() is sure to be the right one.
    ManagedObject* item = f.fetch(QStringLiteral("Item")).first();
    ManagedObject* o = f.fetch(QStringLiteral("Owner")).first();
    ManagedObject* l = f.fetch(QStringLiteral("Label")).first();
    Q_UNUSED(owner);
    Q_UNUSED(label);
    Q_UNUSED(a);
    // Only the item's side is touched here. The lists on o and l are read for the first time
    // below, when the file still says they are empty.
    ASSERT_TRUE(item->setValueForKey(QStringLiteral("owner"), o).ok());
    ASSERT_TRUE(item->addObjectForKey(QStringLiteral("labels"), l).ok());
    EXPECT_EQ(o->objectsForKey(QStringLiteral("items")), QList<ManagedObject*>{item});
    EXPECT_EQ(l->objectsForKey(QStringLiteral("items")), QList<ManagedObject*>{item});
}

TEST(StoreObjects, DeleteRulesCascadeAndNullify)
{
    StoreFixture f;
    f.open();
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* label = f.context->insertNewObject(QStringLiteral("Label"));
    ManagedObject* part = f.context->insertNewObject(QStringLiteral("Part"));
    // The item points to the owner twice, through "owner", which has an inverse, and through
    // "source", which has none. The part in turn points to the item.
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("owner"), owner).ok());
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("source"), owner).ok());
    ASSERT_TRUE(a->addObjectForKey(QStringLiteral("labels"), label).ok());
    ASSERT_TRUE(part->setValueForKey(QStringLiteral("item"), a).ok());
    ASSERT_TRUE(f.context->save().ok());

    // Deleting the owner clears the item's link, also the one without inverse.
    ASSERT_TRUE(f.context->deleteObject(owner).ok());
    EXPECT_EQ(a->objectForKey(QStringLiteral("owner")), nullptr);
    // Without an inverse the owner has no list of the items that use it as source. If the link
    // were left alone, it would point to an object that is gone.
    EXPECT_EQ(a->objectForKey(QStringLiteral("source")), nullptr);
    // Saving between the two deletes keeps them apart, so each rule is written to the file on its
    // own.
    ASSERT_TRUE(f.context->save().ok());

    // Deleting the item takes its parts with it and leaves the label without members.
    ASSERT_TRUE(f.context->deleteObject(a).ok());
    // The part is marked deleted as soon as its item is, before the save.
    EXPECT_TRUE(part->isDeleted());
    ASSERT_TRUE(f.context->save().ok());

    f.reopen();
    // The same results are now read from the file: no parts, no items, and one label that has
    // outlived its member.
    EXPECT_TRUE(f.fetch(QStringLiteral("Part")).isEmpty());
    EXPECT_TRUE(f.fetch(QStringLiteral("Item")).isEmpty());
    ASSERT_EQ(f.fetch(QStringLiteral("Label")).size(), 1);
    EXPECT_TRUE(f.fetch(QStringLiteral("Label")).first()->objectsForKey(QStringLiteral("items")).isEmpty());
    // The predicate counts the members of a relation, so leftover link rows of the deleted item
    // would make this 0.
    EXPECT_EQ(f.context->qzCount(QStringLiteral("Label"), Predicate::withFormat(QStringLiteral("items.@count == 0"))), 1);
}

TEST(StoreObjects, BadValuesAreRefusedAndChangeNothing)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
    struct Case {
        const char* key;
        PropertyValue value;
    };
    const Case cases[] = {
        {"nosuchkey", PropertyValue(1)},
        {"amount", PropertyValue(Value(1.5))},  // a double is never taken for a decimal
        {"count", PropertyValue(QStringLiteral("3"))},
        {"date", PropertyValue(QStringLiteral("2025-01-01"))},
        {"owner", PropertyValue(QStringLiteral("x"))},
        {"owner", PropertyValue(a)},  // an Item where an Owner belongs
        {"labels", PropertyValue(owner)},
    };
    // Each entry must fail by an error from the store's own domain, whether the key is unknown,
    // the type is wrong or the object is of the wrong entity.
    for (const Case& c : cases) {
        auto r = a->setValueForKey(QString::fromLatin1(c.key), c.value);
        EXPECT_FALSE(r.ok()) << c.key;
        // EXPECT_FALSE does not end the test, so the error is read only when there is one.
        if (!r.ok()) {
            EXPECT_EQ(r.error().domain, StoreError::domain);
        }
    }
    // These two keys were the target of refused values, and they must be as empty as before.
    EXPECT_TRUE(a->valueForKey(QStringLiteral("amount")).isNull());
    EXPECT_TRUE(a->valueForKey(QStringLiteral("owner")).isNull());
    EXPECT_EQ(f.context->insertNewObject(QStringLiteral("Base")), nullptr);   // abstract
    // Insertion reports an abstract or unknown entity by a null pointer, so a caller has to check
    // before using the result. The fetch below reports the same mistake through its result.
    EXPECT_EQ(f.context->insertNewObject(QStringLiteral("Nothing")), nullptr);
    FetchRequest r = FetchRequest::fetchRequestWithEntityName(QStringLiteral("Nothing"));
    EXPECT_FALSE(f.context->executeFetchRequest(r).ok());
    // An empty optional means that the fetch failed, which differs from an empty list, where
    // nothing matched. Here the key is unknown; in the next check the predicate text breaks off.
    EXPECT_FALSE(f.context->qzFetch(QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("nosuchkey == 1")))
                     .has_value());
    EXPECT_FALSE(f.context->qzFetch(QStringLiteral("Item"), Predicate::withFormat(QStringLiteral("title == ")))
                     .has_value());
}

TEST(StoreObjects, SaveWithoutChangesWritesNothing)
{
    StoreFixture f;
    f.open();
    f.item(QStringLiteral("a"));
    // This first save writes the item; the file time and size taken next are the baseline.
    ASSERT_TRUE(f.context->qzSaveAndHandleError());
    const QDateTime before = QFileInfo(f.path()).lastModified();
    const qint64 size = QFileInfo(f.path()).size();
    // The pause makes sure that a second write would get a later file time and not the same one by
    // chance.
    QThread::msleep(20);
    int saves = 0;
    // Registered after the first save, so the observer can count only the second one.
    f.context->addDidSaveObserver([&](const ContextDidSave&) { ++saves; });
    // Having nothing to save is a success, not an error.
    EXPECT_TRUE(f.context->qzSaveAndHandleError());
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(QFileInfo(f.path()).lastModified(), before);
    EXPECT_EQ(QFileInfo(f.path()).size(), size);
}

TEST(StoreObjects, ObjectURIsRoundTrip)
{
    StoreFixture f;
    f.open();
    ManagedObject* a = f.item(QStringLiteral("a"));
    ManagedObject* b = f.item(QStringLiteral("b"));
    // The object is saved before its URI is taken, as the URI has to find it again in the file
    // after the reopen.
    ASSERT_TRUE(f.context->save().ok());
    const QString uri = a->objectURI();
    EXPECT_TRUE(uri.startsWith(QStringLiteral("vstore://")));
    EXPECT_TRUE(objectURIs({}).isEmpty());
    // The list keeps the order of the objects it was given.
    EXPECT_EQ(objectURIs({a, b}), (QStringList{a->objectURI(), b->objectURI()}));

    f.reopen();
    // Texts and IDs mixed; unknown ones are left out.
    ManagedObject* bb = f.fetch(QStringLiteral("Item"), QStringLiteral("title == 'b'")).first();
    // Four inputs are given: a URI as text, an ID, a URI that names another store, and text that
    // is no URI. The first two are found, and the others are skipped without failing the call.
    const auto found = f.context->qzObjectsWithIDs({PropertyValue(uri), PropertyValue(bb->objectID()),
                                                    PropertyValue(QStringLiteral("vstore://other/Item/p1")),
                                                    PropertyValue(QStringLiteral("junk"))});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0]->valueForKey(QStringLiteral("title")).value().stringValue(), QStringLiteral("a"));
    // The pointers are equal because a context keeps one object per ID, and the results follow the
    // order of the input.
    EXPECT_EQ(found[1], bb);
}

TEST(StoreObjects, StoreIdentityAndEnvelope)
{
    StoreFixture f;
    f.open();
    // Three slashes mean a file URL with no host and an absolute path.
    EXPECT_TRUE(f.context->databaseURLString().startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(f.context->databaseURLString().endsWith(QStringLiteral("store.sqlite")));
    auto child = f.context->qzPrivateMOC();
    // The child was given no store of its own, so it answers with that of its parent.
    EXPECT_EQ(child->databaseURLString(), f.context->databaseURLString());
    const Value::Dictionary envelope = f.context->apiEnvelope();
    EXPECT_EQ(envelope.value(QStringLiteral("apiVersion")).stringValue(), QStringLiteral("1.0"));
    EXPECT_EQ(envelope.value(QStringLiteral("type")).stringValue(), QStringLiteral("billvane"));
    EXPECT_EQ(envelope.value(QStringLiteral("id")).stringValue(), f.context->databaseURLString());

    auto bare = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    // A context without a store leaves the "id" entry out of the envelope instead of including it
    // with an empty text.
    EXPECT_FALSE(bare->apiEnvelope().contains(QStringLiteral("id")));
    EXPECT_TRUE(bare->databaseURLString().isEmpty());
}

TEST(StoreObjects, NotAStoreFileFailsToOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.sqlite"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is 4096 bytes long, so it is not an empty file, but it does not start with the
    // header SQLite expects.
    file.write(QByteArray(4096, 'x'));
    file.close();
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(storetest::makeModel());
    auto added = coordinator->addPersistentStore(path);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().domain, StoreError::domain);
    // A store that failed to open must not stay in the coordinator's list, where later fetches
    // would reach it.
    EXPECT_TRUE(coordinator->persistentStores().isEmpty());
}

// A newer model adds entities and attributes; the file is brought up to it and keeps its data.
TEST(StoreObjects, OpeningWithANewerModelAddsWhatIsMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    {
        // The older model has a single entity with a single attribute. The block around it lets
        // its context and coordinator go before the same file is opened again.
        auto model = std::make_shared<ManagedObjectModel>();
        EntityDescription& base = model->addEntity(QStringLiteral("Base"));
        base.addAttribute(QStringLiteral("title"), AttributeType::String);
        ASSERT_TRUE(model->finalize().ok());
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
        ASSERT_TRUE(coordinator->addPersistentStore(path).ok());
        auto c = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        c->setNotificationCenter(nullptr);
        c->insertNewObject(QStringLiteral("Base"))->setValueForKey(QStringLiteral("title"), QStringLiteral("kept")).ok();
        ASSERT_TRUE(c->save().ok());
    }
    // The fixture is used for its newer model alone. Its own store is never opened, and the file
    // in dir is added to a separate coordinator.
    StoreFixture f;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(f.model);
    auto added = coordinator->addPersistentStore(path);
    ASSERT_TRUE(added.ok()) << added.error().message.toStdString();
    auto c = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    c->setPersistentStoreCoordinator(coordinator);
    c->setNotificationCenter(nullptr);
    auto all = c->qzFetch(QStringLiteral("Base"));
    ASSERT_TRUE(all.has_value());
    // The old rows were of an entity the new model declares abstract: they read as that entity.
    ASSERT_EQ(all->size(), 1);
    EXPECT_EQ(all->first()->valueForKey(QStringLiteral("title")).value().stringValue(), QStringLiteral("kept"));
    // Neither this entity nor its amount was known when the file was made, so the save below
    // succeeds only if what they need was added on opening.
    ManagedObject* item = c->insertNewObject(QStringLiteral("Item"));
    ASSERT_TRUE(item->setValueForKey(QStringLiteral("amount"), ::Decimal(7)).ok());
    ASSERT_TRUE(c->save().ok());
}

// A relation keeps its members in the order they joined, once and only once, whether it holds a
// few or many: members added again, removed, set whole, and changes taken back before a save.
TEST(StoreObjects, MembersKeepTheirOrderAsARelationGrowsAndShrinks)
{
    StoreFixture f;
    f.open();
    ManagedObject* item = f.item(QStringLiteral("many"));
    // Fourteen labels are made, but at first only 0 to 11 join. Label 12 joins for a while later
    // on, and 13 is never a member.
    QList<ManagedObject*> labels;
    for (int i = 0; i < 14; ++i) {
        labels.append(f.context->insertNewObject(QStringLiteral("Label")));
        ASSERT_TRUE(labels.last()->setValueForKey(QStringLiteral("title"), QStringLiteral("l%1").arg(i)).ok());
    }
    // Reads the relation anew on each call, so it shows the state after the latest change.
    const auto members = [&] { return item->objectsForKey(QStringLiteral("labels")); };
    const auto some = [&](std::initializer_list<int> at) {
        QList<ManagedObject*> out;
        for (int i : at)
            out.append(labels[i]);
        return out;
    };
    // A to-many relation can be set whole from a list of object IDs, which this builds from label
    // indexes.
    const auto ids = [&](std::initializer_list<int> at) {
        QList<ObjectID> out;
        for (int i : at)
            out.append(labels[i]->objectID());
        return PropertyValue(out);
    };

    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(item->addObjectForKey(QStringLiteral("labels"), labels[i]).ok());
        // Label i / 2 has joined already: with i at 5 it is label 2, and with i at 11 it is label
        // 5. The repeat must neither double the member nor move it.
        ASSERT_TRUE(item->addObjectForKey(QStringLiteral("labels"), labels[i / 2]).ok()) << "a member again";
    }
    EXPECT_EQ(members(), some({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_TRUE(item->removeObjectForKey(QStringLiteral("labels"), labels[3]).ok());
    ASSERT_TRUE(item->removeObjectForKey(QStringLiteral("labels"), labels[3]).ok()) << "no member any more";
    ASSERT_TRUE(item->removeObjectForKey(QStringLiteral("labels"), labels[13]).ok()) << "never a member";
    // Label 3 comes back as a new member, so it goes to the end, behind 11, and does not return to
    // its old place.
    ASSERT_TRUE(item->addObjectForKey(QStringLiteral("labels"), labels[3]).ok());
    EXPECT_EQ(members(), some({0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 3}));
    EXPECT_EQ(labels[3]->objectsForKey(QStringLiteral("items")), QList<ManagedObject*>{item});
    EXPECT_TRUE(labels[13]->objectsForKey(QStringLiteral("items")).isEmpty());
    // Everything so far becomes the saved state, against which the next steps are compared.
    ASSERT_TRUE(f.context->save().ok());

    // Set whole to the same members in another order: no change. Then to fewer.
    ASSERT_TRUE(item->setValueForKey(QStringLiteral("labels"), ids({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0})).ok());
    // The same members in reverse order are the same relation, so setting them leaves nothing to
    // save.
    EXPECT_FALSE(f.context->hasChanges());
    ASSERT_TRUE(item->setValueForKey(QStringLiteral("labels"), ids({2, 0, 12})).ok());
    // The order given was 2, 0, 12. Members that stay keep their places, so 0 remains before 2,
    // and 12 joins at the end.
    EXPECT_EQ(members(), some({0, 2, 12}));
    // Label 5 was dropped by setting the whole relation, and its own side must know that as well.
    EXPECT_TRUE(labels[5]->objectsForKey(QStringLiteral("items")).isEmpty());

    // Every member that left comes back, in its old place or not: the relation holds what it held.
    for (int i : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11})
        ASSERT_TRUE(item->addObjectForKey(QStringLiteral("labels"), labels[i]).ok());
    ASSERT_TRUE(item->removeObjectForKey(QStringLiteral("labels"), labels[12]).ok());
    // Labels 0 and 2 stayed and ten came back, which makes 12. Label 12 joined and left without a
    // save in between, so it must leave no trace in the file.
    EXPECT_EQ(members().size(), 12);
    ASSERT_TRUE(f.context->save().ok());

    f.reopen();
    const auto items = f.fetch(QStringLiteral("Item"));
    ASSERT_EQ(items.size(), 1);
    const auto stored = items.first()->objectsForKey(QStringLiteral("labels"));
    QStringList titles = f.titles(stored);
    // The titles are compared in text order, in which "l10" and "l11" come before "l2". They say
    // which members were stored, not in what order they joined.
    EXPECT_EQ(titles, (QStringList{"l0", "l1", "l10", "l11", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9"}));
    // The same links are read from the other side: labels 12 and 13 have no item, and the others
    // have exactly one. A link stored twice or left behind would change a size.
    for (ManagedObject* label : f.fetch(QStringLiteral("Label")))
        EXPECT_EQ(label->objectsForKey(QStringLiteral("items")).size(),
                  label->valueForKey(QStringLiteral("title")).value().stringValue() == QLatin1String("l12")
                          || label->valueForKey(QStringLiteral("title")).value().stringValue() == QLatin1String("l13")
                      ? 0
                      : 1);
}
