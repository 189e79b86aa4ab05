/*
 * Checks the single panes in both directions: values set on the document appear in the widgets,
 * and clicks and keys in the widgets reach the document. After a change made on the model,
 * processPendingChanges announces it, and spin gives the layout time to follow. Where a pane
 * changes its height, the pane below is checked too, since the stack has no gaps. Some tests turn
 * flags in the standard defaults, which the fixture sets up anew for each test.
 */
#include "InspectorFixture.h"

#include "model/DocumentEntityAccessors.h"
#include "model/QBAmountTransformer.h"
#include "model/QBTagsTransformer.h"
#include "ui/inspector/QBInfoPayment.h"
#include "ui/kit/QBLocalize.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace inspectortest;

TEST_F(InspectorTest, UndatedDocumentSetsThePickerToToday)
{
    auto* dated = makeReceipt();
    dated->setDate(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    moc->processPendingChanges();
    show(dated);
    EXPECT_EQ(pane<QBInfoDate>()->datePicker()->selectedDate(), QDate(2024, 3, 5));
    // The dated document was shown first, so a date left over from it would appear as 5 March
    // 2024.
    show(makeReceipt());
    EXPECT_EQ(pane<QBInfoDate>()->datePicker()->selectedDate(), QDate::currentDate());
}

TEST_F(InspectorTest, CurrencyChangeResizesTheGrossPane)
{
    auto* doc = makeReceipt();
    show(doc);
    QWidget* gross = pane<QBInfoGross>()->view();
    QWidget* below = pane<QBInfoSender>()->view();
    // The pane is 57 high for EUR and 83 with the converted amount. The panes below move by the
    // difference, 83 - 57 = 26, and back again.
    EXPECT_EQ(gross->height(), 57);
    const int y = below->y();
    doc->setValueForKey(QStringLiteral("currencyCode"), PropertyValue(Value(QStringLiteral("USD"))));
    moc->processPendingChanges();
    spin();
    EXPECT_EQ(gross->height(), 83);
    EXPECT_EQ(below->y(), y + 26);
    // Asks for visibility relative to the pane, so the answer does not depend on whether the
    // window itself is shown.
    EXPECT_TRUE(pane<QBInfoGross>()->amountTextField()->isVisibleTo(gross));
    doc->setValueForKey(QStringLiteral("currencyCode"), PropertyValue(Value(QStringLiteral("EUR"))));
    moc->processPendingChanges();
    spin();
    EXPECT_EQ(gross->height(), 57);
    EXPECT_EQ(below->y(), y);
}

TEST_F(InspectorTest, ConvertedAmountGivesTheRate)
{
    struct Case {
        const char* name;
        std::optional<Decimal> gross;
        std::optional<Decimal> amount;
        bool changes;
    };
    // The rate is the converted amount divided by the gross: 95.00 / 100.00 = 0.95. It is set only
    // if there is a usable pair; a gross that is missing, zero or negative, or an amount of zero,
    // leaves the old rate alone.
    const std::vector<Case> cases{
        {"95 of 100", Decimal::fromString(u"100.00"), Decimal::fromString(u"95.00"), true},
        {"no gross", std::nullopt, Decimal::fromString(u"95.00"), false},
        {"zero gross", Decimal::fromString(u"0"), Decimal::fromString(u"95.00"), false},
        {"zero amount", Decimal::fromString(u"100.00"), Decimal::fromString(u"0"), false},
        {"negative gross", Decimal::fromString(u"-100.00"), Decimal::fromString(u"95.00"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* doc = makeReceipt(QStringLiteral("USD"));
        doc->setGross(c.gross);
        doc->setAmount(c.amount);
        // An old rate and its date are set in every case, so that both replacing and keeping them
        // can be seen.
        doc->setExchangeRate(Decimal::fromString(u"2"));
        doc->setExchangeRateDate(QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
        moc->processPendingChanges();
        show(doc);
        // Called directly, so the rule is checked without typing into the field.
        pane<QBInfoGross>()->doSetAmount();
        if (c.changes) {
            ASSERT_TRUE(doc->exchangeRate());
            EXPECT_EQ(*doc->exchangeRate(), Decimal::fromString(u"0.95"));
            // A rate worked out from the two amounts is not the rate of a certain day, so the old
            // date has to go.
            EXPECT_FALSE(doc->exchangeRateDate().isValid());
        } else {
            EXPECT_EQ(*doc->exchangeRate(), Decimal::fromString(u"2"));
            EXPECT_TRUE(doc->exchangeRateDate().isValid());
        }
    }
}

TEST_F(InspectorTest, HighlightColoursOnlyTheNamedField)
{
    show(makeReceipt());
    const QColor color(Qt::yellow);
    const QColor defaultColor(Qt::white);
    struct Case {
        QString name;
        QColor date;
        QColor gross;
    };
    // The rows run one after another on the same panes, so each also checks that the highlight
    // before it is taken off: "date" must set gross back to the default colour. An empty name and
    // "tax" match neither field.
    const std::vector<Case> cases{
        {QStringLiteral("gross"), defaultColor, color},
        {QStringLiteral("date"), color, defaultColor},
        {QString(), defaultColor, defaultColor},
        {QStringLiteral("tax"), defaultColor, defaultColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        NotificationCenter::defaultCenter().postOnMain(
            QStringLiteral("NOTIFICATION_shouldUpdateValueHighlights"), nullptr,
            {{QStringLiteral("name"), c.name}, {QStringLiteral("color"), color}, {QStringLiteral("defaultColor"), defaultColor}});
        // No spin comes before this: the colours must be in place when the post returns.
        EXPECT_EQ(pane<QBInfoDate>()->dateTextField()->palette().color(QPalette::Base), c.date);
        EXPECT_EQ(pane<QBInfoGross>()->grossTextField()->palette().color(QPalette::Base), c.gross);
    }
}

TEST_F(InspectorTest, ClickAtTheRightOfTheGrossFieldOpensTheCurrencyMenu)
{
    auto* doc = makeReceipt();
    show(doc);
    QBTextField* gross = pane<QBInfoGross>()->grossTextField();
    QComboBox* currency = pane<QBInfoGross>()->currencyButton();
    // A click left of the strip edits the amount.
    QTest::mouseClick(gross, Qt::LeftButton, {}, QPoint(gross->width() - 60, gross->height() / 2));
    EXPECT_TRUE(gross->hasFocus());
    EXPECT_FALSE(currency->view()->isVisible());
    // The currency button lies inside the gross field at its right end. A point 20 from the edge
    // hits it, while the earlier click at 60 fell on the text.
    QWidget* hit = gross->childAt(QPoint(gross->width() - 20, gross->height() / 2));
    ASSERT_EQ(hit, currency);
    // mouseClick takes a position in the widget's own coordinates, so the point is mapped from the
    // field to the button.
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(gross, QPoint(gross->width() - 20, gross->height() / 2)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return currency->view()->isVisible(); }));
    // Choosing a currency reaches the document.
    const int usd = currency->findText(QStringLiteral("USD"));
    // Setting the current row only marks it in the open list; Return makes the choice.
    currency->view()->setCurrentIndex(currency->model()->index(usd, 0));
    QTest::keyClick(currency->view(), Qt::Key_Return);
    EXPECT_TRUE(testsupport::spinUntil([&] { return doc->currencyCode() == QStringLiteral("USD"); }));
    // The text stops before the strip.
    EXPECT_EQ(gross->textMargins().right(), QBInfoGrossTextField::currencyStrip);
}

TEST_F(InspectorTest, SegmentWidthsFollowThePaneWidth)
{
    show(makeReceipt());
    auto* inout = pane<QBInfoInOutDoc>();
    // The control is 30 narrower than the pane, and a segment gets a third of it, rounded down:
    // 331 - 30 = 301, and 301 / 3 gives 100.
    for (const auto& [width, control, segment] : std::vector<std::tuple<int, int, int>>{{330, 300, 100}, {331, 301, 100}}) {
        inout->view()->resize(width, inout->view()->height());
        spin();
        EXPECT_EQ(inout->segmented()->width(), control);
        EXPECT_EQ(inout->segment(0)->property("segmentWidth").toInt(), segment);
        EXPECT_EQ(inout->segment(1)->width(), segment);
    }
    EXPECT_EQ(inout->segment(2)->toolTip(), localize(QStringLiteral("inout.document")));
}

TEST_F(InspectorTest, TypedContactIsTrimmedCreatedReusedWithItsCategoryAndCleared)
{
    auto* doc = makeReceipt();
    auto* category = CategoryEntity::makeWithMOC(moc);
    category->setTitle(QStringLiteral("Lebensmittel"));
    // Set before the contact is typed, so that the new contact is linked to this category.
    doc->setCategory(category);
    moc->processPendingChanges();
    show(doc);
    QBComboBox* box = pane<QBInfoSender>()->comboBox();
    box->setFocus();
    spin();
    typeText(box, QStringLiteral("  Bäckerei Schulz  "));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(doc->sender());
    // Only the outer blanks go; the one between the two words stays.
    EXPECT_EQ(doc->sender()->title(), QStringLiteral("Bäckerei Schulz"));
    SenderEntity* created = doc->sender();

    // The same name on a document without category: the contact is found, and its only category
    // comes with it.
    auto* second = makeReceipt();
    show(second);
    box = pane<QBInfoSender>()->comboBox();
    box->setFocus();
    spin();
    // The blank at the end shows that the name is trimmed before the search too. Otherwise a
    // second contact would be created.
    typeText(box, QStringLiteral("Bäckerei Schulz "));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(second->sender(), created);
    EXPECT_EQ(second->category(), category);
    EXPECT_EQ(moc->qzFetch(QStringLiteral("SenderEntity")).value_or(QList<ManagedObject*>()).size(), 1);

    // Emptied: the contact goes from this document only.
    spin();
    // Committing the contact may have rebuilt the stack, so the box is looked up again.
    box = pane<QBInfoSender>()->comboBox();
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(second->sender());
    // The contact itself lives on and stays with the first document.
    EXPECT_EQ(doc->sender(), created);
}

TEST_F(InspectorTest, TagCompletionIgnoresCaseAndAccentsAndArchivedTags)
{
    for (const char* title : {"tax", "TAXI", "täglich", "Steuer", "tasche"}) {
        auto* tag = moc->insertNewObject<TagEntity>();
        tag->setTitle(QString::fromUtf8(title));
        // QByteArray compares the characters; == on two char pointers would compare addresses.
        if (QByteArray(title) == "tasche")
            tag->setArchived(true);
    }
    moc->processPendingChanges();
    show(makeReceipt());
    QStringList offered = pane<QBInfoTags>()->completionsForSubstring(QStringLiteral("ta"));
    // Both lists are sorted, so the order of the offers is not part of this check. Steuer does not
    // match, and tasche would match but is archived.
    offered.sort();
    QStringList expected{QStringLiteral("TAXI"), QStringLiteral("tax"), QString::fromUtf8("täglich")};
    expected.sort();
    EXPECT_EQ(offered, expected);

    // Committed through the tags transformer: a title differing only in case is the same tag.
    auto* doc = entityCast<DocumentEntity>(inspector->representedObject().value<ManagedObject*>());
    QBInfoTagsTokenField* field = pane<QBInfoTags>()->tokenField();
    field->setFocus();
    spin();
    // The comma ends the first token and Tab commits the second. "TAX" has to find the existing
    // tax and not make a new tag, while "neu" has no match and is created.
    QTest::keyClicks(field, QStringLiteral("TAX, neu"));
    QTest::keyClick(field, Qt::Key_Tab);
    QStringList titles = QBTagsTransformer::titles(doc->tags());
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("neu"), QStringLiteral("tax")}));
}

TEST_F(InspectorTest, NotesPaneGrowsWithItsText)
{
    auto* doc = makeReceipt();
    show(doc);
    QWidget* notesPane = pane<QBInfoNotes>()->view();
    // 85 is the least height, which holds as long as the text fits into it; one line does.
    EXPECT_EQ(notesPane->height(), 85);
    QBInfoNotesTextView* text = pane<QBInfoNotes>()->textView();
    text->setFocus();
    spin();
    typeText(text, QStringLiteral("Eins"));
    spin();
    EXPECT_EQ(notesPane->height(), 85);
    const int lineHeight = QFontMetrics(text->font()).lineSpacing();
    QList<int> heights;
    // The height is noted after each new line, so the growth can be followed step by step.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(text, Qt::Key_Return);
        typeText(text, QStringLiteral("Zeile"));
        spin();
        heights << notesPane->height();
    }
    // Once the text is taller than the pane's first height, each line adds about a line height.
    EXPECT_GT(heights.last(), 85);
    // Pairs that start at 85 are left out, because part of the new line still fits into the free
    // space there. With a line height of 16, heights of 85, 97, 113 and 129 would give 12, which
    // is skipped, then 16 and 16. The tolerance of 2 allows for rounding.
    for (int i = 1; i < heights.size(); ++i)
        if (heights[i - 1] > 85) {
            EXPECT_NEAR(heights[i] - heights[i - 1], lineHeight, 2);
        }
    // The panes below move.
    EXPECT_EQ(pane<QBInfoPayment>()->view()->y(), notesPane->y() + notesPane->height());
    // Leaving the notes commits them.
    pane<QBInfoDate>()->dateTextField()->setFocus();
    spin();
    // Return adds a line break in the notes and does not commit; the whole text arrives when the
    // focus leaves.
    EXPECT_EQ(doc->notes(), QStringLiteral("Eins\nZeile\nZeile\nZeile\nZeile"));
}

TEST_F(InspectorTest, ReferencePlaceholderShowsTheNextNumber)
{
    // Has to be set before show(), since the flags decide which panes are built.
    QBUserDefaults::standard()->setBool(true, QStringLiteral("showReference"));
    auto* doc = makeReceipt();
    show(doc);
    auto* reference = pane<QBInfoReference>();
    ASSERT_TRUE(reference);
    const QString expected = localize(QStringLiteral("%@ (will be set on confirm)"))
                                 .replace(QStringLiteral("%@"), library->nextReferenceNumber());
    EXPECT_EQ(reference->textField()->placeholderText(), expected);
    // With an empty number the comparison above would say little.
    EXPECT_FALSE(library->nextReferenceNumber().isEmpty());
    // With nothing shown too.
    reference->setRepresentedObject(QVariant());
    EXPECT_EQ(reference->textField()->placeholderText(), expected);
}

TEST_F(InspectorTest, SettingsButtonStoresThePane)
{
    show(makeReceipt());
    QTest::mouseClick(pane<QBInfoSettings>()->button(), Qt::LeftButton);
    // The stored name tells which settings pane was asked for last.
    EXPECT_EQ(QBUserDefaults::standard()->stringForKey(QStringLiteral("LastSetting")), QStringLiteral("QBSettingsFields"));
}

// The bound gross and converted amounts show in the amount format, and a typed amount is stored
// as a decimal.
TEST_F(InspectorTest, AmountFieldsShowTheStoredDecimals)
{
    // A currency other than EUR brings the field for the converted amount into use.
    auto* doc = makeReceipt(QStringLiteral("USD"));
    doc->setValueForKey(QStringLiteral("gross"), PropertyValue(Value(Decimal::fromString(u"1234.5"))));
    doc->setAmount(Decimal::fromString(u"1100.25"));
    moc->processPendingChanges();
    show(doc);
    // The expected text comes from the same transformer as the field's, so the test does not
    // depend on separators and digits of the number format.
    const auto formatted = [](const char* amount) {
        return QBAmountTransformer().transformedValue(Value(Decimal::fromString(QString::fromLatin1(amount)))).stringValue();
    };
    EXPECT_EQ(pane<QBInfoGross>()->grossTextField()->text(), formatted("1234.5"));
    EXPECT_EQ(pane<QBInfoGross>()->amountTextField()->text(), formatted("1100.25"));
    // Guards against both sides being empty, which would pass the comparisons above.
    EXPECT_FALSE(pane<QBInfoGross>()->grossTextField()->text().isEmpty());
}

// With "showPayment" on, the confirm button's title follows the Alt key; off, it stays.
TEST_F(InspectorTest, ConfirmTitleFollowsTheAltKey)
{
    show(makeReceipt());
    QPushButton* confirm = inspector->confirmButton();
    // Through the window system, so the application's modifier state follows.
    const auto alt = [&](bool down) {
        if (down)
            QTest::keyPress(window->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
        else
            QTest::keyRelease(window->windowHandle(), Qt::Key_Alt, Qt::NoModifier);
        // The button reads the modifier state when it is told to update, so the post has to come
        // after the key event.
        NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_shouldUpdateConfirmButton"));
    };
    alt(true);
    EXPECT_EQ(confirm->text(), localize(QStringLiteral("Confirm and Paid")));
    alt(false);
    EXPECT_EQ(confirm->text(), localize(QStringLiteral("Confirm and Next")));
    // Without payment there is nothing to mark as paid, so Alt has no effect on the title from
    // here on.
    QBUserDefaults::standard()->setBool(false, QStringLiteral("showPayment"));
    alt(true);
    EXPECT_EQ(confirm->text(), localize(QStringLiteral("Confirm and Next")));
    // Releases the key, so that the application's modifier state does not carry over into later
    // tests.
    alt(false);
    // No window here handles the two actions: both stay disabled.
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(inspector->rejectButton()->isEnabled());
}

TEST_F(InspectorTest, TagsPaneIsAtLeast77AndGrowsWithItsTokens)
{
    auto* doc = makeReceipt();
    show(doc);
    QWidget* tagsPane = pane<QBInfoTags>()->view();
    EXPECT_EQ(tagsPane->height(), 77);
    QStringList many;
    // Twelve names are more than fit into the least height at the window's width of 330.
    for (int i = 0; i < 12; ++i)
        many << QStringLiteral("Schlagwort %1").arg(i);
    doc->setTags(QBTagsTransformer::tagNamesToSet(many, moc));
    moc->processPendingChanges();
    spin();
    EXPECT_GT(tagsPane->height(), 77);
    // The notes come directly below the tags, so they have to move down by the same growth.
    EXPECT_EQ(pane<QBInfoNotes>()->view()->y(), tagsPane->y() + tagsPane->height());
}
