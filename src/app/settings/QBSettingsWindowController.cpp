/*
 * Builds the settings window around a single QBSettingsViewController and brings it to the front
 * on request. Choosing the pane is split in two: a hidden window leaves it to the content as it
 * appears, while a visible one is told to choose here.
 */
#include "app/settings/QBSettingsWindowController.h"

#include "app/settings/QBSettingsViewController.h"
#include "model/library/QBBillvaneLibrary.h"
#include "ui/kit/QBLocalize.h"

#include <QMainWindow>

QBSettingsWindowController::QBSettingsWindowController(QObject* parent) : QBWindowController(parent) {}

QBSettingsWindowController::~QBSettingsWindowController()
{
    // The pointer is null if the content has already gone, and deleting null does nothing.
    delete m_content.data();
}

void QBSettingsWindowController::setupInterface(QWidget* window)
{
    window->setObjectName(windowNibName());
    window->setWindowTitle(QB_LOCALIZABLE("Library Settings"));
    m_content = QBViewController::create<QBSettingsViewController>();
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->setCentralWidget(m_content->view());
    // The window takes its first size from the content's view, so the view has to exist by now.
    window->resize(m_content->view()->size());
}

void QBSettingsWindowController::showWindow()
{
    QWidget* shown = window();
    // The pane is chosen when the content shows; a window already up chooses it here.
    if (shown->isVisible() && m_content)
        m_content->selectLastSetting();
    // Clears just the minimised flag, so a maximised window comes back maximised.
    if (shown->isMinimized())
        shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
    shown->show();
    shown->raise();
    shown->activateWindow();
}
