#pragma once
// A new library opened through the controller, as the window opens one, for the benchmarks that
// need the whole library (its asset store, sync engine and services) and not only a store.
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/VelLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace bench {

struct OpenLibrary {
    QTemporaryDir root;
    QBLibraryController controller;
    std::shared_ptr<QBBillvaneLibrary> library;

    // Closes the library as the program does before it quits.
    ~OpenLibrary()
    {
        controller.closeAllDocuments({});
        library.reset();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        QBUserDefaults::setStandard(nullptr);
    }
};

// Logs only errors and keeps them off the terminal; private folders, defaults at their registered
// values, and a library "Bench.billvane" in a temporary folder. Exits when it cannot be opened.
inline std::unique_ptr<OpenLibrary> openNewLibrary()
{
    auto log = std::make_shared<VelLog>(QString());
    log->setEchoToStandardError(false);
    log->setMinimumLevel(VelLogLevel::Error);
    VelLog::setSharedObject(log);

    auto open = std::make_unique<OpenLibrary>();
    setPrivateFolderRoot(open->root.filePath(QStringLiteral("private")));
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->registerDefaults(QBUserDefaults::applicationDefaults());
    QBUserDefaults::setStandard(defaults);
    QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
    QBLibraryController::setShared(&open->controller);

    const QString folder = open->root.filePath(QStringLiteral("Bench.billvane"));
    if (!QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok()) {
        std::fprintf(stderr, "cannot create the library\n");
        std::exit(1);
    }
    bool opened = false;
    open->controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
        [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
            open->library = std::move(document);
            opened = true;
        });
    QElapsedTimer waited;
    waited.start();
    while (!opened && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!open->library) {
        std::fprintf(stderr, "cannot open the library\n");
        std::exit(1);
    }
    return open;
}

}  // namespace bench
