// The "export" section: the export options sheet with its column editor on a library window, and
// the token fields of the templates with a token's option menu open.
#include "Gallery.h"

#include "export/TokenTemplateDefaults.h"
#include "import/QBImportServices.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "sync/SyncServices.h"
#include "ui/export/QBExportController.h"
#include "ui/export/QBTokenSettingsField.h"
#include "ui/kit/QBWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Handles events for the full time without a condition to end it early; each round is limited to
// 10 ms so that a long queue cannot overrun the time by much.
void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void exportSection(Gallery& gallery)
{
    QTemporaryDir root;
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    // The registered values are fallbacks, and the three values set after them take precedence.
    // All are in place before the object becomes the standard one, so later readers see the
    // finished set.
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->registerDefaults(QBUserDefaults::applicationDefaults());
    defaults->setBool(true, QStringLiteral("ExportDATEV"));
    defaults->setBool(true, QStringLiteral("ExportCSV"));
    defaults->setInteger(1, QStringLiteral("ExportPDFMode"));
    QBUserDefaults::setStandard(defaults);
    // A plain library UI is enough, because this section makes its window controller itself
    // instead of asking the UI for one.
    QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);
    installImportServices();
    installSyncEngine();
    const QString folder = root.filePath(QStringLiteral("Steuer 2024.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    // If the library cannot be created, nothing is opened, and the null pointer leads to the same
    // message as a failed opening.
    if (QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok()) {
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
    if (!library) {
        std::fprintf(stderr, "ui_gallery: the sample library could not be opened\n");
    } else {
        // Set before the export sheet gets the library, so the sheet starts out with both rates.
        library->settings()->setTaxRates({Value(QStringLiteral("19")), Value(QStringLiteral("7"))});
        auto* windowController = new QBWindowController;
        windowController->setLibrary(library.get());
        QWidget* window = windowController->window();
        window->setWindowTitle(QStringLiteral("Steuer 2024"));
        window->resize(1000, 680);
        window->show();
        spinFor(50);

        auto* sheetController = new QBExportController;
        sheetController->setLibrary(library.get());
        // Returns while the sheet is open, which lets the shot follow. The handler is empty
        // because the sheet is only cancelled afterwards.
        sheetController->beginSheet(window, [](int) {});
        spinFor(100);
        gallery.shoot(sheetController->window(), QStringLiteral("export-sheet"));
        sheetController->doCancel();

        // The export settings' fields: the file-name template and the palette.
        QWidget fields;
        fields.setWindowTitle(QStringLiteral("Export"));
        auto* layout = new QFormLayout(&fields);
        auto* pattern = new QBTokenSettingsField(&fields);
        pattern->setTokenSettings(TokenSettings{QStringLiteral("EUR"), 1});
        pattern->bindToSetting(library->settings(), QStringLiteral("exportPattern"));
        layout->addRow(lc(QStringLiteral("Export file name:")), pattern);
        auto* corner = new QBTokenSettingsField(&fields);
        corner->setTokenSettings(TokenSettings{QStringLiteral("EUR"), 1});
        corner->bindToSetting(library->settings(), QStringLiteral("topRightPattern"));
        layout->addRow(lc(QStringLiteral("Top right corner:")), corner);
        auto* palette = new QBTokenSettingsReadOnlyField(&fields);
        palette->setTokenTemplate(TokenTemplateDefaults::defaultToken());
        layout->addRow(lc(QStringLiteral("Drag tokens into the templates:")), palette);
        fields.resize(620, 360);
        // The form has not been shown yet; shoot() places and shows it.
        gallery.shoot(&fields, QStringLiteral("export-token-fields"));

        // A date token's option menu.
        fields.activateWindow();
        // The form must be the active window before focus and click, as the menu is expected to
        // open from real input handling.
        QTest::qWaitForWindowActive(&fields);
        corner->setFocus();
        // The caret rectangle at position 0 marks the left edge of the text. A click 6 pixels to
        // its right, at half the line's height, lands in the token that starts the template: a
        // caret at x = 4 gives a click at x = 10. The rectangle is in viewport coordinates, so the
        // viewport is what gets clicked.
        QTextCursor at(corner->document());
        at.setPosition(0);
        const QRect caret = corner->cursorRect(at);
        QTest::mouseClick(corner->viewport(), Qt::LeftButton, {}, QPoint(caret.left() + 6, caret.center().y()));
        spinFor(150);
        // The field does not return its menu, so it is taken from the active popup. The cast turns
        // away a popup of another kind, which is then reported like a missing one.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            gallery.shoot(&fields, QStringLiteral("export-token-menu"), {menu});
            menu->close();
        } else {
            std::fprintf(stderr, "ui_gallery: the token's option menu did not open\n");
        }
        fields.hide();
        // Both controllers were made with new and are deleted here: the sheet's first, since its
        // sheet was opened on the other's window, and both before the library they point to is
        // closed.
        delete sheetController;
        delete windowController;
        spinFor(20);
        controller.closeAllDocuments({});
        library.reset();
        spinFor(50);
    }
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    // The factories are emptied together with the shared objects, so a section that runs later has
    // to install its own.
    QBSyncEngine::setFactory({});
    QBImport::Factory::set({});
    QBUserDefaults::setStandard(nullptr);
    setPrivateFolderRoot(previousRoot);
}

// Registers the section during static initialisation; the object is not used again.
const GallerySectionRegistration exportShots(QStringLiteral("export"), exportSection);

}  // namespace
