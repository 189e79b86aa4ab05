// The "report" section: the formatted report's sheet with its live preview on a small store,
// portrait with a title and the sum row, then landscape; the report's PDF is kept beside the
// shots as report.pdf.
#include "Gallery.h"

#include "export/print/ZPPrintDocumentView.h"
#include "export/print/ZPPrintPaper.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBCoreData.h"
#include "model/SenderEntity.h"
#include "model/WorkspaceRelatedEntity.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/export/QBReportController.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>

namespace {

// Pumps events until the condition holds or 30 seconds have passed, and returns its final state.
// The callers here go on either way, so a timeout shows in the picture, not as an abort.
bool spinUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Fills a store of its own with generated documents and hands them to the report controller
// directly, so no library is opened. The section is the lambda itself, registered during static
// initialisation.
const GallerySectionRegistration report(QStringLiteral("report"), [](Gallery& gallery) {
    // Declared before the store, so the folder is removed only after the database in it is closed.
    QTemporaryDir dir;
    QBCoreData stack(dir.filePath(QStringLiteral("database.sqlite")));
    const std::shared_ptr<ManagedObjectContext> moc = stack.moc();
    moc->setNotificationCenter(nullptr);
    WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
    ZPPrintPaperCatalogue::install(std::make_shared<ZPPrintFixedPaperCatalogue>());

    const QStringList senders{QStringLiteral("Bäckerei Sonnenschein"), QStringLiteral("Stadtwerke München"),
                              QStringLiteral("Hotel Zur Post"), QStringLiteral("Bürobedarf Meier GmbH"),
                              QStringLiteral("Deutsche Bahn"), QStringLiteral("Tankstelle Nord")};
    const QStringList categories{QStringLiteral("Verpflegung"), QStringLiteral("Energie"), QStringLiteral("Reisen"),
                                 QStringLiteral("Büro")};
    QList<SenderEntity*> contacts;
    for (const QString& name : senders) {
        auto* s = moc->insertNewObject<SenderEntity>();
        s->setTitle(name);
        contacts.append(s);
    }
    QList<CategoryEntity*> kinds;
    for (const QString& name : categories) {
        auto* c = moc->insertNewObject<CategoryEntity>();
        c->setTitle(name);
        kinds.append(c);
    }
    QList<DocumentEntity*> documents;
    for (int i = 0; i < 60; ++i) {
        auto* d = moc->insertNewObject<DocumentEntity>();
        d->setCurrencyCode(QStringLiteral("EUR"));
        // Cents with exponent -2: i = 0 gives 1190, that is 11.90, i = 1 gives 19.21 and i = 59
        // gives 443.19. No two documents share an amount.
        DocumentEntityAmounts::setGross(d, Decimal::fromParts(false, static_cast<unsigned __int128>(1190 + 731 * i), -2));
        // The day never exceeds 27, so the date is valid in every month, February included. For i
        // = 59 it is 6 December.
        d->setDate(QDateTime(QDate(2024, 1 + i % 12, 1 + i % 27), QTime(12, 0)));
        // True for i = 3, 10, 17 and so on up to 59, nine of the sixty, so the sum row has both
        // signs to deal with.
        DocumentEntityAccessors::setQzIsCredit(d, i % 7 == 3);
        // Six senders and four categories both repeat within twelve steps, like the months, so the
        // five documents of one month share sender and category.
        d->setSender(contacts[i % contacts.size()]);
        d->setCategory(kinds[i % kinds.size()]);
        // Every fourth document gets a note, numbered 1 to 15; the others leave the field empty.
        if (i % 4 == 0)
            d->setNotes(QStringLiteral("Beleg für das Projekt %1").arg(i / 4 + 1));
        documents.append(d);
    }
    if (!moc->save())
        std::fprintf(stderr, "report: the store could not be saved\n");

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vanteo"));
    window.resize(1040, 860);
    window.show();
    QBReportController controller;
    controller.setLibrary(nullptr, nullptr);
    controller.setTitleString(QStringLiteral("Ausgaben 2024"));
    controller.setShowSum(true);
    controller.setShowSign(true);
    controller.present(documents, &window);
    // Asks the controller for its print document on every call, since a change of options may
    // replace it. The view is touched only once the document says it has one.
    const auto rendered = [&] {
        ZPPrintDocument* document = controller.printDocument();
        return document && document->hasDocumentView() && document->documentView()->isCompleted();
    };
    spinUntil(rendered);
    Gallery::settle(200);
    gallery.shoot(controller.window(), QStringLiteral("report-sheet"));

    // The folder is taken from the first picture written, so a shot has to come before this line.
    const QString pdf = QDir(QFileInfo(gallery.written().value(0)).absolutePath()).filePath(QStringLiteral("report.pdf"));
    bool written = false;
    // The flag is set whatever the result, so a failed write ends the wait too.
    controller.printDocument()->writeToURL(pdf, [&](Result<void>) { written = true; });
    spinUntil([&] { return written; });

    controller.window()->findChild<QCheckBox*>(QStringLiteral("showLandscape"))->click();
    // The finished portrait preview could satisfy rendered() right after the click, so the option
    // is tested as well.
    spinUntil([&] { return rendered() && controller.options().showLandscape; });
    Gallery::settle(200);
    gallery.shoot(controller.window(), QStringLiteral("report-landscape"));
    // The sheet is ended before the catalogue and the currency lookup are taken away, so it is not
    // open without them.
    controller.endSheetWithReturnCode(0);
    ZPPrintPaperCatalogue::install(nullptr);
    WorkspaceRelatedEntity::setDefaultCurrencyLookup({});
});

}  // namespace
