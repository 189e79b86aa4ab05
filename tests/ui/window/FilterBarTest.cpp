// The filter bar's menus for a fixed "now", which buttons each node shows, and the AND of the
// chosen items; the document list's predicate and sort order.
#include "WindowFixture.h"

#include "model/QBGlobal.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/window/QBCategoryTreeObject.h"
#include "ui/window/QBDataSearchPredicate.h"
#include "ui/window/QBDocumentListState.h"
#include "ui/window/QBFilterViewController.h"
#include "ui/window/QBJournalTreeObject.h"
#include "ui/window/QBSenderTreeObject.h"
#include "ui/window/QBTagTreeObject.h"

using namespace windowtest;

namespace {

QString text(const PredicatePtr& p) { return p ? p->description() : QStringLiteral("<none>"); }

// Builds the text expected for a half-open range: the start belongs to it, the end does not, so
// neighbouring months share a boundary without sharing a day. The key fills both %K places, which
// is why it appears twice in the argument list.
QString dateRange(const char* key, const QDateTime& from, const QDateTime& to)
{
    const QString k = QString::fromLatin1(key);
    return Predicate::withFormat(QStringLiteral("%K >= %@ AND %K < %@"), {k, from, k, to})->description();
}

// "title=predicate" per item, "--" for a separator.
QStringList menu(const QBFilterButton& button)
{
    // An item that is neither a separator nor has a predicate is the "All" entry. It prints its
    // allName instead, so the period menu starts with "All=Period".
    QStringList items;
    for (const QBFilterButton::Item& item : button.items())
        items.append(item.separator ? QStringLiteral("--")
                                    : item.title + QLatin1Char('=') + (item.predicate ? text(item.predicate) : item.allName));
    return items;
}

}  // namespace

// Gives the bar a fixed clock and a notification center of its own, so that the menus don't depend
// on the day of the run and posts by other objects don't get in. The library and the defaults come
// from WindowTest.
class FilterBarTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        bar.setLibrary(library);
        // The lambda reads the member when it is called, so a test could move "now" and have the
        // menus built anew from it.
        bar.setClock([this] { return now; });
        bar.setNotificationCenter(&center);
        // With nullptr as the object the observer hears the posts of all buttons. It keeps just
        // the sender's pointer, in the order of posting, which the reset test compares with the
        // button list.
        center.addObserver(this, QBFilterViewController::didChangeSearchStringNotification, nullptr,
                           [this](const Notification& n) { posted.append(n.object); });
    }
    void TearDown() override
    {
        // The observer's lambda holds this, so it is taken out before the base class tears down
        // what it set up.
        center.removeObservers(this);
        WindowTest::TearDown();
    }

    // A node of the base class, which stands for no period, category, contact or tag. The bar
    // hides none of its buttons for it.
    QBTreeObjectPtr plainNode()
    {
        auto n = QBTreeObject::nodeWithTitle(QStringLiteral("All"));
        n->setUid(QStringLiteral("all"));
        return n;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // bar goes before the clock value and the notification center it refers to.
    QDateTime now = QDateTime(QDate(2024, 5, 15), QTime(10, 30));
    NotificationCenter center;
    QList<const void*> posted;
    QBFilterViewController bar;
};

TEST_F(FilterBarTest, ThePeriodMenuFollowsNow)
{
    bar.setRepresentedObject(plainNode());
    // The day items start at midnight although "now" is 10:30. Today is therefore 15 May 00:00 up
    // to, but not including, 16 May 00:00.
    const QDateTime today = QDateTime(QDate(2024, 5, 15), QTime(0, 0));
    const QString day = QStringLiteral("date >= %@ AND date  < %@");
    // Going back 30 days from 15 May gives 15 April, and 90 days give 15 February because February
    // 2024 has 29 days. Twelve months are counted by the calendar: 15 May 2023 is 366 days back,
    // not 365. These three items have no upper end.
    QStringList expected = {
        "All=Period",
        "--",
        "Today=" + Predicate::withFormat(day, {today, today.addDays(1)})->description(),
        "Yesterday=" + Predicate::withFormat(day, {today.addDays(-1), today})->description(),
        "--",
        "30 days=" + Predicate::withFormat("date >= %@", {QDateTime(QDate(2024, 4, 15), QTime(0, 0))})->description(),
        "90 days=" + Predicate::withFormat("date >= %@", {QDateTime(QDate(2024, 2, 15), QTime(0, 0))})->description(),
        "12 months=" + Predicate::withFormat("date >= %@", {QDateTime(QDate(2023, 5, 15), QTime(0, 0))})->description(),
        "--",
    };
    // The current month and the three before it, newest first. The pairs hold the month before the
    // year. May 2024 gives 1 May up to 1 June.
    for (const auto& [m, y] : {std::pair{5, 2024}, {4, 2024}, {3, 2024}, {2, 2024}})
        expected.append(QBGlobal::titleForDate(QDateTime(QDate(y, m, 15), QTime(10, 30)), 1) + "=" +
                        dateRange("date", dateWithStartOfYear(y, m), dateWithStartOfYear(y, m + 1)));
    expected.append("--");
    // Quarters begin with the one that holds "now": May lies in the quarter from 1 April up to 1
    // July. For October 2023 the end is asked for as month 13, so dateWithStartOfYear has to carry
    // the overflow into the next year for this expectation to hold.
    for (const auto& [m, y] : {std::pair{4, 2024}, {1, 2024}, {10, 2023}, {7, 2023}})
        expected.append(QBGlobal::titleForDate(QDateTime(QDate(y, m, 15), QTime(10, 30)), 3) + "=" +
                        dateRange("date", dateWithStartOfYear(y, m), dateWithStartOfYear(y, m + 3)));
    expected.append("--");
    // The current year and the two before it, each from 1 January up to the next 1 January.
    for (int y : {2024, 2023, 2022})
        expected.append(QString::number(y) + "=" + dateRange("date", dateWithStartOfYear(y, 1), dateWithStartOfYear(y + 1, 1)));
    EXPECT_EQ(menu(bar.buttonPeriod()), expected);

    // With the payment date significant only the month, quarter and year items change key.
    defaults->setBool(true, QStringLiteral("PaymentDateSignificant"));
    // The bar is told to rebuild its menus after the setting changed; the items read next come
    // from this call.
    bar.updateFilters();
    const QStringList items = menu(bar.buttonPeriod());
    // Stops here if the sizes differ, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(items.size(), expected.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QString changed = expected[i];
        // Items 0 to 8 are "All", the day items, the open-ended ranges and their separators. The
        // first month is item 9. From there on the key is swapped; a separator contains neither
        // text and stays as it is.
        if (i >= 9)
            changed.replace(QStringLiteral("date >="), QStringLiteral("paymentDate >="))
                .replace(QStringLiteral("date <"), QStringLiteral("paymentDate <"));
        EXPECT_EQ(items[i], changed) << i;
    }
}

// Checks the menus first with an empty library and then with entities in it. An empty menu still
// has "All" and its separator, so the first entity is at index 2 in each of the three entity
// menus.
TEST_F(FilterBarTest, EntityAndFeatureMenus)
{
    bar.setRepresentedObject(plainNode());
    EXPECT_EQ(menu(bar.buttonCategory()), (QStringList{"All=Category", "--"}));
    EXPECT_EQ(menu(bar.buttonContact()), (QStringList{"All=Contact", "--"}));
    EXPECT_EQ(menu(bar.buttonTag()), (QStringList{"All=Tag", "--"}));

    // Created as beta, Alpha, archived, but expected as Alpha, beta: the menu sorts by title, not
    // by creation, and leaves out archived categories.
    auto* beta = category(QStringLiteral("beta"));
    auto* alpha = category(QStringLiteral("Alpha"));
    category(QStringLiteral("archived"))->setArchived(true);
    auto* bahn = sender(QStringLiteral("Bahn"));
    auto* work = tag(QStringLiteral("work"));
    save();
    // Saving comes first, then the rebuild, so that the menus are made from entities that are
    // already stored.
    bar.updateFilters();
    const auto item = [](const QString& title, const char* format, ManagedObject* o) {
        return title + "=" + Predicate::withFormat(QString::fromLatin1(format), {PropertyValue(o)})->description();
    };
    EXPECT_EQ(menu(bar.buttonCategory()), (QStringList{"All=Category", "--", item("Alpha", "category == %@", alpha),
                                                       item("beta", "category == %@", beta)}));
    EXPECT_EQ(menu(bar.buttonContact()), (QStringList{"All=Contact", "--", item("Bahn", "sender == %@", bahn)}));
    // Tags are tested with "in" and the object on the left, because a document has a set of tags.
    // Category and sender are single values and are compared with "==".
    EXPECT_EQ(menu(bar.buttonTag()), (QStringList{"All=Tag", "--", item("work", "%@ in tags", work)}));

    const auto feature = [](const char* title, const char* format) {
        return QString::fromLatin1(title) + "=" + Predicate::withFormat(QString::fromLatin1(format))->description();
    };
    // Positions count here, since doSetValue takes an index into this list with separators
    // included: "Starred" is 6. Credit, debit, paid and not paid all require documentType to be
    // nil, so an item with a document type appears under none of them.
    EXPECT_EQ(menu(bar.buttonAmount()),
              (QStringList{"All=Features", "--", feature("filter.documents", "documentType <> nil"),
                           feature("filter.credit", "credit == TRUE AND documentType == nil"),
                           feature("filter.debit", "credit <> TRUE AND documentType == nil"), "--",
                           feature("Starred", "inbox == TRUE"), feature("Not Starred", "inbox <> TRUE"), "--",
                           feature("Paid", "(paymentDate <> nil AND documentType == nil)"),
                           feature("Not Paid/filter", "(paymentDate == nil AND documentType == nil)"), "--",
                           feature("Confirmed", "confirmed == TRUE"), feature("Not Confirmed", "confirmed <> TRUE")}));
}

// Runs all nodes through the same bar, one after the other. Each case therefore also shows that
// the button hidden for the node before comes back: the category node must show the period button
// that the journal node hid.
TEST_F(FilterBarTest, ANodeHidesItsOwnDimensionAndEveryNodeChangeResetsTheChoices)
{
    const struct {
        QBTreeObjectPtr node;
        QList<bool> hidden;  // period, category, contact, tag, features
    } cases[] = {
        {plainNode(), {false, false, false, false, false}},
        {std::make_shared<QBJournalTreeObject>(QStringLiteral("2024")), {true, false, false, false, false}},
        {std::make_shared<QBCategoryTreeObject>(QStringLiteral("c")), {false, true, false, false, false}},
        {std::make_shared<QBSenderTreeObject>(QStringLiteral("s")), {false, false, true, false, false}},
        {std::make_shared<QBTagTreeObject>(QStringLiteral("t")), {false, false, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node->className().toStdString());
        // A choice made before is dropped by the change of node.
        bar.buttonAmount().doSetValue(8);
        // Forgets earlier posts, so that the list compared at the end holds just what the change
        // of node caused.
        posted.clear();
        bar.setRepresentedObject(c.node);
        QList<bool> hidden;
        // Hidden buttons are checked too: a reset doesn't skip them, and their titles return to
        // the plain name with the arrow.
        for (QBFilterButton* b : bar.allButtons()) {
            hidden.append(b->isHidden());
            EXPECT_EQ(b->representedObject(), nullptr);
            EXPECT_FALSE(b->isOn());
            EXPECT_EQ(b->title(), b->name() + QStringLiteral(" \u25BE"));
        }
        EXPECT_EQ(hidden, c.hidden);
        EXPECT_EQ(bar.predicate(), nullptr);
        // Every button announces its reset, with itself as the object.
        QList<const void*> buttons;
        for (QBFilterButton* b : bar.allButtons())
            buttons.append(b);
        // Equal lists mean one post per button, in the order of allButtons, with no button
        // announced twice.
        EXPECT_EQ(posted, buttons);
    }
}

// Follows the combined predicate through a series of choices on two buttons. The sender is saved
// before the node is set, because setting the node builds the menus and "Bahn" has to be at index
// 2.
TEST_F(FilterBarTest, ChoicesCombineWithAndAndHiddenButtonsNeverCount)
{
    auto* bahn = sender(QStringLiteral("Bahn"));
    save();
    bar.setRepresentedObject(plainNode());
    QBFilterButton& features = bar.buttonAmount();
    QBFilterButton& contact = bar.buttonContact();
    features.doSetValue(6);  // Starred
    EXPECT_EQ(features.title(), QStringLiteral("Starred \u25BE"));
    EXPECT_TRUE(features.isOn());
    // One choice alone reads exactly like its own predicate.
    EXPECT_EQ(text(bar.predicate()), text(Predicate::withFormat("inbox == TRUE")));
    contact.doSetValue(2);  // Bahn
    // The parts follow the order of the buttons, not of the clicks: the contact was chosen last
    // but comes first.
    EXPECT_EQ(text(bar.predicate()),
              text(Predicate::andPredicate({Predicate::withFormat("sender == %@", {PropertyValue(bahn)}),
                                            Predicate::withFormat("inbox == TRUE")})));
    features.doSetValue(1);  // a separator: ignored
    // The feature menu has fourteen entries, so 99 lies past its end. Such an index leaves the
    // earlier choice in place, as the separator did.
    features.doSetValue(99);
    EXPECT_TRUE(features.isOn());
    features.doSetValue(0);  // All
    EXPECT_FALSE(features.isOn());
    EXPECT_EQ(features.title(), QStringLiteral("Features \u25BE"));
    // Back on "All", the button adds no part and the contact's predicate remains alone.
    EXPECT_EQ(text(bar.predicate()), text(Predicate::withFormat("sender == %@", {PropertyValue(bahn)})));

    // A hidden button holding a predicate does not count.
    contact.setHidden(true);
    bar.buttonContact().doSetValue(2);
    auto senderNode = std::make_shared<QBSenderTreeObject>(QStringLiteral("Bahn"));
    bar.setRepresentedObject(senderNode);
    // The change of node has just reset and hidden this button, so the value is set again. It then
    // holds a predicate while hidden, and with the features on "All" the bar as a whole has none.
    contact.doSetValue(2);
    EXPECT_NE(contact.representedObject(), nullptr);
    EXPECT_EQ(bar.predicate(), nullptr);
}

// Compares descriptions, so the order of the parts is tested as well as their presence: node,
// search, filter, then the condition on rotation. That last part is there in each case, even when
// everything else is missing.
TEST(DocumentList, ThePredicateJoinsNodeSearchFilterAndLiveDocumentsInOrder)
{
    auto node = QBTreeObject::nodeWithTitle(QStringLiteral("n"));
    node->setPredicate(Predicate::withFormat("(archived <> TRUE)"));
    const PredicatePtr filter = Predicate::withFormat("inbox == TRUE");
    const PredicatePtr search = QBDataSearchPredicate().predicateFromSearchString(QStringLiteral("hotel"));
    const PredicatePtr live = Predicate::withFormat("(rotation <> TRUE)");
    const auto all = [](QList<PredicatePtr> parts) { return Predicate::andPredicate(parts)->description(); };

    EXPECT_EQ(text(QBDocumentListState::listPredicate(node.get(), "hotel", filter)),
              all({node->predicate(), search, filter, live}));
    // With no node, an empty search and no filter, the remaining condition reads as itself.
    EXPECT_EQ(text(QBDocumentListState::listPredicate(nullptr, QString(), nullptr)), live->description());
    EXPECT_EQ(text(QBDocumentListState::listPredicate(node.get(), QString(), nullptr)), all({node->predicate(), live}));
    // A search that restricts nothing leaves no part.
    EXPECT_EQ(text(QBDocumentListState::listPredicate(nullptr, "/paid", filter)), all({filter, live}));
    EXPECT_EQ(text(QBDocumentListState::listPredicate(nullptr, "hotel", nullptr)), all({search, live}));
}

// Follows the sorting from the menu action through the stored settings to the sorted list. The
// first half checks the descriptors, the second sorts real documents with them.
TEST_F(WindowTest, TheListSortsByOneFieldWithCollationForTitlesAndKeepsTheOrderOfEqualValues)
{
    QBDocumentListState state;
    EXPECT_EQ(state.sortByField(), QStringLiteral("date"));
    QList<SortDescriptor> applied;
    // The list hands its descriptors to this callback; the test keeps the latest set to see what a
    // view would be given.
    state.applySortDescriptors = [&](const QList<SortDescriptor>& d) { applied = d; };

    // Choosing the same field twice must not stack two descriptors. The explicit Ascending at the
    // end settles the direction, whatever the second choice did to it.
    state.perform(QBDocumentListState::SortAction::ByProvider);
    state.perform(QBDocumentListState::SortAction::ByProvider);
    state.perform(QBDocumentListState::SortAction::Ascending);
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.first(), SortDescriptor("sender.title", true, SortDescriptor::Comparison::LocalizedCompare));
    EXPECT_EQ(defaults->objectForKey("sortByField").stringValue(), QStringLiteral("sender.title"));
    EXPECT_TRUE(defaults->boolForKey("sortAscending"));
    // The settings survive: a new list reads them back.
    EXPECT_EQ(QBDocumentListState().sortDescriptors(), applied);

    const struct {
        QBDocumentListState::SortAction action;
        const char* field;
        SortDescriptor::Comparison comparison;
    } fields[] = {
        {QBDocumentListState::SortAction::ByDate, "date", SortDescriptor::Comparison::Compare},
        {QBDocumentListState::SortAction::ByPaymentDate, "paymentDate", SortDescriptor::Comparison::Compare},
        {QBDocumentListState::SortAction::ByGross, "gross", SortDescriptor::Comparison::Compare},
        {QBDocumentListState::SortAction::ByCurrency, "currencyCode", SortDescriptor::Comparison::LocalizedCompare},
        {QBDocumentListState::SortAction::ByCategory, "category.title", SortDescriptor::Comparison::LocalizedCompare},
        {QBDocumentListState::SortAction::ByUpdated, "dateUpdated", SortDescriptor::Comparison::Compare},
    };
    // The direction chosen above stays ascending while the field changes. Text fields compare by
    // locale, dates and amounts by value.
    for (const auto& f : fields) {
        state.perform(f.action);
        EXPECT_EQ(state.sortDescriptors(), (QList<SortDescriptor>{SortDescriptor(f.field, true, f.comparison)}));
        for (const auto& other : fields) {
            // Starts as true, so that the validation has to write false for the items that are not
            // current.
            bool on = true;
            EXPECT_TRUE(state.validateSortingMenuItem(other.action, &on));
            // Both loops walk the same array by reference, so equal addresses mean the same row.
            EXPECT_EQ(on, &other == &f);
        }
    }
    bool on = false;
    EXPECT_TRUE(state.validateSortingMenuItem(QBDocumentListState::SortAction::Ascending, &on));
    EXPECT_TRUE(on);
    EXPECT_TRUE(state.validateSortingMenuItem(QBDocumentListState::SortAction::Descending, &on));
    EXPECT_FALSE(on);
    // An action that is not a sort order is reported as not available.
    EXPECT_FALSE(state.validateSortingMenuItem(QBDocumentListState::SortAction::Other, &on));

    // Sorting documents by contact: collation order, and equal titles keep their order.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QList<ManagedObject*> docs;
    const char* senders[] = {"Zeta", "ärzte", "Bahn", "apotheke", "Bahn", "Zeta"};
    for (int i = 0; i < 6; ++i) {
        auto* d = document(QStringLiteral("d%1").arg(i));
        d->setSender(sender(QString::fromUtf8(senders[i])));
        docs.append(d);
    }
    // The direction is still ascending from the steps above; only the field changes here.
    state.perform(QBDocumentListState::SortAction::ByProvider);
    QList<ManagedObject*> sorted = docs;
    sortObjects(sorted, state.sortDescriptors());
    QStringList order;
    for (ManagedObject* d : sorted)
        order.append(static_cast<DocumentEntity*>(d)->title());
    // By title this is apotheke, ärzte, Bahn, Bahn, Zeta, Zeta. Within the pairs d2 stays before
    // d4 and d0 before d5, as they were added.
    EXPECT_EQ(order, (QStringList{"d3", "d1", "d2", "d4", "d0", "d5"}));
    state.perform(QBDocumentListState::SortAction::Descending);
    sorted = docs;
    sortObjects(sorted, state.sortDescriptors());
    order.clear();
    for (ManagedObject* d : sorted)
        order.append(static_cast<DocumentEntity*>(d)->title());
    // Not the mirror image of the ascending order: the titles are reversed, but d0 still precedes
    // d5 and d2 precedes d4.
    EXPECT_EQ(order, (QStringList{"d0", "d5", "d2", "d4", "d1", "d3"}));
    // The default locale belongs to the whole process, so it is set back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}
