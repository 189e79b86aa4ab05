/*
 * Connects the program's services and sets up the user defaults that other code reaches through
 * QBUserDefaults::standard().
 */
#include "app/cli/QBAppStartup.h"

#include "export/QBExportServices.h"
#include "import/QBImportServices.h"
#include "import/analyze/QBReceiptParserDefaults.h"
#include "platform/foundation/QBUserDefaults.h"
#include "sync/SyncServices.h"

#include <QCoreApplication>


void QBAppStartup::installServices()
{
    installImportServices();
    installSyncEngine();
    installExportServices();
    // Looks up the standard store at each call, so a store installed later is used.
    QBReceiptParserDefaults::setIntegerLookup(
        [](const QString& key) { return QBUserDefaults::standard()->objectForKey(key).integerValue(0); });
}

std::shared_ptr<QBUserDefaults> QBAppStartup::installUserDefaults(const QString& path)
{
    auto defaults = std::make_shared<QBUserDefaults>(path);
    defaults->registerApplicationDefaults(QCoreApplication::applicationVersion());
    // Registration comes first, so the standard store already has its defaults.
    QBUserDefaults::setStandard(defaults);
    return defaults;
}
