// The "window" section: the library window of a generated library, while it loads and after its
// first sync.
#include "Gallery.h"

#include "import/QBImportServices.h"
#include "import/generator/QBFakeData.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "platform/foundation/OperationQueue.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "sync/SyncServices.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"
#include "ui/window/QBSettingsTrackedFolders.h"

#include "import/QBTrackedFolders.h"
#include "ui/kit/QBView.h"
#include "ui/inspector/QBInfoViewController.h"
#include "ui/window/QBDashboardViewController.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBFilterView.h"
#include "ui/window/QBMainViewController.h"
#include "ui/window/QBTreeController.h"

#include <QMenu>
#include <QPushButton>

#include <QDir>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Generates a library, opens it in the real library window and shoots it while loading, loaded,
// with a filter menu, at the unpaid node, as a table and, in a second library, empty. Since
// loading, import and drawing go on in the event loop, spin() runs that loop until a condition
// holds or the time is up, and returns the condition's last value. Most waits ignore that value,
// so a slow step delays the shots but doesn't stop them. The process-wide services are set at the
// start of windowSection() and cleared at its end.
bool spin(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        Gallery::settle(20);
    return done();
}

// Runs the whole sequence on one controller and one temporary root. Failures are printed and lead
// on to the teardown at the end, which has to run in each case because later sections share the
// same globals.
void windowSection(Gallery& gallery)
{
    QTemporaryDir root;
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    QBUserDefaults::standard()->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::standard()->setBool(true, QStringLiteral("showWindowTitle"));
    // Set before a library is opened, so it is in place when the window builds its list.
    QBDocumentListArrayController::setDetailViewControllerMaker(
        [] { return QBViewController::create<QBInfoViewController>(); });
    installImportServices();
    installSyncEngine();
    const std::shared_ptr<QBLibraryWindowUI> ui = installLibraryWindowUI();
    QBLibraryController controller;
    // The address of a local: it must be cleared before this function returns.
    QBLibraryController::setShared(&controller);

    const QString folder = root.filePath(QStringLiteral("Belege 2024.billvane"));
    if (const Result<void> made = generateFakeData(folder); !made) {
        std::fprintf(stderr, "ui_gallery window: %s\n", qPrintable(made.error().message));
    } else {
        std::shared_ptr<QBBillvaneLibrary> library;
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        // The result isn't needed: after a timeout or a failed opening, library is still null, and
        // the next line tests that.
        spin([&] { return done; }, 30000);
        QBBillvaneWindowController* windowController = library ? ui->controllerOf(library.get()) : nullptr;
        if (windowController) {
            QBLibraryWindow* window = windowController->libraryWindow();
            window->resize(1200, 760);
            // Shot before any wait for the overlay, so that the loading state is still on screen.
            gallery.shoot(window, QStringLiteral("window-loading"));
            // A null overlay means that loading is over.
            spin([&] { return windowController->loadingOverlay() == nullptr; }, 60000);
            QBMainViewController* pane = windowController->mainViewController();
            QBTreeController* tree = pane->treeController();
            // The tree rebuilt with the library's contacts and their badges.
            spin([&] {
                // The node is fetched anew in each round because the tree may be rebuilt in
                // between. One child isn't enough: the wait goes on until there are at least two
                // and a badge pass has been applied.
                const QBTreeObjectPtr senders = tree->nodeForUID(QStringLiteral("senders"));
                return senders && senders->children().size() > 1 && pane->appliedBadgePasses() > 0;
            }, 30000);
            // The generated documents' import runs on after the list shows: the shots wait for
            // it to finish, and for its progress bar to go. A minute at most: in a sanitizer build
            // the import takes far longer, and the shots are taken with the bar then.
            QElapsedTimer importing;
            importing.start();
            // True once the queue is empty and the bar is hidden; a library without an import
            // object counts as having an empty queue.
            const bool imported = spin([&] {
                return (!library->import() || library->import()->importQueue().operationCount() == 0) &&
                       pane->progressIndicator()->isHidden();
            }, 60000);
            // Tells from the log whether the shots show a finished import. 12340 ms is printed as
            // 12.3 s.
            std::fprintf(stderr, "ui_gallery window: the import %s after %.1f s\n",
                         imported ? "finished" : "still runs", importing.elapsed() / 1000.0);
            Gallery::settle(300);
            gallery.shoot(window, QStringLiteral("window"));

            // Looked up at each use because selecting another node can change the pane's
            // controller. Gives null when the pane shows something other than a document list.
            auto list = [&] { return qobject_cast<QBDocumentListViewController*>(windowController->listPane()->viewController()); };
            // An open filter menu.
            if (QBDocumentListViewController* shown = list()) {
                // value(4) gives null when there are fewer than five buttons, and the shot is then
                // left out.
                QPushButton* button = shown->filterView()->buttons().value(4);
                QMenu* menu = shown->filterView()->menuForButton(4);
                if (button && menu) {
                    // popup() returns at once, where exec() would wait for a choice. The point (0,
                    // height) is the button's lower left corner, turned into screen coordinates.
                    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
                    Gallery::settle(200);
                    // An open menu is a window of its own, so it is handed over along with the
                    // library window.
                    gallery.shoot(window, QStringLiteral("window-filter-menu"), {menu});
                    menu->hide();
                }
            }
            // The unpaid node with its day counts, once the dashboard drew the node's figures.
            auto dashboard = [&]() -> QBDashboardViewController* {
                QBDocumentListViewController* shown = list();
                return shown ? qobject_cast<QBDashboardViewController*>(shown->arrayController()->dashboardViewController())
                             : nullptr;
            };
            // Counted before the selection changes. If three pages were drawn by then, the wait
            // ends at the fourth, so figures of the previous node can't pass for the new ones.
            const int drawnBefore = dashboard() ? dashboard()->pageCalls() : 0;
            tree->selectNodeByUID(QStringLiteral("filter/notpaid"));
            spin([&] { return dashboard() && dashboard()->pageCalls() > drawnBefore; }, 30000);
            Gallery::settle(600);
            gallery.shoot(window, QStringLiteral("window-unpaid"));
            // The table form, one document selected.
            tree->selectNodeByUID(QStringLiteral("all"));
            pane->setViewMode(1);
            Gallery::settle(100);
            // Row 2 is the third document, so at least three rows are needed; with fewer, the
            // table is shot without this selection.
            if (QBDocumentListViewController* shown = list(); shown && shown->model()->rowCount() > 2)
                shown->arrayController()->setSelectedObjects({shown->model()->documentAt(2)});
            Gallery::settle(500);
            gallery.shoot(window, QStringLiteral("window-table"));
            // Back to the first view mode, so the table form doesn't carry over into what follows.
            pane->setViewMode(0);
            Gallery::settle(100);

            // The tracked-folders tab with two folders, in a sheet-sized window of its own.
            if (auto* tracked = dynamic_cast<QBTrackedFolders*>(library->sources())) {
                for (const QString& name : {QStringLiteral("Scans/Eingang"), QStringLiteral("Downloads/Rechnungen")}) {
                    // The folder is made on disk before it is added as a tracked one.
                    QDir(root.path()).mkpath(name);
                    tracked->addTrackedFolder(root.filePath(name), false);
                }
            }
            QBSettingsTrackedFolders tab;
            QBMainWindow host;
            // The host gets the library window's controller before the tab is placed in it, so a
            // lookup through the tab's window leads to this library.
            QBWindow::of(&host)->setWindowController(windowController);
            auto* container = new QBView(&host);
            host.setCentralWidget(container);
            container->setViewController(&tab);
            host.setWindowTitle(QStringLiteral("Einstellungen"));
            host.resize(560, 380);
            gallery.shoot(&host, QStringLiteral("window-tracked-folders"));
            host.hide();
            // The tab is a local and not the container's to keep, so it is taken out before both
            // are destroyed.
            container->setViewController(nullptr);
        } else {
            std::fprintf(stderr, "ui_gallery window: the library did not open\n");
        }
        controller.closeAllDocuments({});
        // Also readies the variable for the second library: should that one fail to open, it must
        // be null and not the old library.
        library.reset();
        Gallery::settle(50);

        // A new library without documents shows the empty state.
        const QString empty = root.filePath(QStringLiteral("Neu.billvane"));
        if (QBBillvaneLibrary::createNewLibraryWithUrl(empty)) {
            bool opened = false;
            controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(empty), true,
                [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                    library = std::move(document);
                    opened = true;
                });
            spin([&] { return opened; }, 30000);
            // Null if no document came, and the shot is then skipped.
            if (QBBillvaneWindowController* emptyController = library ? ui->controllerOf(library.get()) : nullptr) {
                spin([&] { return emptyController->loadingOverlay() == nullptr; }, 60000);
                Gallery::settle(300);
                emptyController->libraryWindow()->resize(1200, 760);
                gallery.shoot(emptyController->libraryWindow(), QStringLiteral("window-empty"));
            }
            controller.closeAllDocuments({});
            library.reset();
            Gallery::settle(50);
        }
    }
    // Undoes the globals set at the start, while controller and root still exist.
    QBDocumentListArrayController::setDetailViewControllerMaker({});
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBUserDefaults::setStandard(nullptr);
    setPrivateFolderRoot(previousRoot);
}

GallerySectionRegistration registration(QStringLiteral("window"), windowSection);

} // namespace
