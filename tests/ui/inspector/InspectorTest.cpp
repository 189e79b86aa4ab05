/*
 * Checks which panes the inspector stacks, when it rebuilds the stack and what outlasts a rebuild:
 * the focus, an edit in progress and the undo steps. The usual gauge is rebuildCount, read before
 * an action and compared after the event loop has run, since a notification only asks for a
 * rebuild that comes later. A rebuild makes new panes, so the tests look them up again afterwards
 * and use former ones only for comparison or through a QPointer.
 */
#include "InspectorFixture.h"

#include "model/DocumentEntityAccessors.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBLocalize.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

using namespace inspectortest;

namespace {

// From top to bottom, for a receipt with each flag at its registered value. The receipt cases
// below are made from this list by adding or dropping one name, so a change in the default order
// belongs here.
const QStringList receiptDefaults{"QBInfoInOutDoc", "QBInfoDate", "QBInfoGross", "QBInfoTaxValues", "QBInfoSender",
                                  "QBInfoCategory", "QBInfoTags", "QBInfoNotes", "QBInfoPayment", "QBInfoBank",
                                  "QBInfoSettings"};

}  // namespace

// Document kind x user defaults x Debug gives the pane names in order.
TEST_F(InspectorTest, PaneNamesFollowKindAndDefaults)
{
    auto* receipt = makeReceipt();
    auto* plain = makeReceipt();
    DocumentEntityAccessors::setQzIsDocument(plain, true);
    moc->processPendingChanges();

    struct Case {
        const char* name;
        bool plainDocument;
        QString flag;  // turned to the opposite of its registered value
        QStringList expected;
    };
    // A plain document has no amounts, so gross, tax values, payment and bank are missing.
    const QStringList plainDefaults{"QBInfoInOutDoc", "QBInfoDate", "QBInfoSender", "QBInfoCategory",
                                    "QBInfoTags", "QBInfoNotes", "QBInfoSettings"};
    // Takes the list by value, so the shared default lists stay unchanged.
    const auto without = [](QStringList names, const QString& name) {
        names.removeAll(name);
        return names;
    };
    // Both optional panes come directly below the in/out switch, at index 1. Each case turns on
    // just one of them, so their order relative to each other is not covered.
    QStringList withReference = receiptDefaults;
    withReference.insert(1, QStringLiteral("QBInfoReference"));
    QStringList withTitle = receiptDefaults;
    withTitle.insert(1, QStringLiteral("QBInfoTitle"));
    // Turning a flag off for a pane that the document kind lacks changes nothing, as "showTax
    // plain" shows. The Debug pane is added at the end for both kinds.
    const std::vector<Case> cases{
        {"receipt at defaults", false, {}, receiptDefaults},
        {"plain at defaults", true, {}, plainDefaults},
        {"showReference", false, "showReference", withReference},
        {"showTitle", false, "showTitle", withTitle},
        {"showTax", false, "showTax", without(receiptDefaults, "QBInfoTaxValues")},
        {"showTax plain", true, "showTax", plainDefaults},
        {"showSender", false, "showSender", without(receiptDefaults, "QBInfoSender")},
        {"showCategory", false, "showCategory", without(receiptDefaults, "QBInfoCategory")},
        {"showTags", false, "showTags", without(receiptDefaults, "QBInfoTags")},
        {"showNotes", true, "showNotes", without(plainDefaults, "QBInfoNotes")},
        {"showPayment", false, "showPayment", without(receiptDefaults, "QBInfoPayment")},
        {"showBank", false, "showBank", without(receiptDefaults, "QBInfoBank")},
        {"Debug", false, "Debug", receiptDefaults + QStringList{"QBInfoSync"}},
        {"Debug plain", true, "Debug", plainDefaults + QStringList{"QBInfoSync"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Separate from the standard defaults and made anew for each case, so that one flag alone
        // differs. The flip starts from the registered value: showReference goes on, while
        // showSender goes off.
        QBUserDefaults defaults;
        defaults.registerDefaults(QBUserDefaults::applicationDefaults());
        if (!c.flag.isEmpty())
            defaults.setBool(!defaults.boolForKey(c.flag), c.flag);
        EXPECT_EQ(QBInfoViewController::paneNames(c.plainDocument ? plain : receipt, defaults), c.expected);
    }
    QBUserDefaults defaults;
    // No document gives no panes, whatever the defaults hold.
    EXPECT_TRUE(QBInfoViewController::paneNames(nullptr, defaults).isEmpty());
}

// Names not registered yet are skipped; the registered panes come in the table's order.
TEST_F(InspectorTest, StackHoldsRegisteredPanesInOrder)
{
    auto* receipt = makeReceipt();
    show(receipt);
    // The expected list is cut down to the classes known to the registry, so the test holds while
    // some panes are still to come.
    QStringList registered;
    for (const QString& name : receiptDefaults)
        if (QBClassRegistry::isRegistered(name))
            registered << name;
    EXPECT_EQ(paneClassNames(), registered);
    // Stacked one under another from the top, without gaps.
    int y = 0;
    // y follows the lower edge of the panes passed so far: each pane has to start where the one
    // before it ended, and the last sum is the height of the whole document view.
    for (QBViewController* p : inspector->listViewController()->viewControllers()) {
        EXPECT_EQ(p->view()->y(), y) << p->metaObject()->className();
        EXPECT_EQ(p->view()->width(), inspector->listViewController()->scrollView()->viewport()->width());
        y += p->view()->height();
    }
    EXPECT_EQ(inspector->listViewController()->documentView()->height(), y);
}

TEST_F(InspectorTest, SameOrNilDocument)
{
    auto* doc = makeReceipt();
    show(doc);
    const int builds = inspector->rebuildCount();
    const QList<QBViewController*> before = inspector->listViewController()->viewControllers();
    // Called directly, because show() would set nothing first and so force a rebuild. The same
    // document again must keep the very same pane objects.
    inspector->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
    EXPECT_EQ(inspector->rebuildCount(), builds);
    EXPECT_EQ(inspector->listViewController()->viewControllers(), before);

    // Nothing shown: an empty stack, every former pane unbound and given nothing first.
    QList<QPointer<QBViewController>> former;
    // A QPointer turns null when its object is deleted, so the checks below can tell a living pane
    // from a deleted one without touching freed memory.
    for (QBViewController* p : before)
        former << p;
    inspector->setRepresentedObject(QVariant());
    EXPECT_TRUE(inspector->listViewController()->viewControllers().isEmpty());
    for (const QPointer<QBViewController>& p : former) {
        ASSERT_TRUE(p);  // released later, never inside its own signal
        // The former panes are still alive here, but must already have let go of the document and
        // their bindings, so that a later change to it cannot reach them.
        EXPECT_FALSE(p->representedObject().value<ManagedObject*>());
        EXPECT_TRUE(QBBinding::bindings(p).isEmpty());
    }
    spin();
    // Delivers deletions that are still queued, which a nested event loop may leave waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<QBViewController>& p : former)
        EXPECT_FALSE(p);
    // No observers either: a post rebuilds nothing.
    const int empty = inspector->rebuildCount();
    // Posted while nothing is shown: the count must stay at the value it had for the empty stack.
    postUpdateView();
    spin();
    EXPECT_EQ(inspector->rebuildCount(), empty);
}

TEST_F(InspectorTest, ImportOfTheShownDocumentRebuilds)
{
    auto* shown = makeReceipt();
    auto* other = makeReceipt();
    show(shown);
    const int builds = inspector->rebuildCount();
    const auto post = [](QVariantMap info) {
        NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_didImportItem"), nullptr, info);
    };
    // Neither of these may rebuild: the first names another document, and the second has the right
    // docUID but no docID.
    post({{QStringLiteral("docID"), other->objectURI()}, {QStringLiteral("docUID"), other->uid()}});
    post({{QStringLiteral("docUID"), shown->uid()}});
    // Without running the loop the next check would prove nothing, since a wrongly requested
    // rebuild would not have come yet.
    spin();
    EXPECT_EQ(inspector->rebuildCount(), builds);
    post({{QStringLiteral("docID"), shown->objectURI()}, {QStringLiteral("docUID"), shown->uid()}});
    spin();
    EXPECT_EQ(inspector->rebuildCount(), builds + 1);
}

TEST_F(InspectorTest, PostsInOneTurnGiveOneRebuild)
{
    show(makeReceipt());
    const int builds = inspector->rebuildCount();
    for (int i = 0; i < 100; ++i)
        postUpdateView();
    // The posts themselves build nothing. They are gathered, and the next run of the event loop
    // does the work once for all hundred.
    EXPECT_EQ(inspector->rebuildCount(), builds);
    spin();
    EXPECT_EQ(inspector->rebuildCount(), builds + 1);
}

TEST_F(InspectorTest, FocusGoesBackToTheNotesOfTheNextDocument)
{
    auto* first = makeReceipt();
    auto* second = makeReceipt();
    show(first);
    QWidget* notes = pane<QBInfoNotes>()->textView();
    notes->setFocus();
    spin();
    ASSERT_TRUE(notes->hasFocus());
    // The notes that had the focus are gone before the second document arrives, because show()
    // passes through the empty stack. The inspector therefore has to remember the place of the
    // focus over that step.
    show(second);
    spin();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus, pane<QBInfoNotes>()->textView());
    EXPECT_NE(focus, notes);
}

TEST_F(InspectorTest, UntaggedFocusIsNotRestored)
{
    auto* first = makeReceipt();
    show(first);
    // The switch's segments carry no tag, nor does anything above them in the inspector.
    QWidget* segment = pane<QBInfoInOutDoc>()->segment(0);
    segment->setFocus();
    spin();
    ASSERT_TRUE(segment->hasFocus());
    // The search goes from the focused widget upwards, and -1 means that no tag was found on the
    // way.
    EXPECT_EQ(QBInfoViewController::focusTag(inspector->view()), -1);
    show(makeReceipt());
    spin();
    QWidget* focus = QApplication::focusWidget();
    // Several outcomes are fine: no focus at all, a focus outside the inspector, or one on a
    // widget with a tag of 0 or less. Only a focus moved to a tagged field fails.
    EXPECT_TRUE(!focus || !inspector->view()->isAncestorOf(focus) || QBInfoViewController::tagOfWidget(focus) <= 0);
}

// A rebuild asked for while a contact name is typed waits: nothing half-typed is created, and the
// name reaches the document once, when editing ends.
TEST_F(InspectorTest, RebuildWaitsForTheEditInProgress)
{
    auto* doc = makeReceipt();
    show(doc);
    QBComboBox* box = pane<QBInfoSender>()->comboBox();
    box->setFocus();
    spin();
    typeText(box, QStringLiteral("Mü"));
    // Read after typing has begun, so that just the rebuilds asked for during the edit are
    // counted.
    const int builds = inspector->rebuildCount();
    postUpdateView();
    postUpdateView();
    spin();
    EXPECT_EQ(inspector->rebuildCount(), builds);
    EXPECT_EQ(box->lineEdit()->text(), QStringLiteral("Mü"));
    // A contact made from "Mü" here would stay in the library beside the finished one.
    EXPECT_TRUE(moc->qzFetch(QStringLiteral("SenderEntity")).value_or(QList<ManagedObject*>()).isEmpty());
    EXPECT_TRUE(box->hasFocus());

    typeText(box, QStringLiteral("ller"));
    // Return ends the edit, which stores the name and lets the waiting rebuild go ahead. The two
    // requests made meanwhile lead to one rebuild.
    QTest::keyClick(box, Qt::Key_Return);
    spin();
    ASSERT_TRUE(doc->sender());
    EXPECT_EQ(doc->sender()->title(), QStringLiteral("Müller"));
    EXPECT_EQ(moc->qzFetch(QStringLiteral("SenderEntity")).value_or(QList<ManagedObject*>()).size(), 1);
    // The rebuild ran afterwards, and the focus is in the new contact box.
    EXPECT_TRUE(testsupport::spinUntil([&] { return inspector->rebuildCount() == builds + 1; }));
    ASSERT_TRUE(pane<QBInfoSender>());
    // The focus may be on the combo box itself or on its inner line edit, so both count. The old
    // box is only compared, as it may be deleted by now.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        QWidget* focus = QApplication::focusWidget();
        QBComboBox* fresh = pane<QBInfoSender>()->comboBox();
        return focus && fresh != box && (focus == fresh || fresh->isAncestorOf(focus));
    }));
    // Counted again once the focus has settled: giving it back must not cause a further rebuild.
    EXPECT_EQ(inspector->rebuildCount(), builds + 1);
}

TEST_F(InspectorTest, TabMovesFromDateToGrossAfterARebuild)
{
    show(makeReceipt());
    // The first build came from show(). This second one replaces the panes, so the tab order has
    // to be set up again for the new fields.
    postUpdateView();
    spin();
    QWidget* date = pane<QBInfoDate>()->dateTextField();
    date->setFocus();
    spin();
    ASSERT_TRUE(date->hasFocus());
    QTest::keyClick(date, Qt::Key_Tab);
    spin();
    EXPECT_EQ(QApplication::focusWidget(), pane<QBInfoGross>()->grossTextField());
}

// The switch counts on the collector: making the receipt a plain document rebuilds the stack
// without the amount panes.
TEST_F(InspectorTest, SwitchToPlainDocumentDropsAmountPanes)
{
    auto* doc = makeReceipt();
    doc->setCredit(true);
    moc->processPendingChanges();
    show(doc);
    auto* inout = pane<QBInfoInOutDoc>();
    // Segment 1 is a credit receipt, segment 0 a receipt without credit and segment 2 a plain
    // document.
    EXPECT_EQ(inout->segmentValue(), 1);
    EXPECT_EQ(inout->segmentTitle(), localize(QStringLiteral("inout.credit")));
    EXPECT_TRUE(inout->segment(1)->isChecked());
    QTest::mouseClick(inout->segment(2), Qt::LeftButton);
    EXPECT_TRUE(DocumentEntityAccessors::qzIsDocument(doc));
    // The click changes the document at once, but the panes follow only after the change has been
    // collected, hence the wait.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !pane<QBInfoGross>(); }));
    EXPECT_TRUE(paneClassNames().contains(QStringLiteral("QBInfoNotes")));

    // Back to a receipt: credit, no document type.
    pane<QBInfoInOutDoc>()->setSegmentValue(1);
    // Leaving the plain document clears its type, while the credit mark comes from the chosen
    // segment.
    EXPECT_FALSE(doc->documentType());
    EXPECT_TRUE(DocumentEntityAccessors::qzIsCredit(doc));
    pane<QBInfoInOutDoc>()->setSegmentValue(0);
    EXPECT_FALSE(DocumentEntityAccessors::qzIsCredit(doc));
    EXPECT_FALSE(doc->documentType());
    EXPECT_TRUE(testsupport::spinUntil([&] { return pane<QBInfoGross>() != nullptr; }));
}

// An edit in a pane is one undo step, and the sync collector records it (the object's version
// counter rises by one).
TEST_F(InspectorTest, AnEditIsOneUndoStepAndOneChangeRecord)
{
    auto* doc = makeReceipt();
    // Saved first and given time to settle, so the creation of the receipt counts neither in the
    // version nor in the undo steps read below.
    ASSERT_TRUE(moc->save().ok());
    spin();
    show(doc);
    const qint64 version = doc->index();
    UndoManager* undo = moc->undoManager();
    ASSERT_TRUE(undo);
    const int steps = undo->undoCount();
    QBTextField* gross = pane<QBInfoGross>()->grossTextField();
    gross->setFocus();
    spin();
    QTest::keyClicks(gross, QStringLiteral("12,50"));
    QTest::keyClick(gross, Qt::Key_Return);
    ASSERT_TRUE(doc->gross());
    // Typed with a decimal comma and stored as a decimal, whose text has a point and no trailing
    // zero: "12,50" becomes "12.5".
    EXPECT_EQ(doc->gross()->toString(), QStringLiteral("12.5"));
    EXPECT_EQ(undo->undoCount(), steps + 1);
    // The collector raises the counter later than the edit, so it is waited for.
    EXPECT_TRUE(testsupport::spinUntil([&] { return doc->index() == version + 1; }));
    undo->undo();
    moc->processPendingChanges();
    // Undo leads back to no amount, which is not the same as zero.
    EXPECT_FALSE(doc->gross());
}
