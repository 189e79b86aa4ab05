// Reading PDF bytes: what loads, what is refused, where the text stands and how pages are drawn.
#include "platform/pdf/PdfFile.h"

#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace fixtures;

namespace {

// US Letter in points, the size expected for a page whose media box cannot be read.
const QRectF letterBox(0, 0, 612, 792);

// Turns a failed load into null, so that a test can stop with ASSERT_TRUE before it uses the file.
std::shared_ptr<const PdfFile> load(const QByteArray& data)
{
    Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(data);
    return file ? file.value() : nullptr;
}

QByteArray threePages()
{
    return pdf({textPage({"first page"}), textPage({"second page"}), textPage({"third page"})});
}

// The words of a page's text as one text, lines joined by line breaks.
QString wordsOf(const PdfFile& file, int page)
{
    // The page must exist and its text be readable, because the result's value is taken unchecked.
    QStringList lines;
    const QList<PdfTextLine> text = file.text(page).value();
    for (const PdfTextLine& line : text) {
        QString text;
        for (const PdfTextWord& word : line.words)
            text += word.text + (word.spaceAfter ? QStringLiteral(" ") : QString());
        // A last word that still has spaceAfter set would leave a blank at the end of the line;
        // trimming removes it.
        lines.append(text.trimmed());
    }
    return lines.join(QLatin1Char('\n'));
}

// For boxes computed from font widths, where exact comparison of doubles would be too strict.
void expectNear(const QRectF& actual, const QRectF& expected, double tolerance = 0.05)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

// The PDF-space box of Helvetica text at a baseline.
QRectF helveticaBox(double x, double baseline, const QByteArray& text, double size = 12)
{
    // PDF space has y pointing up, so the rectangle's y is its lower edge, one descent below the
    // baseline. The descent counts as a positive number here, which is why it is added to the
    // ascent for the height.
    return QRectF(x, baseline - helveticaDescent * size, helveticaWidth(text, size),
                  (helveticaAscent + helveticaDescent) * size);
}

}  // namespace

// Four pages differ in one property each, and the information dictionary holds one entry for each
// way a value can be read.
TEST(PdfFileTest, ReadsPagesBoxesAndInformation)
{
    Page rotated = textPage({"turned"});
    rotated.rotate = 90;
    Page cropped = textPage({"cropped"});
    // PDF boxes give two corners, while QRectF takes a corner and a size: 0 100 400 700 becomes x
    // 0, y 100, width 400, height 600.
    cropped.mediaBox = "0 100 400 700";
    cropped.cropBox = "50 150 900 650";  // reaches past the media box: clipped to it
    Page oddRotation = textPage({"odd"});
    // -270 is the same turn as 90 and is reported as 90.
    oddRotation.rotate = -270;
    const QByteArray data
        = pdf({textPage({"plain"}), rotated, cropped, oddRotation},
              Options{.info = "/Author (Jane) /Creator (Scanner \\(OCR\\)) /Title <FEFF20AC> "
                              "/CreationDate (D:20240131123000+01'00') /ModDate (yesterday) /Trapped /False"});
    const std::shared_ptr<const PdfFile> file = load(data);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->pageCount(), 4);
    EXPECT_EQ(file->version(), QStringLiteral("1.4"));
    EXPECT_FALSE(file->isEncrypted());
    EXPECT_TRUE(file->warnings().isEmpty());
    // The file hands back the very bytes it was loaded from.
    EXPECT_EQ(file->data(), data);

    EXPECT_EQ(file->geometry(0).mediaBox, QRectF(0, 0, 595, 842));
    EXPECT_EQ(file->geometry(0).cropBox, QRectF(0, 0, 595, 842));
    EXPECT_EQ(file->geometry(1).rotation, 90);
    EXPECT_EQ(file->geometry(2).mediaBox, QRectF(0, 100, 400, 600));
    // The right edge 900 is cut to the media box's 400, leaving a width of 400 - 50 = 350. The
    // height, 650 - 150 = 500, lies inside and stays.
    EXPECT_EQ(file->geometry(2).cropBox, QRectF(50, 150, 350, 500));
    EXPECT_EQ(file->geometry(3).rotation, 90);
    // Index 4 is past the last page and gives an empty geometry, not a failure.
    EXPECT_EQ(file->geometry(4).mediaBox, QRectF());

    const Value::Dictionary info = file->info();
    EXPECT_EQ(info.value(QStringLiteral("Author")).stringValue(), QStringLiteral("Jane"));
    EXPECT_EQ(info.value(QStringLiteral("Creator")).stringValue(), QStringLiteral("Scanner (OCR)"));
    EXPECT_EQ(info.value(QStringLiteral("Title")).stringValue(), QStringLiteral("€"));
    // 12:30 at one hour ahead of UTC is 11:30 UTC.
    EXPECT_EQ(info.value(QStringLiteral("CreationDate")).dateValue(),
              QDateTime(QDate(2024, 1, 31), QTime(11, 30), QTimeZone::utc()));
    // A date that cannot be parsed is kept as its text.
    EXPECT_EQ(info.value(QStringLiteral("ModDate")).stringValue(), QStringLiteral("yesterday"));
    // The value is a PDF name, not a string, and does not appear in the information.
    EXPECT_FALSE(info.contains(QStringLiteral("Trapped")));
}

TEST(PdfFileTest, InheritedMediaBoxAndMissingBoxes)
{
    Page page = textPage({"inherited"});
    page.mediaBox = "0 0 300 400";
    const std::shared_ptr<const PdfFile> inherited = load(pdf({page, page}, Options{.inheritMediaBox = true}));
    ASSERT_TRUE(inherited);
    // The second page is checked to show that the box reaches more than the first one.
    EXPECT_EQ(inherited->geometry(1).mediaBox, QRectF(0, 0, 300, 400));

    Page broken = textPage({"no box"});
    // A string stands where a number belongs, so the whole box is unusable and the letter size
    // takes its place.
    broken.mediaBox = "0 0 (a) 5";
    const std::shared_ptr<const PdfFile> letter = load(pdf({broken}));
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->geometry(0).mediaBox, letterBox);
}

// Each case damages the same three-page file or replaces it. What loads must still have all three
// pages and the text of the last one; what is refused must leave exactly one warning.
TEST(PdfFileTest, RefusesWhatCannotBeReadAndMendsWhatCan)
{
    const QByteArray good = threePages();
    // The word also ends "startxref", but that comes after the table, so the first match is the
    // table itself.
    const qsizetype xref = good.indexOf("xref\n");

    struct Case {
        const char* name;
        QByteArray data;
        bool loads;
    };
    QByteArray wrongOffsets = good;
    // Sends one table entry to a wrong offset. Both strings have the same length, so nothing else
    // in the file moves.
    wrongOffsets.replace("0000000015 00000 n", "0000000999 00000 n");
    // Cuts out the table and keeps the trailer. The next variant drops the trailer too, and that
    // decides whether the file can be mended.
    QByteArray noTable = good.left(xref) + good.mid(good.indexOf("trailer"));
    QByteArray noTrailer = good.left(xref) + "%%EOF\n";
    // Eight bytes in front shift every object away from the offset its table entry gives.
    QByteArray garbageInFront = "garbage\n" + good;
    // This one opens only with the password "user". The next has an empty user password, so it
    // opens without one but stays encrypted and forbids printing.
    const std::optional<QByteArray> userPassword
        = qpdfTransform({"--encrypt", "user", "owner", "256", "--", "{in}", "{out}"}, good);
    const std::optional<QByteArray> ownerOnly
        = qpdfTransform({"--encrypt", "", "owner", "256", "--print=none", "--", "{in}", "{out}"}, good);
    // Both transformations must have worked, because the table of cases dereferences them.
    ASSERT_TRUE(userPassword && ownerOnly);

    const QList<Case> cases = {
        {"good", good, true},
        {"wrong offsets in the cross-reference table", wrongOffsets, true},
        {"no cross-reference table", noTable, true},
        {"no cross-reference table and no trailer", noTrailer, false},
        {"junk before the header", garbageInFront, true},
        {"no data", QByteArray(), false},
        {"text", "Dear customer, your invoice is attached.", false},
        {"header only", "%PDF-1.4\n", false},
        {"cut before the trailer", good.left(xref + 20), false},
        {"cut in half", good.left(good.size() / 2), false},
        {"cut after the first object", good.left(good.indexOf("endobj") + 7), false},
        {"needs a password", *userPassword, false},
        {"restricted but readable", *ownerOnly, true},
        {"a picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so the count below covers this load alone.
        LogRecorder log;
        const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(c.data);
        EXPECT_EQ(file.ok(), c.loads) << c.name;
        if (file) {
            EXPECT_EQ(file.value()->pageCount(), 3) << c.name;
            // The last page's text shows that the contents survived and not merely the page count.
            EXPECT_EQ(wordsOf(*file.value(), 2), QStringLiteral("third page")) << c.name;
        } else {
            EXPECT_EQ(log.messages(VelLogLevel::Warning).size(), 1) << c.name;
            EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("PDF data not loaded: "))) << c.name;
        }
    }

    // A repair is reported twice: in the warnings of the file itself and in the log.
    LogRecorder log;
    const std::shared_ptr<const PdfFile> mended = load(wrongOffsets);
    ASSERT_TRUE(mended);
    EXPECT_FALSE(mended->warnings().isEmpty());
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("PDF data repaired while loading")));
    const std::shared_ptr<const PdfFile> restricted = load(*ownerOnly);
    ASSERT_TRUE(restricted);
    EXPECT_TRUE(restricted->isEncrypted());
}

TEST(PdfFileTest, TextStandsInUnrotatedPageSpace)
{
    // The same line on pages that are turned, shifted and cropped: its box in PDF space is
    // the same wherever the page's boxes and rotation put it.
    struct Case {
        const char* name;
        QByteArray mediaBox;
        QByteArray cropBox;
        int rotate;
        // In PDF space, as the content stream gives it. Raising the media box by 100 raises the
        // baseline from 700 to 800.
        double baseline;
    };
    const QList<Case> cases = {
        {"plain", "0 0 595 842", "", 0, 700},
        {"turned right", "0 0 595 842", "", 90, 700},
        {"upside down", "0 0 595 842", "", 180, 700},
        {"turned left", "0 0 595 842", "", 270, 700},
        {"media box off the origin", "0 100 595 942", "", 0, 800},
        {"negative media box", "-300 -400 295 442", "", 0, 100},
        {"cropped", "0 0 595 842", "50 500 500 800", 0, 700},
        {"cropped and turned", "0 0 595 842", "50 500 500 800", 270, 700},
    };
    for (const Case& c : cases) {
        Page page;
        page.mediaBox = c.mediaBox;
        page.cropBox = c.cropBox;
        page.rotate = c.rotate;
        // Three words on one line, the middle one with a comma, which must not split it.
        page.content = text(72, c.baseline, "Total: 12,50 EUR");
        const std::shared_ptr<const PdfFile> file = load(pdf({page}));
        ASSERT_TRUE(file) << c.name;
        const QList<PdfTextLine> lines = file->text(0).value();
        ASSERT_EQ(lines.size(), 1) << c.name;
        const QList<PdfTextWord>& words = lines.first().words;
        ASSERT_EQ(words.size(), 3) << c.name;
        EXPECT_EQ(words[0].text, QStringLiteral("Total:"));
        EXPECT_TRUE(words[0].spaceAfter);
        EXPECT_EQ(words[2].text, QStringLiteral("EUR"));
        expectNear(words[0].box, helveticaBox(72, c.baseline, "Total:"));
        // The second word starts after the first one and its blank, so the width of "Total: " is
        // added to the left edge of 72.
        expectNear(words[1].box, helveticaBox(72 + helveticaWidth("Total: "), c.baseline, "12,50"));
        // One box per unit, each of its own character.
        ASSERT_EQ(words[1].unitBoxes.size(), 5);
        // Unit 2 of "12,50" is the comma, and its box begins where "12" ends.
        expectNear(words[1].unitBoxes[2], helveticaBox(72 + helveticaWidth("Total: 12"), c.baseline, ","));
    }
}

// The first line is read through the font's own encoding, the second through a map from codes to
// text, where one glyph can stand for several characters.
TEST(PdfFileTest, TextWithoutToUnicodeAndWithIt)
{
    Page page;
    page.content = text(72, 700, "caf\xe9 \x80 5", "F1")    // WinAnsi: é and the euro sign
                   + text(72, 650, "#5 $t ~", "F2")         // mapped: "€5", "fit", an emoji
                   + text(72, 600, "mono", "F3", 10);
    const std::shared_ptr<const PdfFile> file = load(pdf({page}));
    ASSERT_TRUE(file);
    EXPECT_EQ(wordsOf(*file, 0), QStringLiteral("café € 5\n€5 fit 😀\nmono"));
    const QList<PdfTextLine> lines = file->text(0).value();
    // Drawn with two glyphs, "$" for "fi" and "t", yet the word has three characters and needs
    // three boxes.
    const PdfTextWord& fi = lines[1].words[1];
    EXPECT_EQ(fi.text, QStringLiteral("fit"));
    ASSERT_EQ(fi.unitBoxes.size(), 3);
    // The two letters of one glyph share its width; the t follows the glyph.
    EXPECT_NEAR(fi.unitBoxes[0].width() + fi.unitBoxes[1].width(), helveticaWidth("$"), 0.05);
    // The t starts after the glyphs of "#5 $", whatever text these are mapped to.
    EXPECT_NEAR(fi.unitBoxes[2].x(), 72 + helveticaWidth("#5 $"), 0.05);
    const PdfTextWord& emoji = lines[1].words[2];
    // The emoji takes two UTF-16 units, a surrogate pair. Both belong to one glyph and carry the
    // same box.
    ASSERT_EQ(emoji.unitBoxes.size(), 2);
    EXPECT_EQ(emoji.unitBoxes[0], emoji.unitBoxes[1]);
    // 600 thousandths of the size 10 is 6 points a glyph, so four glyphs make 24.
    EXPECT_NEAR(lines[2].words[0].box.width(), 4 * 6.0, 0.05);  // Courier: 600 units a glyph

    const std::shared_ptr<const PdfFile> empty = load(pdf({Page()}));
    ASSERT_TRUE(empty);
    // A page without content succeeds with an empty list, while an index outside the file fails.
    EXPECT_TRUE(empty->text(0).value().isEmpty());
    EXPECT_FALSE(empty->text(1));
    EXPECT_FALSE(empty->text(-1));
}

TEST(PdfFileTest, DrawsTheMediaBoxUprightOnWhite)
{
    // A page with a black square in its lower left corner.
    Page page;
    // The square spans 20 points from the origin. Image rows count downwards, so on the upright
    // 200 x 100 picture it covers x 0..20, y 80..100, and the pixel (5, 95) lies inside.
    page.mediaBox = "0 0 200 100";
    page.content = "0 0 0 rg 0 0 20 20 re f\n";
    Page cropped = page;
    cropped.cropBox = "100 50 200 100";
    const std::shared_ptr<const PdfFile> file = load(pdf({page, cropped}));
    ASSERT_TRUE(file);

    struct Case {
        int page;
        // Turns go clockwise: 90 brings the lower left corner to the upper left, 180 to the upper
        // right and -90 to the lower right. Quarter turns swap the sides of the bitmap.
        int rotation;
        QSize pixels;
        QPoint black;  // a pixel inside the square, as displayed
        QPoint white;
    };
    // At 400 x 200 each point is two pixels wide, so the square covers 40 pixels and (10, 190) is
    // inside it.
    const QList<Case> cases = {
        {0, 0, QSize(200, 100), QPoint(5, 95), QPoint(195, 5)},
        {0, 90, QSize(100, 200), QPoint(5, 5), QPoint(95, 195)},
        {0, 180, QSize(200, 100), QPoint(195, 5), QPoint(5, 95)},
        {0, -90, QSize(100, 200), QPoint(95, 195), QPoint(5, 5)},
        {0, 0, QSize(400, 200), QPoint(10, 190), QPoint(390, 10)},
        {1, 0, QSize(200, 100), QPoint(5, 95), QPoint(195, 5)},  // the crop box does not cut the picture
    };
    for (const Case& c : cases) {
        const Result<QImage> image = file->render(c.page, c.rotation, c.pixels);
        ASSERT_TRUE(image) << c.rotation;
        EXPECT_EQ(image->size(), c.pixels);
        EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
        // The colours can be compared exactly because the sample points lie well away from the
        // square's edges, where smoothing could mix them.
        EXPECT_EQ(image->pixelColor(c.black), QColor(Qt::black)) << c.rotation;
        EXPECT_EQ(image->pixelColor(c.white), QColor(Qt::white)) << c.rotation;
    }

    // Refused are an empty side, a side one pixel over the limit, a bitmap of 400 million pixels
    // and a page index past the end.
    EXPECT_FALSE(file->render(0, 0, QSize(0, 10)));
    EXPECT_FALSE(file->render(0, 0, QSize(PdfFile::maxBitmapSide + 1, 10)));
    EXPECT_FALSE(file->render(0, 0, QSize(20000, 20000)));
    EXPECT_FALSE(file->render(2, 0, QSize(10, 10)));
}

TEST(PdfFileTest, Annotations)
{
    Page page = textPage({"linked"});
    page.annotations = {"/Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0]",
                        "/Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (note)"};
    const std::shared_ptr<const PdfFile> file = load(pdf({page, textPage({"none"})}));
    ASSERT_TRUE(file);
    const QList<PdfAnnotationRef> annotations = file->annotations(0);
    ASSERT_EQ(annotations.size(), 2);
    EXPECT_EQ(annotations[0].subtype, QStringLiteral("Link"));
    EXPECT_EQ(annotations[1].subtype, QStringLiteral("Text"));
    // Each annotation keeps its own object id, so two on one page can be told apart.
    EXPECT_NE(annotations[0].objectId, annotations[1].objectId);
    EXPECT_TRUE(file->annotations(1).isEmpty());
    // A page outside the file gives an empty list here, just like a page without annotations,
    // whereas text and render fail.
    EXPECT_TRUE(file->annotations(5).isEmpty());
}

TEST(PdfFileTest, QuarterTurns)
{
    // The expected turns fit bringing the angle into 0..359 and then rounding down to a quarter:
    // -100 becomes 260 and so 180, 135 becomes 90 and 45 becomes 0. Rounding before the wrap,
    // towards zero, would turn -100 into 270.
    const QList<std::pair<int, int>> cases = {{0, 0}, {90, 90}, {-90, 270}, {450, 90}, {-450, 270},
                                              {360, 0}, {45, 0}, {135, 90}, {-100, 180}, {720, 0}};
    for (const auto& [degrees, turn] : cases)
        EXPECT_EQ(pdfQuarterTurn(degrees), turn) << degrees;
}
