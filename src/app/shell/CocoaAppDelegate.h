#pragma once

// The application delegate's working level: the launch sequence, which library opens, the
// first-launch window, opened files, links and hand-off packages, the calls of the session bus,
// and quitting. Everything runs on the main thread.
//
// Launch: applicationWillFinishLaunching() before the event loop, then
// applicationDidFinishLaunching() on its first turn, which offers the registration
// (continueAppLaunch) and then runs setupApplication(). Requests that arrive before setupDone
// (bus calls, opened items) wait for it; a start caused by opened items lets them decide what
// opens instead of also opening the default library.

#include "app/shell/QBApplicationBus.h"
#include "app/shell/QBFirstLaunchWindow.h"
#include "app/shell/VelAppDelegate.h"
#include "model/library/QBBillvaneLibrary.h"
#include "ui/kit/QBAlert.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QBLibraryController;
class QBLibraryWindowUI;
class QNetworkAccessManager;
class QWindow;

class CocoaAppDelegate : public VelAppDelegate, public QBApplicationBusHandler {
    Q_OBJECT

public:
    explicit CocoaAppDelegate(QObject* parent = nullptr);
    ~CocoaAppDelegate() override;

    // --- Reporter and support hooks (deployment settings) ------------------------------------------

    QString reporterDSN() const override;
    QString reporterURL() const override;
    QString githubProjectName() const override;
    QString repliesProductName() const override { return QStringLiteral("Vanteo"); }
    QString repliesFormIdentifier() const override;
    // Adds "Attach Selected Documents" to the support form's attachment menu.
    void repliesModifyMenu(QMenu* menu) override;
    // Attaches the files of the documents selected in the open library's window.
    Q_INVOKABLE void attachDocuments(QObject* sender = nullptr);
    // The files of the documents selected in the open library's window.
    QStringList selectedDocumentPaths() const;

    // --- Launch ----------------------------------------------------------------------------------

    // The items the program was started with (URI texts, from the command line); they decide
    // what opens once set up.
    void setLaunchItems(const QStringList& uris);
    // Started by the bus for a call: the first call decides what opens.
    void setBusActivated(bool activated) { m_busActivated = activated; }
    // The library window layer, for showing and raising a library's window.
    void setWindowUI(std::shared_ptr<QBLibraryWindowUI> ui) { m_windowUI = std::move(ui); }

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void continueAppLaunch();
    void setupApplication();
    bool setupDone() const { return m_setupDone; }
    // Runs the work now when set up, else once setupApplication() has run.
    void performWhenSetUp(std::function<void()> work);

    // --- Libraries ---------------------------------------------------------------------------------

    QBLibraryController* documentController() const { return m_libraryController.get(); }
    // Makes sure a library is open (the default one, opened with the display flag), then runs the
    // block. A request while a library opens waits for that opening; without a library the block
    // never runs.
    void openDefaultDocumentAndDisplay(bool display, std::function<void()> block = {});
    void openDefaultDocument() { openDefaultDocumentAndDisplay(true); }
    void doOpenDefaultDocument() { openDefaultDocument(); }
    // Folder chooser for a library; save panel for a new one.
    void doOpenDocument();
    void doCreateNewDocument();
    void openFLEWindow();
    void closeChooseLibraryWindow();
    QBFirstLaunchWindow* fleWindow() const { return m_fleWindow.data(); }
    QList<QVariantMap> recentDocuments() const;
    // AppKit's reopen question: NO before setupDone; otherwise opens the default library.
    bool applicationShouldOpenUntitledFile();
    // Opens the library folder (through the one controller, noting it as recent); the
    // completion gets the document or nothing.
    void openLibrary(const QString& folder, bool display, std::function<void(std::shared_ptr<QBBillvaneLibrary>)> completion = {});
    // The open library, or nullptr.
    std::shared_ptr<QBBillvaneLibrary> openDocument() const;
    QBBillvaneLibrary* lastActiveDocument() const { return m_lastActiveDocument.data(); }
    // Shows the open library's window, making it when the library was opened without one;
    // without a library opens the default one.
    void showLibraryWindow(const QVariantMap& platformData = {});

    // --- Opened items --------------------------------------------------------------------------------

    void openURLs(const QList<QUrl>& urls);
    // Paths (or file URL texts) to open or import.
    void openFiles(const QStringList& items);

    // --- The bus -------------------------------------------------------------------------------------

    void busActivate(const QVariantMap& platformData) override;
    void busOpen(const QList<QUrl>& urls, const QVariantMap& platformData) override;
    void busActivateAction(const QString& action, const QVariantList& parameters, const QVariantMap& platformData) override;
    // Runs the application actions once set up; an action it does not take (false) shows the
    // library as Activate does.
    using ActionHandler = std::function<bool(const QString& action, const QVariantList& parameters, const QVariantMap& platformData)>;
    void setActionHandler(ActionHandler handler) { m_actionHandler = std::move(handler); }

    // --- Quit ---------------------------------------------------------------------------------------

    // Removes observers, closes the library in its own order, writes the defaults and removes
    // the private temporary folder. Answers true (quit now).
    bool applicationShouldTerminate();
    void applicationWillTerminate();

    // The one network access manager of the program's own requests (20 MiB disk cache in the
    // cache folder); made by setupApplication().
    static QNetworkAccessManager* networkAccessManager();

    // What the import link's confirmation has to say (tests); the answer arrives through QBAlert.
    bool importLinkConfirmationOpen() const { return m_linkConfirmationOpen; }
    // The confirmation the import link asks for.
    static QBAlert importLinkAlert(int pageCount, qint64 bytes);

    // Answers the save panel for a new library instead of showing it (tests): the chosen path,
    // or nothing for a cancel. An empty function shows the panel again.
    using SavePanelResponder = std::function<std::optional<QString>(const QString& directory, const QString& proposedName)>;
    static void setSavePanelResponder(SavePanelResponder responder);

Q_SIGNALS:
    // A batch of opened items has been queued in the library's import (after a hand-over too).
    void openedItemsQueued(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleWindowDidBecomeKey(QWindow* window);
    void importOpenedItems(const QStringList& paths);
    void importLink(const QUrl& url);
    void runAfterOpening();
    void applyPlatformData(const QVariantMap& platformData);

    std::unique_ptr<QBLibraryController> m_libraryController;
    std::shared_ptr<QBLibraryWindowUI> m_windowUI;
    QPointer<QBFirstLaunchWindow> m_fleWindow;
    QPointer<QBBillvaneLibrary> m_lastActiveDocument;
    bool m_setupDone = false;
    bool m_busActivated = false;
    bool m_firstCallSeen = false;
    bool m_terminating = false;
    bool m_linkConfirmationOpen = false;
    QStringList m_launchItems;
    ActionHandler m_actionHandler;
    QList<std::function<void()>> m_whenSetUp;
    // Requests that came while a library was opening: re-asked once it has finished.
    QList<std::pair<bool, std::function<void()>>> m_afterOpening;
};
