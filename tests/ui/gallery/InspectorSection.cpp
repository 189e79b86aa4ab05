// The "inspector" section: the document inspector on a small library, hosted as the PDF detail
// pane hosts it (nothing first, then the document).
#include "Gallery.h"

#include "import/QBImportServices.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBTagsTransformer.h"
#include "model/SenderEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"
#include "ui/inspector/QBInfoPanes.h"
#include "ui/inspector/QBInfoViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a throwaway library in a temporary folder, fills it with two receipts and a plain
// document, and takes pictures of the inspector as each is shown. inspectorSection installs the
// process-wide services, waits for the library to open, makes its documents through receipt, and
// hands them to the inspector through show before each picture. paneOf reaches single panes for
// the focus and date pictures. Teardown runs from the inside out: the inspector goes first, then
// the library, then the shared services, because each may still use the next.
void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // processEvents returns as soon as the queue is empty, so it is called again until the time is
    // up. That way timers falling due during the wait still run.
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Returns the first pane of the wanted type in the list's order, or null if there is none, so
// callers test the result where the pane may be absent.
template <typename T>
T* paneOf(QBInfoViewController* inspector)
{
    for (QBViewController* p : inspector->listViewController()->viewControllers())
        if (auto* match = qobject_cast<T*>(p))
            return match;
    return nullptr;
}

void show(QBInfoViewController* inspector, DocumentEntity* doc)
{
    inspector->setRepresentedObject(QVariant());
    // The type is spelled out so that the variant holds a ManagedObject* and not a
    // DocumentEntity*.
    inspector->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
    spinFor(50);
}

// Makes a document in the given context. An empty sender or category leaves that relation unset,
// which is how the plain document goes without a category.
DocumentEntity* receipt(ManagedObjectContext* moc, const QString& sender, const QString& category,
                        const QStringList& tags, const char* gross, const QString& currency, QDate date)
{
    auto* doc = DocumentEntity::makeWithMOC(moc);
    doc->setValueForKey(QStringLiteral("currencyCode"), PropertyValue(Value(currency)));
    doc->setValueForKey(QStringLiteral("date"), PropertyValue(Value(QDateTime(date, QTime(0, 0)))));
    // The amount is parsed from text, so 48.90 never passes through a binary floating-point
    // number.
    doc->setValueForKey(QStringLiteral("gross"), PropertyValue(Value(Decimal::fromString(QString::fromLatin1(gross)))));
    if (!sender.isEmpty())
        DocumentEntityRelations::setSenderWithTitle(doc, sender);
    if (!category.isEmpty())
        DocumentEntityRelations::setCategoryWithTitle(doc, category);
    // The tags are looked up with the same context as the document, since both have to belong to
    // one object graph.
    doc->setTags(QBTagsTransformer::tagNamesToSet(tags, moc));
    moc->processPendingChanges();
    return doc;
}

void inspectorSection(Gallery& gallery)
{
    // Declared first and so destroyed last: the folder is removed only after everything that keeps
    // files in it has gone.
    QTemporaryDir root;
    // Read before it is replaced, because the last line of the function puts it back.
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::setStandard(defaults);
    QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
    QBLibraryController controller;
    // The shared pointer refers to an object on this stack, so it has to be cleared before the
    // function returns.
    QBLibraryController::setShared(&controller);
    installImportServices();
    installSyncEngine();
    const QString folder = root.filePath(QStringLiteral("Steuer 2024.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    if (QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok()) {
        // Set separately from the library, so that a failed opening, which delivers no library,
        // ends the wait at once and not after 20 seconds.
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
                                                 [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                                                     library = std::move(document);
                                                     done = true;
                                                 });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // A failure skips the pictures but still falls through to the cleanup below.
    if (!library) {
        std::fprintf(stderr, "ui_gallery: the sample library could not be opened\n");
    } else {
        ManagedObjectContext* moc = library->moc().get();
        DocumentEntity* eur = receipt(moc, QStringLiteral("Bäckerei Schulz"), QStringLiteral("Bewirtung"),
                                      {QStringLiteral("Reise Berlin"), QStringLiteral("Kunde Meyer")}, "48.90",
                                      QStringLiteral("EUR"), QDate(2024, 3, 14));
        eur->setNotes(QStringLiteral("Frühstück mit dem Kunden vor dem Termin."));
        DocumentEntity* usd = receipt(moc, QStringLiteral("Amazon Web Services"), QStringLiteral("Software"),
                                      {QStringLiteral("Cloud")}, "129.00", QStringLiteral("USD"), QDate(2024, 4, 2));
        // The amount differs from the gross value of 129.00, so the two can be told apart in the
        // picture.
        usd->setAmount(Decimal::fromString(u"119.37"));
        DocumentEntity* plain = receipt(moc, QStringLiteral("Finanzamt Köln"), QString(), {QStringLiteral("Steuer")},
                                        "0", QStringLiteral("EUR"), QDate(2024, 5, 6));
        DocumentEntityAccessors::setQzIsDocument(plain, true);
        moc->processPendingChanges();

        auto* inspector = QBViewController::create<QBInfoViewController>();
        QWidget window;
        window.setWindowTitle(QStringLiteral("Inspector"));
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(inspector->view());
        window.resize(330, 880);

        show(inspector, eur);
        gallery.shoot(&window, QStringLiteral("inspector-receipt-eur"));
        show(inspector, usd);
        gallery.shoot(&window, QStringLiteral("inspector-receipt-usd"));
        show(inspector, plain);
        gallery.shoot(&window, QStringLiteral("inspector-plain-document"));

        // The focus in the notes, then another document: the focus is in its notes.
        window.activateWindow();
        // A widget receives keyboard focus only while its window is active, so the focus pictures
        // wait for that.
        QTest::qWaitForWindowActive(&window);
        if (auto* notes = paneOf<QBInfoNotes>(inspector))
            notes->textView()->setFocus();
        spinFor(50);
        show(inspector, eur);
        spinFor(50);
        gallery.shoot(&window, QStringLiteral("inspector-focus-notes"));

        // The first click into the date field opens the picker.
        if (auto* date = paneOf<QBInfoDate>(inspector)) {
            // Putting the focus elsewhere first makes the click below the one that brings it into
            // the date field.
            QWidget* notes = paneOf<QBInfoNotes>(inspector)->textView();
            notes->setFocus();
            spinFor(30);
            QTest::mouseClick(date->dateTextField(), Qt::LeftButton);
            spinFor(100);
            gallery.shoot(&window, QStringLiteral("inspector-date-popover"), {date->popover()});
            date->popover()->close();
        }
        // The inspector lets go of its document and is deleted while the window around its view
        // still exists and the library is still open. Events run after each stage so that deferred
        // deletions finish before the next one.
        inspector->setRepresentedObject(QVariant());
        window.hide();
        delete inspector;
        spinFor(20);
        controller.closeAllDocuments({});
        library.reset();
        spinFor(50);
    }
    // From here on the shared state is emptied whether or not the library opened, so a section
    // that runs later does not meet this one's objects.
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBSyncEngine::setFactory({});
    QBImport::Factory::set({});
    QBUserDefaults::setStandard(nullptr);
    setPrivateFolderRoot(previousRoot);
}

const GallerySectionRegistration inspector(QStringLiteral("inspector"), inspectorSection);

}  // namespace
