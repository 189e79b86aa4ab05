// The "pdf" section: the PDF pane beside the inspector on a receipt made here, with framed
// values (those in the document) and faint ones, a hovered amount colouring the inspector's
// field, tax mode, the search highlight and the context menu.
#include "Gallery.h"

#include "import/QBImportServices.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"
#include "ui/window/QBPDFController.h"
#include "ui/window/QBPDFDetailViewController.h"
#include "ui/window/QBPDFView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// For waits that have no condition to test, such as repaints after a hover. The milliseconds are a
// minimum.
void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Tests the condition before pumping any events, so one that already holds costs no time. It is
// tested once more at the end, so a condition met by the last batch of events still counts as
// success.
bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A receipt of two A5 pages, Helvetica.
QByteArray receiptPdf()
{
    // One line of text: x and y in points from the lower left corner of the page, the font size,
    // and the text as UTF-8.
    struct Run {
        double x, y, size;
        const char* text;
    };
    // The sums belong together: 19 % of 88,19 is 16,76, and both add up to 104,95, the gross of
    // the document made below. Texts must not contain parentheses or backslashes, because they are
    // written into PDF strings without escaping.
    const QList<QList<Run>> pages{
        {{40, 540, 16, "Bürobedarf Lindner GmbH"},
         {40, 522, 9, "Hauptstraße 12, 50667 Köln"},
         {40, 480, 12, "Rechnung Nr. 2024-0815"},
         {40, 462, 10, "Rechnungsdatum 14.03.2024"},
         {40, 420, 10, "Druckerpapier A4, 5 x 500 Blatt"},
         {320, 420, 10, "24,95"},
         {40, 404, 10, "Toner schwarz"},
         {320, 404, 10, "74,95"},
         {40, 388, 10, "Versand"},
         {320, 388, 10, "4,95"},
         {40, 350, 10, "Nettobetrag"},
         {320, 350, 10, "88,19"},
         {40, 334, 10, "MwSt 19 %"},
         {320, 334, 10, "16,76"},
         {40, 310, 12, "Summe"},
         {314, 310, 12, "104,95 EUR"},
         {40, 250, 9, "Zahlbar bis 28.03.2024 ohne Abzug auf das Konto"},
         {40, 236, 9, "IBAN DE89 3704 0044 0532 0130 00"}},
        {{40, 540, 12, "Lieferschein zu Rechnung 2024-0815"},
         {40, 510, 10, "Geliefert am 15.03.2024"},
         {40, 490, 10, "Anzahl Pakete 2, Gewicht gesamt 12,40 kg"}},
    };
    QList<QByteArray> objects;
    QByteArray kids;
    // Object numbers are fixed by the order of appending: 1 catalogue, 2 page tree, 3 font, then
    // two for each page. Page i is object 4 + 2i and its content 5 + 2i, so the two pages are 4
    // and 6 with contents 5 and 7. An object inserted before the pages would shift these
    // references.
    for (int i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int i = 0; i < pages.size(); ++i) {
        // The text becomes Latin-1 before it is appended, so an umlaut is one byte, as the font's
        // WinAnsi encoding expects, and content.size() is the true byte count for /Length.
        QByteArray content;
        for (const Run& run : pages[i])
            content += "BT /F1 " + QByteArray::number(run.size) + " Tf " + QByteArray::number(run.x) + " "
                       + QByteArray::number(run.y) + " Td (" + QString::fromUtf8(run.text).toLatin1() + ") Tj ET\n";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>");
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is written, since the cross-reference table points
        // at the first byte of "1 0 obj" and so on.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table has one entry more than there are objects, for the free entry 0: seven objects
    // give a size of 8. Each entry must be exactly 20 bytes, hence the ten padded digits and the
    // blank before the line end.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Finds the overlay of an amount by its decimal text, written with a point although the receipt
// prints a comma: "4.95" finds 4,95 and not 24,95. The kind is tested first because number is read
// only for amounts. Null if there is no such overlay.
QBPDFButton* amountOverlay(QBPDFController* pdf, const QString& decimal)
{
    for (QBPDFButton* b : pdf->overlays())
        if (b->representedObject().kind == QBPDFElement::Kind::amount
            && b->representedObject().number->decimalNumber().toString() == decimal)
            return b;
    return nullptr;
}

// Sets up throwaway global state as a library needs it, opens a sample library, stores the receipt
// in it and drives the PDF pane through its states by calling its handlers directly instead of
// moving a real pointer. The shots build on each other: hover, tax mode and menu use the overlays
// of the first load, the search shot reloads the document.
void pdfSection(Gallery& gallery)
{
    QTemporaryDir root;
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::setStandard(defaults);
    QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);
    installImportServices();
    installSyncEngine();
    Qt::KeyboardModifiers held = Qt::NoModifier;
    // The lookup reads held by reference, so changing the variable stands in for pressing a key.
    // It must be cleared before this function returns, because the variable is local.
    QBPDFDetailViewController::setModifierKeysLookup([&held] { return held; });
    const QString folder = root.filePath(QStringLiteral("Belege 2024.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    if (QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok()) {
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
                                                 [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                                                     library = std::move(document);
                                                     done = true;
                                                 });
        // The result is ignored, since library stays null on a timeout as well as on a failed
        // open, and that is tested next.
        spinUntil([&] { return done; }, 20000);
    }
    if (!library) {
        std::fprintf(stderr, "ui_gallery pdf: the sample library could not be opened\n");
    } else {
        ManagedObjectContext* moc = library->moc().get();
        library->settings()->setTaxRates({Value(QStringLiteral("19")), Value(QStringLiteral("7"))});
        auto* doc = DocumentEntity::makeWithMOC(moc);
        doc->setTitle(QStringLiteral("Bürobedarf Lindner"));
        doc->setCurrencyCode(QStringLiteral("EUR"));
        // Gross and date repeat what the receipt prints, 104,95 and 14.03.2024. These are the
        // values that can be framed; the other amounts are there to appear faintly.
        DocumentEntityAmounts::setGross(doc, Decimal::fromString(u"104.95"));
        DocumentEntityAmounts::setDate(doc, QDateTime(QDate(2024, 3, 14), QTime(12, 0)));
        // The receipt is put into the library's own store and the document gets the name returned.
        // If storing fails, the document simply has no file.
        if (const std::optional<QString> asset = library->assetStoreLocally(receiptPdf(), QStringLiteral("lindner.pdf"),
                                                                           QStringLiteral("application/pdf")))
            DocumentEntityAccessors::setQzAsset(doc, *asset);
        moc->processPendingChanges();

        auto* pane = QBViewController::create<QBPDFDetailViewController>();
        QWidget window;
        window.setWindowTitle(QStringLiteral("PDF"));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane->view());
        window.resize(1040, 860);
        window.show();
        pane->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
        QBPDFController* pdf = pane->pdfController();
        QBPDFView* view = pane->pdfPageView();
        // Loading and drawing are separate steps, so first the file and then page index 0 is
        // waited for. A timeout doesn't stop the section: the shot then shows whatever is there.
        spinUntil([&] { return pdf->isLoaded(); }, 20000);
        spinUntil([&] { return view->drawnPages().contains(0); }, 10000);
        spinFor(100);

        // The pointer over the PDF: the values not in the document show faintly.
        pane->setIsPointerInsideOfPDFView(true);
        pane->_render();
        gallery.shoot(&window, QStringLiteral("pdf-overlays"));

        // A hovered amount colours the inspector's gross field.
        if (QBPDFButton* b = amountOverlay(pdf, QStringLiteral("74.95"))) {
            b->pointerEntered();
            spinFor(50);
            gallery.shoot(&window, QStringLiteral("pdf-hover-gross"));
            // Tax mode: Alt held, the same amount colours the tax field, every amount turns to the
            // tax colour.
            held = Qt::AltModifier;
            // Changing held sends no event, so the pane has to be told by hand, here and again
            // when the key is let go.
            pane->handleFlagsChanged();
            // Looked up afresh rather than reusing b, because the change of mode may have replaced
            // the overlays. 16.76 is the VAT printed on the receipt.
            if (QBPDFButton* again = amountOverlay(pdf, QStringLiteral("16.76")))
                again->pointerEntered();
            spinFor(50);
            gallery.shoot(&window, QStringLiteral("pdf-tax-mode"));
            held = Qt::NoModifier;
            pane->handleFlagsChanged();
        }

        // The context menu over an amount.
        if (QPointer<QBPDFButton> b = amountOverlay(pdf, QStringLiteral("4.95"))) {
            // Clears any hover left from the earlier shots, so that only the amount under the menu
            // is marked.
            for (QBPDFButton* other : pdf->overlays())
                other->pointerExited();
            b->pointerEntered();
            QMenu* menu = view->menuForEvent(b->geometry().center());
            // The overlay's geometry is relative to the document view, so it is that widget which
            // maps the point to the screen.
            menu->popup(view->documentView()->mapToGlobal(b->geometry().center()));
            spinFor(100);
            gallery.shoot(&window, QStringLiteral("pdf-context-menu"), {menu});
            menu->close();
            menu->deleteLater();
            // Showing the menu took the pointer off the view, which laid the overlays anew.
            if (b)
                b->pointerExited();
        }

        // The search text highlighted, in two pages side by side.
        library->setSearchString(Value(QStringLiteral("rechnung")));
        // Emptied first, so that giving the same document again counts as a change.
        pane->setRepresentedObject(QVariant());
        pane->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
        view->setDisplayMode(QBPDFView::twoUpContinuous);
        spinUntil([&] { return pdf->isLoaded(); }, 20000);
        // Index 1 is the second page, which this shot needs beside the first.
        spinUntil([&] { return view->drawnPages().contains(1); }, 10000);
        spinFor(100);
        gallery.shoot(&window, QStringLiteral("pdf-search-two-pages"));

        // The pane lets go of the document before it is deleted, and both happen before the
        // library closes, because the document lives in the library's context.
        pane->setRepresentedObject(QVariant());
        window.hide();
        delete pane;
        spinFor(20);
        controller.closeAllDocuments({});
        library.reset();
        spinFor(50);
    }
    // Removes the lambda that refers to held, and below it the shared pointer to the local
    // controller, before either variable goes out of scope.
    QBPDFDetailViewController::setModifierKeysLookup({});
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBSyncEngine::setFactory({});
    QBImport::Factory::set({});
    QBUserDefaults::setStandard(nullptr);
    setPrivateFolderRoot(previousRoot);
}

// Registers the section during static initialisation; the function runs only when the gallery
// calls it.
const GallerySectionRegistration pdf(QStringLiteral("pdf"), pdfSection);

}  // namespace
