/*
 * Chains three asynchronous steps: an alert, a save panel and a background migration, each started
 * by the completion of the one before. The callbacks carry copies of the path, the migrate
 * function and the open function and never touch the offer object, so it may be gone by the time
 * they run. Declining, cancelling or a failed migration ends the chain without opening a library.
 */
#include "sync/migration/QBMigrationOffer.h"

#include "sync/migration/QBLibraryMigration.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"

#include <QFileInfo>

QBMigrationOffer::QBMigrationOffer(std::shared_ptr<QBMigrationPrompter> prompter,
                                   std::function<void(QString libraryPath)> openLibraryInApp)
    : m_prompter(std::move(prompter)), m_openLibraryInApp(std::move(openLibraryInApp)), m_migrate(migrateLibraryToNG)
{
}

void QBMigrationOffer::offerMigration(const QString& fromUrl) const
{
    if (!m_prompter)
        return;
    // The alert's completion holds the prompter only weakly, so a prompter that stores the
    // completion does not keep itself alive through it; if it is gone when the answer comes,
    // nothing follows.
    std::weak_ptr<QBMigrationPrompter> prompter = m_prompter;
    m_prompter->runAlert(
        lc(QStringLiteral("Migrate old library?")),
        lc(QStringLiteral("Found an old library, do you want to migrate it?\nIf you choose to migrate, you will have to "
                          "choose a new location for the library.\n\nBe aware that the process may take some time and "
                          "UI may freeze for some seconds.")),
        {lc(QStringLiteral("Migrate and choose new location")), lc(QStringLiteral("Cancel"))},
        [prompter, fromUrl, migrate = m_migrate, open = m_openLibraryInApp](int answer) {
            const std::shared_ptr<QBMigrationPrompter> asking = prompter.lock();
            if (answer != 0 || !asking)
                return;
            chooseLocation(*asking, fromUrl, migrate, open);
        });
}

void QBMigrationOffer::chooseLocation(QBMigrationPrompter& prompter, const QString& fromUrl, const Migrate& migrate,
                                      const std::function<void(QString)>& open)
{
    // For "/home/a/Bills.2019.lib" the panel starts in "/home/a" and proposes "Bills.2019": only
    // the last extension is cut.
    const QFileInfo old(fromUrl);
    QBMigrationSavePanel panel;
    panel.directory = old.absolutePath();
    panel.proposedName = old.completeBaseName();
    panel.allowedContentTypes = {libraryType()};  // the extension shown, folders may be made

    prompter.beginSavePanel(panel, [fromUrl, migrate, open](std::optional<QString> location) {
        if (!location || location->isEmpty())
            return;
        const QString toUrl = *location;
        DispatchQueue::global().async([fromUrl, toUrl, migrate, open] {
            const Result<void> migrated = migrate(fromUrl, toUrl);
            if (!migrated) {
                logWarn(QStringLiteral("The migrated library is not opened: ") + migrated.error().message);
                return;
            }
            // Opening goes back to the main queue because the migration has just blocked a global
            // one.
            DispatchQueue::main().async([toUrl, open] {
                if (open)
                    open(toUrl);
            });
        });
    });
}
