// The PDF pane: where overlays, selections and highlights land on the pages, what the overlays
// show and do, the context menu, page edits with their undo, the display settings, and the
// loading and re-laying rules that keep the main thread free.

#include "PdfPaneFixture.h"

#include "model/DocumentEntityAmounts.h"
#include "model/QBBillvaneSettings.h"
#include "model/TaxValueEntity.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/pdf/PdfFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBOpenPanel.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBPDFGeometry.h"
#include "ui/window/QBPDFLoader.h"
#include "ui/window/QBPDFRenderCache.h"

#include <QAction>
#include <QFile>
#include <QMimeData>
#include <QMenu>
#include <QScrollBar>
#include <QUrlQuery>

using namespace pdfpanetest;

namespace {

// The visible items of a menu by their keys ("-" for a separator).
QStringList menuKeys(QMenu* menu)
{
    QStringList keys;
    for (QAction* item : menu->actions()) {
        if (!item->isVisible())
            continue;
        // The key is compared instead of the shown text. An item without the property gives an
        // empty string, so it still takes a place in the list.
        keys.append(item->isSeparator() ? QStringLiteral("-") : item->property("qbKey").toString());
    }
    return keys;
}

// Takes off the padding between an overlay's frame and the word it covers, 2 pixels left and right
// and 1 above and below: a frame of (10, 20, 44, 12) gives (12, 21, 40, 10).
QRectF unpadded(const QBPDFButton* button) { return QRectF(button->geometry()).adjusted(2, 1, -2, -1); }

// The word of a page whose text is `text`.
std::optional<QBPDFWord> word(QBPDFView* view, int page, const QString& text)
{
    // The comparison is for the whole word, so "19,00" does not find "119,00". Of equal words the
    // first one is returned, as a copy that does not depend on the view's list.
    for (const QBPDFWord& w : view->wordsOfPage(page))
        if (w.text == text)
            return w;
    return std::nullopt;
}

} // namespace

// --- Geometry -------------------------------------------------------------------------------

TEST(PdfPaneGeometry, PageSpaceMapsOntoTheShownPageForEveryTurnAndOffsetBoxes)
{
    // A crop box inside a media box that does not start at 0,0.
    QBPDFPageGeometry g;
    g.mediaBox = QRectF(50, 100, 300, 200);
    g.cropBox = QRectF(60, 110, 280, 180);
    struct Case {
        int rotation;
        QSizeF shown;
        QPointF topLeftOfCrop;  // where the crop box's upper left corner shows
    };
    // A clockwise quarter turn swaps width and height and carries the upper left corner to the
    // upper right, x = 180. A half turn puts it at the lower right, and 270 degrees at the lower
    // left, y = 280.
    const QList<Case> cases{{0, {280, 180}, {0, 0}},
                            {90, {180, 280}, {180, 0}},
                            {180, {280, 180}, {280, 180}},
                            {270, {180, 280}, {0, 280}}};
    for (const Case& c : cases) {
        g.rotation = c.rotation;
        EXPECT_EQ(g.displayedSize(), c.shown) << c.rotation;
        // The upper left corner of the crop box in page space: x = 60 and y = 110 + 180 = 290,
        // because y grows upwards there and downwards on the shown page.
        const QPointF corner = g.displayedPoint(QPointF(60, 290));
        EXPECT_NEAR(corner.x(), c.topLeftOfCrop.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(corner.y(), c.topLeftOfCrop.y(), 1e-9) << c.rotation;
        // And back.
        const QPointF inside(123.5, 201.25);
        const QPointF back = g.pagePoint(g.displayedPoint(inside));
        EXPECT_NEAR(back.x(), inside.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(back.y(), inside.y(), 1e-9) << c.rotation;
    }
    // A found box counts from the media box's top left, y downwards.
    const QRectF page = g.pageRectFromFound(QRectF(30, 40, 20, 10));
    // Gives (80, 250, 20, 10): 50 + 30 across, and 300 - 40 - 10 for the lower edge. The rotation
    // is still 270 from the last case, yet width and height are not swapped, since the result is
    // in page space.
    EXPECT_EQ(page, QRectF(80, 100 + 200 - 40 - 10, 20, 10));
}

// --- Loader ---------------------------------------------------------------------------------

TEST(PdfPaneSearch, PhrasesSpanWordsAndCaseIsIgnored)
{
    // Two lines of words: the first three share y = 10 and the last stands at y = 30. The flags
    // differ for the word that ends a line.
    QList<QBPDFWord> words{
        {QStringLiteral("Total"), QRectF(10, 10, 20, 8), {}, true, false},
        {QStringLiteral("AMOUNT"), QRectF(32, 10, 30, 8), {}, true, false},
        {QStringLiteral("due"), QRectF(64, 10, 12, 8), {}, false, true},
        {QStringLiteral("amount"), QRectF(10, 30, 30, 8), {}, false, true},
    };
    // Splits each word's box evenly over its characters: "Total", 20 wide from x = 10, gets five
    // boxes of width 4 starting at 10, 14, 18, 22 and 26.
    for (QBPDFWord& w : words)
        for (int i = 0; i < w.text.size(); ++i)
            w.unitBoxes.append(QRectF(w.box.left() + i * w.box.width() / w.text.size(), w.box.top(),
                                      w.box.width() / w.text.size(), w.box.height()));
    const QList<QRectF> phrase = QBPDFLoader::searchPage(words, QStringLiteral("total amount"));
    // Two words of one line give a single rect, from the left of "Total" at 10 to the right of
    // "AMOUNT" at 32 + 30 = 62.
    ASSERT_EQ(phrase.size(), 1);
    EXPECT_NEAR(phrase[0].left(), 10, 1e-9);
    EXPECT_NEAR(phrase[0].right(), 62, 1e-9);
    // One hit on each line, whatever the case in the text or in the query.
    EXPECT_EQ(QBPDFLoader::searchPage(words, QStringLiteral("AmOuNt")).size(), 2);
    // Words joined without a space do not match across the missing blank.
    EXPECT_TRUE(QBPDFLoader::searchPage(words, QStringLiteral("dueamount")).isEmpty());
    // An empty query must find nothing instead of matching at each position.
    EXPECT_TRUE(QBPDFLoader::searchPage(words, QString()).isEmpty());
}

TEST(PdfPaneSearch, FoundListKeepsCheckedEntriesWithTheirPage)
{
    // Leaves the page key out entirely when no page is given, which is different from storing a
    // null under it.
    const auto entry = [](const Value& type, const Value& value, const Value& box, const Value& page = Value()) {
        Value::Dictionary d{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}, {QStringLiteral("box"), box}};
        if (!page.isNull())
            d.insert(QStringLiteral("page"), page);
        return Value(d);
    };
    // One coordinate is an integer and the others are doubles on purpose; both kinds have to be
    // read, as the box (1, 2, 3, 4) below shows.
    const Value box(Value::Dictionary{{QStringLiteral("x"), Value(1.0)}, {QStringLiteral("y"), Value(2)},
                                      {QStringLiteral("w"), Value(3.0)}, {QStringLiteral("h"), Value(4.0)}});
    const Value partial(Value::Dictionary{{QStringLiteral("x"), Value(1.0)}, {QStringLiteral("y"), Value(2.0)}});
    const Value::Array found{
        entry(QStringLiteral("amount"), Value(19.5), box, Value(1)),
        entry(QStringLiteral("day"), Value(19853), box),
        entry(QStringLiteral("iban"), Value(QStringLiteral("DE89370400440532013000")), box, Value(2)),
        entry(QStringLiteral("amount"), Value(QStringLiteral("12")), box),      // value of the wrong kind
        entry(QStringLiteral("rate"), Value(19), box),                        // unknown type
        entry(QStringLiteral("amount"), Value(1.0), partial),                 // incomplete box
        entry(Value(5), Value(1.0), box),                                     // type not a text
    };
    const Value::Dictionary answer{{QStringLiteral("success"), Value(true)},
                                   {QStringLiteral("info"), Value(Value::Dictionary{{QStringLiteral("found"), Value(found)}})}};
    const std::optional<QList<QBPDFFoundEntry>> entries = QBPDFLoader::foundEntries(answer);
    ASSERT_TRUE(entries);
    // Of the seven entries the first three survive, in their order. A bad entry is dropped alone
    // and does not spoil the rest of the answer.
    ASSERT_EQ(entries->size(), 3);
    EXPECT_EQ((*entries)[0].page, 1);
    EXPECT_EQ((*entries)[0].box, QRectF(1, 2, 3, 4));
    EXPECT_EQ((*entries)[1].type, QBPDFFoundEntry::Type::day);
    // An entry without a page counts for page 0.
    EXPECT_EQ((*entries)[1].page, 0);
    EXPECT_EQ((*entries)[2].page, 2);
    // An answer without a usable list gives no value at all, which callers can tell from a list
    // that is empty.
    EXPECT_FALSE(QBPDFLoader::foundEntries(Value::Dictionary{{QStringLiteral("info"), Value(5)}}));
    EXPECT_FALSE(QBPDFLoader::foundEntries(std::nullopt));
}

// --- Overlays -------------------------------------------------------------------------------

TEST_F(PdfPaneTest, OverlaysLandOnTheirWordsOnRotatedAndOffsetPages)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    ASSERT_TRUE(show(doc));
    QBPDFView* v = view();
    ASSERT_TRUE(pdf()->foundEntries());
    struct Case {
        int page;
        QString text;
    };
    const QList<Case> cases{{0, QStringLiteral("119,00")}, {0, QStringLiteral("19,00")}, {0, QStringLiteral("10.05.2024")},
                            {1, QStringLiteral("250,00")}, {1, QStringLiteral("12.05.2024")}};
    // Pixels per PDF point at the current zoom, taken from the first page. It turns the tolerance
    // of one point into view pixels.
    const double point = v->pageRect(0).width() / v->pageGeometry(0).displayedSize().width();
    for (const Case& c : cases) {
        const std::optional<QBPDFWord> w = word(v, c.page, c.text);
        ASSERT_TRUE(w) << c.text.toStdString();
        // The expected place comes from the word positions read from the page and the overlay's
        // from the found entries, so the test compares two independent routes to the same spot.
        const QRectF expected = v->convertRectFromPage(w->box, c.page);
        const QBPDFButton* match = nullptr;
        // Overlap merely picks the candidate on that page; the four edge checks below decide
        // whether it sits on the word.
        for (const QBPDFButton* b : overlays())
            if (b->page == c.page && unpadded(b).intersects(expected))
                match = b;
        ASSERT_NE(match, nullptr) << c.text.toStdString();
        const QRectF got = unpadded(match);
        // Within a point (and the pixel the frame is rounded to).
        EXPECT_NEAR(got.left(), expected.left(), point + 1) << c.text.toStdString();
        EXPECT_NEAR(got.top(), expected.top(), point + 1) << c.text.toStdString();
        EXPECT_NEAR(got.right(), expected.right(), point + 1) << c.text.toStdString();
        EXPECT_NEAR(got.bottom(), expected.bottom(), point + 1) << c.text.toStdString();
    }
    // The rotated page shows its text running downwards: the word is taller than wide.
    const QRectF turned = v->convertRectFromPage(word(v, 1, QStringLiteral("250,00"))->box, 1);
    EXPECT_GT(turned.height(), turned.width());
    // The IBAN is printed as six groups, which must share one overlay instead of getting one for
    // each group.
    EXPECT_EQ(overlaysOf(QBPDFElement::Kind::iban).size(), 1);
}

TEST_F(PdfPaneTest, ColoursAndFramesFollowTheDocumentAndTaxMode)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    DocumentEntityAmounts::setGross(doc, Decimal::fromString(u"119"));
    // The amount comes first and the rate second; here both are 19. Together with the gross this
    // makes "119,00" and "19,00" values the document already has, while "4,95" stays a mere
    // proposal.
    DocumentEntityAmounts::setTaxForRate(doc, Decimal::fromString(u"19"), Decimal::fromString(u"19"));
    moc->processPendingChanges();
    ASSERT_TRUE(show(doc));
    struct Case {
        QString amount;
        bool taxMode;
        QColor color;
        bool applied;
    };
    // A value the document has keeps the colour of the field it fills, so 119 stays in the amount
    // colour in tax mode as well. A value it does not have takes the colour of what a click would
    // set.
    const QList<Case> cases{
        {QStringLiteral("119"), false, QBPDFController::amountColor(), true},
        {QStringLiteral("19"), false, QBPDFController::taxColor(), true},
        {QStringLiteral("4.95"), false, QBPDFController::amountColor(), false},
        {QStringLiteral("119"), true, QBPDFController::amountColor(), true},
        {QStringLiteral("4.95"), true, QBPDFController::taxColor(), false},
    };
    for (const Case& c : cases) {
        // The modifiers are read through the fixture's lookup during the render, so they must be
        // set before it. The overlay is looked up afterwards, from the new layout.
        held = c.taxMode ? Qt::AltModifier : Qt::NoModifier;
        pane->_render();
        QBPDFButton* b = amountOverlay(c.amount);
        ASSERT_NE(b, nullptr) << c.amount.toStdString();
        EXPECT_EQ(b->applied, c.applied) << c.amount.toStdString();
        // An applied value shows its colour in the border. The fill of the others depends on the
        // pointer, which is set after this loop.
        const QColor fill = b->applied ? b->borderColor : b->backgroundColor;
        if (c.applied) {
            EXPECT_EQ(b->borderWidth, 1);
            EXPECT_EQ(fill.rgb(), c.color.rgb()) << c.amount.toStdString() << " tax mode " << c.taxMode;
        } else {
            EXPECT_EQ(b->borderWidth, 0);
        }
    }
    // A value not in the document stays invisible until the pointer is over the PDF.
    held = Qt::NoModifier;
    pane->setIsPointerInsideOfPDFView(false);
    pane->_render();
    EXPECT_EQ(amountOverlay(QStringLiteral("4.95"))->backgroundColor.alpha(), 0);
    pane->setIsPointerInsideOfPDFView(true);
    pane->_render();
    // rgb() leaves out the transparency, so the hue and the alpha are checked separately.
    EXPECT_EQ(amountOverlay(QStringLiteral("4.95"))->backgroundColor.rgb(), QBPDFController::amountColor().rgb());
    EXPECT_GT(amountOverlay(QStringLiteral("4.95"))->backgroundColor.alpha(), 0);

    // A gross of 0 is no match for a found 0.00: nothing here is framed as the gross then.
    DocumentEntityAmounts::setGross(doc, Decimal(0));
    moc->processPendingChanges();
    pane->_render();
    EXPECT_FALSE(amountOverlay(QStringLiteral("119"))->applied);
}

TEST_F(PdfPaneTest, ClicksWriteTheValueInTheModeTheKeysChoose)
{
    struct Case {
        const char* name;
        std::optional<QString> gross;  // before
        std::optional<QString> tax;    // before
        Qt::KeyboardModifiers keys;
        QString clicked;
        std::optional<QString> grossAfter;
        std::optional<QString> taxAfter;
        QList<QString> ratesAfter;  // per-rate values "rate=amount"
    };
    // The tax rate follows from the net amount: 119 - 19 = 100, and 19 of 100 is 19 %, a rate the
    // library has. 4.95 in 119 comes to about 4.3 % and 2.95 + 4.95 = 7.9 in 126.95 to about 6.6
    // %. Neither fits 19 or 7, so the total is stored without a value per rate, and the earlier
    // 2.95 at 7 % is gone too.
    const QList<Case> cases{
        {"plain click sets the gross", std::nullopt, std::nullopt, Qt::NoModifier, QStringLiteral("119"),
         QStringLiteral("119"), std::nullopt, {}},
        {"add mode plays no part for the gross", std::nullopt, std::nullopt, Qt::ShiftModifier, QStringLiteral("119"),
         QStringLiteral("119"), std::nullopt, {}},
        {"Alt sets the tax at a known rate", QStringLiteral("119"), std::nullopt, Qt::AltModifier, QStringLiteral("19"),
         QStringLiteral("119"), QStringLiteral("19"), {QStringLiteral("19=19")}},
        {"Alt with Shift adds to the tax first", QStringLiteral("126.95"), QStringLiteral("2.95"),
         Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("4.95"), QStringLiteral("126.95"), QStringLiteral("7.9"), {}},
        {"a rate missing from the library stores the total only", QStringLiteral("119"), std::nullopt, Qt::AltModifier,
         QStringLiteral("4.95"), QStringLiteral("119"), QStringLiteral("4.95"), {}},
        {"without a gross the tax is a total only", std::nullopt, std::nullopt, Qt::AltModifier, QStringLiteral("19"),
         std::nullopt, QStringLiteral("19"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so no amount from an earlier click can leak into the next.
        DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
        if (c.gross)
            DocumentEntityAmounts::setGross(doc, Decimal::fromString(*c.gross));
        if (c.tax)
            DocumentEntityAmounts::setTaxForRate(doc, Decimal::fromString(*c.tax), Decimal::fromString(u"7"));
        moc->processPendingChanges();
        // The pane is shown without modifiers and the keys are held just before the click. This
        // proves that the mode is chosen at the moment of the click and not when the overlays were
        // laid out.
        held = Qt::NoModifier;
        ASSERT_TRUE(show(doc));
        held = c.keys;
        QBPDFButton* b = amountOverlay(c.clicked);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        // Keeps "no value" apart from zero: an unset amount stays nullopt and has to match a
        // nullopt in the table.
        const auto text = [](const std::optional<Decimal>& d) { return d ? std::optional<QString>(d->toString()) : std::nullopt; };
        EXPECT_EQ(text(doc->gross()), c.grossAfter);
        EXPECT_EQ(text(doc->tax()), c.taxAfter);
        // An empty list next to a set tax is the case where the total is known but no rate is.
        QStringList rates;
        for (TaxValueEntity* value : doc->taxValues())
            rates.append(value->percent()->toString() + QLatin1Char('=') + value->amount()->toString());
        EXPECT_EQ(rates, c.ratesAfter);
        EXPECT_FALSE(moc->hasChanges()) << "the click saves";
    }
    // A date and an IBAN.
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    // Alt stays held for the date and the IBAN to show that tax mode does not affect these kinds.
    held = Qt::AltModifier;
    ASSERT_TRUE(show(doc));
    QTest::mouseClick(overlaysOf(QBPDFElement::Kind::date).first(), Qt::LeftButton);
    // The first date overlay belongs to the first page, 10.05.2024; the second page has
    // 12.05.2024.
    EXPECT_EQ(doc->date().date(), QDate(2024, 5, 10));
    QTest::mouseClick(overlaysOf(QBPDFElement::Kind::iban).first(), Qt::LeftButton);
    // The blanks are removed first, so the check does not depend on whether the IBAN is kept in
    // groups.
    EXPECT_EQ(DocumentEntityAccessors::iban(doc).remove(QLatin1Char(' ')), QStringLiteral("DE89370400440532013000"));
    // Nothing is shown: a click changes nothing.
    QBPDFElement amount = amountOverlay(QStringLiteral("119"))->representedObject();
    pane->setRepresentedObject(QVariant());
    pane->didClick(amount);
    EXPECT_FALSE(doc->gross());
}

TEST_F(PdfPaneTest, AModifierChangeOverAnAmountRecoloursWithoutCountingAgain)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    ASSERT_TRUE(show(doc));
    QList<QVariantMap> posted;
    // The handler writes to a local list, so the observer must be removed before the test returns.
    NotificationCenter::defaultCenter().addObserver(this, QBPDFDetailViewController::shouldUpdateValueHighlights, nullptr,
                                                    [&](const Notification& n) { posted.append(n.userInfo); });
    QBPDFButton* b = amountOverlay(QStringLiteral("119"));
    ASSERT_NE(b, nullptr);
    QTest::mouseMove(view()->documentView(), b->geometry().center());
    spin();
    // The enter is sent by hand only if none arrived. Sending both would count the pointer twice,
    // and the check for exactly 1 below would fail.
    if (pane->isPointerInsideOfButton() == 0) {
        // The platform sent no enter: the same as its enter.
        QBPDFView::notePointer(b, b->rect().center());
        b->pointerEntered();
    }
    ASSERT_EQ(pane->isPointerInsideOfButton(), 1);
    ASSERT_FALSE(posted.isEmpty());
    EXPECT_EQ(posted.last().value(QStringLiteral("name")).toString(), QStringLiteral("gross"));

    held = Qt::AltModifier;
    // Setting held sends no event, so the notification has to tell the pane to read the modifiers
    // again.
    NotificationCenter::defaultCenter().post(QBLibraryWindow::shouldUpdateConfirmButtonNotification);
    spin();
    // Still 1: the recolouring must neither lose the hover nor count a second enter for the same
    // overlay.
    EXPECT_EQ(pane->isPointerInsideOfButton(), 1);
    EXPECT_EQ(pane->currentElement().kind, QBPDFElement::Kind::amount);
    // With Alt the same amount is now offered for the tax. The action is "set" because Shift is
    // not held.
    EXPECT_EQ(posted.last().value(QStringLiteral("name")).toString(), QStringLiteral("tax"));
    EXPECT_EQ(posted.last().value(QStringLiteral("action")).toString(), QStringLiteral("set"));

    // Removing the overlays while one is hovered posts the leave.
    pdf()->removeAllOverlays();
    EXPECT_EQ(pane->isPointerInsideOfButton(), 0);
    EXPECT_TRUE(pane->currentElement().isNull());
    // The leave is a post with an empty name, which tells listeners to drop the highlight.
    EXPECT_EQ(posted.last().value(QStringLiteral("name")).toString(), QString());
    NotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(PdfPaneTest, ContextMenuFollowsTheHover)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    ASSERT_TRUE(show(doc));
    const QPoint onPage = view()->pageRect(0).center().toPoint();
    // The real pointer may rest over the window when it opens. Leaving all overlays brings the
    // hover count to 0, so the first menu is the plain one.
    for (QBPDFButton* b : overlays())
        b->pointerExited();
    ASSERT_EQ(pane->isPointerInsideOfButton(), 0);

    std::unique_ptr<QMenu> plain(view()->menuForEvent(onPage));
    // Without a hovered overlay no amount items come first; the menu starts with the selection
    // items.
    EXPECT_EQ(menuKeys(plain.get()).first(), QStringLiteral("Set selection as contact"));

    QBPDFButton* iban = overlaysOf(QBPDFElement::Kind::iban).first();
    iban->pointerEntered();
    std::unique_ptr<QMenu> overIban(view()->menuForEvent(onPage));
    // Over an IBAN the selection items are gone from the top and the menu starts at a separator.
    EXPECT_EQ(menuKeys(overIban.get()).first(), QStringLiteral("-"));
    iban->pointerExited();

    QBPDFButton* amount = amountOverlay(QStringLiteral("119"));
    amount->pointerEntered();
    std::unique_ptr<QMenu> overAmount(view()->menuForEvent(onPage));
    const QStringList keys = menuKeys(overAmount.get());
    ASSERT_GE(keys.size(), 4);
    // Both tax items have the same key, as the rate is a placeholder in it. Which rate an item
    // sets is seen from its data, in the order given in SetUp().
    EXPECT_EQ(keys.mid(0, 4), (QStringList{QStringLiteral("Set Amount"), QStringLiteral("Set Tax as %@%%"),
                                            QStringLiteral("Set Tax as %@%%"), QStringLiteral("-")}));
    EXPECT_EQ(overAmount->actions()[1]->data().toString(), QStringLiteral("19"));
    EXPECT_EQ(overAmount->actions()[2]->data().toString(), QStringLiteral("7"));
    // The tax item sets that rate's value and keeps the others.
    DocumentEntityAmounts::setTaxForRate(doc, Decimal::fromString(u"2"), Decimal::fromString(u"7"));
    overAmount->actions()[1]->trigger();
    EXPECT_EQ(doc->taxValues().size(), 2);
    amount->pointerExited();

    // Selection items are enabled only with a selection; payment only with bank payment data.
    std::unique_ptr<QMenu> noSelection(view()->menuForEvent(onPage));
    for (QAction* item : noSelection->actions())
        if (item->property("qbKey") == QStringLiteral("Set selection as title")) {
            EXPECT_FALSE(item->isEnabled());
        }
    EXPECT_FALSE(menuKeys(noSelection.get()).contains(QStringLiteral("Payment with purpose")));
}

TEST_F(PdfPaneTest, SelectedTextGoesIntoTheDocument)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    doc->setNotes(QStringLiteral("A"));
    DocumentEntityAmounts::setGross(doc, Decimal::fromString(u"119"));
    moc->processPendingChanges();
    ASSERT_TRUE(show(doc));
    QBPDFView* v = view();
    const QList<QBPDFWord>& words = v->wordsOfPage(0);
    // Finds the word range of the IBAN line: from "DE89" to the first word at or after it that
    // ends a line. The check for first >= 0 keeps the line ends above from being taken.
    int first = -1, last = -1;
    for (int i = 0; i < words.size(); ++i) {
        if (words[i].text == QStringLiteral("DE89"))
            first = i;
        if (first >= 0 && last < 0 && words[i].lineEnd)
            last = i;
    }
    ASSERT_GE(first, 0);
    v->selectWords(0, first, last);
    // The selected words come back joined by single blanks, exactly as the run was written.
    EXPECT_EQ(v->normalizedSelectionString(), QStringLiteral("DE89 3704 0044 0532 0130 00"));

    QString purpose;
    // The view does not pay by itself; it posts the selected text, which is caught here in place
    // of the real receiver.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_shouldPerformPayment"), nullptr,
        [&](const Notification& n) { purpose = n.userInfo.value(Notification::objectValueKey).toString(); });
    v->doCreatePayment();
    EXPECT_EQ(purpose, QStringLiteral("DE89 3704 0044 0532 0130 00"));
    NotificationCenter::defaultCenter().removeObservers(this);

    v->doCreateNote();
    // The selection is appended directly to the existing note, with no blank or line break: "A"
    // becomes "ADE89 ...".
    EXPECT_EQ(doc->notes(), QStringLiteral("ADE89 3704 0044 0532 0130 00"));
    doc->setNotes(QString());
    v->doCreateNote();
    EXPECT_EQ(doc->notes(), QStringLiteral("DE89 3704 0044 0532 0130 00"));

    // The IBAN action reaches the view along a library window's route.
    QBLibraryWindow libraryWindow;
    // This moves the pane's view out of the fixture's window. From here until it is moved back,
    // the library window owns it.
    libraryWindow.setCentralWidget(pane->view());
    libraryWindow.resize(1000, 900);
    libraryWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&libraryWindow));
    spin();
    // The action is sent to the window and not to the view, so success depends on the window
    // knowing the view as a further target.
    ASSERT_TRUE(QBActions::sendAction("doCreateIBAN", nullptr, &libraryWindow));
    EXPECT_EQ(DocumentEntityAccessors::iban(doc).remove(QLatin1Char(' ')), QStringLiteral("DE89370400440532013000"));
    // Gone from the window, the view takes no more of its actions.
    window->layout()->addWidget(pane->view());
    spin();
    EXPECT_EQ(libraryWindow.supplementalTargetForAction("doCreateIBAN"), nullptr);
}

// --- Page edits -----------------------------------------------------------------------------

TEST_F(PdfPaneTest, PageEditsStoreANewFileAndUndoBringsTheOldOneBack)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    // Gives the document an original file as well, so the test can tell an edit, which keeps it,
    // from a removal, which clears it.
    DocumentEntityAccessors::setQzAssetOriginal(doc, DocumentEntityAccessors::qzAsset(doc));
    DocumentEntityAmounts::setGross(doc, Decimal::fromString(u"119"));
    ASSERT_TRUE(moc->save().ok());
    ASSERT_TRUE(show(doc));
    spin();
    // Drops the steps left by building the document. Otherwise the single undo calls below could
    // revert the setup instead of the page edit.
    moc->undoManager()->removeAllActions();
    const QString before = doc->filePath();
    const QString original = doc->originalFilePath();

    // Opening the menu is what makes the page under the pointer the current one, and the page
    // actions work on that page.
    std::unique_ptr<QMenu> menu(view()->menuForEvent(view()->pageRect(0).center().toPoint()));
    EXPECT_EQ(view()->currentPageIndex(), 0);
    view()->doPDFPageRotateRight();
    spin();
    const QString rotated = doc->filePath();
    // An edit never writes into the stored file: the document gets a new path, and the old file
    // stays for undo.
    EXPECT_NE(rotated, before);
    EXPECT_EQ(doc->originalFilePath(), original);
    EXPECT_EQ(doc->gross()->toString(), QStringLiteral("119"));
    // The path is a URL whose "t" query item carries the media type. The edited file is stored
    // under the name "unnamed".
    EXPECT_TRUE(QUrlQuery(QUrl(rotated)).queryItemValue(QStringLiteral("t")).contains(QStringLiteral("application/pdf")));
    EXPECT_TRUE(QUrl(rotated).path().endsWith(QStringLiteral("/unnamed")) || rotated.contains(QStringLiteral("unnamed")));
    ASSERT_TRUE(waitLoaded());
    std::shared_ptr<SmartPDFDocument> shown = pdf()->pdfDoc();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pageCount(), 3);
    // The first page had no rotation, so one turn to the right gives 90.
    EXPECT_EQ(shown->page(0)->rotation(), 90);

    // One undo step brings the previous file back, and the pane shows it.
    moc->undoManager()->undo();
    moc->processPendingChanges();
    EXPECT_EQ(doc->filePath(), before);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(pdf()->pdfDoc()->page(0)->rotation(), 0);

    // Removing the PDF is a change of the document's files, undone the same way.
    spin();
    view()->doPDFRemove();
    spin();
    // Both paths are cleared together, and the single undo below has to bring both back.
    EXPECT_TRUE(doc->filePath().isEmpty());
    EXPECT_TRUE(doc->originalFilePath().isEmpty());
    spin();
    // The pane follows after the change was processed, hence the spin before this check.
    EXPECT_FALSE(pdf()->pdfDoc());
    moc->undoManager()->undo();
    moc->processPendingChanges();
    EXPECT_EQ(doc->filePath(), before);
    EXPECT_EQ(doc->originalFilePath(), original);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(pdf()->pdfDoc()->pageCount(), 3);
}

TEST_F(PdfPaneTest, RemovingAndAppendingPages)
{
    // One page: "Remove page" changes nothing and stores nothing.
    PageSpec only;
    only.runs = {{20, 150, QStringLiteral("Einzig")}};
    DocumentEntity* single = documentWithPdf(makePdf({only}));
    ASSERT_TRUE(show(single));
    const QString singleFile = single->filePath();
    // A document must keep at least one page, so the call is ignored: the path stays the same,
    // which shows that no new file was stored.
    view()->doPDFPageRemove();
    EXPECT_EQ(single->filePath(), singleFile);
    EXPECT_EQ(pdf()->pdfDoc()->pageCount(), 1);

    // A JPEG appends exactly one page at the end.
    QTemporaryDir folder;
    const QString jpeg = folder.filePath(QStringLiteral("scan.jpg"));
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(jpeg, "JPEG"));
    // Answers the file dialog without opening one. The path is captured by value, so the responder
    // does not depend on this local.
    QBOpenPanel::setResponder([jpeg](const QBOpenPanel&) { return std::optional<QStringList>(QStringList{jpeg}); });
    view()->doPDFAppend();
    // EXPECT and not ASSERT, so that a failure still reaches the next line and the responder is
    // not left in place for other tests.
    EXPECT_TRUE(testsupport::spinUntil([&] { return single->filePath() != singleFile; }));
    QBOpenPanel::setResponder({});
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(pdf()->pdfDoc()->pageCount(), 2);
    // The picture became a real page with a size, at the end, after the page that was there.
    EXPECT_EQ(pdf()->pdfDoc()->page(1)->bounds(PDFDisplayBox::mediaBox).width() > 0, true);

    // Three pages: the one under the menu goes.
    DocumentEntity* three = documentWithPdf(makePdf(receiptPages()));
    ASSERT_TRUE(show(three));
    // Asks for the menu over the second page, which makes index 1 the current page for the
    // removal.
    std::unique_ptr<QMenu> menu(view()->menuForEvent(view()->pageRect(1).center().toPoint()));
    ASSERT_EQ(view()->currentPageIndex(), 1);
    view()->doPDFPageRemove();
    ASSERT_TRUE(waitLoaded());
    ASSERT_EQ(pdf()->pdfDoc()->pageCount(), 2);
    // The rotations were 0, 90 and 0. After the middle page is removed, index 1 is the former
    // third page with 0.
    EXPECT_EQ(pdf()->pdfDoc()->page(1)->rotation(), 0) << "the turned second page is gone";
}

// --- Display settings, loading and re-laying -------------------------------------------------

TEST_F(PdfPaneTest, DisplaySettingsAreStoredOnlyAfterConfigure)
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    // A view made this way may be changed before it is set up; until configure() its setters must
    // leave the stored settings alone.
    QBPDFView later(nullptr, QBPDFView::Configure::later);
    later.setDisplayMode(QBPDFView::twoUp);
    later.setAutoScales(false);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("QBPDFDisplayMode")), 1);
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("QBPDFAutoScales")));
    // Reads the stored values, 1 and true, over what was set before, so the two early calls have
    // no lasting effect.
    later.configure();
    EXPECT_EQ(later.displayMode(), QBPDFView::singlePageContinuous);
    EXPECT_TRUE(later.autoScales());
    later.setDisplayMode(QBPDFView::twoUpContinuous);
    later.setAutoScales(false);
    // From now on each setter writes through: the two-up continuous mode is stored as 3.
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("QBPDFDisplayMode")), 3);
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("QBPDFAutoScales")));
    // The next view starts with them.
    QBPDFView next;
    EXPECT_EQ(next.displayMode(), QBPDFView::twoUpContinuous);
    EXPECT_FALSE(next.autoScales());
}

TEST_F(PdfPaneTest, TenSwitchesInOneTurnShowOnlyTheLastDocument)
{
    QList<DocumentEntity*> docs;
    for (int i = 0; i < 10; ++i) {
        // Each document has its own text, so the first word tells which of the ten files is shown.
        PageSpec page;
        page.runs = {{20, 150, QStringLiteral("Beleg%1").arg(i)}};
        docs.append(documentWithPdf(makePdf({page, page})));
    }
    const int filesBefore = pdf()->loadedFiles();
    const int contentsBefore = pdf()->loadedContents();
    // The loop never returns to the event loop, so the pane sees ten changes within one turn and
    // must act on the last alone.
    for (DocumentEntity* doc : docs)
        pane->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
    ASSERT_TRUE(waitLoaded());
    // Gives a superfluous load time to arrive; without the wait it would come after the counters
    // were read.
    spin(100);
    EXPECT_EQ(pdf()->loadedFiles() - filesBefore, 1);
    EXPECT_EQ(pdf()->loadedContents() - contentsBefore, 1);
    ASSERT_FALSE(view()->wordsOfPage(0).isEmpty());
    EXPECT_EQ(view()->wordsOfPage(0).first().text, QStringLiteral("Beleg9"));

    // The same document again neither reloads nor re-lays.
    const int renders = pane->renderCount();
    // Both ways back in are tried: the same document given to the pane, and the same file address
    // given to the controller.
    pane->setRepresentedObject(QVariant::fromValue<ManagedObject*>(docs.last()));
    pdf()->setPdfFileUrl(pdf()->pdfFileUrl());
    spin(50);
    EXPECT_EQ(pdf()->loadedFiles() - filesBefore, 1);
    EXPECT_EQ(pane->renderCount(), renders);
}

TEST_F(PdfPaneTest, ScrollingWithinAPageReLaysNothingAndTheNextPageOnce)
{
    QList<PageSpec> pages;
    for (int i = 0; i < 8; ++i) {
        PageSpec p;
        // The amounts run from 10 to 17, so each page has something an overlay can be laid on.
        p.runs = {{20, 150, QStringLiteral("Summe %1,00 EUR").arg(10 + i)}};
        pages.append(p);
    }
    DocumentEntity* doc = documentWithPdf(makePdf(pages));
    ASSERT_TRUE(show(doc));
    // Lets the work after loading finish, so the counters read below do not change on their own.
    spin(50);
    QBPDFView* v = view();
    const QList<int> near = [&] {
        QList<int> out;
        for (int i = 0; i < 8; ++i)
            if (v->isPageVisible(i))
                out.append(i);
        return out;
    }();
    ASSERT_FALSE(near.isEmpty());
    EXPECT_FALSE(v->isPageVisible(7)) << "pages far from the viewport get no overlays";
    const int relays = v->relayCount();
    const int renders = pane->renderCount();
    // Five pixels keep the same pages in view, and so the overlays in place can stay as they are.
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() + 5);
    spin(50);
    EXPECT_EQ(v->relayCount(), relays);
    EXPECT_EQ(pane->renderCount(), renders);
    // Past the last visible page's top: the set changes, once.
    const int last = v->visiblePages().last();
    // Puts the top of the last visible page just above the viewport's edge, so the pages before it
    // leave the set and later ones may enter.
    v->verticalScrollBar()->setValue(int(v->pageRect(last).top()) + 1);
    spin(50);
    // Exactly one more of each: the change of several pages at once is handled in one pass.
    EXPECT_EQ(v->relayCount(), relays + 1);
    EXPECT_EQ(pane->renderCount(), renders + 1);
    for (QBPDFButton* b : overlays())
        EXPECT_TRUE(v->isPageVisible(b->page));
}

TEST_F(PdfPaneTest, ABrokenFileLeavesThePaneEmpty)
{
    DocumentEntity* doc = documentWithPdf(QByteArray("%PDF-1.4\nthis is not a PDF at all"));
    // Succeeds although the file is unreadable, because show() waits for the end of the loading
    // and not for a document.
    ASSERT_TRUE(show(doc));
    EXPECT_FALSE(pdf()->pdfDoc());
    EXPECT_TRUE(overlays().isEmpty());
    // The menu and the page actions must cope with having no document; they leave the pane as it
    // was.
    std::unique_ptr<QMenu> menu(view()->menuForEvent(QPoint(10, 10)));
    view()->doPDFPageRotateLeft();
    view()->doPDFPageRemove();
    EXPECT_FALSE(pdf()->pdfDoc());
}

TEST_F(PdfPaneTest, TheSearchTextIsHighlightedWhenADocumentIsSet)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    // Set before the document is shown, as the pane reads the search text at that moment.
    library->setSearchString(Value(QStringLiteral("summe 119,00")));
    ASSERT_TRUE(show(doc));
    // The phrase crosses two words and gives one highlight. "Zwischensumme 250,00" on the second
    // page does not match, as the amount differs.
    ASSERT_EQ(view()->highlights().size(), 1);
    EXPECT_EQ(view()->highlights().first().page, 0);
    // The highlight has to span from the start of "Summe" to the end of "119,00", including the
    // blank between them.
    const QRectF expected = word(view(), 0, QStringLiteral("Summe"))->box.united(word(view(), 0, QStringLiteral("119,00"))->box);
    EXPECT_NEAR(view()->highlights().first().box.left(), expected.left(), 0.5);
    EXPECT_NEAR(view()->highlights().first().box.right(), expected.right(), 0.5);
    // The text is read when the next document is set; an empty one removes the highlights.
    library->setSearchString(Value(QString()));
    EXPECT_EQ(view()->highlights().size(), 1);
    // The pane has to be emptied first: setting the document it already shows does nothing, so the
    // new search text would not be read.
    pane->setRepresentedObject(QVariant());
    ASSERT_TRUE(show(doc));
    EXPECT_TRUE(view()->highlights().isEmpty());
}

TEST_F(PdfPaneTest, ADropImportsOnlyTheFirstFileIntoTheShownDocument)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    ASSERT_TRUE(moc->save().ok());
    ASSERT_TRUE(show(doc));
    const QString before = doc->filePath();
    QTemporaryDir folder;
    PageSpec other;
    other.runs = {{20, 150, QStringLiteral("Neu eingelesen")}};
    const QString first = folder.filePath(QStringLiteral("first.pdf"));
    const QString second = folder.filePath(QStringLiteral("second.pdf"));
    // Both files have the same content. That the second was ignored is therefore seen from the
    // number of documents and not from the shown text.
    for (const QString& path : {first, second}) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(makePdf({other}));
    }
    const auto documents = [&] { return moc->qzFetch(QStringLiteral("DocumentEntity"))->size(); };
    const qsizetype count = documents();

    QMimeData nothing;
    nothing.setText(QStringLiteral("no files here"));
    // A drag without files is refused both when it is asked about and when it is dropped.
    EXPECT_FALSE(pane->dropImage()->performDragOperation(&nothing));
    EXPECT_FALSE(QBPDFDropTargetView::acceptsDrag(&nothing));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    EXPECT_TRUE(QBPDFDropTargetView::acceptsDrag(&files));
    ASSERT_TRUE(pane->dropImage()->performDragOperation(&files));
    // The drop merely queues the import; the test starts it itself.
    library->import()->kickOffImports();
    // A new path alone is not enough: the document may still be worked on. An unset busy flag
    // counts as not busy.
    ASSERT_TRUE(testsupport::spinUntil([&] { return doc->filePath() != before && !doc->busy().value_or(false); },
                                       std::chrono::seconds(30)));
    // Leaves time for a wrong import of the second file to create a document before they are
    // counted.
    spin(200);
    EXPECT_EQ(documents(), count) << "no new document";
    ASSERT_TRUE(waitLoaded());
    ASSERT_FALSE(view()->wordsOfPage(0).isEmpty());
    EXPECT_EQ(view()->wordsOfPage(0).first().text, QStringLiteral("Neu"));
}

TEST_F(PdfPaneTest, TheFocusedTaxFieldTurnsOnTaxModeUntilItLosesTheFocus)
{
    DocumentEntity* doc = documentWithPdf(makePdf(receiptPages()));
    ASSERT_TRUE(show(doc));
    // An inspector field edits the document's tax through its "value" binding.
    QObject holder;
    holder.setProperty("representedObject", QVariant());
    QBTextField taxField;
    QBBinding::bind(&taxField, QStringLiteral("value"), &holder, QStringLiteral("representedObject.tax"), {});
    QBTextField notesField;
    // With the pointer over the PDF, proposals such as 4.95 are filled, so their colour can be
    // checked after the focus change.
    pane->setIsPointerInsideOfPDFView(true);
    const int renders = pane->renderCount();
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_didActivateTextField"), &taxField,
                                             {{QStringLiteral("field"), QVariant::fromValue<QObject*>(&taxField)}});
    EXPECT_EQ(pane->currentActiveKeyPath(), QStringLiteral("tax"));
    // No modifier is held, so tax mode comes from the focused field alone.
    EXPECT_TRUE(pane->isTaxMode());
    EXPECT_EQ(pane->renderCount(), renders + 1);
    EXPECT_EQ(amountOverlay(QStringLiteral("4.95"))->backgroundColor.rgb(), QBPDFController::taxColor().rgb());
    // Losing the focus ends tax mode and lays nothing.
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_didDeactivateTextField"), &taxField, {});
    // "-" stands for no active field. The overlays keep their layout, as the unchanged render
    // count shows.
    EXPECT_EQ(pane->currentActiveKeyPath(), QStringLiteral("-"));
    EXPECT_FALSE(pane->isTaxMode());
    EXPECT_EQ(pane->renderCount(), renders + 1);
    // A field without a binding counts as none.
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_didActivateTextField"), &notesField, {});
    EXPECT_EQ(pane->currentActiveKeyPath(), QStringLiteral("-"));
}

TEST(PdfPaneRenderCache, KeepsPicturesOfTheShownFileOnly)
{
    PageSpec page;
    page.runs = {{20, 150, QStringLiteral("Bild")}};
    // The first file has two pages and the second has one, so the pictures of the two can be
    // counted apart.
    const std::shared_ptr<const PdfFile> a = PdfFile::load(makePdf({page, page})).value();
    const std::shared_ptr<const PdfFile> b = PdfFile::load(makePdf({page})).value();
    QBPDFRenderCache cache;
    const QSize size(150, 100);
    // Announces the three pictures that are wanted: two pages of the first file and one of the
    // second, all of one size.
    cache.setWanted({{a.get(), 0, 0, size}, {a.get(), 1, 0, size}, {b.get(), 0, 0, size}});
    // The first request returns a null picture at once and starts the drawing. The two calls after
    // it are made for that effect, so their results are not used.
    EXPECT_TRUE(cache.image(a, 0, 0, size).isNull()) << "asking never waits";
    cache.image(a, 1, 0, size);
    cache.image(b, 0, 0, size);
    ASSERT_TRUE(testsupport::spinUntil([&] { return cache.count() == 3; }));
    const QImage drawn = cache.image(a, 0, 0, size);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.size(), size);
    // All three pictures have the same size and format, so the total is three times one of them.
    EXPECT_EQ(cache.bytes(), 3 * drawn.sizeInBytes());
    cache.keepOnly(b.get());
    // Dropping the first file's two pictures leaves 3 - 2 = 1.
    EXPECT_EQ(cache.count(), 1);
    EXPECT_TRUE(cache.anyImage(a.get(), 0, 0).isNull());
    EXPECT_FALSE(cache.image(b, 0, 0, size).isNull());
    // A page the reader cannot draw is not asked for again and again.
    EXPECT_TRUE(cache.image(b, 5, 0, size).isNull());
    cache.waitForIdle();
    // Spins the event loop as well, so a result handed back through it has arrived before the
    // second request.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(cache.image(b, 5, 0, size).isNull());
    cache.waitForIdle();
    // The failed page leaves no entry behind; the count is still the one picture kept above.
    EXPECT_EQ(cache.count(), 1);
}
