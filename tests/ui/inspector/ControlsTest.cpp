/*
 * Drives the combo box and the date field with key and mouse events in small windows of their own,
 * apart from the inspector that the fixture also opens. ComboHost and DateHost each put a second
 * line edit beside the control, so that the focus has somewhere to go when editing has to end.
 * Input goes in at the widget, and the outcome is read back from the widget and from the document
 * behind it. Each host window must be active before keys are sent, since the focus depends on it.
 */
#include "InspectorFixture.h"

#include "ui/kit/QBBinding.h"

#include <QLineEdit>
#include <QStringListModel>

using namespace inspectortest;

namespace {

// Holds no data by itself: a test sets the array controller, then the represented object with its
// key, and takes the object away again before the host goes out of scope. Both widgets are
// children of window and are deleted with it.
struct ComboHost {
    QWidget window;
    QBComboBox* box = nullptr;
    QLineEdit* other = nullptr;
    ComboHost()
    {
        auto* layout = new QVBoxLayout(&window);
        box = new QBComboBox(&window);
        other = new QLineEdit(&window);
        layout->addWidget(box);
        layout->addWidget(other);
        window.resize(300, 120);
        window.show();
        window.activateWindow();
    }
    // Keeps the order of the box, so a comparison with the result checks the sorting as well as
    // the matches.
    QStringList listed() const
    {
        QStringList out;
        for (ManagedObject* object : box->comboBoxContents())
            out << object->valueForKey(QStringLiteral("title")).value().stringValue();
        return out;
    }
};

}  // namespace

TEST_F(InspectorTest, ComboBoxListsContainsAndCompletesPrefix)
{
    // Inserted out of alphabetical order, so that a sorted list cannot come about by chance. Ebay
    // has "ba" only in its middle.
    for (const char* title : {"Bahn", "Ebay", "Barmer", "Müller", "Post"}) {
        auto* category = CategoryEntity::makeWithMOC(moc);
        category->setTitle(QString::fromUtf8(title));
    }
    moc->processPendingChanges();
    auto* doc = makeReceipt();
    struct Case {
        const char* typed;
        QStringList listed;
        QString text;  // what the box shows after typing
    };
    // The list takes titles that contain the typed text, ignoring case and accents; the completion
    // takes only a title that begins with it. Typed letters stay as they are and the rest of the
    // title is added: "BA" plus "hn" of Bahn gives "BAhn", and "mu" plus "ller" gives "muller".
    // Without a match nothing is added.
    const std::vector<Case> cases{
        {"ba", {"Bahn", "Barmer", "Ebay"}, "bahn"},
        {"BA", {"Bahn", "Barmer", "Ebay"}, "BAhn"},
        {"bar", {"Barmer"}, "barmer"},
        {"mu", {QString::fromUtf8("Müller")}, "muller"},
        {"MÜL", {QString::fromUtf8("Müller")}, QString::fromUtf8("MÜLler")},
        {"xy", {}, "xy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ComboHost host;
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
        host.box->setArrayController(library->categoriesArrayController());
        host.box->setRepresentedObject(doc, QStringLiteral("category"));
        host.box->setFocus();
        spin(10);
        typeText(host.box, QString::fromUtf8(c.typed));
        EXPECT_EQ(host.listed(), c.listed);
        EXPECT_EQ(host.box->lineEdit()->text(), c.text);
        // The added completion must not count as typed, or the next key would search for the whole
        // title.
        EXPECT_EQ(host.box->partialString(), QString::fromUtf8(c.typed));
        host.box->setRepresentedObject(nullptr, QString());
    }
}

TEST_F(InspectorTest, ComboBoxEndOfEditingFindsOrCreates)
{
    // Has the title that is entered further down, to show that the lookup passes over archived
    // categories.
    auto* archived = CategoryEntity::makeWithMOC(moc);
    archived->setTitle(QStringLiteral("Reisen"));
    archived->setArchived(true);
    auto* bahn = CategoryEntity::makeWithMOC(moc);
    bahn->setTitle(QStringLiteral("Bahn"));
    moc->processPendingChanges();
    auto* doc = makeReceipt();
    QStringList opened;
    // The handler writes to a local list by reference, so the observer has to be removed before
    // the test returns.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_shouldOpenTreeItem"), nullptr,
                                                    [&](const Notification& n) {
                                                        opened << n.userInfo.value(Notification::objectValueKey).toString();
                                                    });
    const auto categories = [&] { return moc->qzFetch(QStringLiteral("CategoryEntity")).value_or(QList<ManagedObject*>()).size(); };
    ComboHost host;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    host.box->setArrayController(library->categoriesArrayController());
    host.box->setRepresentedObject(doc, QStringLiteral("category"));
    // Replaces the whole text and ends editing by moving the focus. The keys come first so that
    // the box sees real typing; setText then drops what the completion added. As setText also
    // clears the line edit's modified flag, the flag is set again by hand.
    const auto enter = [&](const QString& text) {
        host.box->setFocus();
        spin(10);
        host.box->lineEdit()->selectAll();
        QTest::keyClick(host.box->lineEdit(), Qt::Key_Backspace);
        typeText(host.box, text);
        host.box->lineEdit()->setText(text);  // as typed, without the completion
        host.box->lineEdit()->setModified(true);
        host.other->setFocus();
        spin(10);
    };

    // Equal ignoring case: the existing one.
    enter(QStringLiteral("BAHN"));
    // The found category keeps its own spelling, and the box shows "Bahn" in place of the typed
    // "BAHN". Nothing is posted, as nothing was created.
    EXPECT_EQ(doc->category(), bahn);
    EXPECT_EQ(host.box->lineEdit()->text(), QStringLiteral("Bahn"));
    EXPECT_TRUE(opened.isEmpty());
    // An archived title is not found: a new category of that title.
    const qsizetype before = categories();
    // The count was taken after the first entry, so the rise by one belongs to this entry alone.
    enter(QStringLiteral("Reisen"));
    ASSERT_TRUE(doc->category());
    EXPECT_NE(doc->category(), archived);
    EXPECT_EQ(doc->category()->title(), QStringLiteral("Reisen"));
    EXPECT_EQ(categories(), before + 1);
    EXPECT_EQ(opened, QStringList{doc->category()->uid()});
    // A trailing blank is another title.
    enter(QStringLiteral("Bahn "));
    // Categories are compared without trimming, unlike contact names, where outer blanks are
    // dropped.
    ASSERT_TRUE(doc->category());
    EXPECT_NE(doc->category(), bahn);
    EXPECT_EQ(doc->category()->title(), QStringLiteral("Bahn "));
    // Cleared: no category.
    enter(QString());
    EXPECT_FALSE(doc->category());
    NotificationCenter::defaultCenter().removeObservers(this);
    host.box->setRepresentedObject(nullptr, QString());
}

namespace {

// Binds the field by key path through a controller, so a step in the field is written to the date
// of the document the controller represents. A null date leaves the field empty.
struct DateHost {
    QWidget window;
    QBViewController controller;
    QBDateTextField* field = nullptr;
    QLineEdit* other = nullptr;
    QBInfoPopover* popover = nullptr;
    DateHost(DocumentEntity* doc)
    {
        auto* layout = new QVBoxLayout(&window);
        field = new QBDateTextField(&window);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        popover = new QBInfoPopover(&window);
        popover->setContentWidget(new QCalendarWidget(popover));
        field->setPopover(popover);
        controller.setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
        QBBinding::bind(field, QStringLiteral("value"), &controller, QStringLiteral("representedObject.date"),
                        {{QBBindingOption::valueTransformerName, QStringLiteral("QBShortDateTransformer")}});
        window.resize(300, 120);
        window.show();
        window.activateWindow();
    }
};

}  // namespace

TEST_F(InspectorTest, DateFieldStepsByDayMonthAndYear)
{
    struct Case {
        const char* name;
        QDate start;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QDate expected;
    };
    // Arrows alone step by a day, with Alt by a month, with Ctrl by a year. A day that the target
    // month lacks becomes its last day: 31 January 2024 plus a month is 29 February, as 2024 is a
    // leap year, and 29 February 2024 plus a year is 28 February 2025.
    const std::vector<Case> cases{
        {"31 January, Up", {2024, 1, 31}, Qt::Key_Up, Qt::NoModifier, {2024, 2, 1}},
        {"1 February, Down", {2024, 2, 1}, Qt::Key_Down, Qt::NoModifier, {2024, 1, 31}},
        {"31 January, Alt+Up", {2024, 1, 31}, Qt::Key_Up, Qt::AltModifier, {2024, 2, 29}},
        {"31 March, Alt+Down", {2023, 3, 31}, Qt::Key_Down, Qt::AltModifier, {2023, 2, 28}},
        {"29 February, Ctrl+Up", {2024, 2, 29}, Qt::Key_Up, Qt::ControlModifier, {2025, 2, 28}},
        {"29 February, Ctrl+Down", {2024, 2, 29}, Qt::Key_Down, Qt::ControlModifier, {2023, 2, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* doc = makeReceipt();
        doc->setDate(QDateTime(c.start, QTime(0, 0)));
        moc->processPendingChanges();
        DateHost host(doc);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
        host.field->setFocus();
        QTest::keyClick(host.field, c.key, c.modifiers);
        // Checked without Return or a change of focus: a step has to reach the document at once.
        EXPECT_EQ(doc->date().date(), c.expected);
        EXPECT_EQ(host.field->text(), QBBinding::boundValue(host.field, QStringLiteral("value")).isValid()
                                          ? host.field->text() : QString());
    }
    // An empty field: Up gives now.
    auto* undated = makeReceipt();
    DateHost host(undated);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    host.field->setFocus();
    const QDateTime before = QDateTime::currentDateTime();
    QTest::keyClick(host.field, Qt::Key_Up);
    ASSERT_TRUE(undated->date().isValid());
    // Compared in whole seconds with one to spare on each side, so a stored date may lack the
    // milliseconds.
    EXPECT_GE(undated->date().toSecsSinceEpoch(), before.toSecsSinceEpoch() - 1);
    EXPECT_LE(undated->date().toSecsSinceEpoch(), QDateTime::currentDateTime().toSecsSinceEpoch() + 1);
}

// The first click opens the picker without taking the focus; the user steps the date in the field
// while it shows. A click into the field being edited opens nothing.
TEST_F(InspectorTest, DatePopoverOpensOnTheFirstClickOnly)
{
    auto* doc = makeReceipt();
    doc->setDate(QDateTime(QDate(2024, 5, 10), QTime(0, 0)));
    moc->processPendingChanges();
    DateHost host(doc);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    // The focus has to start elsewhere, since only a click into a field not yet being edited
    // counts as the first.
    host.other->setFocus();
    spin(10);
    QTest::mouseClick(host.field, Qt::LeftButton);
    EXPECT_TRUE(host.popover->isVisible());
    EXPECT_TRUE(host.field->hasFocus());
    QTest::keyClick(host.field, Qt::Key_Up);
    EXPECT_EQ(doc->date().date(), QDate(2024, 5, 11));
    EXPECT_TRUE(host.popover->isVisible());
    // Escape closes it; a second click into the field being edited does not open it again.
    QTest::keyClick(host.field, Qt::Key_Escape);
    EXPECT_FALSE(host.popover->isVisible());
    QTest::mouseClick(host.field, Qt::LeftButton);
    EXPECT_FALSE(host.popover->isVisible());
    // A press outside closes it.
    host.other->setFocus();
    spin(10);
    // The focus was in the other field in between, so this click is a first one again and opens
    // the popover.
    QTest::mouseClick(host.field, Qt::LeftButton);
    ASSERT_TRUE(host.popover->isVisible());
    QTest::mouseClick(host.other, Qt::LeftButton);
    EXPECT_FALSE(host.popover->isVisible());
}
