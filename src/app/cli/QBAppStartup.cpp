#include "app/cli/QBAppStartup.h"

#include "app/cli/QBAppUserDefaults.h"
#include "export/QBExportServices.h"
#include "import/QBImportServices.h"
#include "import/analyze/QBReceiptParserDefaults.h"
#include "sync/SyncServices.h"


void QBAppStartup::installServices()
{
    installImportServices();
    installSyncEngine();
    installExportServices();
    QBReceiptParserDefaults::setIntegerLookup(
        [](const QString& key) { return QBUserDefaults::standard()->objectForKey(key).integerValue(0); });
}

std::shared_ptr<QBAppUserDefaults> QBAppStartup::installUserDefaults(const QString& path)
{
    auto defaults = std::make_shared<QBAppUserDefaults>(path);
    defaults->registerDefaults(QBAppUserDefaults::applicationDefaults());
    QBUserDefaults::setStandard(defaults);
    return defaults;
}
