// The "window" section: the library window of a generated library, while it loads and after its
// first sync.
#include "Gallery.h"

#include "import/QBImportServices.h"
#include "import/generator/QBFakeData.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "sync/SyncServices.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"
#include "ui/window/QBSettingsTrackedFolders.h"

#include "import/QBTrackedFolders.h"
#include "ui/kit/QBView.h"

#include <QDir>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool spin(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        Gallery::settle(20);
    return done();
}

void windowSection(Gallery& gallery)
{
    QTemporaryDir root;
    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    QBUserDefaults::standard()->setBool(true, QStringLiteral("showWindowTitle"));
    installImportServices();
    installSyncEngine();
    const std::shared_ptr<QBLibraryWindowUI> ui = installLibraryWindowUI();
    QBLibraryController controller;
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
        spin([&] { return done; }, 30000);
        QBBillvaneWindowController* windowController = library ? ui->controllerOf(library.get()) : nullptr;
        if (windowController) {
            QBLibraryWindow* window = windowController->libraryWindow();
            window->resize(1200, 760);
            gallery.shoot(window, QStringLiteral("window-loading"));
            spin([&] { return windowController->loadingOverlay() == nullptr; }, 60000);
            gallery.shoot(window, QStringLiteral("window"));

            // The tracked-folders tab with two folders, in a sheet-sized window of its own.
            if (auto* tracked = dynamic_cast<QBTrackedFolders*>(library->sources())) {
                for (const QString& name : {QStringLiteral("Scans/Eingang"), QStringLiteral("Downloads/Rechnungen")}) {
                    QDir(root.path()).mkpath(name);
                    tracked->addTrackedFolder(root.filePath(name), false);
                }
            }
            QBSettingsTrackedFolders tab;
            QBMainWindow host;
            QBWindow::of(&host)->setWindowController(windowController);
            auto* container = new QBView(&host);
            host.setCentralWidget(container);
            container->setViewController(&tab);
            host.setWindowTitle(QStringLiteral("Einstellungen"));
            host.resize(560, 380);
            gallery.shoot(&host, QStringLiteral("window-tracked-folders"));
            host.hide();
            container->setViewController(nullptr);
        } else {
            std::fprintf(stderr, "ui_gallery window: the library did not open\n");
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

GallerySectionRegistration registration(QStringLiteral("window"), windowSection);

} // namespace
