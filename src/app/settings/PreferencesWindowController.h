#pragma once

// The one preferences window of the program (Edit ▸ Preferences…).

#include "ui/kit/QBWindowController.h"

#include <QPointer>

#include "app/settings/PreferencesTabs.h"

class PreferencesWindowController : public QBWindowController {
    Q_OBJECT
public:
    explicit PreferencesWindowController(QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    // The program's window controller, made on first request.
    static PreferencesWindowController* shared();
    // The program's window controller when it was made, else nullptr.
    static PreferencesWindowController* existing();
    // Shows the shared window and brings it to the front.
    static void showPreferences();

    PreferencesTabs* tabs() const { return m_tabs; }
    void showWindow();

    // The open library came or goes: the watched-folders tab follows.
    void libraryDidOpen();
    void libraryWillClose();

protected:
    void setupInterface(QWidget* window) override;

private:
    QPointer<PreferencesTabs> m_tabs;
    bool m_shownOnce = false;
};
