// The "settings" section: the library settings window at each listed pane and the alert of a
// currency change; the "preferences" section: the preferences window at each tab.
#include "Gallery.h"

#include "app/settings/PreferencesTabs.h"
#include "app/settings/PreferencesWindowController.h"
#include "app/settings/QBAppLibraryUI.h"
#include "app/settings/QBReminderScheduler.h"
#include "app/settings/QBSettingsImport.h"
#include "app/settings/QBSettingsViewController.h"
#include "app/settings/QBSettingsWindowController.h"
#include "export/TokenTemplateDefaults.h"
#include "import/QBImportServices.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"
#include "ui/kit/QBPopUpButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Builds a throwaway library with settings and three documents, then shoots the settings window
// pane by pane, the alert of a currency change and the preferences window tab by tab.
// SampleLibrary installs the process-wide services in its constructor, creates and fills the
// library in open(), and removes the services again in its destructor. Each section keeps one on
// its stack, so an early return cleans up too. settle() runs the event loop between a change and
// its shot, because nothing is laid out or painted while the section's own code runs.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // processEvents() returns as soon as nothing is pending, so the loop asks again until ms have
    // passed, which also serves timers that come due meanwhile. The 10 bounds one pass under a
    // steady flow of events.
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A library for the shots, opened through the controller, with the program's windows.
struct SampleLibrary {
    // Declared first and therefore destroyed last: the folder is removed from disk only after the
    // controller and the library members are gone.
    QTemporaryDir root;
    // Initialized before the constructor's body runs, so it holds the folder that was set before
    // this object replaced it.
    QString previousRoot = privateFolderRoot();
    std::shared_ptr<QBUserDefaults> defaults = std::make_shared<QBUserDefaults>();
    // Its address becomes the shared controller, so the destructor has to clear that pointer
    // before this member dies.
    QBLibraryController controller;
    std::shared_ptr<QBAppLibraryUI> ui;
    // Null until open() has received a document.
    std::shared_ptr<QBBillvaneLibrary> library;

    SampleLibrary()
    {
        // Comes before the services are installed, so that private files they may write land under
        // the temporary root.
        setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
        defaults->registerDefaults(QBUserDefaults::applicationDefaults());
        QBUserDefaults::setStandard(defaults);
        ui = installAppLibraryUI();
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
        // The coming Mondays, as the pane's weekly period at the start of each week gives them.
        const QList<QDateTime> dates{QDateTime(QDate(2027, 1, 4), QTime(9, 0)), QDateTime(QDate(2027, 1, 11), QTime(9, 0)),
                                     QDateTime(QDate(2027, 1, 18), QTime(9, 0))};
        // Two callbacks do nothing and the third returns the fixed dates, so the shots don't
        // depend on the day of the run. The list is captured by copy because the callback outlives
        // this constructor.
        QBReminderScheduler::setShared({[] {}, [](const QDateTime&) {}, [dates] { return dates; }});
    }

    // Creates the library on disk, opens it through the controller, then fills in settings and
    // documents. Returns false when the creation fails or when no document has arrived after 20
    // seconds.
    bool open()
    {
        const QString folder = root.filePath(QStringLiteral("Buchhaltung.billvane"));
        if (!QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok())
            return false;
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
        // One test for two cases: the wait ran out, or the callback came without a document.
        if (!library)
            return false;
        QBBillvaneSettings* settings = library->settings();
        settings->setObject(Value(QStringLiteral("EUR")), QStringLiteral("QBDefaultCurrency"));
        // Rates are stored as whole percentages: 19 and 7, not 0.19 and 0.07.
        settings->setTaxRates(Value::Array{Value(Decimal(19)), Value(Decimal(7))});
        settings->setObject(Value(true), QStringLiteral("QBPrefRecognizeVAT"));
        settings->setObject(Value(QStringLiteral("Erika Mustermann")), QStringLiteral("SepaDebitorName"));
        settings->setObject(Value(QStringLiteral("DE02120300000000202051")), QStringLiteral("SepaDebitorIBAN"));
        // A key without a default pattern is skipped and stays unset.
        for (const QString key : {QStringLiteral("exportPattern"), QStringLiteral("topLeftPattern"),
                                  QStringLiteral("topRightPattern"), QStringLiteral("bottomLeftPattern"),
                                  QStringLiteral("bottomRightPattern"), QStringLiteral("reasonPattern"),
                                  QStringLiteral("referencePattern")})
            if (const std::optional<QByteArray> data = TokenTemplateDefaults::archivedPatternForKey(key))
                settings->setObject(Value(*data), key);
        settings->synchronize();
        ManagedObjectContext* moc = library->moc().get();
        const char* const currencies[] = {"EUR", "USD", "CHF"};
        // Gives EUR 100, USD 101 and CHF 102, so two of the three documents differ from the
        // default currency EUR.
        for (int i = 0; i < 3; ++i) {
            DocumentEntity* doc = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(moc);
            DocumentEntityAmounts::setCurrencyCode(doc, QString::fromLatin1(currencies[i]));
            DocumentEntityAmounts::setGross(doc, Decimal(100 + i));
            doc->setConfirmed(true);
        }
        moc->qzSaveAndHandleError();
        return true;
    }

    // Documents close first, while the services are still set; the 50 ms let events queued by the
    // closing run before those go. The private root is put back last.
    ~SampleLibrary()
    {
        controller.closeAllDocuments({});
        library.reset();
        settle(50);
        QBReminderScheduler::setShared({});
        QBLibraryController::setShared(nullptr);
        // The shared pointer is cleared before ui drops its reference, so the UI object can't be
        // reached through it afterwards.
        QBLibraryUI::setShared(nullptr);
        ui.reset();
        QBSyncEngine::setFactory({});
        QBImport::Factory::set({});
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(previousRoot);
    }
};

void settingsSection(Gallery& gallery)
{
    SampleLibrary sample;
    if (!sample.open()) {
        std::fprintf(stderr, "ui_gallery: the sample library could not be opened\n");
        return;
    }
    // Stored before the window opens, so that the pane it starts with doesn't depend on earlier
    // state.
    sample.defaults->setObject(Value(QBSettingsViewController::names().first()), QBSettingsViewController::lastSettingKey);
    sample.library->doShowSettings();
    QBSettingsWindowController* controller = sample.ui->settingsControllerOf(sample.library.get());
    if (!controller) {
        std::fprintf(stderr, "ui_gallery: no settings window\n");
        return;
    }
    QWidget* window = controller->window();
    QBSettingsViewController* content = controller->contentViewController();
    // The row serves as index into the table and into viewControllers(), so both must keep the
    // same order. The pane's name becomes the end of the shot's name.
    for (int row = 0; row < content->numberOfRowsInTableView(); ++row) {
        content->tableView()->setCurrentRow(row);
        settle(60);
        const QString name = content->nameOfPane(content->viewControllers().at(row));
        gallery.shoot(window, QStringLiteral("settings-") + name);
    }

    // The question of a currency change, over the import pane.
    sample.defaults->setObject(Value(QStringLiteral("QBSettingsImport")), QBSettingsViewController::lastSettingKey);
    // content still comes from the first call, so this relies on the second call showing the same
    // window again.
    sample.library->doShowSettings();
    settle(60);
    for (QBViewController* pane : content->viewControllers()) {
        auto* import = qobject_cast<QBSettingsImport*>(pane);
        if (!import)
            continue;
        QBPopUpButton* popUp = import->currencyPopUp();
        // A combo box in Qt doesn't emit activated() when its index is set from code, only on a
        // user's choice, so the signal is emitted by hand. USD is picked because the library is
        // set to EUR: choosing EUR would be no change.
        popUp->setCurrentIndex(popUp->findText(QStringLiteral("USD")));
        Q_EMIT popUp->activated(popUp->currentIndex());
        settle(200);
        QMessageBox* alert = nullptr;
        // The pane hands out no pointer to its alert, so it is looked up among the visible
        // top-level windows.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                alert = box;
        if (!alert) {
            std::fprintf(stderr, "ui_gallery: the currency alert did not show\n");
            // Leaves the loop, not the function, so the settings window is still hidden below.
            break;
        }
        gallery.shoot(alert, QStringLiteral("settings-currency-alert"));
        alert->reject();
        settle(60);
    }
    window->hide();
}

void preferencesSection(Gallery& gallery)
{
    SampleLibrary sample;
    if (!sample.open())
        std::fprintf(stderr, "ui_gallery: the sample library could not be opened\n");
    sample.defaults->setBool(true, QStringLiteral("Debug"));
    // With no animation, a shot can't catch a tab halfway through its change. The value is static
    // and holds until it is set again below.
    PreferencesTabs::setAnimationDuration(0);
    PreferencesWindowController* preferences = PreferencesWindowController::shared();
    preferences->showWindow();
    settle(80);
    PreferencesTabs* tabs = preferences->tabs();
    for (const QString& identifier : PreferencesTabs::identifiers()) {
        tabs->selectIdentifier(identifier);
        settle(80);
        gallery.shoot(preferences->window(), QStringLiteral("preferences-") + identifier);
    }
    preferences->window()->hide();
    // Deleted while sample still exists, so the window is gone before the defaults and the shared
    // services are taken away.
    delete preferences;
    PreferencesTabs::setAnimationDuration(200);
}

// Constructing these objects registers the sections under the names that the command line accepts.
const GallerySectionRegistration settingsRegistration(QStringLiteral("settings"), settingsSection);
const GallerySectionRegistration preferencesRegistration(QStringLiteral("preferences"), preferencesSection);

}  // namespace
