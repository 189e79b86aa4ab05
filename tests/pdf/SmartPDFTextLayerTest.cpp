/*
 * Checks the text layer that makes recognised words findable on a page. Found items built by hand
 * go through drawInvisibleText, which returns PDF drawing operators as bytes. Some tests look for
 * operators in those bytes; another writes them over a blank page and has pdftotext and the
 * engine's own reader find the words again. Found boxes are measured down from the top left in the
 * found page's units, while PDF counts points up from the bottom left, so expected places are
 * scaled and flipped. The matrix for turned text is tested by itself.
 */
#include "pdf/SmartPDFTextLayer.h"

#include "support/LogRecorder.h"
#include "PdfFixtures.h"
#include "TextLayerSupport.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"

#include <gtest/gtest.h>

namespace {

// The position is the box's top left corner, in the units of the found page's size.
SmartFoundItem item(const QString& text, double x, double y, double w, double h)
{
    SmartFoundItem i;
    i.text = text;
    i.box = SmartFoundBox{x, y, w, h};
    return i;
}

// The size gives the scale for the items: the same box covers half as much of the page when the
// size is doubled.
SmartFoundPage foundPage(QSizeF size, QList<SmartFoundItem> items)
{
    SmartFoundPage page;
    page.size = SmartFoundSize::from(size);
    page.items = std::move(items);
    return page;
}

// The PDF of a blank page of the media box with the layer drawn over it.
QByteArray pageWithLayer(const QByteArray& mediaBox, const QByteArray& layer)
{
    fixtures::Page blank;
    blank.mediaBox = mediaBox;
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(fixtures::pdf({blank}));
    // A failed load or write ends in an empty array, which the caller has to check before reading
    // the PDF.
    if (!file)
        return {};
    const Result<QByteArray> written = PdfWriter::write({PdfWritePage{file.value(), 0, 0, layer, {}}});
    return written ? written.value() : QByteArray();
}

TEST(SmartPDFTextLayerTest, scalesAndFlipsBoxesOntoThePage)
{
    // Bounds 600 × 800, found size 1200 × 1600: the box (100, 200, 400, 50) becomes the rectangle
    // (50, 675, 200, 25) and is set in 25-point Helvetica stretched to its width.
    const QString text = QStringLiteral("Total 12,50");
    const QByteArray layer =
        drawInvisibleText(foundPage(QSizeF(1200, 1600), {item(text, 100, 200, 400, 50)}), QRectF(0, 0, 600, 800), false);
    // Widths are in thousandths of the font size, so this is the text's width in points at size 25
    // before stretching.
    const double natural = helveticaWidth(text) * 25 / 1000;
    // Text rendering mode 3 neither fills nor strokes, so the words can be found but not seen.
    EXPECT_TRUE(layer.contains("3 Tr /VtHelvetica 25 Tf")) << layer.constData();
    // The baseline lies above the box's lower edge by Helvetica's descent, 0.207 of the font size:
    // 675 + 0.207 × 25 = 680.175.
    EXPECT_TRUE(layer.contains(" Tz 1 0 0 1 50 680.175 Tm (Total 12,50) Tj")) << layer.constData();
    // Takes the number between "Tf " and the next space, the horizontal scaling in per cent.
    const QByteArray tz = layer.mid(layer.indexOf("Tf ") + 3).split(' ').first();
    EXPECT_NEAR(tz.toDouble(), 100 * 200 / natural, 0.001);

    // A text twice as wide as its box is squeezed to half.
    const double twice = helveticaWidth(QStringLiteral("WWWW")) * 10 / 1000 / 2;
    // The box is half the text's natural width at size 10, hence the 50 per cent.
    const QByteArray squeezed =
        drawInvisibleText(foundPage(QSizeF(600, 800), {item(QStringLiteral("WWWW"), 0, 0, twice, 10)}), QRectF(0, 0, 600, 800), false);
    EXPECT_TRUE(squeezed.contains("/VtHelvetica 10 Tf 50 Tz")) << squeezed.constData();
}

TEST(SmartPDFTextLayerTest, otherReadersFindTheWordsAtTheirPlaces)
{
    // A found page in pixels of a 300 dpi scan over an A4 page, and a page whose media box does
    // not start at the origin.
    struct Case {
        QByteArray mediaBox;
        QRectF bounds;
    };
    // The media box names two corners, the rectangle a corner and a size: 100 + 595 = 695 and 50 +
    // 842 = 892.
    for (const Case& c : {Case{"0 0 595 842", QRectF(0, 0, 595, 842)}, Case{"100 50 695 892", QRectF(100, 50, 595, 842)}}) {
        SCOPED_TRACE(c.mediaBox.constData());
        // Pixels per point. Boxes below are written in points times this factor, so 72 points
        // become 300 pixels and the expected places can stay in points.
        const double k = 300.0 / 72.0;
        const SmartFoundPage found = foundPage(
            QSizeF(595 * k, 842 * k),
            {item(QStringLiteral("Gesamtbetrag 1.234,56 €"), 72 * k, 100 * k, 200 * k, 14 * k),
             item(QStringLiteral("IBAN: DE89 3704 0044 0532 0130 00"), 72 * k, 400 * k, 260 * k, 12 * k),
             item(QStringLiteral("Datum: 14.03.2024 (Müller & Söhne)"), 300 * k, 700 * k, 220 * k, 10 * k)});
        const QByteArray pdf = pageWithLayer(c.mediaBox, drawInvisibleText(found, c.bounds, false));
        ASSERT_FALSE(pdf.isEmpty());
        EXPECT_TRUE(fixtures::qpdfAccepts(pdf));

        const std::optional<QList<textlayer::Word>> words = textlayer::pdftotextWords(pdf);
        // A machine without the tool fails here; the test is not skipped.
        ASSERT_TRUE(words.has_value()) << "pdftotext is needed";
        struct Expected {
            QString word;
            double left, top, bottom;  // points from the top left of the box
        };
        // The bottom is the item's top plus its height, for example 400 + 12 = 412.
        for (const Expected& e : {Expected{QStringLiteral("1.234,56"), 72, 100, 114}, Expected{QStringLiteral("€"), 72, 100, 114},
                                  Expected{QStringLiteral("DE89"), 72, 400, 412}, Expected{QStringLiteral("14.03.2024"), 300, 700, 710},
                                  Expected{QStringLiteral("(Müller"), 300, 700, 710}}) {
            SCOPED_TRACE(e.word.toStdString());
            const textlayer::Word* w = textlayer::findWord(*words, e.word);
            ASSERT_NE(w, nullptr);
            // The media box's offset is left out of pdftotext's coordinates.
            EXPECT_GE(w->box.left(), e.left - 0.5);
            // A loose limit for all words: the widest item is 260 points, plus 2 to spare.
            EXPECT_LE(w->box.right(), e.left + 262);
            EXPECT_NEAR(w->box.bottom(), e.bottom, 0.5);
            EXPECT_GE(w->box.top(), e.top - 0.5);
        }
        // The first and the last word span the whole box.
        const textlayer::Word* first = textlayer::findWord(*words, QStringLiteral("Gesamtbetrag"));
        const textlayer::Word* last = textlayer::findWord(*words, QStringLiteral("€"));
        ASSERT_TRUE(first && last);
        EXPECT_NEAR(first->box.left(), 72, 0.5);
        // The item starts at 72 and is 200 wide, so its last word must end at 272. This holds only
        // if the text is stretched to its box.
        EXPECT_NEAR(last->box.right(), 272, 0.5);

        // The engine's own page text reads the same words.
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
        ASSERT_TRUE(document);
        const std::optional<QString> text = document->page(0)->string();
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(text->contains(QStringLiteral("IBAN: DE89 3704 0044 0532 0130 00"))) << text->toStdString();
        EXPECT_TRUE(text->contains(QStringLiteral("1.234,56 €")));
    }
}

TEST(SmartPDFTextLayerTest, incompleteContentIsSkipped)
{
    const QRectF bounds(0, 0, 600, 800);
    {
        LogRecorder log;
        EXPECT_TRUE(drawInvisibleText(foundPage(QSizeF(600, 800), {}), bounds, false).isEmpty());
        // An empty list of items still counts as a page to draw and is logged, unlike the
        // incomplete pages below.
        EXPECT_TRUE(log.contains(VelLogLevel::Verbose, QStringLiteral("Draws 0 found items. debug = false")));
    }
    {
        LogRecorder log;
        SmartFoundPage noSize;
        noSize.items = QList<SmartFoundItem>{item(QStringLiteral("a"), 0, 0, 10, 10)};
        SmartFoundPage noHeight = noSize;
        noHeight.size = SmartFoundSize{std::nullopt, 600.0};
        SmartFoundPage zero = noSize;
        // A zero measure would leave no finite scale from the found page to the bounds.
        zero.size = SmartFoundSize{0.0, 600.0};
        SmartFoundPage noItems;
        noItems.size = SmartFoundSize::from(QSizeF(600, 800));
        for (const SmartFoundPage& page : {noSize, noHeight, zero, noItems})
            EXPECT_TRUE(drawInvisibleText(page, bounds, true).isEmpty());
        // Pages without a full size or without a list are left before the message about drawing is
        // logged.
        EXPECT_TRUE(log.messages().isEmpty());
    }
    SmartFoundItem partial = item(QStringLiteral("partial"), 0, 0, 10, 10);
    partial.box->h.reset();
    SmartFoundItem noText;
    noText.box = SmartFoundBox{0.0, 0.0, 10.0, 10.0};
    // Of these seven items four can be drawn. The blank text, the box without a height and the
    // item without text stand between "one" and "two" on purpose.
    const SmartFoundPage page =
        foundPage(QSizeF(600, 800), {item(QStringLiteral("one"), 0, 0, 50, 10), item(QStringLiteral(" \n\t "), 0, 20, 50, 10),
                                     partial, noText, item(QStringLiteral("two"), 0, 40, 50, 10),
                                     item(QStringLiteral("three"), 0, 60, 50, 10), item(QStringLiteral("four"), 0, 80, 50, 10)});
    const QByteArray layer = drawInvisibleText(page, bounds, true);
    EXPECT_EQ(layer.count(" Tj"), 4);
    EXPECT_FALSE(layer.contains("partial"));
    // Debug mode: visible red text over boxes outlined green and cyan in turn; skipped items do
    // not change the turn.
    EXPECT_EQ(layer.count("0 Tr 1 0 0 rg"), 4);
    // Each search for a second colour starts from the previous find, so the order must be green,
    // cyan, green, cyan. Were skipped items counted, the four would have places 0, 4, 5 and 6 and
    // come out green, green, cyan, green.
    const qsizetype g1 = layer.indexOf("0 1 0 RG"), c1 = layer.indexOf("0 1 1 RG");
    const qsizetype g2 = layer.indexOf("0 1 0 RG", c1), c2 = layer.indexOf("0 1 1 RG", g2);
    EXPECT_TRUE(g1 >= 0 && g1 < c1 && c1 < g2 && g2 < c2) << layer.constData();
    EXPECT_EQ(layer.count(" re S"), 4);
}

TEST(SmartPDFTextLayerTest, textRotationTurnsAboutThePageCentre)
{
    const QRectF bounds(0, 0, 600, 800);
    // Whole turns are taken off first, so 450 equals 90, and no turn gives no operator at all. A
    // quarter turn also rescales to fit the same bounds: 800 / 600 = 1.333 and 600 / 800 = 0.75.
    const struct {
        int degrees;
        QByteArray transform;
    } cases[] = {
        {0, ""},
        {360, ""},
        {90, "0 1.333 -0.75 0 600 0 cm\n"},
        {450, "0 1.333 -0.75 0 600 0 cm\n"},
        {180, "-1 0 0 -1 600 800 cm\n"},
        {-90, "0 -1.333 0.75 0 0 800 cm\n"},
        {-450, "0 -1.333 0.75 0 0 800 cm\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textRotationTransform(c.degrees, bounds), c.transform) << c.degrees;

    // The centre stays where it is under a quarter turn, and the corners map onto the page.
    const QByteArray t = textRotationTransform(90, bounds);
    const QList<QByteArray> m = t.split(' ');
    // Applies the six numbers as PDF does: x' = ax + cy + e and y' = bx + dy + f.
    const auto apply = [&](double x, double y) {
        return QPointF(m[0].toDouble() * x + m[2].toDouble() * y + m[4].toDouble(),
                       m[1].toDouble() * x + m[3].toDouble() * y + m[5].toDouble());
    };
    EXPECT_NEAR(apply(300, 400).x(), 300, 0.2);
    EXPECT_NEAR(apply(300, 400).y(), 400, 0.2);
    EXPECT_NEAR(apply(600, 800).x(), 0, 0.2);
    // The matrix is written with three decimals, so 1.333 × 600 gives 799.8; the wider tolerance
    // leaves room for that.
    EXPECT_NEAR(apply(600, 800).y(), 800, 0.3);
}

}  // namespace
