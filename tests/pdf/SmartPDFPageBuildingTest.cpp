#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include "PdfFixtures.h"
#include "pdf/SmartPDFDocumentManagerDelegate.h"
#include "pdf/SmartPDFPageMeta.h"

#include <gtest/gtest.h>

namespace {

SmartFoundPage foundWith(const QString& text)
{
    SmartFoundPage found;
    found.size = SmartFoundSize::from(QSizeF(100, 100));
    SmartFoundItem item;
    item.text = text;
    item.box = SmartFoundBox{10.0, 10.0, 50.0, 10.0};
    found.items = QList<SmartFoundItem>{item};
    return found;
}

struct BuiltPages : SmartPDFDocumentManagerDelegate {
    void documentManagerDidChangeContent() override {}
    void documentManagerDidMakePage(const std::shared_ptr<SmartPDFPage>& page) override { pages.append(page); }
    QList<std::shared_ptr<SmartPDFPage>> pages;
};

std::shared_ptr<SmartPDFDocument> twoPages()
{
    fixtures::Page turned = fixtures::textPage({"Seite eins"});
    turned.rotate = 90;
    return SmartPDFDocument::fromData(fixtures::pdf({turned, fixtures::textPage({"Seite zwei"})}));
}

TEST(SmartPDFPageBuildingTest, pagesAreBuiltFromImagesBeforePagesAndFromPagesAsCopies)
{
    SmartPDFDocumentManagerGeneric manager;
    const auto delegate = std::make_shared<BuiltPages>();
    manager.setDelegate(delegate);

    QImage bitmap(200, 100, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    const std::shared_ptr<SmartPDFDocument> document = twoPages();
    ASSERT_TRUE(document);

    // An image record without a preset: exactly that image, with the record's text and turns;
    // the image wins over an original page.
    SmartPDFPageMeta image;
    image.originalImage = SmartImage::fromBitmap(bitmap, QSizeF(144, 72));
    image.originalPage = document->page(1);
    image.foundPage = foundWith(QStringLiteral("Beleg"));
    image.textRotation = 90;
    image.rotation = 270;
    const std::shared_ptr<SmartPDFPage> fromImage = manager.makePage(image);
    ASSERT_TRUE(fromImage);
    EXPECT_EQ(fromImage->bounds(PDFDisplayBox::mediaBox).size(), QSizeF(144, 72));
    EXPECT_EQ(fromImage->rotation(), 270);
    EXPECT_EQ(fromImage->textRotation(), 90);
    ASSERT_TRUE(fromImage->foundPage().has_value());
    EXPECT_EQ(fromImage->foundPage()->items->first().text, QStringLiteral("Beleg"));

    // A page record without a preset: a copy of the page with its rotation plus the record's,
    // and the record's found content even when it has none.
    SmartPDFPageMeta page;
    page.originalPage = document->page(0);
    page.originalPageRotation = 90;
    page.rotation = 90;
    const std::shared_ptr<SmartPDFPage> copy = manager.makePage(page);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), document->page(0).get());
    EXPECT_EQ(copy->rotation(), 180);
    EXPECT_FALSE(copy->foundPage().has_value());
    EXPECT_TRUE(copy->string().value_or(QString()).contains(QStringLiteral("Seite eins")));

    // Neither original: nothing, and apply() changes nothing.
    EXPECT_FALSE(manager.makePage(SmartPDFPageMeta()));
    EXPECT_EQ(delegate->pages.size(), 2);
    EXPECT_EQ(delegate->pages[0], fromImage);
}

TEST(SmartPDFPageBuildingTest, presetsRenderPagesWithTextAndKeepSmallScansAsCopies)
{
    SmartPDFDocumentManagerGeneric manager;
    const std::shared_ptr<SmartPDFDocument> document = twoPages();
    ASSERT_TRUE(document);
    const std::shared_ptr<SmartPDFSqueezeMode> squeeze = std::make_shared<SmartPDFSqueezeMode>(
        72, 50, SmartPDFSqueezeColors::colors, SmartPDFSqueezeMethod::best, QStringLiteral("t"), QStringLiteral("T"));

    // A page with text whose record has found content becomes its picture, the text rotation
    // reduced by the original page's rotation.
    SmartPDFPageMeta withText;
    withText.originalPage = document->page(0);
    withText.originalPageHasText = true;
    withText.originalPageRotation = 90;
    withText.textRotation = 90;
    withText.foundPage = foundWith(QStringLiteral("Seite eins"));
    withText.squeeze = squeeze;
    const std::shared_ptr<SmartPDFPage> rendered = manager.makePage(withText);
    ASSERT_TRUE(rendered);
    EXPECT_FALSE(rendered->string().has_value());  // a picture now; its text is the found content
    EXPECT_EQ(rendered->textRotation(), 0);
    EXPECT_EQ(rendered->bounds(PDFDisplayBox::mediaBox).size(), QSizeF(842, 595));

    // Without found content the page does not keep its text through it: its PDF data, smaller
    // than its picture, keeps it a copy.
    withText.foundPage.reset();
    const std::shared_ptr<SmartPDFPage> copied = manager.makePage(withText);
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->string().value_or(QString()).contains(QStringLiteral("Seite eins")));

    // A page without text of its own whose PDF data is smaller than its picture stays a copy.
    SmartPDFPageMeta small;
    small.originalPage = document->page(1);
    small.squeeze = squeeze;
    const std::shared_ptr<SmartPDFPage> kept = manager.makePage(small);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->string().value_or(QString()).contains(QStringLiteral("Seite zwei")));
}

TEST(SmartPDFPageBuildingTest, turningPagesStoresTheTurnInTheRecord)
{
    SmartPDFDocumentManagerGeneric manager;
    manager.load(twoPages());
    ASSERT_EQ(manager.pagesMeta().size(), 2);
    const int before = manager.page(0)->rotation();

    manager.rotate(0, true);
    manager.rotate(0, true);
    manager.wait();
    EXPECT_EQ(manager.meta(0)->rotation, -180);
    EXPECT_EQ(pdfQuarterTurn(manager.page(0)->rotation()), pdfQuarterTurn(before - 180));

    manager.rotate(2, false);
    manager.rotate(-1, false);
    EXPECT_EQ(manager.meta(1)->rotation, 0);

    // A record whose id is in no record builds its page and changes nothing.
    const std::shared_ptr<SmartPDFPage> second = manager.page(1);
    SmartPDFPageMeta stranger;
    stranger.originalPage = second;
    stranger.rotation = 90;
    manager.apply(stranger, true);
    manager.wait();
    EXPECT_EQ(manager.page(1), second);
}

}  // namespace
