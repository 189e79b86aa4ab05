/*
 * Connects library windows with the two kinds of settings window. installAppLibraryUI registers
 * the pane classes by name and then makes the UI object the shared one. From there each library
 * gets at most one live settings controller, stored under the library's address, and an existing
 * preferences window is told when a library opens or closes.
 */
#include "app/settings/QBAppLibraryUI.h"

#include "app/settings/PreferencesWindowController.h"
#include "app/settings/QBSettingsExportPane.h"
#include "app/settings/QBSettingsExtensions.h"
#include "app/settings/QBSettingsFields.h"
#include "app/settings/QBSettingsImport.h"
#include "app/settings/QBSettingsOCR.h"
#include "app/settings/QBSettingsReminders.h"
#include "app/settings/QBSettingsUpdates.h"
#include "app/settings/QBSettingsWindowController.h"
#include "app/settings/QBTaxRatesTransformer.h"
#include "model/library/QBBillvaneLibrary.h"
#include "ui/export/QBTokenTransformer.h"
#include "ui/inspector/QBSettingsBanking.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/window/QBSettingsTrackedFolders.h"

#include <QTimer>

void registerSettingsPanes()
{
    QBClassRegistry::registerClass<QBSettingsUpdates>(QStringLiteral("QBSettingsUpdates"));
    QBClassRegistry::registerClass<QBSettingsImport>(QStringLiteral("QBSettingsImport"));
    QBClassRegistry::registerClass<QBSettingsFields>(QStringLiteral("QBSettingsFields"));
    QBClassRegistry::registerClass<QBSettingsExportPane>(QStringLiteral("QBSettingsExport"));
    QBClassRegistry::registerClass<QBSettingsReminders>(QStringLiteral("QBSettingsReminders"));
    QBClassRegistry::registerClass<QBSettingsExtensions>(QStringLiteral("QBSettingsExtensions"));
    QBClassRegistry::registerClass<QBSettingsOCR>(QStringLiteral("QBSettingsOCR"));
    // This name may already be taken by an earlier registration, which is then kept.
    if (!QBClassRegistry::isRegistered(QStringLiteral("QBSettingsBanking")))
        QBClassRegistry::registerClass<QBSettingsBanking>(QStringLiteral("QBSettingsBanking"));
    registerSettingsTrackedFolders();
    registerTaxRatesTransformer();
    registerTokenTransformers();
}

QBAppLibraryUI::QBAppLibraryUI() = default;

QBAppLibraryUI::~QBAppLibraryUI()
{
    // Entries are weak pointers, so a controller already destroyed reads as null here and the
    // delete does nothing.
    for (const QPointer<QBSettingsWindowController>& controller : std::as_const(m_settings))
        delete controller.data();
}

QBSettingsWindowController* QBAppLibraryUI::settingsControllerOf(const QBBillvaneLibraryBase* library) const
{
    return m_settings.value(library).data();
}

void QBAppLibraryUI::makeWindowControllers(QBBillvaneLibraryBase& library)
{
    QBLibraryWindowUI::makeWindowControllers(library);
    // The notice waits for the event loop, so it runs after this call has returned. With the
    // controller as context object, the timer is dropped if the controller is destroyed first.
    if (PreferencesWindowController* preferences = PreferencesWindowController::existing())
        QTimer::singleShot(0, preferences, [preferences] { preferences->libraryDidOpen(); });
}

void QBAppLibraryUI::closeWindows(QBBillvaneLibraryBase& library)
{
    // Unlike the opening notice this one is sent at once, before the base class closes the
    // windows, so the tab hears of it while the library is still there.
    if (PreferencesWindowController* preferences = PreferencesWindowController::existing())
        preferences->libraryWillClose();
    QBLibraryWindowUI::closeWindows(library);
}

void QBAppLibraryUI::showSettingsWindow(QBBillvaneLibraryBase& library)
{
    auto* document = qobject_cast<QBBillvaneLibrary*>(&library);
    if (!document)
        return;
    // A missing entry and a deleted controller both give null here; the insert below then adds the
    // entry or replaces the stale one.
    QPointer<QBSettingsWindowController> controller = m_settings.value(&library);
    if (!controller) {
        controller = new QBSettingsWindowController;
        controller->setLibrary(document);
        m_settings.insert(&library, controller);
    }
    controller->showWindow();
}

void QBAppLibraryUI::closeSettingsWindow(QBBillvaneLibraryBase& library)
{
    // Taking the entry out first means a later request builds a new controller, even while this
    // one still waits for its deletion.
    QPointer<QBSettingsWindowController> controller = m_settings.take(&library);
    if (!controller)
        return;
    if (controller->isWindowLoaded())
        controller->window()->hide();
    // deleteLater acts only when control is back in the event loop, so the library is detached now
    // and the controller does not hold it in the meantime.
    controller->setLibrary(nullptr);
    controller->deleteLater();
}

std::shared_ptr<QBAppLibraryUI> installAppLibraryUI(std::shared_ptr<QBAppLibraryUI> ui)
{
    registerSettingsPanes();
    if (!ui)
        ui = std::make_shared<QBAppLibraryUI>();
    QBLibraryUI::setShared(ui);
    return ui;
}
