/*
 * Builds small PDFs in memory and runs the PDF detail pane over a freshly created library in a
 * temporary folder. makePdf() turns PageSpec values into a complete file, which documentWithPdf()
 * stores as a document's asset; show() then hands that document to the pane and spins the event
 * loop until loading ends. The overlay lookups read what the pane laid out. SetUp() installs
 * process-wide objects (defaults, library UI, library controller, factories, key lookup) that
 * TearDown() has to take out again, after the pane has let go of its document and before the
 * fixture's members go.
 */
#pragma once

// A real library (import layer and sync engine installed) with the PDF detail pane in a shown
// window, and PDFs made here: pages with text at known places, rotated pages, media boxes that
// do not start at 0,0 and crop boxes inside them.

#include "import/QBImportServices.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "support/TestSupport.h"
#include "sync/SyncServices.h"
#include "ui/window/QBPDFController.h"
#include "ui/window/QBPDFDetailViewController.h"
#include "ui/window/QBPDFView.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace pdfpanetest {

struct TextRun {
    double x = 0, y = 0;  // page space of the text's start (baseline)
    QString text;
};

// Boxes are in PDF page space, where y grows upwards, so a rect's top() is its lower edge: media
// (50, 100, 300, 200) covers y from 100 to 300.
struct PageSpec {
    QRectF media{0, 0, 300, 200};
    std::optional<QRectF> crop;
    int rotate = 0;
    QList<TextRun> runs;
};

// A PDF of the pages, Helvetica 10 points.
inline QByteArray makePdf(const QList<PageSpec>& pages)
{
    QList<QByteArray> objects;
    const int pageCount = int(pages.size());
    // 1 catalog, 2 pages, 3 font, then per page: page object, content.
    QByteArray kids;
    // Page i is object 4 + 2i and its content 5 + 2i, so three pages give kids 4, 6 and 8. The
    // order of the append calls has to keep these numbers.
    for (int i = 0; i < pageCount; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>");
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // PDF boxes hold two corners rather than a size: (60, 110, 280, 180) is written as [60 110 340
    // 290].
    const auto box = [](const QRectF& r) {
        return "[" + QByteArray::number(r.left()) + " " + QByteArray::number(r.top()) + " " + QByteArray::number(r.right())
               + " " + QByteArray::number(r.bottom()) + "]";
    };
    for (int i = 0; i < pageCount; ++i) {
        const PageSpec& p = pages[i];
        QByteArray content;
        // Each run is its own text object, so its Td starts from the page origin again and not
        // from the previous run. The text is written as a literal string, so runs must be Latin-1
        // without parentheses or backslashes.
        for (const TextRun& run : p.runs)
            content += "BT /F1 10 Tf " + QByteArray::number(run.x) + " " + QByteArray::number(run.y) + " Td ("
                       + run.text.toLatin1() + ") Tj ET\n";
        QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox " + box(p.media);
        if (p.crop)
            page += " /CropBox " + box(*p.crop);
        if (p.rotate)
            page += " /Rotate " + QByteArray::number(p.rotate);
        page += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>";
        objects.append(page);
        // The length counts the newline that ends the last run. A page without runs gets an empty
        // stream of length 0.
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so the offset points at the first digit of "N 0
        // obj", where the cross-reference table must lead.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table starts with the free entry 0, hence one entry more than there are objects: three
    // pages make 9 objects and a size of 10. Entries must be exactly 20 bytes, which the padding
    // to ten digits and the blank before the newline give.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// The receipt most tests show: a plain first page, a second page with an offset media box,
// a crop box inside it and a quarter turn, and a third plain page.
inline QList<PageSpec> receiptPages()
{
    PageSpec first;
    first.runs = {{20, 170, QStringLiteral("Rechnung Nr. 4711")},
                  {20, 150, QStringLiteral("Datum 10.05.2024")},
                  {20, 130, QStringLiteral("Summe 119,00 EUR")},
                  {20, 110, QStringLiteral("MwSt 19,00 EUR")},
                  {20, 90, QStringLiteral("Porto 4,95 EUR")},
                  {20, 70, QStringLiteral("IBAN DE89 3704 0044 0532 0130 00")}};
    PageSpec second;
    // The media box reaches from (50, 100) to (350, 300) and the crop box leaves 10 points off on
    // all sides. With the quarter turn the page shows 180 wide and 280 high.
    second.media = QRectF(50, 100, 300, 200);
    second.crop = QRectF(60, 110, 280, 180);
    second.rotate = 90;
    second.runs = {{80, 250, QStringLiteral("Zwischensumme 250,00 EUR")}, {80, 230, QStringLiteral("Lieferung 12.05.2024")}};
    PageSpec third;
    third.runs = {{20, 150, QStringLiteral("Seite drei")}};
    return {first, second, third};
}

inline void spin(int ms = 20) { testsupport::spinFor(std::chrono::milliseconds(ms)); }

class PdfPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Kept so that TearDown() can put the process-wide folder back for tests that follow.
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        auto defaults = std::make_shared<QBUserDefaults>();
        defaults->registerDefaults(QBUserDefaults::applicationDefaults());
        QBUserDefaults::setStandard(defaults);
        QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
        const QString folder = m_root.filePath(QStringLiteral("Pane.billvane"));
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        // The library opens asynchronously. A separate flag ends the wait on failure too, so a
        // missing library shows up in the check on library and not as a timeout.
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(library);
        moc = library->moc().get();
        // Tests rely on both values and their order: 19 fits a tax of 19 in a gross of 119, and
        // the context menu lists 19 before 7.
        library->settings()->setTaxRates({Value(QStringLiteral("19")), Value(QStringLiteral("7"))});
        // Tests set held instead of pressing real keys. The lookup captures this, so it must be
        // removed before the fixture is destroyed.
        QBPDFDetailViewController::setModifierKeysLookup([this] { return held; });
        pane = QBViewController::create<QBPDFDetailViewController>();
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane->view());
        window->resize(1000, 900);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void TearDown() override
    {
        // SetUp() may have stopped at a failed assertion before the pane existed. Clearing the
        // document first keeps the pane from holding an object of a library that is about to
        // close.
        if (pane)
            pane->setRepresentedObject(QVariant());
        delete window;
        delete pane;
        spin(10);
        QBPDFDetailViewController::setModifierKeysLookup({});
        controller.closeAllDocuments({});
        library.reset();
        spin(20);
        // Objects marked with deleteLater() are destroyed here, while the shared controller and
        // the factories are still installed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        QBSyncEngine::setFactory({});
        QBImport::Factory::set({});
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(m_previousRoot);
    }

    // A document whose PDF file is the data.
    DocumentEntity* documentWithPdf(const QByteArray& pdf, const QString& title = QStringLiteral("Beleg"))
    {
        auto* doc = DocumentEntity::makeWithMOC(moc);
        doc->setTitle(title);
        doc->setCurrencyCode(QStringLiteral("EUR"));
        // A failed store is reported with EXPECT because the fatal assertions need a function that
        // returns void.
        const std::optional<QString> asset
            = library->assetStoreLocally(pdf, QStringLiteral("beleg.pdf"), QStringLiteral("application/pdf"));
        EXPECT_TRUE(asset.has_value());
        if (asset)
            DocumentEntityAccessors::setQzAsset(doc, *asset);
        moc->processPendingChanges();
        return doc;
    }

    // Shows the document and waits until its file and found values arrived.
    bool show(DocumentEntity* doc)
    {
        // The variant has to carry the base pointer type ManagedObject*, hence the explicit
        // template argument. Null empties the pane and returns without waiting.
        pane->setRepresentedObject(doc ? QVariant::fromValue<ManagedObject*>(doc) : QVariant());
        return !doc || waitLoaded();
    }
    // Loaded means that the attempt is finished: a file that cannot be read gets here too, with no
    // pdfDoc().
    bool waitLoaded()
    {
        return testsupport::spinUntil([&] { return pdf()->isLoaded(); }, std::chrono::seconds(20));
    }

    QBPDFController* pdf() const { return pane->pdfController(); }
    QBPDFView* view() const { return pane->pdfPageView(); }
    QList<QBPDFButton*> overlays() const { return pdf()->overlays(); }
    QList<QBPDFButton*> overlaysOf(QBPDFElement::Kind kind) const
    {
        QList<QBPDFButton*> out;
        for (QBPDFButton* b : overlays())
            if (b->representedObject().kind == kind)
                out.append(b);
        return out;
    }
    // Compares the parsed number and not the printed text, so "119,00" on the page is asked for as
    // "119". The first match wins; null if no overlay has the value.
    QBPDFButton* amountOverlay(const QString& decimal) const
    {
        for (QBPDFButton* b : overlaysOf(QBPDFElement::Kind::amount))
            if (b->representedObject().number->decimalNumber().toString() == decimal)
                return b;
        return nullptr;
    }

    QBLibraryController controller;
    std::shared_ptr<QBBillvaneLibrary> library;
    // Borrowed from library and valid while that keeps its context.
    ManagedObjectContext* moc = nullptr;
    QBPDFDetailViewController* pane = nullptr;
    QWidget* window = nullptr;
    Qt::KeyboardModifiers held = Qt::NoModifier;

private:
    QTemporaryDir m_root;
    QString m_previousRoot;
};

}  // namespace pdfpanetest
