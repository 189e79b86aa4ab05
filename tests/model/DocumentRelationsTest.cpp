/*
 * Checks how a document gets its sender, category and tags: titles are matched to existing objects
 * or made new, a sender or category spreads to similar documents, and a sender is guessed from
 * earlier documents. Each test works in its own open library through the RelationsTest fixture,
 * whose helpers insert objects into the main context and leave saving to the test. What counts as
 * the same layout comes from a static fingerprint hook that the fixture sets in its constructor
 * and clears in its destructor. The last two tests use child contexts, first from two threads
 * alongside the main thread, then on the main thread itself.
 */
#include "model/DocumentEntityRelations.h"

#include "LibraryAccessFixture.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using R = DocumentEntityRelations;
using modeltest::OpenLibrary;

namespace {

struct RelationsTest : ::testing::Test {
    OpenLibrary open;

    RelationsTest()
    {
        // The layout fingerprint of a test document is its recognised text.
        QBParserServices::setFingerprint([](const DocumentEntity* d) { return d->content(); });
    }
    // The hook is static and outlives the fixture, so an empty function takes it away before
    // another test can inherit this idea of a layout.
    ~RelationsTest() override { QBParserServices::setFingerprint({}); }

    // Documents given the same text share a fingerprint. The default empty text gives a document
    // none, which keeps it out of layout matching. Nothing is saved here.
    DocumentEntity* document(const QString& layout = QString(), bool archived = false)
    {
        DocumentEntity* d = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(open.moc());
        d->setContent(layout);
        d->setMetaData(layout);
        d->setArchived(archived);
        return d;
    }
    SenderEntity* sender(const QString& title)
    {
        SenderEntity* s = SenderEntity::makeWithMOC(open.moc());
        s->setTitle(title);
        return s;
    }
    CategoryEntity* category(const QString& title)
    {
        CategoryEntity* c = CategoryEntity::makeWithMOC(open.moc());
        c->setTitle(title);
        return c;
    }
    qsizetype count(const QString& entity) { return open.moc()->qzCount(entity); }
};

}  // namespace

TEST_F(RelationsTest, TitlesAreFoundIgnoringSpacingCaseAndAccents)
{
    SenderEntity* existing = sender(QStringLiteral("Café Müller"));
    const struct {
        const char* typed;
        bool found;
    } cases[] = {
        {"Café Müller", true}, {"  cafe   MULLER ", true}, {"CAFÉ\tmüller", true}, {"Café", false},
    };
    // Three spellings find the stored sender. "Café" is just the start of its title, so it makes a
    // second one, which gives the count of 2 below.
    for (const auto& c : cases) {
        DocumentEntity* d = document();
        R::setSenderWithTitle(d, QString::fromUtf8(c.typed));
        ASSERT_NE(d->sender(), nullptr) << c.typed;
        EXPECT_EQ(d->sender() == existing, c.found) << c.typed;
    }
    EXPECT_EQ(count(SenderEntity::entityName()), 2);

    DocumentEntity* blank = document();
    R::setSenderWithTitle(blank, QStringLiteral("   "));
    EXPECT_EQ(blank->sender(), nullptr);
    EXPECT_EQ(count(SenderEntity::entityName()), 2) << "a blank title makes nothing";

    // A title that finds nothing is tidied before it is stored: the outer spaces go and the run of
    // three inner spaces becomes one. The passed uid goes to the new object.
    auto* made = dynamic_cast<SenderEntity*>(R::managedObjectWithEntityName(
        open.moc(), SenderEntity::entityName(), QStringLiteral(" New   Sender "), QStringLiteral("uid-1")));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->title(), QStringLiteral("New Sender"));
    EXPECT_EQ(made->uid(), QStringLiteral("uid-1"));
}

TEST_F(RelationsTest, ASenderBringsItsOneCategory)
{
    SenderEntity* acme = sender(QStringLiteral("Acme"));
    CategoryEntity* office = category(QStringLiteral("Office"));
    CategoryEntity* travel = category(QStringLiteral("Travel"));
    DocumentEntity* earlier = document();
    earlier->setSender(acme);
    earlier->setCategory(office);
    // If archived documents counted, Acme would have both Office and Travel here, and the fresh
    // document below would get no category.
    DocumentEntity* archived = document(QString(), true);
    archived->setSender(acme);
    archived->setCategory(travel);

    DocumentEntity* fresh = document();
    // The third argument spreads the sender to similar documents, the fourth takes over the
    // sender's category. Here only the second of these is on.
    R::setSmartSender(fresh, acme, false, true);
    EXPECT_EQ(fresh->category(), office) << "archived documents do not count";

    // A category the document already has wins over the one its sender would bring.
    DocumentEntity* keeps = document();
    keeps->setCategory(travel);
    R::setSmartSender(keeps, acme, false, true);
    EXPECT_EQ(keeps->category(), travel);

    DocumentEntity* other = document();
    other->setSender(acme);
    other->setCategory(travel);
    // Acme's unarchived documents now hold Office (earlier, fresh) and Travel (keeps, other), so
    // there is no single category to take over.
    DocumentEntity* ambiguous = document();
    R::setSmartSender(ambiguous, acme, false, true);
    EXPECT_EQ(ambiguous->category(), nullptr) << "two categories: none is guessed";
}

TEST_F(RelationsTest, SmartSettersSpreadToCandidates)
{
    SenderEntity* acme = sender(QStringLiteral("Acme"));
    CategoryEntity* office = category(QStringLiteral("Office"));
    DocumentEntity* d = document(QStringLiteral("layout-A"));
    DocumentEntity* twin = document(QStringLiteral("layout-A"));
    DocumentEntity* archivedTwin = document(QStringLiteral("layout-A"), true);
    DocumentEntity* categorisedTwin = document(QStringLiteral("layout-A"));
    categorisedTwin->setCategory(office);
    DocumentEntity* otherLayout = document(QStringLiteral("layout-B"));

    // The twin has the same layout, is not archived and has no category, so it gets the sender
    // too. Each of the other three documents fails exactly one of these conditions.
    R::setSmartSender(d, acme, true, false);
    EXPECT_EQ(twin->sender(), acme);
    EXPECT_EQ(archivedTwin->sender(), nullptr);
    EXPECT_EQ(categorisedTwin->sender(), nullptr);
    EXPECT_EQ(otherLayout->sender(), nullptr);

    SenderEntity* other = sender(QStringLiteral("Other"));
    DocumentEntity* othersDocument = document();
    othersDocument->setSender(other);
    // The category spreads by sender, not by layout. The twin qualifies because the call above
    // gave it Acme, so the order of the two calls matters.
    R::setSmartCategory(d, office, true);
    EXPECT_EQ(d->category(), office);
    EXPECT_EQ(twin->category(), office) << "the same sender's document without category";
    EXPECT_EQ(othersDocument->category(), nullptr);
    EXPECT_EQ(archivedTwin->category(), nullptr);

    R::setCategoryWithTitle(otherLayout, QStringLiteral("office"));
    EXPECT_EQ(otherLayout->category(), office);
}

TEST_F(RelationsTest, GuessingTheSenderFromEarlierDocumentsWithTheSameLayout)
{
    SenderEntity* a = sender(QStringLiteral("A"));
    SenderEntity* b = sender(QStringLiteral("B"));
    // Adds n unsaved documents of one layout for one sender, each of them a vote in guessSender.
    auto add = [&](SenderEntity* s, int n, const QString& layout, bool archived = false) {
        for (int i = 0; i < n; ++i)
            document(layout, archived)->setSender(s);
    };
    // The votes for L1 are 2 for A against 5 for B. Counting either the archived nine or the nine
    // of L2 would lift A to 11 and change the answer.
    add(a, 2, QStringLiteral("L1"));
    add(b, 5, QStringLiteral("L1"));
    add(a, 9, QStringLiteral("L1"), true);  // archived documents do not vote
    add(a, 9, QStringLiteral("L2"));        // another layout
    ASSERT_TRUE(open.moc()->save().ok());

    DocumentEntity* fresh = document(QStringLiteral("L1"));
    EXPECT_EQ(R::guessSender(fresh), b);

    // The document's own row is left out: its sender does not vote for itself.
    DocumentEntity* self = document(QStringLiteral("L3"));
    self->setSender(a);
    // This is the only document with layout L3, so if its stored row were counted the guess would
    // be A instead of nothing.
    ASSERT_TRUE(open.moc()->save().ok());
    EXPECT_EQ(R::guessSender(self), nullptr);

    EXPECT_EQ(R::guessSender(document(QStringLiteral("unknown layout"))), nullptr);
    EXPECT_EQ(R::guessSender(document(QString())), nullptr) << "no fingerprint, no guess";

    // Unsaved documents are counted too.
    add(a, 4, QStringLiteral("L1"));
    // The four new documents bring A to 6 votes against B's 5. Counting saved rows alone would
    // still leave B ahead by 5 to 2.
    EXPECT_EQ(R::guessSender(document(QStringLiteral("L1"))), a);

    // The import's use: guess, then set with the category flag.
    CategoryEntity* fuel = category(QStringLiteral("Fuel"));
    // Covers A's documents of all layouts, since the category is looked up by sender. An unset
    // archived flag counts as not archived.
    for (DocumentEntity* d : a->documents())
        if (!d->archived().value_or(false))
            d->setCategory(fuel);
    DocumentEntity* imported = document(QStringLiteral("L1"));
    R::setSmartSender(imported, R::guessSender(imported), false, true);
    EXPECT_EQ(imported->sender(), a);
    EXPECT_EQ(imported->category(), fuel);
}

TEST_F(RelationsTest, TagsMatchTitlesTheSameWayAndAreListedSorted)
{
    TagEntity* stored = TagEntity::makeWithMOC(open.moc());
    stored->setTitle(QStringLiteral("Travel"));
    DocumentEntity* d = document();
    // All four strings come down to the one stored tag: "travel " matches it after trimming and
    // case folding, the repeat is dropped, and the null and blank titles are skipped.
    R::useTags(d, {QStringLiteral("Travel"), QStringLiteral("travel "), QString(), QStringLiteral("  ")});
    EXPECT_EQ(d->tags(), QList<TagEntity*>({stored}));
    EXPECT_EQ(count(TagEntity::entityName()), 1);

    // The new list replaces the old one, so Travel leaves the document but stays in the library,
    // which makes three tags with beta and Alpha.
    R::useTags(d, {QStringLiteral("beta"), QStringLiteral("Alpha")});
    EXPECT_EQ(R::qzTagsAsCommaSeparatedString(d), QStringLiteral("Alpha, beta"));
    EXPECT_EQ(count(TagEntity::entityName()), 3) << "a tag that drops out is kept";
    R::removeAllTags(d);
    EXPECT_TRUE(d->tags().isEmpty());
    EXPECT_EQ(R::qzTagsAsCommaSeparatedString(d), QString(""));
    EXPECT_EQ(R::keyPathsForValuesAffectingTagsString(), QStringList({QStringLiteral("tags")}));
}

TEST_F(RelationsTest, ConcurrentImportsAndTheMainThreadMakeEachTitleOnce)
{
    ASSERT_TRUE(open.moc()->save().ok());
    constexpr int titles = 8;
    auto title = [](int i) { return QStringLiteral("Sender %1").arg(i); };
    std::atomic<int> finished = 0;
    std::atomic<int> missing = 0;
    auto import = [&] {
        std::shared_ptr<QBPrivateManagedObjectContext> child = open.moc()->qzPrivateMOC();
        child->performAndWait([&] {
            // The first round may make a title and the later ones have to find it. Upper case here
            // against mixed case on the main thread means that both sides meet only if case is
            // ignored.
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < titles; ++i)
                    if (!R::managedObjectWithEntityName(child.get(), SenderEntity::entityName(), title(i).toUpper()))
                        ++missing;
        });
        ++finished;
    };
    std::thread first(import);
    std::thread second(import);
    // The main thread finds and makes the same titles meanwhile; it must never wait for the imports.
    const bool done = testsupport::spinUntil(
        [&] {
            for (int i = 0; i < titles; ++i)
                R::managedObjectWithEntityName(open.moc(), SenderEntity::entityName(), title(i));
            return finished == 2;
        },
        std::chrono::seconds(20));
    // Both threads are joined before the assertion, because ASSERT_TRUE returns early on failure
    // and destroying a joinable std::thread ends the process.
    first.join();
    second.join();
    ASSERT_TRUE(done) << "the imports did not finish";
    EXPECT_EQ(missing, 0);
    // The comparison ignores case and accents, so a "SENDER 3" made by an import beside "Sender 3"
    // would count as 2.
    for (int i = 0; i < titles; ++i)
        EXPECT_EQ(open.moc()->qzCount(SenderEntity::entityName(),
                                      Predicate::withFormat(QStringLiteral("title ==[cd] %@"), {PropertyValue(title(i))})),
                  1)
            << title(i).toStdString();
}

TEST_F(RelationsTest, TheChildPathOnTheMainThreadIsReportedButWorks)
{
    LogRecorder log;
    std::shared_ptr<QBPrivateManagedObjectContext> child = open.moc()->qzPrivateMOC();
    ManagedObject* made = nullptr;
    child->performAndWait([&] {
        made = R::managedObjectWithEntityName(child.get(), CategoryEntity::entityName(), QStringLiteral("Fuel"));
    });
    EXPECT_NE(made, nullptr);
    EXPECT_TRUE(log->contains(QStringLiteral("Code running unexpectedly on main thread.")));
    EXPECT_EQ(count(CategoryEntity::entityName()), 1) << "made and saved in the parent";
    // The new category must not be left behind as an unsaved change in the main context.
    EXPECT_FALSE(open.moc()->hasChanges());
}
