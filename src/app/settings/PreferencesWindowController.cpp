/*
 * Keeps a single preferences window for the program and passes library events on to its
 * watched-folders tab. The controller is held by a weak pointer: shared() creates it when it is
 * missing, while existing() only looks, so news of a library never brings up preferences nobody
 * asked for. The tabs are set only in setupInterface, which is why the library methods test m_tabs
 * first.
 */
#include "app/settings/PreferencesWindowController.h"

#include "app/settings/ObserveTab.h"
#include "app/settings/PreferencesTabs.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QTabWidget>

namespace {

QPointer<PreferencesWindowController>& sharedController()
{
    // The application object owns the controller. When it deletes it, this pointer turns null
    // instead of dangling.
    static QPointer<PreferencesWindowController> controller;
    return controller;
}

}  // namespace

PreferencesWindowController::PreferencesWindowController(QObject* parent) : QBWindowController(parent) {}

PreferencesWindowController::~PreferencesWindowController()
{
    delete m_tabs.data();
}

PreferencesWindowController* PreferencesWindowController::shared()
{
    QPointer<PreferencesWindowController>& controller = sharedController();
    if (!controller)
        controller = new PreferencesWindowController(QCoreApplication::instance());
    return controller;
}

PreferencesWindowController* PreferencesWindowController::existing()
{
    return sharedController().data();
}

void PreferencesWindowController::showPreferences()
{
    shared()->showWindow();
}

void PreferencesWindowController::setupInterface(QWidget* window)
{
    window->setObjectName(QStringLiteral("Preferences"));
    m_tabs = QBViewController::create<PreferencesTabs>();
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->setCentralWidget(m_tabs->view());
}

void PreferencesWindowController::showWindow()
{
    QWidget* shown = window();
    // Clearing just the minimized bit keeps the other state bits, such as maximized.
    if (shown->isMinimized())
        shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
    shown->show();
    // The window is fitted on the first show only, so reopening it keeps the size the user left.
    if (!m_shownOnce && m_tabs) {
        m_shownOnce = true;
        m_tabs->fitWindowToCurrentTab();
    }
    shown->raise();
    shown->activateWindow();
}

void PreferencesWindowController::libraryDidOpen()
{
    if (!m_tabs)
        return;
    if (auto* observe = qobject_cast<ObserveTab*>(m_tabs->controllerAt(m_tabs->tabIndexObserve())))
        observe->refreshPane();
}

void PreferencesWindowController::libraryWillClose()
{
    if (!m_tabs)
        return;
    if (auto* observe = qobject_cast<ObserveTab*>(m_tabs->controllerAt(m_tabs->tabIndexObserve())))
        observe->libraryWillClose();
}
