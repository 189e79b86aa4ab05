// The "payment" section: the tax pane with an implausible detail, the bank pane with its menu,
// the QR popover, the payment-date popover and the banking settings pane.
#include "Gallery.h"

#include "import/QBImportServices.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBBillvaneSettings.h"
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
#include "ui/inspector/QBInfoBank.h"
#include "ui/inspector/QBInfoPanes.h"
#include "ui/inspector/QBInfoPayment.h"
#include "ui/inspector/QBSettingsBanking.h"
#include "ui/inspector/QBInfoTaxValues.h"
#include "ui/inspector/QBInfoViewController.h"
#include "ui/kit/QBLocalize.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Runs the event loop for at least the given time, so timers, deferred deletions and repaints get
// their turn. It has no condition to stop early.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Returns the first pane in the inspector's list whose class is T or derives from it, or null.
// Callers test the result, so a pane that is absent drops its own shots and the section goes on.
template <typename T>
T* paneOf(QBInfoViewController* inspector)
{
    for (QBViewController* p : inspector->listViewController()->viewControllers())
        if (auto* match = qobject_cast<T*>(p))
            return match;
    return nullptr;
}

// Amounts go in as text, so 14.80 is exact and never passes through a binary double. Only Latin-1
// text is read correctly.
Decimal dec(const char* text) { return Decimal::fromString(QString::fromLatin1(text)); }

// Swaps the process-wide state (private folder, data paths, defaults, shared controllers,
// factories) for throwaway values, takes the shots on a sample library and puts the state back.
// There is no early return: failing to open the library skips only the shots, so the restoring
// lines at the end run in that case too.
void paymentSection(Gallery& gallery)
{
    // Declared first so that it is destroyed last: the folder is removed only after the library
    // and controller living on it are gone.
    QTemporaryDir root;
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    // No installed banking application counts: the menu offers what every machine has.
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    // Both old values are read before either is overwritten. A variable that was unset reads as an
    // empty array and is later put back as an empty string, which the XDG rules treat like unset.
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("xdg")).toUtf8());
    qputenv("XDG_DATA_DIRS", root.filePath(QStringLiteral("xdg-system")).toUtf8());
    // Has to follow the two new paths, so that a list of applications found under the real ones is
    // not used for the menu.
    QBInfoBank::resetSupportedBankingApps();
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::setStandard(defaults);
    QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
    QBLibraryController controller;
    // The shared pointer refers to a local object, so it must be cleared before this function
    // returns.
    QBLibraryController::setShared(&controller);
    installImportServices();
    installSyncEngine();
    const QString folder = root.filePath(QStringLiteral("Buchhaltung.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    if (QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok()) {
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
                                                 [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                                                     library = std::move(document);
                                                     done = true;
                                                 });
        // Opening reports through the callback, so events are pumped until it fires or 20 seconds
        // pass. A failed open sets done as well and ends the wait at once, with library left null.
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!library) {
        std::fprintf(stderr, "ui_gallery: the sample library could not be opened\n");
    } else {
        ManagedObjectContext* moc = library->moc().get();
        library->settings()->setTaxRates(Value::Array{Value(QStringLiteral("7")), Value(QStringLiteral("19"))});
        // The paying side of the transfer. The receiving side is the sender title and IBAN set on
        // the document below.
        library->settings()->setObject(Value(QStringLiteral("Erika Mustermann")), QStringLiteral("SepaDebitorName"));
        library->settings()->setObject(Value(QStringLiteral("DE02120300000000202051")), QStringLiteral("SepaDebitorIBAN"));
        library->settings()->setObject(Value(QStringLiteral("BYLADEM1001")), QStringLiteral("SepaDebitorBIC"));

        auto* doc = DocumentEntity::makeWithMOC(moc);
        doc->setCurrencyCode(QStringLiteral("EUR"));
        doc->setDate(QDateTime(QDate(2024, 3, 14), QTime(0, 0)));
        doc->setGross(dec("226.00"));
        doc->setTitle(QStringLiteral("Rechnung 2024-117 Heizöl"));
        DocumentEntityRelations::setSenderWithTitle(doc, QStringLiteral("Stadtwerke Müllheim"));
        DocumentEntityAccessors::setIban(doc, QStringLiteral("DE89370400440532013000"));
        // 19% fits; 7% books a cent more than 226.00 can hold at that rate.
        DocumentEntityAmounts::setPlainTaxForRate(doc, dec("15.00"), dec("19"));
        DocumentEntityAmounts::setPlainTaxForRate(doc, dec("14.80"), dec("7"));
        // The sum of both shares, 15.00 + 14.80, so the total agrees with its parts and the 7%
        // share is the implausible one.
        doc->setTax(dec("29.80"));
        moc->processPendingChanges();

        auto* inspector = QBViewController::create<QBInfoViewController>();
        QWidget window;
        window.setWindowTitle(QStringLiteral("Inspector"));
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(inspector->view());
        window.resize(330, 900);
        inspector->setRepresentedObject(QVariant());
        inspector->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
        settle(80);
        gallery.shoot(&window, QStringLiteral("payment-tax-pane"));

        // The tooltip is copied into a small window of its own, because a real one appears only
        // under a resting pointer. The text is read after the document was set and events ran.
        if (auto* tax = paneOf<QBInfoTaxValues>(inspector)) {
            // The hint as the user sees it: the total's tooltip.
            QWidget tip;
            tip.setWindowTitle(QStringLiteral("Hint"));
            auto* tipLayout = new QHBoxLayout(&tip);
            auto* label = new QLabel(tax->textField()->toolTip(), &tip);
            label->setStyleSheet(QStringLiteral("color: red"));
            tipLayout->addWidget(label);
            gallery.shoot(&tip, QStringLiteral("payment-tax-hint"));
        }

        if (auto* bank = paneOf<QBInfoBank>(inspector)) {
            window.activateWindow();
            // An inactive window is only reported and the shots are still taken, so a desktop that
            // refuses activation doesn't stop the section.
            if (!QTest::qWaitForWindowActive(&window))
                std::fprintf(stderr, "ui_gallery: the inspector window did not become active\n");
            QMenu* menu = bank->menu();
            // popup() returns at once, so the shot is queued for 300 ms later and runs inside the
            // 600 ms settle below. That settle must stay the longer of the two: the lambda holds
            // references to locals of this block. With the menu as context, the timer is dropped
            // if the menu is destroyed first.
            QTimer::singleShot(300, menu, [&] {
                gallery.shoot(&window, QStringLiteral("payment-bank-menu"), {menu});
                menu->close();
            });
            menu->popup(bank->menuButton()->mapToGlobal(QPoint(0, bank->menuButton()->height())));
            settle(600);

            // The object in defaults is also the standard one, so the choice reaches the pane. It
            // has to be stored before the buttons are updated and the payment starts, as the shot
            // needs the QR popover.
            defaults->setObject(Value(QBInfoBank::sepaQrMethod), QBInfoBank::payAppKey);
            bank->updateButtons();
            bank->doPayment();
            settle(150);
            gallery.shoot(&window, QStringLiteral("payment-qr-popover"), {bank->popover()});
            bank->popover()->close();
        }

        if (auto* payment = paneOf<QBInfoPayment>(inspector)) {
            payment->openDatePopover();
            settle(150);
            gallery.shoot(&window, QStringLiteral("payment-date-popover"), {payment->popover()});
            payment->closeDatePopover();
        }

        auto* banking = QBViewController::create<QBSettingsBanking>();
        QWidget settingsWindow;
        settingsWindow.setWindowTitle(QStringLiteral("Banking"));
        auto* settingsLayout = new QHBoxLayout(&settingsWindow);
        settingsLayout->setContentsMargins(0, 0, 0, 0);
        settingsLayout->addWidget(banking->view());
        settingsWindow.resize(440, 260);
        gallery.shoot(&settingsWindow, QStringLiteral("payment-banking-settings"));
        // The controller goes while settingsWindow still exists; the window itself is destroyed at
        // the end of this block.
        delete banking;

        // Taken down from the outside in: the inspector lets go of the document and is deleted,
        // pending events run, and only then is the library closed and the last reference held here
        // dropped. The document was made in the library's context, so the inspector must not
        // outlive it.
        inspector->setRepresentedObject(QVariant());
        window.hide();
        delete inspector;
        settle(20);
        controller.closeAllDocuments({});
        library.reset();
        settle(50);
    }
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBSyncEngine::setFactory({});
    QBImport::Factory::set({});
    QBUserDefaults::setStandard(nullptr);
    // Done a second time so that a list built under the temporary paths doesn't stay in use once
    // the old ones are back.
    QBInfoBank::resetSupportedBankingApps();
    qputenv("XDG_DATA_HOME", oldHome);
    qputenv("XDG_DATA_DIRS", oldDirs);
    setPrivateFolderRoot(previousRoot);
}

// Constructed during static initialisation, which makes the section known under this name before
// main runs. Nothing else needs to call paymentSection.
const GallerySectionRegistration payment(QStringLiteral("payment"), paymentSection);

}  // namespace
