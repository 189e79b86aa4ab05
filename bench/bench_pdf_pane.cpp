// The PDF pane: how soon the first page shows after a switch of documents, how long the found
// values take to be laid, one re-lay from the kept list, the time of a frame while scrolling in
// continuous mode, and the page raster beside poppler's own pdftoppm at 144 dpi.
//
//   bench_pdf_pane [--full]     (--full: 50 pages with 50 found values, 40 switches)

#include "BenchSupport.h"

#include "import/QBImportServices.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/Files.h"
#include "platform/pdf/PdfFile.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"
#include "ui/window/QBPDFController.h"
#include "ui/window/QBPDFDetailViewController.h"
#include "ui/window/QBPDFView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// Takes plain milliseconds, so the waits in main stay short to write. A condition that returns
// false throughout turns the call into a fixed pause.
bool spinUntil(const std::function<bool()>& done, int ms)
{
    return bench::spinUntil(done, std::chrono::milliseconds(ms));
}

// Picks one measured value by rank instead of interpolating between neighbours. p is a fraction
// from 0 to 1. The vector comes by value, so the sort leaves the caller's order alone.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cast rounds to the nearest rank. With 10 values and p = 0.95, 8.55 +
    // 0.5 gives index 9, the slowest run; with 40 values, 37.05 + 0.5 gives index 37. The min
    // keeps the index inside the vector.
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// A born-digital A4 document: every page has a few lines of text and one amount; every second
// page a crop box inside its media box. `serial` makes each copy a file of its own.
QByteArray documentPdf(int pages, int serial)
{
    // List position n becomes PDF object n + 1, and the references below are written out as
    // numbers, so the order of the appends matters: 1 catalog, 2 page tree, 3 font, then for page
    // i its dictionary as 4 + 2i and its content as 5 + 2i.
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int i = 0; i < pages; ++i) {
        // PDF coordinates start at the bottom left with y growing upwards. The "0 g" sets the fill
        // back to black after the coloured rule, so the text is not drawn in blue.
        QByteArray content = "0.2 0.3 0.6 rg 40 780 515 2 re f 0 g\n";
        content += "BT /F1 16 Tf 40 800 Td (Rechnung " + QByteArray::number(serial) + "-" + QByteArray::number(i + 1)
                   + ") Tj ET\n";
        // The baselines go down from 740 in steps of 14 to 194, which leaves the amount at 150
        // clear of them.
        for (int line = 0; line < 40; ++line)
            content += "BT /F1 10 Tf 40 " + QByteArray::number(740 - line * 14) + " Td (Position " + QByteArray::number(line + 1)
                       + " Beschreibung der Leistung mit einigen Worten Text) Tj ET\n";
        // The decimals run from 10 to 89, so they have two digits without padding: page index 0
        // reads 100,10 and index 49 reads 149,59.
        content += "BT /F1 12 Tf 40 150 Td (Summe " + QByteArray::number(100 + i) + "," + QByteArray::number(10 + i % 80)
                   + " EUR) Tj ET\n";
        QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]";
        if (i % 2 == 1)
            page += " /CropBox [20 20 575 822]";
        page += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>";
        objects.append(page);
        // Length must equal the bytes between the stream keywords. The content's own last newline
        // is counted in it and also puts endstream on a line of its own.
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte position where "n 0 obj" begins,
        // which is what the cross-reference table must hold.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the head of the free list, hence one entry more than there are objects: 10 pages
    // make 23 objects and a count of 24.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A cross-reference entry has a fixed length of 20 bytes: ten padded digits, then the ten
    // bytes of the suffix including its space and newline. Changing the spacing breaks lookup by
    // entry number.
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication is constructed, because the constructor picks the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int pages = full ? 50 : 10;
    const int switches = full ? 40 : 10;

    QTemporaryDir root;
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::setStandard(defaults);
    QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);
    installImportServices();
    installSyncEngine();
    const QString folder = root.filePath(QStringLiteral("Bench.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    if (QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok()) {
        // The result of opening arrives through the callback, so the event loop is turned until it
        // has come or 30 seconds are over. If creating or opening fails, library stays null and
        // the check below ends the run.
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        spinUntil([&] { return done; }, 30000);
    }
    if (!library) {
        std::fprintf(stderr, "bench_pdf_pane: no library\n");
        return 1;
    }
    ManagedObjectContext* moc = library->moc().get();
    QList<DocumentEntity*> docs;
    QList<QByteArray> pdfs;
    for (int i = 0; i < switches + 1; ++i) {
        auto* doc = DocumentEntity::makeWithMOC(moc);
        doc->setCurrencyCode(QStringLiteral("EUR"));
        pdfs.append(documentPdf(pages, i));
        if (const std::optional<QString> asset = library->assetStoreLocally(pdfs.last(), QStringLiteral("doc.pdf"),
                                                                           QStringLiteral("application/pdf")))
            DocumentEntityAccessors::setQzAsset(doc, *asset);
        docs.append(doc);
    }
    // Settles the changes from making the documents now, so that this work does not fall into the
    // first timed switch.
    moc->processPendingChanges();

    auto* pane = QBViewController::create<QBPDFDetailViewController>();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane->view());
    window.resize(1100, 900);
    window.show();
    QBPDFController* pdf = pane->pdfController();
    QBPDFView* view = pane->pdfPageView();
    // Gives the shown window time for its first layout and paint before anything is timed.
    spinUntil([] { return false; }, 100);

    // First page shown, and the overlays laid, after each switch.
    std::vector<double> firstPage, overlays;
    // Both marks of a switch are read from one timer that is not restarted, so the overlay time
    // includes the time to the first page.
    for (int i = 0; i < switches; ++i) {
        QElapsedTimer timer;
        timer.start();
        pane->setRepresentedObject(QVariant::fromValue<ManagedObject*>(docs[i]));
        // Page indexes start at 0. A wait that runs out is still recorded, as a value of about
        // 20,000 ms.
        spinUntil([&] { return view->drawnPages().contains(0); }, 20000);
        firstPage.push_back(timer.nsecsElapsed() / 1e6);
        spinUntil([&] { return pdf->isLoaded(); }, 60000);
        overlays.push_back(timer.nsecsElapsed() / 1e6);
    }
    bench::figure("pane first page p95", percentile(firstPage, 0.95), "ms");
    bench::figure("pane overlays", percentile(overlays, 0.5), "ms");

    // One re-lay from the kept list, with every value's page near the viewport.
    view->setDisplayMode(QBPDFView::singlePageContinuous);
    // Lets the change to continuous mode settle outside the timed renders.
    spinUntil([] { return false; }, 50);
    std::vector<double> renders;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        pane->_render();
        renders.push_back(timer.nsecsElapsed() / 1e6);
        // The overlays taken away go at the end of the turn, as they would between renders.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bench::figure("pane render", percentile(renders, 0.5), "ms");

    // Frames while scrolling down the document and back up, 40 px a frame; events run between
    // frames as the screen's refresh would let them.
    std::vector<double> frames;
    QScrollBar* bar = view->verticalScrollBar();
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y <= bar->maximum(); y += 40) {
            // The second pass mirrors the first from the bottom: with a maximum of 100 the values
            // are 0, 40, 80 and then 100, 60, 20.
            const int value = pass == 0 ? y : bar->maximum() - y;
            QElapsedTimer timer;
            timer.start();
            bar->setValue(value);
            // repaint() paints before it returns, whereas update() would only queue the paint and
            // move its cost out of the timed stretch.
            view->documentView()->repaint();
            frames.push_back(timer.nsecsElapsed() / 1e6);
            QElapsedTimer gap;
            gap.start();
            // At least 4 ms of event handling follow each frame, after its time has been taken.
            while (gap.elapsed() < 4)
                QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
    bench::figure("pane frame p99", percentile(frames, 0.99), "ms");

    // The raster of the same pages at 144 dpi: ours from the crop box, pdftoppm's.
    const QString file = root.filePath(QStringLiteral("raster.pdf"));
    {
        // The block closes the file, and so flushes it, before pdftoppm opens it by name.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(pdfs.first());
    }
    // Loaded from the same bytes as were written to the file, and outside the timer. The time
    // taken for pdftoppm covers its whole process, with start, parsing and writing of the images.
    Result<std::shared_ptr<const PdfFile>> loaded = PdfFile::load(pdfs.first());
    if (!loaded) {
        std::fprintf(stderr, "bench_pdf_pane: the raster file does not load\n");
        return 1;
    }
    const std::shared_ptr<const PdfFile> raster = loaded.value();
    double oursCropped = 0, oursWhole = 0;
    const double ours = bench::seconds([&] {
        for (int i = 0; i < raster->pageCount(); ++i) {
            const PdfPageGeometry g = raster->geometry(i);
            // A point is 1/72 inch, so 144 dpi means two pixels a point: a cropped page of 555 x
            // 802 becomes 1110 x 1604 pixels, a whole one of 595 x 842 becomes 1190 x 1684.
            const QSize pixels(int(std::ceil(g.cropBox.width() * 2)), int(std::ceil(g.cropBox.height() * 2)));
            const double t = bench::seconds([&] { (void)raster->renderCropBox(i, 0, pixels); });
            (g.cropBox != g.mediaBox ? oursCropped : oursWhole) += t;
        }
    });
    const auto popplerRun = [&](int first, int last) {
        QProcess run;
        run.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-f"),
                                              QString::number(first), QStringLiteral("-l"), QString::number(last), file,
                                              root.filePath(QStringLiteral("ppm"))});
        run.waitForFinished(300000);
        return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    };
    double reference = 0;
    const bool ran = [&] {
        bool ok = true;
        // pdftoppm counts pages from 1 and includes the last, while PdfFile's indexes start at 0.
        reference = bench::seconds([&] { ok = popplerRun(1, raster->pageCount()); });
        return ok;
    }();
    if (ran) {
        bench::ratio("pane raster", ours, reference);
        // Per kind of page: pdftoppm's time shared out by page count.
        const double perPage = reference / raster->pageCount();
        // The odd indexes carry the crop box, so integer halving gives their number, also for an
        // odd page count: 11 pages would have 5.
        const int cropped = raster->pageCount() / 2;
        bench::ratio("pane raster cropped", oursCropped, perPage * cropped);
        bench::ratio("pane raster uncropped", oursWhole, perPage * (raster->pageCount() - cropped));
    } else {
        std::fprintf(stderr, "bench_pdf_pane: pdftoppm did not run\n");
    }

    // The pane lets go of its document before it is deleted, and both happen before the library
    // closes, since the documents are raw pointers to objects of the library's context.
    pane->setRepresentedObject(QVariant());
    delete pane;
    controller.closeAllDocuments({});
    library.reset();
    // The shared pointer refers to a local of main, so it is cleared before controller goes out of
    // scope.
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBSyncEngine::setFactory({});
    QBImport::Factory::set({});
    QBUserDefaults::setStandard(nullptr);
    return 0;
}
