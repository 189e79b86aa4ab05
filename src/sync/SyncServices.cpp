/*
 * Connects the sync code to the model layer by handing it callbacks. The engine callback builds
 * and wires a new engine for the library it is given; the migration callback leads from an old
 * library's path to the prompter's offer and from there to the shared library controller.
 */
#include "sync/SyncServices.h"

#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBSyncEngine.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/VelLogger.h"
#include "sync/SyncDataObserverCRDT.h"
#include "sync/SyncEngineParts.h"
#include "sync/migration/QBMigrationOffer.h"

#include <QUrl>

void installSyncEngine()
{
    QBSyncEngine::setFactory([](QBBillvaneLibrary& library) -> std::shared_ptr<QBSyncEngine> {
        auto engine = std::make_shared<SyncDataObserverCRDT>(library);
        wireSyncEngine(engine);
        return engine;
    });
}

void installMigrationOffer(std::shared_ptr<QBMigrationPrompter> prompter)
{
    if (!prompter) {
        QBImport::setMigrationOffer({});
        return;
    }
    auto offer = std::make_shared<QBMigrationOffer>(std::move(prompter), [](const QString& libraryPath) {
        // The controller is looked up when there is a library to open, not at installation, so it
        // need not exist yet at start-up.
        QBLibraryController* controller = QBLibraryController::shared();
        if (!controller) {
            logWarn(QStringLiteral("No library controller to open the migrated library"));
            return;
        }
        controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(libraryPath), true, {});
    });
    // Asked while the library that met the old store fails its reading: the offer's alert and
    // panel come once that opening is over.
    QBImport::setMigrationOffer([offer](const QString& fromPath) {
        // The queued call holds its own reference to the offer, so replacing or removing the offer
        // meanwhile does not destroy it.
        DispatchQueue::main().async([offer, fromPath] { offer->offerMigration(fromPath); });
    });
}
