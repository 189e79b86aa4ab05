#include "StoreFixture.h"

#include "platform/store/QBPrivateManagedObjectContext.h"

using storetest::StoreFixture;

namespace {

QList<QByteArray> outboxOf(const StoreFixture& f)
{
    QList<QByteArray> data;
    const auto entries = f.coordinator->persistentStores().first()->outboxEntries();
    EXPECT_TRUE(entries.ok());
    if (entries)
        for (const OutboxEntry& e : *entries)
            data.append(e.data);
    return data;
}

}  // namespace

// Entries reach the store only with a save, in order, also from a child and without any object;
// a save that fails, and a rollback, leave the store's outbox as it was.
TEST(StoreOutbox, EntriesCommitWithTheSaveThatCarriesThem)
{
    StoreFixture f;
    f.open();
    ManagedObject* o = f.item(QStringLiteral("a"));
    f.context->addToOutbox("one");
    EXPECT_TRUE(outboxOf(f).isEmpty());  // not before the save
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(outboxOf(f), (QList<QByteArray>{"one"}));
    EXPECT_EQ(f.context->pendingOutboxCount(), 0);

    // No changed object: the entry still commits.
    f.context->addToOutbox("two");
    ASSERT_TRUE(f.context->save().ok());

    // From a child, through its parent's save.
    auto child = f.context->qzPrivateMOC();
    child->performAndWait([&] {
        static_cast<void>(child->objectWithID(o->objectID())->setValueForKey(QStringLiteral("title"), QStringLiteral("b")));
        child->addToOutbox("three");
        EXPECT_TRUE(child->save().ok());
    });
    EXPECT_EQ(f.context->pendingOutboxCount(), 1);
    ASSERT_TRUE(f.context->save().ok());
    EXPECT_EQ(outboxOf(f), (QList<QByteArray>{"one", "two", "three"}));

    // A rollback drops what it has not saved.
    f.context->addToOutbox("dropped");
    f.context->rollback();
    ASSERT_TRUE(f.context->save().ok());

    // A save that meets newer stored values fails and keeps its entry for the next attempt.
    auto other = f.newContext();
    ASSERT_TRUE(other->objectWithID(o->objectID())->setValueForKey(QStringLiteral("count"), 1).ok());
    ASSERT_TRUE(f.context->objectWithID(o->objectID())->setValueForKey(QStringLiteral("count"), 2).ok());
    ASSERT_TRUE(f.context->save().ok());
    ASSERT_TRUE(other->objectWithID(o->objectID())->setValueForKey(QStringLiteral("flag"), true).ok());
    other->addToOutbox("four");
    EXPECT_FALSE(other->save().ok());
    EXPECT_EQ(other->pendingOutboxCount(), 1);
    EXPECT_EQ(outboxOf(f).size(), 3);
    other->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    ASSERT_TRUE(other->save().ok());
    EXPECT_EQ(outboxOf(f), (QList<QByteArray>{"one", "two", "three", "four"}));

    // Removed one by one; the rest survive a reopen.
    PersistentStore& store = *f.coordinator->persistentStores().first();
    const auto entries = store.outboxEntries();
    ASSERT_TRUE(entries.ok());
    ASSERT_TRUE(store.removeOutboxEntry(entries->front().sequence).ok());
    ASSERT_TRUE(store.removeOutboxEntry(entries->front().sequence).ok());  // gone already: no error
    other.reset();
    child.reset();
    f.reopen();
    EXPECT_EQ(outboxOf(f), (QList<QByteArray>{"two", "three", "four"}));
    // Sequence numbers are never handed out again.
    f.context->addToOutbox("five");
    ASSERT_TRUE(f.context->save().ok());
    const auto after = f.coordinator->persistentStores().first()->outboxEntries();
    ASSERT_TRUE(after.ok());
    EXPECT_GT(after->back().sequence, entries->back().sequence);
}
