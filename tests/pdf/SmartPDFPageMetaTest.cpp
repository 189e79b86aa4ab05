// Page records: defaults, value semantics and the one-time look at the original page.
#include "pdf/SmartPDFPageMeta.h"

#include "pdf/PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace fixtures;

TEST(SmartPDFPageMetaTest, NewRecordsAndCopies)
{
    const SmartPDFPageMeta meta;
    // Upper-case hex digits in groups of 8, 4, 4, 4 and 12, without the braces that QUuid puts
    // around its text by default.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(meta.id())
                    .hasMatch())
        << meta.id().toStdString();
    EXPECT_NE(meta.id(), SmartPDFPageMeta().id());
    EXPECT_TRUE(meta.fresh);
    EXPECT_FALSE(meta.originalPage || meta.originalImage || meta.foundPage || meta.squeeze || meta.thumbnailImage);
    EXPECT_FALSE(meta.originalAnnotations);
    EXPECT_FALSE(meta.originalPageHasText);
    EXPECT_EQ(meta.rotation + meta.textRotation + meta.originalPageRotation, 0);

    SmartPDFPageMeta copy = meta;
    copy.rotation = -180;
    copy.originalPageRotation = 90;
    // The text rotation becomes the sum of both turns, -180 + 90 = -90, and is not brought into
    // the range from 0 to 359.
    copy.syncTextRotation();
    // A copy stands for the same record and keeps its id, while changes to its fields do not reach
    // the source.
    EXPECT_EQ(copy.id(), meta.id());
    EXPECT_EQ(copy.textRotation, -90);
    EXPECT_EQ(meta.rotation, 0);
}

TEST(SmartPDFPageMetaTest, LooksAtTheOriginalPageOnce)
{
    Page blank;
    // Blanks and a tab are printed, but a page with nothing else counts as one without text.
    blank.content = text(72, 700, "  \t ");
    Page turned = textPage({"Total 3,00"});
    turned.rotate = 180;
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf({turned, blank}));
    ASSERT_TRUE(document);

    SmartPDFPageMeta withText;
    withText.originalPage = document->page(0);
    withText.updateFromOriginalPage();
    EXPECT_FALSE(withText.fresh);
    EXPECT_TRUE(withText.originalPageHasText);
    EXPECT_EQ(withText.originalPageRotation, 180);

    // Not fresh: nothing is looked at again.
    document->page(0)->setRotation(90);
    // The record shares the page object with the document, so the page it would look at is now
    // turned by 90. It keeps 180 because `fresh` was cleared by the first call.
    withText.updateFromOriginalPage();
    EXPECT_EQ(withText.originalPageRotation, 180);

    SmartPDFPageMeta blankPage;
    blankPage.originalPage = document->page(1);
    // Set beforehand so that the check below proves the value is overwritten, not just left at its
    // default.
    blankPage.originalPageHasText = true;
    blankPage.updateFromOriginalPage();
    EXPECT_FALSE(blankPage.originalPageHasText);

    SmartPDFPageMeta none;
    none.originalPageRotation = 270;
    none.updateFromOriginalPage();
    // Without an original page the look still counts as done, but the values already in the record
    // stay.
    EXPECT_FALSE(none.fresh);
    EXPECT_EQ(none.originalPageRotation, 270);
}
