#pragma once

// The program's form of the library's windows: the library window's, with the library settings
// window (one per library, kept until the library closes) and the preferences window following
// the open library.

#include "ui/window/QBLibraryWindowUI.h"

#include <QHash>
#include <QPointer>

#include <memory>

class QBSettingsWindowController;

class QBAppLibraryUI : public QBLibraryWindowUI {
public:
    QBAppLibraryUI();
    ~QBAppLibraryUI() override;

    void makeWindowControllers(QBBillvaneLibraryBase& library) override;
    void closeWindows(QBBillvaneLibraryBase& library) override;
    // Makes the library's settings window once and brings it to the front at the pane
    // "LastSetting" names, also when it is shown already.
    void showSettingsWindow(QBBillvaneLibraryBase& library) override;
    void closeSettingsWindow(QBBillvaneLibraryBase& library) override;

    // The library's settings window controller, or nullptr.
    QBSettingsWindowController* settingsControllerOf(const QBBillvaneLibraryBase* library) const;

private:
    QHash<const QBBillvaneLibraryBase*, QPointer<QBSettingsWindowController>> m_settings;
};

// Registers the settings panes and the transformers they bind through (once).
void registerSettingsPanes();

// Makes `ui` (a new QBAppLibraryUI when none is given) the program's face (QBLibraryUI::setShared)
// and answers it.
std::shared_ptr<QBAppLibraryUI> installAppLibraryUI(std::shared_ptr<QBAppLibraryUI> ui = nullptr);
