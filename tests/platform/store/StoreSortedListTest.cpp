#include "StoreFixture.h"

#include "support/TestSupport.h"

#include "platform/store/ObservableSortedList.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <atomic>
#include <thread>

using storetest::StoreFixture;

namespace {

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
    QList<ManagedObject*> objects;
    QStringList events;
    QStringList rows() const { return titlesInOrder(objects); }
    explicit Mirror(ObservableSortedList& list)
    {
        objects = list.arrangedObjects();
        QObject::connect(&list, &ObservableSortedList::rowsInserted, [this, &list](int first, int last) {
            for (int i = first; i <= last; ++i)
                objects.insert(i, list.arrangedObjects()[i]);
            events.append(QStringLiteral("insert %1").arg(first));
        });
        QObject::connect(&list, &ObservableSortedList::aboutToRemoveRows, [this](int first, int last) {
            for (int i = last; i >= first; --i)
                objects.removeAt(i);
            events.append(QStringLiteral("remove %1").arg(first));
        });
        QObject::connect(&list, &ObservableSortedList::aboutToMoveRow, [this](int from, int to) {
            objects.move(from, to);
            events.append(QStringLiteral("move %1 %2").arg(from).arg(to));
        });
        QObject::connect(&list, &ObservableSortedList::rowChanged,
                         [this](int row) { events.append(QStringLiteral("change %1").arg(row)); });
        QObject::connect(&list, &ObservableSortedList::reset, [this, &list] {
            objects = list.arrangedObjects();
            events.append(QStringLiteral("reset"));
        });
    }
};

}  // namespace

TEST(StoreSortedList, FollowsTheContext)
{
    StoreFixture f;
    f.open();
    for (const char* t : {"delta", "Alpha", "charlie", "Bravo"})
        f.item(QString::fromLatin1(t));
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
    ManagedObject* alpha = list->arrangedObjects()[0];
    ManagedObject* charlie = list->arrangedObjects()[2];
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
        f.context->processPendingChanges();
        EXPECT_EQ(titlesInOrder(list->arrangedObjects()), s.arranged);
        EXPECT_EQ(mirror.rows(), s.arranged);
    }
    EXPECT_TRUE(mirror.events.contains(QStringLiteral("change 3")));

    // Changes saved by a child arrive like the context's own.
    auto child = f.context->qzPrivateMOC();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ManagedObject* o = child->insertNewObject(QStringLiteral("Item"));
        static_cast<void>(o->setValueForKey(QStringLiteral("title"), QStringLiteral("Apple")));
        static_cast<void>(child->qzSaveToParent());
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(mirror.rows(), (QStringList{"Apple", "beta", "Bravo", "delta", "zulu"}));

    // A new filter or order is a reset; a filter with an unknown key is refused.
    ASSERT_TRUE(list->setFilterPredicate(Predicate::withFormat(QStringLiteral("title BEGINSWITH[c] 'b'"))).ok());
    EXPECT_EQ(mirror.rows(), (QStringList{"beta", "Bravo"}));
    EXPECT_FALSE(list->setFilterPredicate(Predicate::withFormat(QStringLiteral("nosuchkey == 1"))).ok());
    EXPECT_EQ(titlesInOrder(list->arrangedObjects()), (QStringList{"beta", "Bravo"}));
    list->setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    EXPECT_EQ(mirror.rows(), (QStringList{"beta", "Bravo"}));
    ASSERT_TRUE(list->setFilterPredicate({}).ok());
    EXPECT_EQ(mirror.rows(), (QStringList{"zulu", "delta", "charlie", "beta", "Bravo", "Apple"}));
    EXPECT_EQ(list->arrangedObjects().size(), list->content().size());
}
