// The "dashboard" section: the statistics of a generated library in its window, by months and by
// years, with a folded group list opened, in the light and the dark styling, and the VAT
// hand-off's disclaimer.
#include "Gallery.h"

#include "import/QBImportServices.h"
#include "import/generator/QBFakeData.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/web/WebEngineSetup.h"
#include "sync/SyncServices.h"
#include "ui/kit/QBAlert.h"
#include "ui/window/QBDashboardViewController.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"
#include "ui/window/QBMainViewController.h"
#include "ui/window/QBTreeController.h"
#include "ui/window/QBVATHandOff.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPalette>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// The web engine is set up before the gallery's application object is made.
const bool webEnginePrepared = [] {
    // Runs with the initialisation of the namespace's globals, whichever section is asked for
    // later. The bool is there only to give the call an initialiser to run in.
    prepareWebEngine();
    return true;
}();

// Returns as soon as the condition holds, or its last value once the time is up. Conditions are
// evaluated repeatedly and may also store what they find, as the search for the disclaimer does.
bool spin(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        Gallery::settle(20);
    return done();
}

// runJavaScript() returns at once and reports through the event loop; waiting for its callback,
// for up to 10 seconds, keeps the script and the next shot in order. The script's value is
// dropped.
void runScript(QBDashboardViewController* dashboard, const QString& script)
{
    bool done = false;
    dashboard->page()->runJavaScript(script, [&done](const QVariant&) { done = true; });
    spin([&] { return done; }, 10000);
}

// Waits until the page drew a new model.
void waitForModel(QBDashboardViewController* dashboard, int callsBefore)
{
    // callsBefore must be read before the change that causes the update: with 4 calls counted
    // before, the fifth ends the wait. Read afterwards, the counter could already include that
    // call, and the wait would run its full 30 seconds. The extra 600 ms give the page time to
    // paint.
    spin([&] { return dashboard->pageCalls() > callsBefore; }, 30000);
    Gallery::settle(600);
}

// setColor() without a group sets a role for active, inactive and disabled widgets alike, so
// disabled text has the same colour here as enabled text.
QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 43));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(235, 235, 240));
    dark.setColor(QPalette::Button, QColor(50, 50, 54));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    dark.setColor(QPalette::Highlight, QColor(42, 110, 200));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 156));
    return dark;
}

// Builds up from one library and one dashboard, so the order of the shots matters: the years need
// the changed dates, the months narrow the selection, and the dark shot keeps that selection.
void dashboardSection(Gallery& gallery)
{
    Q_UNUSED(webEnginePrepared);
    QTemporaryDir root;
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    QBUserDefaults::standard()->registerDefaults(QBUserDefaults::applicationDefaults());
    installImportServices();
    installSyncEngine();
    const std::shared_ptr<QBLibraryWindowUI> ui = installLibraryWindowUI();
    // Shared by pointer while it lives on this stack frame, hence the reset to null at the end.
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);

    const QString folder = root.filePath(QStringLiteral("Belege.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    if (const Result<void> made = generateFakeData(folder); !made) {
        std::fprintf(stderr, "ui_gallery dashboard: %s\n", qPrintable(made.error().message));
    } else {
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                // Also set when the opening failed, so the wait ends and the missing window
                // controller is reported below.
                done = true;
            });
        spin([&] { return done; }, 30000);
    }
    QBBillvaneWindowController* windowController = library ? ui->controllerOf(library.get()) : nullptr;
    if (!windowController) {
        std::fprintf(stderr, "ui_gallery dashboard: the library did not open\n");
    } else {
        QBLibraryWindow* window = windowController->libraryWindow();
        window->resize(1400, 900);
        window->show();
        spin([&] { return windowController->loadingOverlay() == nullptr; }, 60000);
        QBTreeController* tree = windowController->mainViewController()->treeController();
        // The node for all documents is chosen first, so the list has rows for the statistics.
        tree->selectNodeByUID(QStringLiteral("all"));
        auto list = [&] { return qobject_cast<QBDocumentListViewController*>(windowController->listPane()->viewController()); };
        spin([&] { return list() && list()->model()->rowCount() > 0; }, 30000);
        QBDocumentListViewController* shown = list();
        QBDashboardViewController* dashboard = nullptr;
        if (shown) {
            // With nothing selected, the statistics cover the whole list; the first shot relies on
            // this.
            shown->arrayController()->setSelectedObjects({});
            dashboard = qobject_cast<QBDashboardViewController*>(shown->arrayController()->dashboardViewController());
        }
        if (!dashboard || !dashboard->page()) {
            std::fprintf(stderr, "ui_gallery dashboard: no dashboard page\n");
        } else {
            spin([&] { return dashboard->pageLoaded(); }, 30000);
            // 0 stands for no call so far: the first model sent to the page ends this wait, even
            // if it went out while the page was loading.
            waitForModel(dashboard, 0);

            // Every listed document, spread over years: two of them dated years back.
            const QList<DocumentEntity*> documents = shown->model()->arrangedDocuments();
            // The first document moves back 3 years and the second 4, so one from 2024 would land
            // in 2021 and the other in 2020. That spread is what leads to bars per year. The size
            // check covers lists with fewer than two documents.
            for (int i = 0; i < 2 && i < documents.size(); ++i)
                documents.at(i)->setDate(documents.at(i)->date().addYears(-3 - i));
            library->moc()->save();
            // Read after the save and directly before the update, so the wait counts only calls
            // made from here on.
            int calls = dashboard->pageCalls();
            dashboard->setPrevJSONString(QString());
            dashboard->updateValuesInWebView();
            waitForModel(dashboard, calls);
            gallery.shoot(window, QStringLiteral("dashboard-years"));

            // The documents of the latest months: bars per month.
            QDateTime latest;
            for (DocumentEntity* d : documents)
                latest = std::max(latest, DocumentEntityAccessors::significantDate(d));
            QList<DocumentEntity*> recent;
            // The limit is inclusive and counts back from the latest document, not from today:
            // with the latest on 15 June, documents from 15 January on are kept, touching six
            // calendar months at most.
            for (DocumentEntity* d : documents)
                if (DocumentEntityAccessors::significantDate(d) >= latest.addMonths(-5))
                    recent.append(d);
            // Read before the selection changes, since that change may already send a model to the
            // page.
            calls = dashboard->pageCalls();
            shown->arrayController()->setSelectedObjects(recent);
            dashboard->updateValuesInWebView();
            waitForModel(dashboard, calls);
            gallery.shoot(window, QStringLiteral("dashboard-months"));

            // A folded list opened, scrolled into view.
            runScript(dashboard, QStringLiteral("(function(){const r=document.querySelector('tr.others');"
                                                "if(r){r.click();r.scrollIntoView({block:'center'});}})()"));
            // The script's callback tells that it ran, not that the page has painted the opened
            // rows.
            Gallery::settle(400);
            gallery.shoot(window, QStringLiteral("dashboard-folded"));
            // Back to the top, so the dark shot shows the same part of the page as the light ones.
            runScript(dashboard, QStringLiteral("window.scrollTo(0,0)"));

            // The dark styling follows the palette.
            calls = dashboard->pageCalls();
            // No update is asked for here: the palette change by itself has to make the dashboard
            // call the page again.
            QApplication::setPalette(darkPalette());
            waitForModel(dashboard, calls);
            gallery.shoot(window, QStringLiteral("dashboard-dark"));
            // A default-constructed palette sets no roles of its own, which gives the application
            // its normal colours back.
            QApplication::setPalette(QPalette());
            Gallery::settle(400);

            // The disclaimer before the VAT hand-off, as a sheet over the window.
            QBVATHandOff::setInstalledLookup([] { return true; });
            QBVATHandOff::setDisclaimerAcceptedInThisRun(false);
            dashboard->doTax();
            QMessageBox* sheet = nullptr;
            // doTax() does not hand out its message box, so the condition looks through the
            // top-level widgets and keeps the visible one it finds. Hidden boxes are passed over.
            spin([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                        sheet = box;
                return sheet != nullptr;
            }, 5000);
            if (sheet) {
                Gallery::settle(300);
                gallery.shoot(window, QStringLiteral("dashboard-disclaimer"), {sheet});
                // Closes the sheet as declined, so the disclaimer is not accepted by taking its
                // picture.
                sheet->reject();
            } else {
                std::fprintf(stderr, "ui_gallery dashboard: no disclaimer\n");
            }
            Gallery::settle(100);
            // Takes the fixed answer out again, so it does not outlive this section.
            QBVATHandOff::setInstalledLookup({});
        }
        controller.closeAllDocuments({});
        library.reset();
        Gallery::settle(50);
    }
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBUserDefaults::setStandard(nullptr);
    setPrivateFolderRoot(previousRoot);
}

// Enters the section in the gallery's table before main() runs.
GallerySectionRegistration registration(QStringLiteral("dashboard"), dashboardSection);

}  // namespace
