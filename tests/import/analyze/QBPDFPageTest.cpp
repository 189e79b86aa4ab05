/*
 * Builds small PDFs in memory and checks how a page's text is rebuilt from the lines the PDF
 * engine reports. Lines are sorted, gathered into printed rows and joined, so offsets in the
 * rebuilt text differ from those in the engine's text; each line keeps its box and its engine
 * range to lead back. Further tests cover the one-for-one replacement of characters, the text
 * forms of rectangles and ranges, the recognition of OCR files, and the receipt document that
 * serves all this page by page.
 */
#include "import/analyze/GeometryStrings.h"
#include "import/analyze/QBPDFDocument.h"
#include "import/analyze/QBPDFFont.h"
#include "import/analyze/QBPDFPage.h"
#include "import/analyze/QBReceiptDocument.h"

#include "support/LogRecorder.h"
#include "ReceiptFixtures.h"
#include "pdf/SmartPDFDocument.h"

#include <gtest/gtest.h>

using receipts::Text;

namespace {

// EXPECT is used because an ASSERT macro can only stand in a function returning void. A failed
// load is reported here and the null pointer still goes to the caller.
std::shared_ptr<SmartPDFDocument> documentOf(const QByteArray& pdf)
{
    std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
    EXPECT_NE(document, nullptr);
    return document;
}

// The local document pointer ends with this function, so the tests go on using the page without
// holding the document themselves.
QBPDFPage firstPage(const QList<Text>& texts, const QByteArray& mediaBox = "0 0 595 842")
{
    std::shared_ptr<SmartPDFDocument> document = documentOf(fixtures::pdf({receipts::page(texts, mediaBox)}));
    return QBPDFPage(document->page(0), 0);
}

}  // namespace

TEST(QBPDFPageTest, SizeTestsFollowTheMediaBox)
{
    struct Case {
        QByteArray mediaBox;
        bool letter;
        bool landscape;
    };
    // The media box gives two corners, so "100 100 695 942" is 595 by 842 with an offset. Despite
    // its name, isLetter holds for A4 in either orientation and not for US Letter, 612 by 792.
    // Some deviation is allowed: 640 by 880 has a side ratio of 1.375 against 1.415 for A4 and
    // passes. A square page is not landscape.
    for (const Case& c : {Case{"0 0 595 842", true, false}, Case{"0 0 842 595", true, true},
                          Case{"0 0 612 792", false, false}, Case{"0 0 640 880", true, false},
                          Case{"0 0 600 600", false, false}, Case{"100 100 695 942", true, false}}) {
        SCOPED_TRACE(c.mediaBox.toStdString());
        // An empty page: no text, but the size answers stand.
        const QBPDFPage page = firstPage({}, c.mediaBox);
        EXPECT_EQ(page.isLetter(), c.letter);
        EXPECT_EQ(page.isLandscape(), c.landscape);
        EXPECT_FALSE(page.string());
        EXPECT_FALSE(page.attributedString());
        EXPECT_TRUE(page.lines().isEmpty());
    }
}

TEST(QBPDFPageTest, MissingPageIsReportedAndAnswersNo)
{
    // The recorder has to exist before the page, because the warnings are raised while the page is
    // constructed. The texts counted are the conditions that failed.
    LogRecorder log;
    const QBPDFPage page(nullptr, -1);
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("!!(page)")), 1);
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("!!(pageNumber >= 0)")), 1);
    EXPECT_FALSE(page.isLetter());
    EXPECT_FALSE(page.isLandscape());
    EXPECT_FALSE(page.string());
}

TEST(QBPDFPageTest, NormalizePDFStringKeepsTheLength)
{
    struct Case {
        QString input;
        QString expected;
    };
    // Quotes and dashes become their ASCII forms. Blanks of other widths, the null character, line
    // ends and the object replacement character each become one plain blank.
    const QList<Case> cases{
        {QStringLiteral("\u201CSumme\u201D 10\u201312 Peter\u2019s"), QStringLiteral("\"Summe\" 10-12 Peter's")},
        {QString(QChar(0)) + QStringLiteral("a\u00A0b"), QStringLiteral(" a b")},
        {QStringLiteral("a\u2009b\u3000c\nd\re\uFFFCf\u202Fg"), QStringLiteral("a b c d e f g")},
        {QStringLiteral("\u2011\u2012\u2014\u2043\u2022`\u2018"), QStringLiteral("-----''")},
        // Characters outside the table, surrogate pairs included, stay.
        {QStringLiteral("\u20AC \U0001F600 \u00E4"), QStringLiteral("\u20AC \U0001F600 \u00E4")},
    };
    for (const Case& c : cases) {
        const QString normalized = QBPDFPage::normalizePDFString(c.input);
        EXPECT_EQ(normalized, c.expected);
        // Sizes count UTF-16 units, so the emoji counts as two. Equal sizes let a range found in
        // the normalised text be used on the input unchanged.
        EXPECT_EQ(normalized.size(), c.input.size());
    }
}

TEST(QBPDFPageTest, LinesOfOnePrintedRowBecomeOneRow)
{
    // "Summe" and "12,50" stand on one baseline far apart (two lines for the text reader);
    // "Danke" is the next row.
    const QBPDFPage page = firstPage({Text{"12,50", 523, 700, 10, true}, Text{"Summe", 72, 700},
                                      Text{"Danke", 72, 680}});
    ASSERT_TRUE(page.string());
    EXPECT_EQ(*page.string(), QStringLiteral("Summe 12,50\nDanke"));
    // Rows exist only in the joined text. The list still holds three separate lines, and the
    // amount, although drawn first, comes after "Summe".
    ASSERT_EQ(page.lines().size(), 3);
    // Sorted top to bottom, then left to right.
    EXPECT_EQ(page.lines()[0].string(), QStringLiteral("Summe"));
    EXPECT_EQ(page.lines()[1].string(), QStringLiteral("12,50"));
    EXPECT_EQ(page.lines()[2].string(), QStringLiteral("Danke"));
}

TEST(QBPDFPageTest, RowBandNarrowsAsLinesJoin)
{
    // B (highest) opens the row, A overlaps it and narrows the band to their common part, C
    // overlaps A but not that part and opens the next row.
    const QBPDFPage page = firstPage({Text{"Alpha", 72, 700}, Text{"Beta", 300, 705}, Text{"Gamma", 450, 694}});
    ASSERT_TRUE(page.string());
    // Beta opened the row as the highest line, but inside a row the order goes by x: Alpha at 72
    // comes before Beta at 300.
    EXPECT_EQ(*page.string(), QStringLiteral("Alpha Beta\nGamma"));
}

TEST(QBPDFPageTest, RebuiltTextCarriesEachLinesBoxAndRange)
{
    const QBPDFPage page = firstPage({Text{"Summe", 72, 700}, Text{"12,50", 523, 700, 10, true}});
    ASSERT_TRUE(page.attributedString());
    const QBAttributedString& text = *page.attributedString();
    ASSERT_EQ(text.string(), QStringLiteral("Summe 12,50"));
    const QBPDFLine& summe = page.lines()[0];
    // Box and range are stored as attributes in text form over the line's characters: offsets 0 to
    // 4 are "Summe", 5 is the joining blank, 6 to 10 are "12,50".
    EXPECT_EQ(text.attribute(QBPDFLine::lineBoxAttribute, 0), Value(stringFromRect(summe.bbox())));
    EXPECT_EQ(text.attribute(QBPDFLine::lineRangeAttribute, 4), Value(stringFromRange(summe.range())));
    EXPECT_TRUE(text.attributesAtIndex(5).isEmpty());  // the blank between the lines
    const QBPDFLine& amount = page.lines()[1];
    EXPECT_EQ(text.attribute(QBPDFLine::lineRangeAttribute, 6), Value(stringFromRange(amount.range())));
    EXPECT_EQ(amount.attributedString().string(), QStringLiteral("12,50"));

    // Each line's range points at its characters in the engine's page text.
    std::shared_ptr<SmartPDFDocument> document
        = documentOf(fixtures::pdf({receipts::page({Text{"Summe", 72, 700}, Text{"12,50", 523, 700, 10, true}})}));
    const QString engineText = document->page(0)->string().value();
    for (const QBPDFLine& line : page.lines())
        EXPECT_EQ(engineText.mid(line.range().location, line.range().length), line.string());
    // Offsets 6 to 10 of the rebuilt text are mapped back to where the engine has "12,50". Ranges
    // found in the rebuilt text need this step before they are used on the engine's page.
    EXPECT_EQ(page.originalRangeForRange(TextRange{6, 5}), amount.range());
}

TEST(QBPDFPageTest, TextFormsOfRectanglesAndRanges)
{
    EXPECT_EQ(stringFromRect(QRectF(10, 700.5, 42, 12)), QStringLiteral("{{10, 700.5}, {42, 12}}"));
    EXPECT_EQ(stringFromRange(TextRange{3, 5}), QStringLiteral("{3, 5}"));
    // Reading reverses the written form but is looser about blanks, as the next line shows.
    // Negative coordinates are accepted in a rectangle.
    EXPECT_EQ(rectFromString(QStringLiteral("{{10, 700.5}, {42, 12}}")), QRectF(10, 700.5, 42, 12));
    EXPECT_EQ(rectFromString(QStringLiteral(" { {-1.25,2} , {3,4} } ")), QRectF(-1.25, 2, 3, 4));
    EXPECT_EQ(rangeFromString(QStringLiteral("{3, 5}")), (TextRange{3, 5}));
    // A missing number, a negative location or text after the closing brace makes reading fail as
    // a whole; no partly filled value is returned.
    for (const char* bad : {"", "{3}", "{-1, 2}", "{{1, 2}, {3}}", "{1, 2} x"}) {
        EXPECT_FALSE(rangeFromString(QString::fromLatin1(bad))) << bad;
        EXPECT_FALSE(rectFromString(QString::fromLatin1(bad))) << bad;
    }
}

TEST(QBPDFPageTest, OCRDocumentFromCreatorOrProducer)
{
    struct Case {
        const char* creator;
        const char* producer;
        bool ocr;
    };
    // Creator and producer are tested separately, and one of them is enough: a word processor as
    // creator does not outweigh a matching producer. Case is ignored for the creator, but the
    // known name has to open it, which is why the entry starting with "Scanned with" is refused.
    const QList<Case> cases{
        {"ABBYY FineReader 15", "", true},
        {"abbyy finereader 12", "", true},
        {"Billvane/2.1 (OCR)", "Billvane/2.1 (OCR)", true},
        {"Billvane/2.1", "Billvane/2.1", false},
        {"Microsoft Word", "macOS Version 14.2 (Build 23C64) Quartz PDFContext", true},
        {"Microsoft Word", "", false},
        {"", "Adobe Acrobat Pro DC 23.1 Paper Capture Plug-in", true},
        {"Scanned with ABBYY FineReader", "", false},
        {"ScanSnap Manager", "", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.creator);
        EXPECT_EQ(QBPDFDocument::isOCRDocument(QString::fromLatin1(c.creator), QString::fromLatin1(c.producer)), c.ocr);
    }
    // From the document information of a PDF.
    fixtures::Options options;
    options.info = "/Creator (ABBYY FineReader 14) /Producer (x)";
    std::shared_ptr<QBPDFDocument> recognised = QBPDFDocument::fromData(fixtures::pdf({fixtures::Page{}}, options));
    ASSERT_NE(recognised, nullptr);
    EXPECT_TRUE(recognised->isOCRDocument());
    std::shared_ptr<QBPDFDocument> plain = QBPDFDocument::fromData(fixtures::pdf({fixtures::Page{}}));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->isOCRDocument());
    // Data that is no PDF gives a null pointer, not an empty document.
    EXPECT_EQ(QBPDFDocument::fromData("no pdf"), nullptr);
}

TEST(QBPDFPageTest, ReceiptDocumentServesPageTextsAndBoxes)
{
    // The middle page is empty on purpose: it must give no string, yet keep its place in the
    // numbering and in the joined text.
    const QByteArray pdf = receipts::pdf({{Text{"Erste Seite", 72, 800}}, {}, {Text{"Summe 7,50", 72, 700, 20}}});
    const QBReceiptDocument document(documentOf(pdf));
    EXPECT_EQ(document.pageCount(), 3);
    EXPECT_EQ(document.stringForPage(0), QStringLiteral("Erste Seite"));
    for (int call = 0; call < 2; ++call) {  // the second call is served from the cache
        EXPECT_FALSE(document.stringForPage(1));
        EXPECT_FALSE(document.attributedStringForPage(1));
    }
    EXPECT_FALSE(document.stringForPage(3));
    EXPECT_FALSE(document.stringForPage(-1));
    // Pages are joined by one line feed each. The empty page adds nothing between its two, hence
    // the double line feed.
    EXPECT_EQ(document.text(), QStringLiteral("Erste Seite\n\nSumme 7,50"));

    const std::optional<QBAttributedString> third = document.attributedStringForPage(2);
    ASSERT_TRUE(third);
    const std::optional<QBPDFFont> font = QBPDFFont::fromValue(third->attribute(QBAttributedString::fontAttribute, 6));
    ASSERT_TRUE(font);
    // Text set at 20 is reported as about 18.5, so the point size read from a page is not the size
    // used to set it.
    EXPECT_NEAR(font->pointSize, 0.925 * 20, 0.1);
    EXPECT_TRUE(third->attribute(QBAttributedString::fontAttribute, 5).isNull());  // the blank

    // The range covers "7,50" after the six characters of "Summe ", so the box begins at their
    // printed width. Its y is offset from the baseline at 700 by the font's descent.
    const QRectF box = document.boundsForTextRange(TextRange{6, 4}, 2);
    EXPECT_NEAR(box.x(), 72 + fixtures::helveticaWidth("Summe ", 20), 0.5);
    EXPECT_NEAR(box.width(), fixtures::helveticaWidth("7,50", 20), 0.5);
    EXPECT_NEAR(box.y(), 700 - fixtures::helveticaDescent * 20, 0.5);
    EXPECT_TRUE(document.boundsForTextRange(TextRange{0, 3}, 1).isNull());

    LogRecorder log;
    // A null document is reported once and then acts as one without pages.
    const QBReceiptDocument none(nullptr);
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("!!(pdfDoc)")), 1);
    EXPECT_EQ(none.pageCount(), 0);
    EXPECT_FALSE(none.text());
}
