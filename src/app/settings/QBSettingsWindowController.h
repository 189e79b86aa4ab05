#pragma once

// The library settings window: one per library, made when the settings are first shown and kept
// until the library closes. Not modal.

#include "ui/kit/QBWindowController.h"

#include <QPointer>

#include "app/settings/QBSettingsViewController.h"

class QBSettingsWindowController : public QBWindowController {
    Q_OBJECT
public:
    explicit QBSettingsWindowController(QObject* parent = nullptr);
    ~QBSettingsWindowController() override;

    QBSettingsViewController* contentViewController() const { return m_content; }

    // Brings the window to the front, showing the pane "LastSetting" names; a window shown
    // already (or minimised) switches to that pane too.
    void showWindow();

protected:
    void setupInterface(QWidget* window) override;

private:
    QPointer<QBSettingsViewController> m_content;
};
