/*
 * Puts the library's requests for windows, alerts, file choice and links on screen, with one
 * window controller for each open library. makeWindowControllers() registers a controller under
 * its library's address and closeWindows() takes it out, so the calls in between find it there.
 * Alerts attach to the front library window, if there is one. installLibraryWindowUI() makes an
 * instance the shared one behind QBLibraryUI.
 */
#include "ui/window/QBLibraryWindowUI.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBOpenPanel.h"
#include "ui/window/QBDocumentCommands.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBSettingsTrackedFolders.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QMainWindow>
#include <QTimer>

QBLibraryWindowUI::QBLibraryWindowUI() = default;

QBLibraryWindowUI::~QBLibraryWindowUI()
{
    for (const QPointer<QBBillvaneWindowController>& controller : std::as_const(m_controllers))
        delete controller.data();
}

QBBillvaneWindowController* QBLibraryWindowUI::controllerOf(const QBBillvaneLibraryBase* library) const
{
    // An unknown library gives an empty pointer and so nullptr.
    return m_controllers.value(library).data();
}

QWidget* QBLibraryWindowUI::frontWindow() const
{
    if (QWidget* active = QApplication::activeWindow(); active && qobject_cast<QBLibraryWindow*>(active))
        return active;
    // When a dialog or another kind of window is active, the first loaded library window found
    // stands in. Asking isWindowLoaded() first keeps this lookup from building a window.
    for (const QPointer<QBBillvaneWindowController>& controller : m_controllers) {
        if (controller && controller->isWindowLoaded())
            return controller->window();
    }
    return nullptr;
}

void QBLibraryWindowUI::presentError(const Error& error)
{
    QBAlert alert;
    alert.messageText = error.message;
    alert.style = QBAlert::Style::Critical;
    alert.beginSheetModalForWindow(frontWindow(), [](int) {});
}

void QBLibraryWindowUI::runAlert(const QString& message, const QString& informative, const QStringList& buttons,
                                 std::function<void(int)> completion)
{
    QBAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.buttons = buttons;
    alert.beginSheetModalForWindow(frontWindow(), [completion = std::move(completion)](int answer) {
        // Answers count up from firstButtonReturn: the first button gives 0, the second 1, and any
        // lower code -1.
        if (completion)
            completion(answer >= QBAlert::firstButtonReturn ? answer - QBAlert::firstButtonReturn : -1);
    });
}

void QBLibraryWindowUI::makeWindowControllers(QBBillvaneLibraryBase& library)
{
    auto* document = qobject_cast<QBBillvaneLibrary*>(&library);
    // A library that already has a controller gets no second window.
    if (!document || controllerOf(&library))
        return;
    auto* controller = new QBBillvaneWindowController;
    // This must precede window(), because windowDidLoad() reads the library for the search field
    // and the title.
    controller->setLibrary(document);
    m_controllers.insert(&library, controller);
    QWidget* window = controller->window();
    if (m_windowHook)
        if (auto* main = qobject_cast<QMainWindow*>(window))
            m_windowHook(main);
    if (auto* main = qobject_cast<QMainWindow*>(window))
        QBDocumentCommands::addDocumentMenu(main);
    window->show();
    // Once the window is shown, its main view lets the imports start; the source list takes
    // that over when it comes.
    QPointer<QBBillvaneLibrary> open(document);
    QTimer::singleShot(0, window, [open] {
        if (open && open->import())
            open->import()->kickOffImports();
    });
}

void QBLibraryWindowUI::closeWindows(QBBillvaneLibraryBase& library)
{
    // Taking the entry out first means that calls arriving during the close no longer find this
    // controller.
    QPointer<QBBillvaneWindowController> controller = m_controllers.take(&library);
    if (!controller)
        return;
    if (controller->isWindowLoaded()) {
        // The window's destructor asserts that this has been cleared.
        if (QBWindow* window = QBWindow::of(controller->window()))
            window->setRepresentedObject(QVariant());
        controller->window()->hide();
    }
    controller->setLibrary(nullptr);
    // Deletion waits for the event loop, since the close may have begun in the window's own
    // closeEvent().
    controller->deleteLater();
}

void QBLibraryWindowUI::forceEndEditing(QBBillvaneLibraryBase& library)
{
    // The leading :: picks the free function; without it the name would find this method.
    if (QBBillvaneWindowController* controller = controllerOf(&library); controller && controller->isWindowLoaded())
        ::forceEndEditing(controller->window());
}

void QBLibraryWindowUI::finishLoading(QBBillvaneLibraryBase& library)
{
    if (QBBillvaneWindowController* controller = controllerOf(&library))
        controller->finishLoading();
}

void QBLibraryWindowUI::chooseFilesToImport(QBBillvaneLibraryBase& library,
                                            std::function<void(std::optional<QStringList>)> completion)
{
    QBOpenPanel panel;
    panel.title = QStringLiteral("Import");
    panel.allowsMultipleSelection = true;
    panel.canChooseDirectories = true;
    QBBillvaneWindowController* controller = controllerOf(&library);
    panel.beginSheetModalForWindow(controller ? controller->window() : frontWindow(), std::move(completion));
}

void QBLibraryWindowUI::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

std::shared_ptr<QBLibraryWindowUI> installLibraryWindowUI()
{
    registerSettingsTrackedFolders();
    auto ui = std::make_shared<QBLibraryWindowUI>();
    QBLibraryUI::setShared(ui);
    return ui;
}
