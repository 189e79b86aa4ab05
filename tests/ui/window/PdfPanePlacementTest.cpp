// The library window shows the PDF pane for one selected document, with its PDF beside the
// inspector.

#include "ContentFixture.h"
#include "PdfPaneFixture.h"

#include "model/DocumentEntityAccessors.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBPDFController.h"
#include "ui/window/QBPDFDetailViewController.h"
#include "ui/window/QBPDFView.h"

using namespace contenttest;

// The document's asset is set before the save, so the list row already has its PDF when it is
// selected.
TEST_F(ContentTest, OneSelectedDocumentShowsItsPdfBesideTheInspector)
{
    open();
    DocumentEntity* doc = document(QStringLiteral("Beleg"));
    const std::optional<QString> asset = library->assetStoreLocally(pdfpanetest::makePdf(pdfpanetest::receiptPages()),
                                                                    QStringLiteral("beleg.pdf"), QStringLiteral("application/pdf"));
    ASSERT_TRUE(asset);
    DocumentEntityAccessors::setQzAsset(doc, *asset);
    DocumentEntity* other = document(QStringLiteral("Andere"));
    save();
    // The list fills asynchronously; selecting earlier could address a row that is not there yet.
    ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 2; }, std::chrono::seconds(10)));
    list()->arrayController()->setSelectedObjects({doc});
    // The cast gives null if the selection brought up another kind of detail controller.
    auto* pane = qobject_cast<QBPDFDetailViewController*>(windowController->detailPane()->viewController());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->document(), doc);
    EXPECT_EQ(pane->infoController()->document(), doc);
    // The document is assigned at once, as the two checks above show, but its file arrives later.
    // The three pages are those of receiptPages().
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->pdfController()->isLoaded(); }, std::chrono::seconds(20)));
    EXPECT_EQ(pane->pdfController()->pdfDoc()->pageCount(), 3);

    // Two selected: the pane lets go of the document.
    list()->arrayController()->setSelectedObjects({doc, other});
    // Checked without spinning: both the document and its PDF must be gone as soon as the
    // selection changes.
    EXPECT_EQ(pane->document(), nullptr);
    EXPECT_FALSE(pane->pdfController()->pdfDoc());
}
