// The source-list tree: its nodes for each library and setting, the journal, the recent imports,
// the entity groups, and badge counts that agree with counting each node on its own.
#include "WindowFixture.h"

#include "model/QBGlobal.h"
#include "platform/foundation/Dates.h"
#include "ui/window/QBCategoryTreeObject.h"
#include "ui/window/QBGroupTreeObject.h"
#include "ui/window/QBImportTreeObject.h"
#include "ui/window/QBJournalTreeObject.h"
#include "ui/window/QBSenderTreeObject.h"
#include "ui/window/QBTagTreeObject.h"
#include "ui/window/QBTreeFactory.h"

#include <thread>

using namespace windowtest;

namespace {

// "uid(Class)[children]" for the whole tree, for comparing the shape in one line.
QString shape(const QList<QBTreeObjectPtr>& nodes)
{
    QStringList parts;
    for (const QBTreeObjectPtr& n : nodes) {
        QString part = n->uid() + QLatin1Char('(') + n->className() + QLatin1Char(')');
        // A childless node prints as bare uid(Class) with no brackets, so an empty group differs
        // visibly from a group that holds nodes.
        if (!n->children().isEmpty())
            part += QLatin1Char('[') + shape(n->children()) + QLatin1Char(']');
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

// Lists the given level and does not descend, which is why its size can stand for the number of
// top-level rows.
QStringList uids(const QList<QBTreeObjectPtr>& nodes)
{
    QStringList list;
    for (const QBTreeObjectPtr& n : nodes)
        list.append(n->uid());
    return list;
}

// Returns the node itself if the uid matches at this level, otherwise what the node's own lookup
// finds below it, and null if neither does. Callers that expect a node to be absent test for that
// null; table-driven callers assert on it before dereferencing.
QBTreeObjectPtr find(const QList<QBTreeObjectPtr>& nodes, const QString& uid)
{
    for (const QBTreeObjectPtr& n : nodes) {
        if (n->uid() == uid)
            return n;
        if (QBTreeObjectPtr c = n->childNodeByUID(uid))
            return c;
    }
    return nullptr;
}

// Visits a parent before its children and siblings in list order. Two trees of the same shape are
// therefore walked in the same order, and lists collected from them can be compared element by
// element.
void visitAll(const QList<QBTreeObjectPtr>& nodes, const std::function<void(const QBTreeObjectPtr&)>& f)
{
    for (const QBTreeObjectPtr& n : nodes) {
        f(n);
        visitAll(n->children(), f);
    }
}

}  // namespace

class TreeFactoryTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The base SetUp has to run first because it provides the library that is attached here.
        factory.setLibrary(library);
    }
    void TearDown() override
    {
        // Detaches in the reverse order of SetUp, so the factory has let go of the library before
        // the base fixture takes its own state down.
        factory.setLibrary(nullptr);
        WindowTest::TearDown();
    }
    // Generates the tree afresh on each call from the settings and documents of that moment. Tests
    // change a setting or save a document and call it again; a list built earlier keeps its old
    // nodes.
    QList<QBTreeObjectPtr> build() { return factory.generateContent(); }

    QBTreeFactory factory;
};

TEST_F(TreeFactoryTest, AnEmptyLibraryShowsTheFixedNodesAndEachGroupsUnassignedNode)
{
    const auto nodes = build();
    EXPECT_EQ(shape(nodes),
              "all(QBTreeObject) filter/inbox(QBTreeObject) filter/notpaid(QBTreeObject) "
              "filter/starred(QBStarTreeObject) filter/empty(QBTreeObject) filter/recent(QBImportTreeObject) "
              "journal/trash(QBTrashTreeObject) journal(QBGroupTreeObject)[journal/others(QBTreeObject)] "
              "senders(QBGroupTreeObject)[senders/unassigned(QBSenderTreeObject)] "
              "categories(QBGroupTreeObject)[category/unassigned(QBCategoryTreeObject)] "
              "tags(QBGroupTreeObject)[tags/unassigned(QBTagTreeObject)]");

    // Expected values per node. The predicate texts are parsed and compared through description(),
    // so both sides pass through the same formatting and the wording here need not match the
    // factory's source text.
    const struct {
        const char* uid;
        const char* predicate;
        const char* badge;  // nullptr: none
        // With nullptr the node must have no sorting at all, and the ascending column of that row
        // is then not looked at.
        const char* sortKey;
        bool ascending;
    } table[] = {
        {"all", "(archived <> TRUE)", nullptr, "date", true},
        {"filter/inbox", "(archived <> TRUE) AND confirmed <> TRUE", "(archived <> TRUE) AND confirmed <> TRUE",
         "dateCreated", false},
        {"filter/notpaid",
         "(archived <> TRUE) AND (paymentDate == nil AND gross <> nil AND gross <> 0 AND documentType == nil)",
         "(archived <> TRUE) AND (paymentDate == nil AND gross <> nil AND gross <> 0 AND documentType == nil)",
         "dateCreated", false},
        {"filter/starred", "(archived <> TRUE) AND (inbox == TRUE)", "(archived <> TRUE) AND (inbox == TRUE)",
         "dateCreated", false},
        {"filter/empty", "(archived <> TRUE) AND (filePath == nil)", "(archived <> TRUE) AND (filePath == nil)",
         "dateCreated", false},
        {"journal/trash", "archived == TRUE", nullptr, "dateUpdated", false},
        {"journal/others", "(archived <> TRUE) AND date == nil AND (busy == nil OR busy == false)", nullptr, "date",
         true},
        {"senders/unassigned", "(archived <> TRUE) AND (sender == nil)", nullptr, nullptr, true},
        {"tags/unassigned", "(archived <> TRUE) AND (tags.@count == 0)", nullptr, nullptr, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.uid);
        const QBTreeObjectPtr node = find(nodes, QString::fromUtf8(row.uid));
        // Stops here on a missing node because the checks below dereference it.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->predicate()->description(), Predicate::withFormat(QString::fromUtf8(row.predicate))->description());
        if (row.badge)
            EXPECT_EQ(node->badgePredicate()->description(), Predicate::withFormat(QString::fromUtf8(row.badge))->description());
        else
            EXPECT_EQ(node->badgePredicate(), nullptr);
        if (row.sortKey) {
            // Both assertions guard first(): the sorting must exist and hold exactly one
            // descriptor before its key and direction are read.
            ASSERT_TRUE(node->sorting().has_value());
            ASSERT_EQ(node->sorting()->size(), 1);
            EXPECT_EQ(node->sorting()->first().keyPath(), QString::fromUtf8(row.sortKey));
            EXPECT_EQ(node->sorting()->first().ascending(), row.ascending);
        } else {
            EXPECT_FALSE(node->sorting().has_value());
        }
    }
    // Only the four groups are group rows; only the trash is the trash.
    visitAll(nodes, [](const QBTreeObjectPtr& n) {
        EXPECT_EQ(n->isSourceGroup(), n->className() == QLatin1String("QBGroupTreeObject")) << n->uid().toStdString();
        EXPECT_EQ(n->trash(), n->uid() == QLatin1String("journal/trash"));
    });
    // Without imports the recent imports start today.
    auto recent = std::dynamic_pointer_cast<QBImportTreeObject>(find(nodes, QStringLiteral("filter/recent")));
    // Both sides are cut to the start of the day, so the time that passes between building the
    // tree and this comparison does not show up as a difference.
    EXPECT_EQ(recent->predicate()->description(),
              Predicate::andPredicate({QBTreeFactory::activePredicate(),
                                       Predicate::withFormat(QStringLiteral("importGroupDate >= %@"),
                                                             {dayStart(QDateTime::currentDateTime())})})
                  ->description());
    EXPECT_FALSE(recent->dateString().isEmpty());
    // The date string is part of the hash, so the same node with another start date hashes
    // differently even though its uid is unchanged.
    EXPECT_EQ(recent->hashString(), QStringLiteral("filter/recent") + recent->dateString());
}

TEST_F(TreeFactoryTest, EachViewFlagOffRemovesItsNodes)
{
    const struct {
        const char* flag;
        const char* missing;
    } cases[] = {
        {"showPayment", "filter/notpaid"},
        {"showSender", "senders"},
        {"showCategory", "categories"},
        {"showTags", "tags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        const QString flag = QString::fromUtf8(c.flag);
        // Checks the state with the flag unset first: the nodes are shown by default, and a later
        // absence is due to the flag alone.
        EXPECT_TRUE(uids(build()).contains(QString::fromUtf8(c.missing)));
        defaults->setBool(false, flag);
        const QStringList shown = uids(build());
        EXPECT_FALSE(shown.contains(QString::fromUtf8(c.missing)));
        // The full tree has 11 top-level nodes: all, five filters, the trash, the journal and the
        // three entity groups. One flag must take away exactly one of them and leave the others.
        EXPECT_EQ(shown.size(), 11 - 1);
        // Storing an empty value returns the flag to its unset state. Without this the next case
        // would still miss this node and count 9 instead of 10.
        defaults->setObject(Value(), flag);
    }
}

TEST_F(TreeFactoryTest, TheJournalListsYearsNewestFirstWithThePeriodsOfTheSetting)
{
    // Two documents share 2023, so that year must be listed once. The payment date in 2019 must
    // have no influence until the payment date is made significant further down.
    document(QStringLiteral("a"), day(2021, 3, 1));
    document(QStringLiteral("b"), day(2023, 11, 30));
    document(QStringLiteral("c"), day(2023, 1, 1))->setPaymentDate(day(2019, 6, 1));
    save();

    // Each row gives a requested setting, the period numbers expected under a year and the month
    // in which each period starts. 0 and 2 are requests that must end up as twelve single months,
    // like 12.
    const struct {
        qint64 setting;
        QStringList periodUids;
        QList<int> startMonths;
    } cases[] = {
        {0, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {2, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {3, {"1", "2", "3", "4"}, {1, 4, 7, 10}},
        {4, {"1", "2", "3"}, {1, 5, 9}},
        {6, {"1", "2"}, {1, 7}},
        {12, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        factory.setJournalViewPerYear(int(c.setting));
        // The factory may keep another value than the one requested, so the checks below use the
        // value read back, and the library settings must hold that same value.
        const int n = factory.journalViewPerYear();
        EXPECT_EQ(library->settings()->objectForKeyedSubscript(QStringLiteral("JournalViewPerYear")).integerValue(), n);
        const auto nodes = build();
        const QBTreeObjectPtr journal = find(nodes, QStringLiteral("journal"));
        EXPECT_EQ(uids(journal->children()), (QStringList{"journal/2023", "journal/2021"}));
        const QBTreeObjectPtr year = journal->children().first();
        EXPECT_EQ(year->title(), QStringLiteral("2023"));
        EXPECT_EQ(year->className(), QStringLiteral("QBJournalTreeObject"));
        QStringList periodUids;
        // Strips the year's prefix so that just the period number is compared: journal/2023/4
        // becomes 4.
        for (const QBTreeObjectPtr& p : year->children())
            periodUids.append(p->uid().mid(QStringLiteral("journal/2023/").size()));
        EXPECT_EQ(periodUids, c.periodUids);
        for (qsizetype k = 0; k < year->children().size(); ++k) {
            const QBTreeObjectPtr period = year->children()[k];
            EXPECT_EQ(period->title(), QBGlobal::datePeriodNames().value(n).value(k));
            // The range is half open, so a date on a boundary belongs to one period. With n at 3
            // and k at 1 it runs from the start of April to before the start of July. The last
            // period then asks for month 10 + 3 = 13, the month after the year's end.
            const QDateTime start = dateWithStartOfYear(2023, c.startMonths[k]);
            const QDateTime end = dateWithStartOfYear(2023, c.startMonths[k] + n);
            EXPECT_EQ(period->predicate()->description(),
                      Predicate::andPredicate({QBTreeFactory::activePredicate(),
                                               Predicate::withFormat(QStringLiteral("date >= %@ AND date < %@"),
                                                                     {start, end})})
                          ->description());
        }
        // Every document is dated: no no-date node.
        EXPECT_EQ(journal->childNodeByUID(QStringLiteral("journal/others")), nullptr);
    }

    // With the payment date significant, years follow it; an undated document shows the no-date node.
    defaults->setBool(true, QStringLiteral("PaymentDateSignificant"));
    const auto nodes = build();
    const QBTreeObjectPtr journal = find(nodes, QStringLiteral("journal"));
    // Just c has a payment date, so its year 2019 is the one year left. The other two have a
    // document date but no payment date and are covered by the no-date node.
    EXPECT_EQ(uids(journal->children()), (QStringList{"journal/2019", "journal/others"}));
    // The setting changes what the year filters on, while the sort key stays the document date.
    EXPECT_EQ(journal->children().first()->sorting()->first().keyPath(), QStringLiteral("date"));
    EXPECT_TRUE(journal->children().first()->predicate()->description().contains(QStringLiteral("paymentDate >=")));
}

TEST_F(TreeFactoryTest, RecentImportsStartADayBeforeTheNewestImportUnlessTheListWasResetLater)
{
    // The two dates are set at odds on purpose: this document has the earlier import but the later
    // creation date. A lookup of the latest dateCreated would give 19 March instead of 9 March.
    auto* older = document(QStringLiteral("older"));
    older->setImportGroupDate(day(2024, 3, 1));
    older->setValueForKey(QStringLiteral("dateCreated"), day(2024, 3, 20));
    auto* newest = document(QStringLiteral("newest"));
    newest->setImportGroupDate(day(2024, 3, 10, 14));
    newest->setValueForKey(QStringLiteral("dateCreated"), day(2024, 3, 10, 14));
    save();

    // Rebuilds the tree and digs the start date out of the predicate. It relies on the date
    // comparison being the last part of the conjunction, with the date as its right-hand constant.
    const auto threshold = [&] {
        const auto recent = find(build(), QStringLiteral("filter/recent"));
        return recent->predicate()->subpredicates().last()->rightExpression().constantValue().value().dateValue();
    };
    // The probe sorts by importGroupDate and reads that document's dateCreated.
    EXPECT_EQ(threshold(), day(2024, 3, 9, 14));
    // The effective start is the later of the reset date and the day before the newest import. 11
    // March 9:00 is after 9 March 14:00 and wins; 1 March below is earlier and is ignored; an
    // empty value removes the reset again.
    library->settings()->setObject(Value(day(2024, 3, 11, 9)), QStringLiteral("recentImportDate"));
    EXPECT_EQ(threshold(), day(2024, 3, 11, 9));
    library->settings()->setObject(Value(day(2024, 3, 1)), QStringLiteral("recentImportDate"));
    EXPECT_EQ(threshold(), day(2024, 3, 9, 14));
    library->settings()->setObject(Value(), QStringLiteral("recentImportDate"));
    EXPECT_EQ(threshold(), day(2024, 3, 9, 14));
}

TEST_F(TreeFactoryTest, EntitiesSortByLocalizedTitleAndShowArchivedHidesArchivedOnes)
{
    sender(QStringLiteral("beta"));
    sender(QStringLiteral("Alpha"));
    sender(QStringLiteral("alpha2"));
    sender(QStringLiteral("Zeta"))->setArchived(true);
    auto* office = category(QStringLiteral("Office"));
    save();

    // Rebuilds on each call, so a changed setting takes effect in the titles it returns.
    auto titles = [&] {
        QStringList list;
        for (const QBTreeObjectPtr& n : find(build(), QStringLiteral("senders"))->children())
            list.append(n->title());
        return list;
    };
    // Comparing by character code would put Zeta before alpha2, so this order shows that case is
    // not decisive. The unassigned node is not sorted in with the others: no-provider stays behind
    // Zeta.
    EXPECT_EQ(titles(), (QStringList{"Alpha", "alpha2", "beta", "Zeta", "no-provider"}));
    // Here true is the value that hides archived senders; with the setting unset, Zeta was listed.
    library->settings()->setObject(Value(true), QStringLiteral("ShowArchived"));
    EXPECT_EQ(titles(), (QStringList{"Alpha", "alpha2", "beta", "no-provider"}));

    const auto nodes = build();
    // A node for an entity carries the entity's own uid, so it can be looked up with it directly.
    const QBTreeObjectPtr node = find(nodes, office->uid());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->className(), QStringLiteral("QBCategoryTreeObject"));
    EXPECT_EQ(node->image(), QStringLiteral("CategoryTemplate"));
    EXPECT_EQ(node->editable(), std::optional<bool>(true));
    EXPECT_EQ(node->entity(), office);
    EXPECT_EQ(node->objectID(), std::optional<ObjectID>(office->objectID()));
    EXPECT_EQ(node->predicate()->description(),
              Predicate::andPredicate({QBTreeFactory::activePredicate(),
                                       Predicate::withFormat(QStringLiteral("category == %@"), {PropertyValue(office)})})
                  ->description());
    // The unassigned node shares its class with the real categories. What sets it apart is that it
    // has no entity and no object ID and cannot be edited.
    const QBTreeObjectPtr unassigned = find(nodes, QStringLiteral("category/unassigned"));
    EXPECT_EQ(unassigned->editable(), std::optional<bool>(false));
    EXPECT_EQ(unassigned->entity(), nullptr);
    EXPECT_FALSE(unassigned->objectID().has_value());
}

// Fills the library with documents whose properties vary independently, so the badge predicates
// select different, overlapping subsets.
class BadgeTest : public TreeFactoryTest {
protected:
    void SetUp() override
    {
        TreeFactoryTest::SetUp();
        auto* s1 = sender(QStringLiteral("Adler"));
        auto* s2 = sender(QStringLiteral("Bahn"));
        auto* c1 = category(QStringLiteral("Travel"));
        auto* t1 = tag(QStringLiteral("work"));
        auto* t2 = tag(QStringLiteral("private"));
        // Each property follows its own divisor. Document 5, for example, is dated 3 June 2021,
        // unconfirmed, starred, unpaid with a gross of 5, from Adler, in Travel, untagged and
        // without a file. Document 0 is archived and must drop out of the active counts.
        for (int i = 0; i < 40; ++i) {
            auto* d = document(QStringLiteral("d%1").arg(i), i % 7 == 0 ? QDateTime() : day(2020 + i % 4, 1 + i % 12, 3));
            // Covers all three states of the flag: unset for 0, 3, 6, true for 1, 4, 7 and false
            // for 2, 5, 8. A predicate with <> TRUE has to take in unset as well as false.
            d->setConfirmed(i % 3 == 0 ? std::optional<bool>() : std::optional<bool>(i % 3 == 1));
            d->setArchived(i % 11 == 0);
            d->setInbox(i % 5 == 0);
            d->setPaymentDate(i % 4 == 0 ? day(2022, 2, 2) : QDateTime());
            if (i % 2)
                d->setGross(Decimal(i));
            if (i % 3)
                d->setSender(i % 2 ? s1 : s2);
            if (i % 4)
                d->setCategory(c1);
            // Documents with both tags count once under each tag, so the counts per tag may add up
            // to more than the number of tagged documents.
            if (i % 5 == 1)
                d->setTags({t1, t2});
            else if (i % 5 == 2)
                d->setTags({t2});
            if (i % 6 == 0)
                d->setFilePath(QStringLiteral("a.pdf"));
        }
        save();
    }

    // Runs a pass off the main thread on a reading context of the store's coordinator.
    void countOffMainThread(const QList<QBTreeObjectPtr>& nodes)
    {
        // The reading context is created and used on the worker thread. The join below keeps the
        // captured nodes and factory valid for the whole pass and lets the caller read the counts
        // without a race.
        std::thread worker([&] {
            auto context = QBTreeFactory::readingContext(moc->persistentStoreCoordinator());
            factory.updateBadgeCountsForNodes(nodes, context.get());
        });
        worker.join();
    }
};

TEST_F(BadgeTest, EveryBadgeCountIsTheCountOfItsPredicate)
{
    // Runs with the setting off and on, because it decides whether journal and entity nodes carry
    // badges in addition to the smart filters.
    for (bool showUnconfirmed : {false, true}) {
        SCOPED_TRACE(showUnconfirmed);
        defaults->setBool(showUnconfirmed, QStringLiteral("ShowUnconfirmed"));
        const auto nodes = build();
        countOffMainThread(nodes);
        // The counts are keyed by the description of the badge predicate, not by the uid, so nodes
        // with the same predicate share one entry.
        const QHash<QString, qint64> counts = factory.badgeCounts();
        int badged = 0;
        int entityBadges = 0;
        QSet<QString> groupsWithCounts;  // the grouped kinds that counted something
        visitAll(nodes, [&](const QBTreeObjectPtr& n) {
            if (!n->badgePredicate())
                return;
            ++badged;
            // Counts this one predicate by itself on the main context, as an independent reference
            // for the result of the whole pass.
            const qint64 expected = moc->qzCount(DocumentEntity::entityName(), n->badgePredicate());
            if (n->badgeGroup()) {
                ++entityBadges;
                if (expected > 0)
                    groupsWithCounts.insert(n->badgeGroup()->keyPath);
            }
            const QString key = n->badgePredicate()->description();
            EXPECT_EQ(counts.value(key, 0), expected) << n->uid().toStdString();
            // A zero count must have no entry at all, rather than an entry holding 0.
            EXPECT_EQ(counts.contains(key), expected > 0) << n->uid().toStdString();
        });
        // Off: only the smart filters 2 to 6 carry badges.
        EXPECT_EQ(badged, showUnconfirmed ? badged : 5);
        EXPECT_EQ(entityBadges > 0, showUnconfirmed);
        // Makes sure that each of the four grouped kinds had at least one count above zero.
        // Otherwise the comparisons above could pass by matching nothing with nothing.
        if (showUnconfirmed) {
            EXPECT_EQ(groupsWithCounts, (QSet<QString>{"date", "sender", "category", "tags"}));
        }
        EXPECT_EQ(factory.unconfirmedDocumentCount(),
                  moc->qzCount(DocumentEntity::entityName(), QBTreeFactory::dockBadgePredicate()));

        // The second step, done after the pass: it carries the stored counts over to the nodes as
        // badge text.
        factory.updateBadgesForNodes(nodes);
        visitAll(nodes, [&](const QBTreeObjectPtr& n) {
            EXPECT_EQ(n->count(), -1);
            if (!n->badgePredicate()) {
                EXPECT_FALSE(n->badge().has_value());
                return;
            }
            // A count of 7 becomes the text "7", while a missing entry reads as 0 here and must
            // leave the node without a badge.
            const qint64 c = counts.value(n->badgePredicate()->description(), 0);
            EXPECT_EQ(n->badge(), c > 0 ? std::optional<QString>(QString::number(c)) : std::nullopt) << n->uid().toStdString();
        });
    }
}

TEST_F(BadgeTest, ACountThatDropsToZeroRemovesTheBadge)
{
    const auto nodes = build();
    countOffMainThread(nodes);
    const QString starredKey = find(nodes, QStringLiteral("filter/starred"))->badgePredicate()->description();
    // Secures the starting point: documents 5, 10 and so on up to 35 are starred and active, seven
    // in all, while 0 is archived. Without a count at first, its later absence would prove
    // nothing.
    ASSERT_GT(factory.badgeCounts().value(starredKey), 0);
    const QList<ManagedObject*> all = moc->qzFetch(DocumentEntity::entityName()).value();
    for (ManagedObject* o : all)
        static_cast<DocumentEntity*>(o)->setInbox(false);
    // Saved before the next pass because that pass reads through its own context on the
    // coordinator, not through the context holding these changes.
    save();
    // Uses the same nodes again, so the second pass has to drop the entry left by the first.
    countOffMainThread(nodes);
    EXPECT_FALSE(factory.badgeCounts().contains(starredKey));
    factory.updateBadgesForNodes(nodes);
    EXPECT_FALSE(find(nodes, QStringLiteral("filter/starred"))->badge().has_value());
}

TEST_F(BadgeTest, TreesBuiltOnDifferentContextsAreEqualAndShareBadgeKeys)
{
    defaults->setBool(true, QStringLiteral("ShowUnconfirmed"));
    const auto onMain = build();
    // The settings are read into a value on the main thread, so the build on the worker needs
    // neither the library nor the factory object.
    const QBTreeBuildSettings settings = QBTreeBuildSettings::read(*library, factory.journalViewPerYear());
    QList<QBTreeObjectPtr> offMain;
    std::thread worker([&] {
        auto context = QBTreeFactory::readingContext(moc->persistentStoreCoordinator());
        offMain = QBTreeFactory::buildTree(*context, settings);
    });
    worker.join();
    // The worker's context has gone out of scope by now. This step ties the nodes to the main
    // context's entities, which the checks below expect.
    QBTreeFactory::resolveEntities(offMain, moc);

    // The loop indexes both lists with one counter, so equal length is a precondition.
    ASSERT_EQ(onMain.size(), offMain.size());
    for (qsizetype i = 0; i < onMain.size(); ++i)
        EXPECT_TRUE(onMain[i]->isEqual(offMain[i].get())) << onMain[i]->uid().toStdString();
    // Equal keys in equal order mean that counts gathered for one tree can be looked up by the
    // nodes of the other.
    QStringList mainKeys, otherKeys;
    visitAll(onMain, [&](const QBTreeObjectPtr& n) {
        if (n->badgePredicate())
            mainKeys.append(n->badgePredicate()->description());
    });
    visitAll(offMain, [&](const QBTreeObjectPtr& n) {
        if (n->badgePredicate())
            otherKeys.append(n->badgePredicate()->description());
        // Nodes without an object ID, such as filters and unassigned nodes, have no entity to
        // resolve and are passed over.
        if (n->objectID()) {
            ASSERT_NE(n->entity(), nullptr);
            EXPECT_EQ(n->entity()->managedObjectContext(), moc.get());
        }
    });
    EXPECT_EQ(mainKeys, otherKeys);

    // A renamed contact alone leaves the tree equal.
    auto* adler = static_cast<SenderEntity*>(find(onMain, QStringLiteral("senders"))->children().first()->entity());
    adler->setTitle(QStringLiteral("Adler Hotels"));
    save();
    const auto renamed = build();
    for (qsizetype i = 0; i < onMain.size(); ++i)
        EXPECT_TRUE(onMain[i]->isEqual(renamed[i].get()));
}
