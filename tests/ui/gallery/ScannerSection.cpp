// The "scanner" section: the scanner window in both modes with the scanner library's virtual test
// device (a private configuration lists only it, so no real scanner is asked), a scan in progress
// and the sheet that asks before a running scan is interrupted.
#include "Gallery.h"

#include "app/scanner/ScannerCommands.h"
#include "app/scanner/ScannerWindowController.h"
#include "app/scanner/VelScanViewController.h"
#include "import/QBImportServices.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "sync/SyncServices.h"
#include "ui/window/QBLibraryWindowUI.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Waits in slices of about 20 ms and tests the condition between them, so it can overrun the limit
// by one slice. The return value is the state at the end.
bool spin(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        Gallery::settle(20);
    return done();
}

// Selects the entry whose data equals the given value, not its visible text. An unknown box or
// value changes nothing, so the scan then runs with the setting already there.
void choose(QWidget* view, const char* box, const QVariant& data)
{
    if (auto* combo = view->findChild<QComboBox*>(QString::fromLatin1(box))) {
        const int index = combo->findData(data);
        if (index >= 0)
            combo->setCurrentIndex(index);
    }
}

// Needs the scanner configuration in place before anything asks for devices, then opens a sample
// library as the target of the scans. Every wait has a limit, so a device that never answers
// delays the section but can't hang it.
void scannerSection(Gallery& gallery)
{
    QTemporaryDir root;
    QFile conf(root.filePath(QStringLiteral("sane/dll.conf")));
    // The folder has to exist before the file is opened, as opening creates only the file.
    QDir(root.path()).mkpath(QStringLiteral("sane"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write("test\n") < 0) {
        std::fprintf(stderr, "ui_gallery scanner: cannot write the scanner configuration\n");
        // Leaving here needs no cleanup, because no shared state has been changed yet.
        return;
    }
    // Closed now so that the line is on disk before the scanner library reads it.
    conf.close();
    qputenv("SANE_CONFIG_DIR", root.filePath(QStringLiteral("sane")).toLocal8Bit());

    const QString previousRoot = privateFolderRoot();
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
    installImportServices();
    installSyncEngine();
    const std::shared_ptr<QBLibraryWindowUI> ui = installLibraryWindowUI();
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);
    const QString folder = root.filePath(QStringLiteral("Belege.billvane"));
    std::shared_ptr<QBBillvaneLibrary> library;
    if (QBBillvaneLibrary::createNewLibraryWithUrl(folder)) {
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        spin([&] { return done; }, 30000);
    }
    // Only reported: the scanner windows are still tried without a library.
    if (!library)
        std::fprintf(stderr, "ui_gallery scanner: the library did not open\n");

    {
        // Lives in a block of its own, so that it is destroyed before the library it scans into is
        // closed.
        ScannerCommands commands;
        commands.doImportFromScanner();
        if (ScannerWindowController* plain = commands.scannerWindowController()) {
            // Finding devices takes time, so the shot waits until the view is ready or 30 seconds
            // are over.
            spin([plain] { return plain->scanViewController()->isReady(); }, 30000);
            gallery.shoot(plain->window(), QStringLiteral("scanner-plain"));
        }

        commands.doImportFromScannerWithFileMode();
        // Asked for again after the second command rather than reusing plain, which may no longer
        // be the current window.
        ScannerWindowController* detailed = commands.scannerWindowController();
        if (detailed) {
            VelScanViewController* view = detailed->scanViewController();
            spin([view] { return view->isReady(); }, 30000);
            gallery.shoot(detailed->window(), QStringLiteral("scanner-detailed"));

            // A slow feeder scan: in progress, then the sheet of closing while it runs.
            choose(view->view(), "scanSource", QStringLiteral("Automatic Document Feeder"));
            // The data of a mode is a pair of name and flag, and both must match for the entry to
            // be found.
            choose(view->view(), "scanMode", QVariantList{QStringLiteral("Gray"), false});
            choose(view->view(), "scanResolution", 50);
            // The read delay stretches the scan, so that it is still running after the 900 ms
            // below and at the moment of closing.
            view->setExtraOptions({{QStringLiteral("test-picture"), QStringLiteral("Grid")},
                                   {QStringLiteral("read-return-value"), QStringLiteral("Default")},
                                   {QStringLiteral("read-delay"), QStringLiteral("yes")},
                                   {QStringLiteral("read-delay-duration"), QStringLiteral("200000")}});
            view->scan();
            Gallery::settle(900);
            gallery.shoot(detailed->window(), QStringLiteral("scanner-scanning"));

            detailed->window()->close();
            QMessageBox* sheet = nullptr;
            // The sheet need not exist when close() returns, so it is searched for on each round.
            // It must also be visible, as a child that is only constructed would give an empty
            // shot.
            spin([&] {
                sheet = detailed->window()->findChild<QMessageBox*>();
                return sheet && sheet->isVisible();
            }, 5000);
            if (sheet) {
                Gallery::settle(200);
                gallery.shoot(detailed->window(), QStringLiteral("scanner-busy"), {sheet});
                // Interrupt the scan: the window goes once the scanner thread stopped it.
                QPointer<ScannerWindowController> gone(detailed);
                // value(0) gives null when there are no buttons, where indexing would fail. After
                // the click, detailed may be destroyed at any moment, so only the guarded pointer
                // is used from here on.
                if (QAbstractButton* ok = sheet->buttons().value(0))
                    ok->click();
                spin([&] { return gone.isNull(); }, 30000);
            } else {
                std::fprintf(stderr, "ui_gallery scanner: no sheet when closing while busy\n");
                // Without the sheet the scan is stopped directly and its end awaited, so that the
                // commands object isn't destroyed in the middle of it.
                view->cancel();
                spin([view] { return !view->busy(); }, 30000);
            }
        }
    }
    Gallery::settle(100);
    // The documents close while the controller and the shared objects are still installed; those
    // are cleared afterwards, before the local controller goes.
    controller.closeAllDocuments({});
    library.reset();
    Gallery::settle(50);
    QBLibraryController::setShared(nullptr);
    QBLibraryUI::setShared(nullptr);
    QBUserDefaults::setStandard(nullptr);
    setPrivateFolderRoot(previousRoot);
}

// Adds the section to the gallery when the program starts, before main.
GallerySectionRegistration registration(QStringLiteral("scanner"), scannerSection);

}  // namespace
