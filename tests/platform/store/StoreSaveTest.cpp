// Saves of many changed objects: what each changes reaches the file, the row cache and the saving
// context exactly, and a save that fails part way leaves everything as it was.

#include "StoreFixture.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/Snapshot_p.h"
#include "platform/store/StoreError.h"

#include <QDateTime>
#include <QMap>

#include <sqlite3.h>

using storetest::StoreFixture;

namespace {

using storetest::at;
using storetest::rawExec;

// A property missing from this list is never compared, so a new Item property needs its key here
// as well as a value in the test below.
const QStringList itemKeys{QStringLiteral("uid"),    QStringLiteral("title"), QStringLiteral("archived"),
                           QStringLiteral("index"),  QStringLiteral("date"),  QStringLiteral("amount"),
                           QStringLiteral("count"),  QStringLiteral("flag"),  QStringLiteral("data"),
                           QStringLiteral("content"), QStringLiteral("owner"), QStringLiteral("source")};

// Every stored value of every object, by URI and key.
using Values = QMap<QString, QMap<QString, PropertyValue>>;

// Values are read with valueForKey and filed under the object's URI rather than its pointer. That
// lets the values of one context be compared with those of another, or with those read after a
// reopen, where the ManagedObject pointers differ.
Values valuesOf(ManagedObjectContext& context, const QList<ObjectID>& ids)
{
    Values out;
    for (const ObjectID& id : ids) {
        ManagedObject* o = context.objectWithID(id);
        QStringList keys = itemKeys;
        // Part shares no more than the title with Item, so its keys replace the list. SpecialItem
        // has the Item keys and adds its own.
        if (id.entity()->name() == QLatin1String("Part"))
            keys = {QStringLiteral("title"), QStringLiteral("item")};
        else if (id.entity()->name() == QLatin1String("SpecialItem"))
            keys.append(QStringLiteral("level"));
        for (const QString& key : keys)
            out[id.uriRepresentation()][key] = o->valueForKey(key);
    }
    return out;
}

// Walks the expected values, so a key absent from actual is compared as a default PropertyValue.
// The size check covers objects, not keys. A failed ASSERT leaves this helper but not the calling
// test, and the trace names which of the readings differed.
void expectSame(const Values& actual, const Values& expected, const char* where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(actual.size(), expected.size());
    for (auto object = expected.constBegin(); object != expected.constEnd(); ++object)
        for (auto key = object->constBegin(); key != object->constEnd(); ++key)
            EXPECT_EQ(actual.value(object.key()).value(key.key()), key.value())
                << object.key().toStdString() << " " << key.key().toStdString();
}

}  // namespace

// Objects changing different sets of properties in one save (texts longer and shorter, values set
// to nothing, decimals, dates, bytes, values loaded on demand, to-one relations to an entity with
// sub-entities) read back exactly from the saving context, from another context (the row cache)
// and after a cold reopen (the file), in either journal mode.
TEST(StoreSave, ChangesOfSomePropertiesOnManyObjectsReadBackExactly)
{
    // The whole scenario runs once per journal mode, each time with a fixture of its own, and the
    // same options are passed to every reopen.
    for (const char* mode : {"DELETE", "WAL"}) {
        SCOPED_TRACE(mode);
        StoreOptions options;
        options.journalMode = QString::fromLatin1(mode);
        StoreFixture f;
        f.open(options);
        ManagedObject* owner = f.context->insertNewObject(QStringLiteral("Owner"));
        ASSERT_TRUE(owner->setValueForKey(QStringLiteral("name"), QStringLiteral("owner")).ok());
        QList<ObjectID> ids;
        ObjectID ownerID;
        QList<ManagedObject*> items;
        // Every eighth object is a SpecialItem (0, 8, ... 232), which makes 30 of 240. The later
        // relation changes rely on this spacing to pick objects of the sub-entity by index.
        for (int i = 0; i < 240; ++i) {
            ManagedObject* o = f.context->insertNewObject(i % 8 == 0 ? QStringLiteral("SpecialItem") : QStringLiteral("Item"));
            // flag and source are left out on purpose: groups 1 and 4 below set them for the first
            // time. The data length is i % 17, so it runs from 0 to 16 bytes and repeats.
            const std::pair<const char*, PropertyValue> values[] = {
                {"uid", PropertyValue(QStringLiteral("uid-%1").arg(i))},
                {"title", PropertyValue(QStringLiteral("Titel %1 äöü").arg(i))},
                {"archived", PropertyValue(false)},
                {"index", PropertyValue(i)},
                {"date", PropertyValue(at(1700000000123 + i))},
                {"amount", PropertyValue(*Decimal::parse(QStringLiteral("%1.05").arg(i)))},
                {"count", PropertyValue(i * 3)},
                {"data", PropertyValue(QByteArray(i % 17, 'x'))},
                {"content", PropertyValue(QStringLiteral("content %1").arg(i))},
                {"owner", PropertyValue(owner->objectID())},
            };
            for (const auto& [key, value] : values)
                ASSERT_TRUE(o->setValueForKey(QString::fromLatin1(key), value).ok()) << key;
            if (i % 8 == 0) {
                ASSERT_TRUE(o->setValueForKey(QStringLiteral("level"), i).ok());
            }
            items.append(o);
        }
        QList<ManagedObject*> parts;
        for (int i = 0; i < 40; ++i) {
            ManagedObject* part = f.context->insertNewObject(QStringLiteral("Part"));
            ASSERT_TRUE(part->setValueForKey(QStringLiteral("title"), QStringLiteral("part %1").arg(i)).ok());
            // The targets are items 1, 6, ... 196, so 40 parts stay within the 240 items.
            ASSERT_TRUE(part->setValueForKey(QStringLiteral("item"), items[i * 5 + 1]->objectID()).ok());
            parts.append(part);
        }
        ASSERT_TRUE(f.context->save().ok());
        // The IDs of the items come first and those of the parts after them. Both loops after the
        // reopen find their objects by that split: ids.size() - parts.size() is 240, the index of
        // the first part.
        ownerID = owner->objectID();
        for (ManagedObject* o : items)
            ids.append(o->objectID());
        for (ManagedObject* o : parts)
            ids.append(o->objectID());
        // After this the objects are looked up again by ID. The old pointers in items and parts
        // are not followed any more; parts is asked just for its size.
        f.reopen(options);

        // Each group of objects changes its own properties; every sixth changes nothing.
        for (int i = 0; i < ids.size() - parts.size(); ++i) {
            ManagedObject* o = f.context->objectWithID(ids[i]);
            // A failed ASSERT in here returns from the lambda alone, so the remaining changes
            // still run although the test is already marked as failed.
            auto set = [&](const char* key, const PropertyValue& value) {
                ASSERT_TRUE(o->setValueForKey(QString::fromLatin1(key), value).ok()) << key;
            };
            // Groups differ in which columns they touch, so one save has to write several
            // different sets. Object 2 gets the amount -2.123456789 and loses its date and owner,
            // object 3 gets longer bytes but a one-letter title, and object 5 must come through
            // the save unchanged.
            switch (i % 6) {
            case 0:
                set("title", PropertyValue(QStringLiteral("a much longer title than before, number %1").arg(i)));
                break;
            case 1:
                set("flag", PropertyValue(true));
                set("archived", PropertyValue(true));
                break;
            case 2:
                set("amount", PropertyValue(*Decimal::parse(QStringLiteral("-%1.123456789").arg(i))));
                set("date", PropertyValue());
                set("owner", PropertyValue());
                break;
            case 3:
                set("data", PropertyValue(QByteArray(40, char(i))));
                set("content", PropertyValue(QStringLiteral("new content")));
                set("count", PropertyValue(-i));
                set("title", PropertyValue(QStringLiteral("t")));
                break;
            case 4:
                set("uid", PropertyValue());
                set("source", PropertyValue(ownerID));
                break;
            default:
                break;
            }
        }
        for (int i = 0; i < parts.size(); ++i) {
            ManagedObject* part = f.context->objectWithID(ids[ids.size() - parts.size() + i]);
            // Half point at a sub-entity's object now, the others keep theirs.
            if (i % 2 == 0) {
                // The index stays a multiple of 8 even after wrapping, because 240 is one too: i =
                // 30 gives 0 and i = 38 gives 304 % 240 = 64. Each target is therefore a
                // SpecialItem.
                ASSERT_TRUE(part->setValueForKey(QStringLiteral("item"), ids[(i * 8) % (ids.size() - parts.size())]).ok());
            }
        }
        // Read before the save, so the expected values are the unsaved ones in memory. All three
        // readings below are held against this one copy, which would hide a fault if it were taken
        // after the save.
        const Values expected = valuesOf(*f.context, ids);
        ASSERT_TRUE(f.context->save().ok());
        EXPECT_FALSE(f.context->hasChanges());

        expectSame(valuesOf(*f.context, ids), expected, "the saving context");
        auto other = f.newContext();
        expectSame(valuesOf(*other, ids), expected, "another context");
        // Released first, so that this context does not outlive the stack it was made from when
        // the file is opened anew.
        other.reset();
        f.reopen(options);
        expectSame(valuesOf(*f.context, ids), expected, "after reopening");
    }
}

// A save that the file refuses part way through its rows writes none of them, nor its outbox
// entry; the context keeps its changes, and a later save of them succeeds.
TEST(StoreSave, ASaveRefusedPartWayLeavesTheStoreAsItWas)
{
    // The refusal comes from a trigger in the database itself, so the save fails in the middle of
    // its SQL and not in a check made beforehand.
    StoreFixture f;
    f.open();
    QList<ObjectID> ids;
    for (int i = 0; i < 200; ++i)
        ids.append(f.item(QStringLiteral("before %1").arg(i))->objectID());
    ASSERT_TRUE(f.context->save().ok());
    // The context and its coordinator are let go before the raw connection changes the schema, and
    // the stack opened afterwards works with the trigger in place.
    f.context.reset();
    f.coordinator.reset();
    // RAISE(ABORT) undoes the one statement that hit it and leaves the transaction open. Rows
    // updated by earlier statements disappear only if the save itself rolls back, which is what
    // the test is after.
    rawExec(f.path(), "CREATE TRIGGER refuse BEFORE UPDATE OF title ON Base WHEN new.title = 'refused' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    f.open();

    for (int i = 0; i < ids.size(); ++i) {
        ManagedObject* o = f.context->objectWithID(ids[i]);
        // Just object 150 of 200 carries the refused title; the other 199 changes are acceptable
        // on their own and must still not be stored.
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("title"), i == 150 ? QStringLiteral("refused")
                                                                        : QStringLiteral("after %1").arg(i)).ok());
        ASSERT_TRUE(o->setValueForKey(QStringLiteral("flag"), true).ok());
    }
    f.context->addToOutbox("entry");
    const Result<void> saved = f.context->save();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, StoreError::SqlFailed);
    EXPECT_TRUE(f.context->hasChanges());
    EXPECT_EQ(f.context->pendingOutboxCount(), 1);

    // Each object becomes one string of both changed properties: "before 3" when untouched, "after
    // 3+flag" when fully changed. A row of which only one property arrived shows up as a mix of
    // the two. The flag counts as soon as it is not null, which works because it was not set
    // before.
    auto titlesIn = [&](ManagedObjectContext& c) {
        QStringList out;
        for (const ObjectID& id : ids) {
            ManagedObject* o = c.objectWithID(id);
            out.append(o->valueForKey(QStringLiteral("title")).value().stringValue() +
                       (o->valueForKey(QStringLiteral("flag")).isNull() ? QString() : QStringLiteral("+flag")));
        }
        return out;
    };
    QStringList before;
    for (int i = 0; i < ids.size(); ++i)
        before.append(QStringLiteral("before %1").arg(i));
    // A new context is needed here, since the failed one still holds the new titles as unsaved
    // changes.
    EXPECT_EQ(titlesIn(*f.newContext()), before) << "the row cache";
    EXPECT_TRUE(f.coordinator->persistentStores().first()->outboxEntries()->empty());

    // Only the refused title is replaced. The other 199 titles, the flags and the outbox entry
    // must still be pending from the failed attempt for the final lists to match.
    ASSERT_TRUE(f.context->objectWithID(ids[150])->setValueForKey(QStringLiteral("title"), QStringLiteral("after 150")).ok());
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(f.context->pendingOutboxCount(), 0);
    QStringList after;
    for (int i = 0; i < ids.size(); ++i)
        after.append(QStringLiteral("after %1+flag").arg(i));
    EXPECT_EQ(titlesIn(*f.newContext()), after);

    f.reopen();
    EXPECT_EQ(titlesIn(*f.context), after);
    // Exactly one entry: neither lost with the failed save nor added twice by the second.
    ASSERT_EQ(f.coordinator->persistentStores().first()->outboxEntries()->size(), 1u);
}

// A snapshot changed again and again keeps only its current values: replaced texts and bytes
// leave nothing behind.
TEST(StoreSave, SnapshotsChangedManyTimesStayTheSizeOfTheirValues)
{
    auto model = storetest::makeModel();
    const EntityDescription* item = model->entityNamed(QStringLiteral("Item"));
    const int title = item->propertyNamed(QStringLiteral("title"))->index();
    const int data = item->propertyNamed(QStringLiteral("data"))->index();
    const int amount = item->propertyNamed(QStringLiteral("amount"))->index();
    // Indexed by the property's index in the entity, as the snapshot's values are. Entries not
    // assigned stay null.
    std::vector<PropertyValue> values(item->properties().size());
    values[title] = PropertyValue(QStringLiteral("start"));
    values[amount] = PropertyValue(*Decimal::parse(QStringLiteral("1.25")));
    SnapshotRef snapshot = Snapshot::fromValues(item, 1, 1, values);
    // values repeats every change on a plain vector, so at the end it holds what the chain of
    // snapshots should hold. amount is never among the changes and has to be carried through all
    // 50 steps.
    for (int round = 0; round < 50; ++round) {
        // data switches between null (rounds 0, 3, ... 48) and a byte array as long as the round
        // number, so its space is given up and taken again. The last round, 49, leaves 49 bytes.
        const std::vector<std::pair<int, PropertyValue>> changes = {
            {title, PropertyValue(QStringLiteral("title of round %1").arg(round))},
            {data, round % 3 == 0 ? PropertyValue() : PropertyValue(QByteArray(round, 'b'))},
        };
        // Versions run from 2 to 51, following the 1 of the first snapshot.
        snapshot = snapshot->withChanges(static_cast<std::uint64_t>(round) + 2, changes);
        for (const auto& [index, value] : changes)
            values[index] = value;
    }
    // Built in one go from the final values with the same version. Equal byte sizes show that the
    // 49 replaced round titles and the old bytes take no room in the changed snapshot, and equal
    // values that nothing current was lost with them.
    const SnapshotRef built = Snapshot::fromValues(item, 1, 51, values);
    EXPECT_EQ(snapshot->version(), 51u);
    EXPECT_EQ(snapshot->byteSize(), built->byteSize());
    EXPECT_EQ(snapshot->toValues(), built->toValues());
}
