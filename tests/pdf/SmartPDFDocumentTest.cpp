// Documents and pages: reading, attributes, found content of their own text against the known
// layout of the test files, copies and writing back.
#include "pdf/SmartPDFDocument.h"

#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace fixtures;

namespace {

// The found box of Helvetica text at a baseline on a page whose media box top is `top` (the
// media box's upper y) and left edge `left`.
SmartFoundBox expectedBox(double x, double baseline, const QByteArray& text, double top = 842, double left = 0,
                          double size = 12)
{
    // PDF counts y upwards and found boxes count it downwards, so the upper edge of the text is
    // taken from `top`: baseline 700 on an A4 page gives y = 842 - (700 + ascent * 12). The height
    // depends on the font size only, never on the letters, so "card" and "Paid" are expected
    // equally high.
    return SmartFoundBox{x - left, top - (baseline + helveticaAscent * size), helveticaWidth(text, size),
                         (helveticaAscent + helveticaDescent) * size};
}

// A failed ASSERT leaves only this helper, not the calling test. It guards the reads below from a
// missing box, and the caller then goes on with its next check.
void expectBox(const std::optional<SmartFoundBox>& actual, const SmartFoundBox& expected, const char* what)
{
    ASSERT_TRUE(actual) << what;
    EXPECT_NEAR(*actual->x, *expected.x, 0.05) << what;
    EXPECT_NEAR(*actual->y, *expected.y, 0.05) << what;
    EXPECT_NEAR(*actual->w, *expected.w, 0.05) << what;
    EXPECT_NEAR(*actual->h, *expected.h, 0.05) << what;
}

QStringList textsOf(const SmartFoundPage& page)
{
    // Missing items and an empty list both come out as an empty list here, so tests that care
    // about the difference look at `items` themselves. An item without text still takes its place,
    // which keeps the indexes of texts and items equal.
    QStringList texts;
    for (const SmartFoundItem& item : page.items.value_or(QList<SmartFoundItem>()))
        texts.append(item.text.value_or(QString()));
    return texts;
}

}  // namespace

TEST(SmartPDFDocumentTest, ReadsDataAndFiles)
{
    LogRecorder log;
    // Unreadable input is reported by a null pointer, and that holds for bytes that are no PDF,
    // for no bytes, for a missing file and for a web address alike.
    EXPECT_FALSE(SmartPDFDocument::fromData("no pdf"));
    EXPECT_FALSE(SmartPDFDocument::fromData(QByteArray()));
    EXPECT_FALSE(SmartPDFDocument::fromUrl(QUrl::fromLocalFile(QStringLiteral("/nonexistent/receipt.pdf"))));
    EXPECT_FALSE(SmartPDFDocument::fromUrl(QUrl(QStringLiteral("https://example.com/receipt.pdf"))));

    const QByteArray data = pdf({textPage({"one"}), textPage({"two"}), textPage({"three"})});
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 3);
    EXPECT_EQ(document->smartPages().size(), 3);
    EXPECT_TRUE(document->userInfo().isEmpty());
    EXPECT_EQ(document->page(2)->string(), QStringLiteral("three"));
    // Only 0 to 2 are valid here. An index outside gives a null page instead of the nearest one,
    // so callers have to check the result.
    EXPECT_FALSE(document->page(3));
    EXPECT_FALSE(document->page(-1));
    EXPECT_FALSE(document->smartPage(7));
    // The search goes by the page object, which works because page(1) hands out the object the
    // document holds. A page that was never inserted gives notFound.
    EXPECT_EQ(document->index(document->page(1).get()), 1);
    EXPECT_EQ(document->index(SmartPDFPage::make().get()), SmartPDFDocument::notFound);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("receipt.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing writes out what QFile still buffers. Without it the document could be read from a
    // file that is not complete yet.
    file.close();
    const std::shared_ptr<SmartPDFDocument> fromFile = SmartPDFDocument::fromUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->pageCount(), 3);
    EXPECT_TRUE(fromFile->userInfo().isEmpty());
    EXPECT_TRUE(SmartPDFDocument().userInfo().isEmpty());
}

TEST(SmartPDFDocumentTest, AttributesReadAsTexts)
{
    SmartPDFDocument empty;
    EXPECT_EQ(empty.title(), QString(""));
    // Qt compares a null string and an empty one as equal, so the check above would accept either.
    // This one makes sure that a missing title is empty but not null.
    EXPECT_FALSE(empty.title().isNull());
    // Reading the title must not create the attributes. They come into being with the first value
    // set, which is why the setter below leaves a dictionary of exactly one entry.
    EXPECT_FALSE(empty.documentAttributes());
    empty.setProducer(QStringLiteral("Billvane/1.0"));
    ASSERT_TRUE(empty.documentAttributes());
    EXPECT_EQ(empty.documentAttributes()->size(), 1);
    EXPECT_EQ(empty.producer(), QStringLiteral("Billvane/1.0"));

    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(
        pdf({textPage({"x"})}, Options{.info = "/Author (Jane Roe) /Title (Invoice 7) /CreationDate (D:20240102)"}));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->author(), QStringLiteral("Jane Roe"));
    EXPECT_EQ(document->creator(), QString(""));
    document->documentAttributes();
    // This is a copy, so the insertion below reaches the document only through
    // setDocumentAttributes. It starts from the values read, so the author and the creation date
    // are handed back along with the new entry.
    Value::Dictionary attributes = *document->documentAttributes();
    attributes.insert(QStringLiteral("Subject"), 42);
    document->setDocumentAttributes(attributes);
    // The date is written as D:20240102 in the file but is held as a date value, and it has to
    // stay one when the dictionary is set again.
    EXPECT_TRUE(document->documentAttributes()->value(QStringLiteral("CreationDate")).isDate());
    // Setting one attribute replaces that entry alone; the author read from the file and the
    // subject added above must still be there.
    document->setTitle(QStringLiteral("Invoice 8"));
    EXPECT_EQ(document->title(), QStringLiteral("Invoice 8"));
    EXPECT_EQ(document->author(), QStringLiteral("Jane Roe"));
    EXPECT_TRUE(document->documentAttributes()->contains(QStringLiteral("Subject")));
    // A value that is not a text reads as the empty text.
    attributes.insert(QStringLiteral("Author"), QDateTime::currentDateTime());
    document->setDocumentAttributes(attributes);
    EXPECT_EQ(document->author(), QString(""));
}

TEST(SmartPDFDocumentTest, WordsAndLinesStandWhereTheyArePrinted)
{
    // One receipt line on pages of every shape: the boxes are those of the printed words in
    // the media box, top-left origin, whatever the rotation, crop box or media box origin.
    struct Case {
        const char* name;
        QByteArray mediaBox;
        // Empty for a page that has no crop box of its own.
        QByteArray cropBox;
        int rotate;
        // Measured in the page's own coordinates, upwards from the media box origin's zero, as the
        // content stream uses it.
        double baseline;
        double top;   // the media box's upper edge
        double left;  // the media box's left edge
        // The size of the unturned media box, so 90 and 270 degrees do not swap width and height.
        QSizeF size;
    };
    const QList<Case> cases = {
        {"A4", "0 0 595 842", "", 0, 700, 842, 0, QSizeF(595, 842)},
        {"turned", "0 0 595 842", "", 90, 700, 842, 0, QSizeF(595, 842)},
        {"turned left", "0 0 595 842", "", 270, 700, 842, 0, QSizeF(595, 842)},
        {"media box from (0, 100)", "0 100 595 942", "", 0, 800, 942, 0, QSizeF(595, 842)},
        {"media box from (-50, -50)", "-50 -50 545 792", "", 180, 650, 792, -50, QSizeF(595, 842)},
        {"cropped", "0 0 595 842", "36 400 559 806", 0, 700, 842, 0, QSizeF(595, 842)},
        {"letter", "0 0 612 792", "", 0, 700, 792, 0, QSizeF(612, 792)},
    };
    for (const Case& c : cases) {
        Page page;
        page.mediaBox = c.mediaBox;
        page.cropBox = c.cropBox;
        page.rotate = c.rotate;
        page.content = text(72, c.baseline, "Total: 12,50 EUR") + text(72, c.baseline - 20, "Paid by card");
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf({page}));
        ASSERT_TRUE(document) << c.name;

        const SmartFoundPage words = document->page(0)->foundPageByWords();
        ASSERT_TRUE(words.size) << c.name;
        EXPECT_EQ(words.size->size(), c.size) << c.name;
        EXPECT_FALSE(words.fonts);
        EXPECT_FALSE(words.dpi);
        EXPECT_EQ(textsOf(words), QStringList({"Total:", "12,50", "EUR", "Paid", "by", "card"})) << c.name;
        // The reference points into `words`, which therefore has to outlive it.
        const QList<SmartFoundItem>& items = *words.items;
        expectBox(items[0].box, expectedBox(72, c.baseline, "Total:", c.top, c.left), c.name);
        // The start of a word is the width of all that is printed before it on the line, the blank
        // included. A box starting at the blank itself would be too far left.
        expectBox(items[1].box, expectedBox(72 + helveticaWidth("Total: "), c.baseline, "12,50", c.top, c.left), c.name);
        expectBox(items[5].box, expectedBox(72 + helveticaWidth("Paid by "), c.baseline - 20, "card", c.top, c.left), c.name);
        EXPECT_FALSE(items[0].font || items[0].bl || items[0].cf);

        const SmartFoundPage lines = document->page(0)->foundPageByLines();
        // The words of a line come back joined by their blanks, and the box checked below runs
        // from the first glyph to the last.
        EXPECT_EQ(textsOf(lines), QStringList({"Total: 12,50 EUR", "Paid by card"})) << c.name;
        expectBox(lines.items->first().box, expectedBox(72, c.baseline, "Total: 12,50 EUR", c.top, c.left), c.name);
    }
}

TEST(SmartPDFDocumentTest, WordsAreRunsOfTheTextCountedInUtf16Units)
{
    Page page;
    page.content = text(72, 700, "Betrag:  99,90 EUR", "F1")  // two blanks: one gap
                   + text(72, 680, "~ #12 $t", "F2")          // emoji, "€12", "fit"
                   + text(72, 660, "(x) a-b", "F1");
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf({page}));
    ASSERT_TRUE(document);
    // Text positions and glyphs do not match one to one on the second line. The emoji is one glyph
    // but two UTF-16 units, so "€" is the third glyph yet starts at unit 3 instead of 2, while the
    // glyph for "fi" yields two units. Expected widths are taken from the printed codes, such as
    // "#12", not from the text read.
    const SmartFoundPage words = document->page(0)->foundPageByWords();
    EXPECT_EQ(textsOf(words), QStringList({"Betrag:", "99,90", "EUR", "😀", "€12", "fit", "(x)", "a-b"}));
    // The word after the emoji starts where its glyphs start.
    expectBox((*words.items)[4].box, expectedBox(72 + helveticaWidth("~ "), 680, "#12"), "€12");
    // "fi" is one glyph: its box covers it, and the t after it.
    expectBox((*words.items)[5].box, expectedBox(72 + helveticaWidth("~ #12 "), 680, "$t"), "fit");
}

TEST(SmartPDFDocumentTest, PagesWithoutText)
{
    Page imageOnly;
    imageOnly.content = "q 100 0 0 50 72 700 cm /Im1 Do Q\n";
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf({imageOnly, Page()}));
    ASSERT_TRUE(document);
    for (int i = 0; i < 2; ++i) {
        const std::shared_ptr<SmartPDFPage> page = document->page(i);
        // A page without text has no string at all, which differs from an empty one.
        EXPECT_FALSE(page->string());
        const SmartFoundPage words = page->foundPageByWords();
        EXPECT_TRUE(words.size);
        // The two searches differ when nothing is found: by words the items stay unset, by lines
        // they are an empty list. Code reading either has to cope with both.
        EXPECT_FALSE(words.items);
        const SmartFoundPage lines = page->foundPageByLines();
        ASSERT_TRUE(lines.items);
        EXPECT_TRUE(lines.items->isEmpty());
    }
}

TEST(SmartPDFDocumentTest, FoundDocuments)
{
    const std::shared_ptr<SmartPDFDocument> plain
        = SmartPDFDocument::fromData(pdf({textPage({"Invoice 12/2024", "Total 5,00"}), Page()}));
    ASSERT_TRUE(plain);
    const SmartFoundDocument words = plain->foundDocumentByWords();
    EXPECT_EQ(words.author, QString(""));
    EXPECT_EQ(words.creator, QString(""));
    EXPECT_EQ(words.source, QStringLiteral("pdf"));
    // The page without text keeps its place, so indexes in the found document match those of the
    // PDF.
    ASSERT_EQ(words.pages->size(), 2);
    EXPECT_EQ(textsOf((*words.pages)[0]), QStringList({"Invoice", "12/2024", "Total", "5,00"}));
    EXPECT_FALSE((*words.pages)[1].items);
    const QString json = words.toString();
    EXPECT_TRUE(json.contains(QStringLiteral("\"author\":\"\"")));
    // The JSON writes a slash as "\/", so a search for the plain "12/2024" would fail.
    EXPECT_TRUE(json.contains(QStringLiteral("12\\/2024")));
    EXPECT_EQ(textsOf((*plain->foundDocumentByLines().pages)[0]), QStringList({"Invoice 12/2024", "Total 5,00"}));

    // A page's own found content wins when it has items.
    const std::shared_ptr<SmartPDFDocument> signed_ = SmartPDFDocument::fromData(
        pdf({textPage({"scanned"}), textPage({"printed"})}, Options{.info = "/Author (Jane) /Creator (Scanner)"}));
    // The height comes first in the size: 1000 is the height, as the check on `h` below shows, and
    // 700 the width.
    SmartFoundPage recognised{.size = SmartFoundSize{1000, 700},
                              .items = QList<SmartFoundItem>{SmartFoundItem{
                                  .box = SmartFoundBox{1, 2, 3, 4}, .text = QStringLiteral("recognised"), .cf = 0.9}}};
    signed_->page(0)->setFoundPage(recognised);
    // An empty list does not count as found content of its own, so this page falls back to its
    // printed text.
    signed_->page(1)->setFoundPage(SmartFoundPage{.items = QList<SmartFoundItem>()});
    const SmartFoundDocument found = signed_->foundDocument();
    EXPECT_EQ(found.author, QStringLiteral("Jane"));
    EXPECT_EQ(found.creator, QStringLiteral("Scanner"));
    EXPECT_EQ(textsOf((*found.pages)[0]), QStringList({"recognised"}));
    // The size is taken over together with the items, because their boxes are measured in it and
    // not in the points of the media box.
    EXPECT_EQ((*found.pages)[0].size->h, 1000);
    EXPECT_EQ(textsOf((*found.pages)[1]), QStringList({"printed"}));

    const SmartFoundDocument none = SmartPDFDocument().foundDocumentByWords();
    EXPECT_TRUE(none.pages && none.pages->isEmpty());
    // The whole text is compared, so the order of the keys counts, and empty values are written
    // out instead of being left away.
    EXPECT_EQ(none.toString(), QStringLiteral(R"({"author":"","creator":"","pages":[],"source":"pdf"})"));
}

TEST(SmartPDFDocumentTest, WritesPagesFromSeveralDocumentsBack)
{
    Page rotated = textPage({"second"});
    rotated.rotate = 90;
    const std::shared_ptr<SmartPDFDocument> a = SmartPDFDocument::fromData(
        pdf({textPage({"first"}), rotated}, Options{.attachmentName = "invoice.xml", .attachmentContent = "<x/>"}));
    const std::shared_ptr<SmartPDFDocument> b = SmartPDFDocument::fromData(pdf({textPage({"other"})}));
    ASSERT_TRUE(a && b);
    // The pages are now first, other, second, which moves the turned page from index 1 to 2.
    a->insertPage(b->page(0), 1);
    a->page(0)->setRotation(-90);
    // Indexes out of range are ignored. Neither this removal nor the insertion at 9 below changes
    // the document, so three pages are read back and not four.
    a->removePage(7);
    a->insertPage(b->page(0), 9);
    a->setTitle(QStringLiteral("Beleg für März"));

    const std::optional<QByteArray> data = a->dataRepresentation();
    ASSERT_TRUE(data);
    EXPECT_TRUE(qpdfAccepts(*data));
    const QString text = pdftotext(*data).value_or(QString());
    // Should the tool give no text, both searches return -1 and the comparison fails, since -1 is
    // not less than -1.
    EXPECT_LT(text.indexOf(QStringLiteral("first")), text.indexOf(QStringLiteral("other")));
    EXPECT_LT(text.indexOf(QStringLiteral("other")), text.indexOf(QStringLiteral("second")));

    const std::shared_ptr<SmartPDFDocument> back = SmartPDFDocument::fromData(*data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->pageCount(), 3);
    // The turn of -90 is read back as 270, the same position expressed within one full turn.
    EXPECT_EQ(back->page(0)->rotation(), 270);
    EXPECT_EQ(back->page(2)->rotation(), 90);
    EXPECT_EQ(back->title(), QStringLiteral("Beleg für März"));
    // The attachment belongs to the document and not to a page, so it has to survive although the
    // pages were rearranged and one came from elsewhere.
    EXPECT_TRUE(runTool(QStringLiteral("qpdf"), {QStringLiteral("--list-attachments"), QStringLiteral("{in}")}, *data)
                    .value_or(QByteArray())
                    .contains("invoice.xml"));

    // A document without pages can still be written, unlike one whose only page has no content.
    const std::optional<QByteArray> empty = SmartPDFDocument().dataRepresentation();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(qpdfAccepts(*empty));
}

TEST(SmartPDFDocumentTest, PagesCopyThemselves)
{
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf({textPage({"original text"})}));
    const std::shared_ptr<SmartPDFPage> page = document->page(0);
    // Each property gets a value other than its default, so that a property the copy fails to take
    // over shows up below.
    page->setId(QStringLiteral("P1"));
    page->setDebug(true);
    page->setTextRotation(90);
    page->setFoundPage(SmartFoundPage{.size = SmartFoundSize{10, 20}, .items = QList<SmartFoundItem>()});
    page->setRotation(180);

    const std::shared_ptr<SmartPDFPage> copy = page->clone();
    ASSERT_NE(copy, page);
    // The id is the one property set above that is not taken over, so a copy is never mistaken for
    // its source.
    EXPECT_FALSE(copy->id());
    EXPECT_TRUE(copy->debug());
    EXPECT_EQ(copy->textRotation(), 90);
    EXPECT_EQ(copy->foundPage()->size->h, 10);
    EXPECT_EQ(copy->rotation(), 180);
    EXPECT_EQ(copy->string(), QStringLiteral("original text"));
    // The copy has a file of its own and does not share that of the source page.
    EXPECT_NE(copy->file(), page->file());

    const std::shared_ptr<SmartPDFDocument> single = page->makeDocument();
    EXPECT_EQ(single->pageCount(), 1);
    // makeDocument takes in this very page, not a copy, so a later change to the page also shows
    // in the new document.
    EXPECT_EQ(single->page(0), page);

    const std::shared_ptr<SmartPDFPage> blank = SmartPDFPage::make();
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->bounds(PDFDisplayBox::mediaBox), QRectF(0, 0, 612, 792));
    EXPECT_FALSE(blank->string());
}

TEST(SmartPDFDocumentTest, PagesFromImages)
{
    QImage bitmap(600, 300, QImage::Format_RGB32);
    bitmap.fill(Qt::darkGreen);
    // 600 pixels across 144 points make 300 dpi. The page takes its size from the points, hence
    // the 144 by 72 media box below.
    const SmartImage image = SmartImage::fromBitmap(bitmap, QSizeF(144, 72));
    const std::shared_ptr<SmartPDFPage> page = SmartPDFPage::fromImage(image);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->id());
    EXPECT_FALSE(page->debug());
    EXPECT_EQ(page->textRotation(), 0);
    EXPECT_FALSE(page->foundPage());
    EXPECT_EQ(page->rotation(), 0);
    EXPECT_EQ(page->bounds(PDFDisplayBox::mediaBox), QRectF(0, 0, 144, 72));
    EXPECT_FALSE(page->string());
    // Drawn at one pixel per point, so (72, 36) is the centre of the page. value() throws if
    // nothing was drawn, which ends the test.
    const QImage drawn = page->renderBitmap(144, 72).value();
    const QColor centre = drawn.pixelColor(72, 36);
    EXPECT_EQ(centre.red(), 0);
    // Qt::darkGreen has a green value of 128; it may be off by 2 after embedding and drawing.
    EXPECT_NEAR(centre.green(), 128, 2);
    EXPECT_EQ(centre.blue(), 0);

    LogRecorder log;
    // There is no page for an image that has a size but no bitmap, nor for one whose width is
    // zero.
    EXPECT_FALSE(SmartPDFPage::fromImage(SmartImage(QSizeF(10, 10))));
    EXPECT_FALSE(SmartPDFPage::fromImage(SmartImage::fromBitmap(bitmap, QSizeF(0, 72))));
}

TEST(SmartPDFDocumentTest, PagesWithoutContentAreEmptyAndNotWritten)
{
    LogRecorder log;
    const std::shared_ptr<SmartPDFDocument> source = SmartPDFDocument::fromData(pdf({textPage({"x"})}));
    // Two ways to have no content: no file at all, and index 3 in a file whose only page is 0.
    // Both must behave the same.
    for (const auto& page : {std::make_shared<SmartPDFPage>(nullptr, 0), std::make_shared<SmartPDFPage>(source->file(), 3)}) {
        EXPECT_EQ(page->bounds(PDFDisplayBox::mediaBox), QRectF());
        EXPECT_FALSE(page->string());
        EXPECT_FALSE(page->foundPageByWords().items);
        EXPECT_TRUE(page->annotations().isEmpty());
        EXPECT_FALSE(page->renderBitmap(10, 10));
        EXPECT_TRUE(page->extractEmbeddedImages().isEmpty());
        // When copying fails the page itself is returned, so callers cannot count on getting a
        // separate object.
        EXPECT_EQ(page->clone(), page);
        // The document is still made and can be used; it is only the writing that gives no data.
        EXPECT_FALSE(page->makeDocument()->dataRepresentation());
    }
    EXPECT_TRUE(log.contains(VelLogLevel::Verbose, QStringLiteral("Problems cloning page")));
}
