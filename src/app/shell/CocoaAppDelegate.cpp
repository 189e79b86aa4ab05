/*
 * Steers the program from launch to quit: it decides which library opens, shows the first-launch
 * window when there is none, and takes in files, links and bus calls. Launch runs from
 * applicationDidFinishLaunching() through the registration offer to setupApplication(); bus work
 * that arrives earlier waits in `m_whenSetUp`. Libraries open one at a time through openLibrary(),
 * and requests that meet an opening under way wait in `m_afterOpening`. Opened items are sorted by
 * kind first and imported only once a library is open. `m_terminating` keeps late callbacks from
 * bringing the first-launch window back during quit.
 */
#include "app/shell/CocoaAppDelegate.h"

#include "app/crash/VelCrashManager.h"
#include "app/crash/VelSupportForm.h"
#include "app/shell/AppMover.h"
#include "app/shell/QBFirstLaunchWindow.h"
#include "app/shell/QBImportLink.h"
#include "app/shell/QBMigrationPanelPrompter.h"
#include "app/shell/QBOpenedItem.h"
#include "app/shell/QBRecentLibraries.h"
#include "app/shell/QBShellServices.h"
#include "import/QBImportController.h"
#include "import/QBImportSession.h"
#include "import/invoicing/QBImportGrandTotal.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBHandOffPackage.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"
#include "platform/web/WebPageFetch.h"
#include "sync/SyncServices.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBOpenPanel.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBWindow.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QTimer>
#include <QWindow>

namespace {

// Owned by the application object. The QPointer turns null when that object is destroyed, so
// networkAccessManager() never hands out a dangling pointer.
QPointer<QNetworkAccessManager> sharedNetwork;

// While this function is empty, doCreateNewDocument() shows the real file dialog.
CocoaAppDelegate::SavePanelResponder& savePanelResponder()
{
    static CocoaAppDelegate::SavePanelResponder installed;
    return installed;
}

QString itemPath(const QString& item)
{
    if (item.startsWith(QStringLiteral("file:")))
        return QUrl(item).toLocalFile();
    return item;
}

// Gives one spelling per folder so that two paths can be compared: links are resolved, and
// "/a/b/../lib" equals "/a/lib". canonicalFilePath() is empty for a path that does not exist; the
// cleaned absolute path stands in then.
QString cleanFolder(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

}  // namespace

CocoaAppDelegate::CocoaAppDelegate(QObject* parent)
    : VelAppDelegate(parent), m_libraryController(std::make_unique<QBLibraryController>())
{
    configureReporter();
    QBLibraryController::setShared(m_libraryController.get());
    // Opening an old library offers its migration, as sheets on the first-launch window.
    installMigrationOffer(std::make_shared<QBMigrationPanelPrompter>(this));
}

CocoaAppDelegate::~CocoaAppDelegate()
{
    // The application object may already be gone when the delegate is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
    // The window has no parent and does not delete itself on close, so it is freed here.
    delete m_fleWindow.data();
    installMigrationOffer(nullptr);
    // Cleared only while it still points to our controller; one that was set by someone else since
    // then stays in place.
    if (QBLibraryController::shared() == m_libraryController.get())
        QBLibraryController::setShared(nullptr);
}

void CocoaAppDelegate::setSavePanelResponder(SavePanelResponder responder)
{
    savePanelResponder() = std::move(responder);
}

// The items are read once, in setupApplication(), so they must be set before launch gets there.
void CocoaAppDelegate::setLaunchItems(const QStringList& uris)
{
    m_launchItems = uris;
}

// --- Reporter and support hooks --------------------------------------------------------------------

QString CocoaAppDelegate::reporterDSN() const
{
    return QBDeploymentSettings::stringValue(QBDeploymentKey::ReporterDSN);
}

QString CocoaAppDelegate::reporterURL() const
{
    return QBDeploymentSettings::stringValue(QBDeploymentKey::ReporterURL);
}

QString CocoaAppDelegate::githubProjectName() const
{
    return QBDeploymentSettings::stringValue(VelCrashKey::IssueTrackerProject);
}

QString CocoaAppDelegate::repliesFormIdentifier() const
{
    return QBDeploymentSettings::stringValue(QBDeploymentKey::SupportFormID);
}

void CocoaAppDelegate::repliesModifyMenu(QMenu* menu)
{
    menu->addAction(localize(QStringLiteral("Attach Selected Documents")), this, [this] { attachDocuments(); });
}

// Walks from the open library to its window, the list pane and the pane's selection; a missing
// link in that chain gives an empty list. Documents without a local file are passed over, and a
// file shared by several selected documents is listed once.
QStringList CocoaAppDelegate::selectedDocumentPaths() const
{
    // The open library's window holds the document list.
    QStringList paths;
    const std::shared_ptr<QBBillvaneLibrary> library = openDocument();
    QBBillvaneWindowController* window = library && m_windowUI ? m_windowUI->controllerOf(library.get()) : nullptr;
    QBView* pane = window ? window->listPane() : nullptr;
    auto* list = pane ? qobject_cast<QBDocumentListViewController*>(pane->viewController()) : nullptr;
    if (!list || !list->arrayController())
        return paths;
    for (DocumentEntity* document : list->arrayController()->selectedObjects()) {
        const QUrl file = DocumentEntityAccessors::pdfFileUrl(document);
        if (file.isLocalFile() && !paths.contains(file.toLocalFile()))
            paths.append(file.toLocalFile());
    }
    return paths;
}

void CocoaAppDelegate::attachDocuments(QObject*)
{
    for (const QString& path : selectedDocumentPaths())
        supportForm().addAttachment(VelSupportAttachment::file(path));
}

// --- Launch ------------------------------------------------------------------------------------

void CocoaAppDelegate::applicationWillFinishLaunching()
{
    // The key window follows the window that has the focus.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, &CocoaAppDelegate::handleWindowDidBecomeKey);
        // A filter on the application object sees the events of the program's other objects too,
        // which is how eventFilter() learns that a library window is closing.
        app->installEventFilter(this);
    }
}

void CocoaAppDelegate::applicationDidFinishLaunching()
{
    logInfo(QStringLiteral("--- mode=kessry"));
    QBUpdaterServices& updater = QBUpdaterServices::shared();
    updater.setupWithUrl(QUrl(QBDeploymentSettings::stringValue(QBDeploymentKey::UpdaterFeedURL)),
                         QUrl(QBDeploymentSettings::stringValue(QBDeploymentKey::UpdaterBetaFeedURL)));
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    // After a crash the update check runs at every such launch. Otherwise the background check
    // started here runs only until "FirstLaunchCheck" is set; the flag is set and written out
    // before the check begins, so a check that fails is not repeated by this branch.
    if (QBReporterServices::shared().didCrashLastTime()) {
        updater.qzCheckForUpdates();
    } else if (!defaults->boolForKey(QStringLiteral("FirstLaunchCheck"))) {
        defaults->setBool(true, QStringLiteral("FirstLaunchCheck"));
        defaults->synchronize();
        updater.checkForUpdatesInBackground();
    }
    logInfo(QStringLiteral("--- mode=beta"));
    // Being the default handler of our import type is part of the registration (AppMover), which
    // checks and logs its result; it is never made for types other programs own.
    continueAppLaunch();
}

void CocoaAppDelegate::continueAppLaunch()
{
    QPointer<CocoaAppDelegate> self(this);
    // Set-up waits for the completion, which may come only after the user has answered the offer.
    // Bus calls can therefore arrive while `m_setupDone` is still false.
    AppMover::moveIfNecessary([self] {
        if (!self)
            return;
        self->setupApplication();
        logInfo(QStringLiteral("applicationDidFinishLaunching"));
    });
}

void CocoaAppDelegate::setupApplication()
{
    logInfo(QStringLiteral("setupApplication"));
    // Set before anything is opened: from here on performWhenSetUp() runs work at once, and
    // applicationShouldOpenUntitledFile() no longer refuses.
    m_setupDone = true;
    networkAccessManager();
    // User notifications reach the program through the notification part when it is built.

    if (!m_launchItems.isEmpty()) {
        // Opened items decide what opens and how.
        QList<QUrl> urls;
        // The items have to be full URIs. A bare path such as /tmp/a.pdf has no file scheme, so
        // openURLs() would not count it as a local file.
        for (const QString& uri : std::as_const(m_launchItems))
            urls.append(QUrl(uri));
        m_launchItems.clear();
        openURLs(urls);
    } else if (m_busActivated) {
        // The call that started us decides (it is among the waiting work below).
    } else if (QBLaunchModifiers::altHeld()) {
        // Holding Alt at launch lets the user choose a library instead of getting the default one.
        doOpenDocument();
    } else {
        openDefaultDocument();
    }

    // The filing reminders, print-dialog shortcut and mail rule come with their own parts; each
    // step is guarded so that the next one runs.
    for (const auto& step : {std::function<void()>([] {}), std::function<void()>([] {}), std::function<void()>([] {})}) {
        try {
            step();
        } catch (...) {
        }
    }

    // Runs after the opening above has been started. Work that needs the library while it is still
    // opening is put off once more, as showLibraryWindow() does through `m_afterOpening`.
    const QList<std::function<void()>> waiting = std::exchange(m_whenSetUp, {});
    for (const std::function<void()>& work : waiting)
        work();
}

// Runs the work before returning when set-up is done; otherwise keeps it, in order of arrival, for
// the end of setupApplication(). Callers must cope with both.
void CocoaAppDelegate::performWhenSetUp(std::function<void()> work)
{
    if (m_setupDone)
        work();
    else
        m_whenSetUp.append(std::move(work));
}

// --- Libraries ------------------------------------------------------------------------------------

std::shared_ptr<QBBillvaneLibrary> CocoaAppDelegate::openDocument() const
{
    const QList<std::shared_ptr<QBBillvaneLibrary>> documents = m_libraryController->documents();
    // The first document of the controller counts as the open library throughout this class; null
    // means that none is open.
    return documents.isEmpty() ? nullptr : documents.constFirst();
}

// Tries in turn the library already open, the first recent one and the stored last URL, and ends
// with the first-launch window. `block` runs only once a library is open: when that window appears
// instead, the block is dropped. A library that is already open is not brought to the front here,
// whatever `display` says.
void CocoaAppDelegate::openDefaultDocumentAndDisplay(bool display, std::function<void()> block)
{
    logInfo(QStringLiteral("openDefaultDocumentAndDisplay"));
    if (m_libraryController->isCurrentlyOpening()) {
        // Waits for the opening under way instead of being dropped.
        m_afterOpening.append({display, std::move(block)});
        return;
    }
    if (openDocument()) {
        if (block)
            block();
        return;
    }
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    QUrl url;
    const QList<QUrl> recent = QBRecentLibraries::recentDocumentURLs(*defaults);
    if (!recent.isEmpty()) {
        url = recent.constFirst();
    } else {
        const QString stored = defaults->stringForKey(QStringLiteral("QBPrefLastOpenDocumentURL"));
        // Strict parsing rejects malformed text instead of repairing it. An empty setting also
        // gives an invalid URL, but that is the normal state without a last library, so it is not
        // logged.
        const QUrl last(stored, QUrl::StrictMode);
        if (!stored.isEmpty() && !last.isValid())
            logWarn(QStringLiteral("Last URL: %1"), stored);
        if (last.isValid() && last.isLocalFile())
            url = last;
    }
    if (url.isEmpty()) {
        openFLEWindow();
        return;
    }
    QPointer<CocoaAppDelegate> self(this);
    openLibrary(url.toLocalFile(), display, [self, block](std::shared_ptr<QBBillvaneLibrary> document) {
        if (!self)
            return;
        if (document) {
            self->closeChooseLibraryWindow();
            if (block)
                block();
        } else {
            self->openFLEWindow();
        }
    });
}

// Opens `folder`, or reuses the open library when it is the same folder. The completion gets null
// when the opening fails. It is not called at all when another opening is under way, so callers
// that must not lose their request check isCurrentlyOpening() first and append to
// `m_afterOpening`.
void CocoaAppDelegate::openLibrary(const QString& folder, bool display,
                                   std::function<void(std::shared_ptr<QBBillvaneLibrary>)> completion)
{
    const std::shared_ptr<QBBillvaneLibrary> open = openDocument();
    // Both sides go through cleanFolder(), so a library reached by a symbolic link is recognized
    // as the one that is open.
    if (open && cleanFolder(open->fileURL()) == cleanFolder(folder) && !m_libraryController->isCurrentlyOpening()) {
        // The library is open already: no closing and opening again.
        if (display)
            showLibraryWindow();
        if (completion)
            completion(open);
        return;
    }
    if (m_libraryController->isCurrentlyOpening()) {
        logWarn(QStringLiteral("Cannot open %1 because another opening process is currently happening."), folder);
        return;
    }
    QPointer<CocoaAppDelegate> self(this);
    // The cleaned path is also what enters the recent list, so a folder opened through different
    // links is noted under one spelling.
    const QUrl url = QUrl::fromLocalFile(cleanFolder(folder));
    m_libraryController->openDocumentWithContentsOfURL(
        url, display, [self, url, completion](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
            if (!self)
                return;
            // Only a library that did open is noted, and the defaults are written out at once, so
            // that the next launch finds it even if this run ends badly.
            if (document) {
                QBRecentLibraries::noteNewRecentDocumentURL(*QBUserDefaults::standard(), url);
                QBUserDefaults::standard()->synchronize();
            }
            if (completion)
                completion(document);
            // The controller marks the opening finished after this returns.
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->runAfterOpening();
            });
        });
}

void CocoaAppDelegate::runAfterOpening()
{
    // A completion may have started another opening in the meantime. The list then stays
    // untouched, and the end of that opening calls this method again.
    if (m_libraryController->isCurrentlyOpening())
        return;
    // The list is emptied before the loop because a block can append to it. Take two requests
    // waiting after a failed opening: the first starts the default library, and the second,
    // finding that opening under way, goes back into `m_afterOpening`.
    const auto waiting = std::exchange(m_afterOpening, {});
    for (const auto& [display, block] : waiting) {
        // With the library open each block runs; after a failed opening the default library is
        // tried as for a new request (the first-launch window shows when there is none).
        if (openDocument()) {
            if (block)
                block();
        } else {
            openDefaultDocumentAndDisplay(display, block);
        }
    }
}

void CocoaAppDelegate::doOpenDocument()
{
    QBOpenPanel panel;
    panel.title = QB_LOCALIZABLE("Open Library");
    panel.directory = qbDocumentFolder();
    panel.allowsMultipleSelection = false;
    panel.canChooseDirectories = true;
    QPointer<CocoaAppDelegate> self(this);
    // The panel is attached to the first-launch window only while that is on screen; otherwise it
    // gets no parent.
    QWidget* parent = m_fleWindow && m_fleWindow->isVisible() ? m_fleWindow.data() : nullptr;
    panel.beginSheetModalForWindow(parent, [self](std::optional<QStringList> chosen) {
        if (!self || !chosen || chosen->isEmpty()) {
            // After a cancel the program must not be left without a window, so the first-launch
            // window appears unless a library is open or the window is already visible.
            if (self && !self->openDocument() && !(self->m_fleWindow && self->m_fleWindow->isVisible()))
                self->openFLEWindow();
            return;
        }
        // The window is hidden before the opening starts, which is why the completion below shows
        // it again on failure.
        self->closeChooseLibraryWindow();
        // A folder that holds no library is refused by the library's reading, which says why.
        self->openLibrary(chosen->constFirst(), true, [self](std::shared_ptr<QBBillvaneLibrary> document) {
            if (self && !document)
                self->openFLEWindow();
        });
    });
}

// Asks for a place, creates the library there and then opens it like an existing one. The answer
// of the installed responder and that of the dialog both go through `chosen`, so the two ways
// behave alike from there on.
void CocoaAppDelegate::doCreateNewDocument()
{
    const QString directory = qbDocumentFolder();
    const QString proposed = lc(QStringLiteral("Billvane"));
    QPointer<CocoaAppDelegate> self(this);
    auto chosen = [self](std::optional<QString> path) {
        if (!self || !path || path->isEmpty())
            return;
        // Creating and opening are separate steps: when the creation fails its error is presented,
        // nothing is opened and the first-launch window stays as it was.
        const Result<void> made = QBBillvaneLibrary::createNewLibraryWithUrl(*path);
        if (!made) {
            QBLibraryUI::shared().presentError(made.error());
            return;
        }
        self->openLibrary(*path, true, [self](std::shared_ptr<QBBillvaneLibrary>) {
            if (self)
                self->closeChooseLibraryWindow();
        });
    };
    if (savePanelResponder()) {
        // The responder answers at once, so the whole creation runs inside this call. No path, or
        // an empty one, counts as a cancel.
        chosen(savePanelResponder()(directory, proposed));
        return;
    }
    QWidget* parent = m_fleWindow && m_fleWindow->isVisible() ? m_fleWindow.data() : nullptr;
    auto* dialog = new QFileDialog(parent, lc(QStringLiteral("New Library")), directory);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog does not ask about a name that exists already; createNewLibraryWithUrl() gets the
    // path and decides.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->selectFile(proposed);
    // open() returns at once, so the dialog lives on the heap and frees itself when it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [chosen](const QString& path) { chosen(path); });
    dialog->open();
}

void CocoaAppDelegate::openFLEWindow()
{
    // Callbacks of openings that end during quit still come here; without this test they would put
    // a window on the screen again.
    if (m_terminating)
        return;
    if (!m_fleWindow) {
        m_fleWindow = new QBFirstLaunchWindow;
        // Closing only hides the window. The same object, with its connections, serves the next
        // call, and the destructor deletes it.
        m_fleWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(m_fleWindow, &QBFirstLaunchWindow::openDocumentRequested, this, &CocoaAppDelegate::doOpenDocument);
        connect(m_fleWindow, &QBFirstLaunchWindow::createNewDocumentRequested, this, &CocoaAppDelegate::doCreateNewDocument);
        connect(m_fleWindow, &QBFirstLaunchWindow::openDefaultDocumentRequested, this, &CocoaAppDelegate::doOpenDefaultDocument);
        connect(m_fleWindow, &QBFirstLaunchWindow::openRecentRequested, this, [this](const QUrl& url) {
            openLibrary(url.toLocalFile(), true, [this](std::shared_ptr<QBBillvaneLibrary> document) {
                if (!document)
                    openFLEWindow();
            });
        });
        // Without a library there is nothing left to show: closing the window quits.
        connect(m_fleWindow, &QBFirstLaunchWindow::closedByUser, this, [this] {
            // The check waits one turn of the event loop, until the close has been dealt with. A
            // library that is open or opening by then keeps the program running.
            QTimer::singleShot(0, this, [this] {
                if (!openDocument() && !m_libraryController->isCurrentlyOpening())
                    QCoreApplication::quit();
            });
        });
    }
    // Set at each showing, because the window is reused and the list may have changed since.
    m_fleWindow->setRecentDocuments(recentDocuments());
    m_fleWindow->show();
    m_fleWindow->raise();
    m_fleWindow->activateWindow();
    logInfo(QStringLiteral("First-launch window shown"));
}

void CocoaAppDelegate::closeChooseLibraryWindow()
{
    // Hidden rather than closed: the window stays ready for the next openFLEWindow(), and hide()
    // sends no close event.
    if (m_fleWindow)
        m_fleWindow->hide();
}

QList<QVariantMap> CocoaAppDelegate::recentDocuments() const
{
    return QBRecentLibraries::recentDocuments(*QBUserDefaults::standard());
}

bool CocoaAppDelegate::applicationShouldOpenUntitledFile()
{
    // Before set-up the choice belongs to setupApplication(), which may have launch items or a bus
    // call to follow instead of the default library.
    if (!m_setupDone)
        return false;
    openDefaultDocument();
    return true;
}

// Must run before the window is shown and activated, since the variables are read at that time. An
// absent or empty entry leaves the variable with the value it had.
void CocoaAppDelegate::applyPlatformData(const QVariantMap& platformData)
{
    // The window manager lets the window rise for the token of the caller's start.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    const QString startup = platformData.value(QStringLiteral("desktop-startup-id")).toString();
    if (!startup.isEmpty())
        qputenv("DESKTOP_STARTUP_ID", startup.toUtf8());
}

// Brings the open library's window to the front. Without a library it waits for the opening under
// way or starts the default one; without a window it has one made.
void CocoaAppDelegate::showLibraryWindow(const QVariantMap& platformData)
{
    applyPlatformData(platformData);
    const std::shared_ptr<QBBillvaneLibrary> document = openDocument();
    if (!document) {
        if (m_libraryController->isCurrentlyOpening()) {
            // The platform data is not passed on, because its tokens were applied above. Capturing
            // `this` is enough here: the list belongs to the delegate and goes with it.
            m_afterOpening.append({true, [this] { showLibraryWindow(); }});
            return;
        }
        applicationShouldOpenUntitledFile();
        return;
    }
    QWidget* window = nullptr;
    if (m_windowUI) {
        if (QBBillvaneWindowController* controller = m_windowUI->controllerOf(document.get()))
            window = controller->window();
    }
    // A library can be open without a window, for instance after a hand-off package opened it with
    // `display` false. Its window is made now and looked up a second time.
    if (!window) {
        document->makeWindowControllers();
        if (m_windowUI) {
            if (QBBillvaneWindowController* controller = m_windowUI->controllerOf(document.get()))
                window = controller->window();
        }
    }
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void CocoaAppDelegate::handleWindowDidBecomeKey(QWindow* window)
{
    // The focus window is null when the focus leaves the program; the last active library is kept
    // then.
    if (!window)
        return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The signal names a QWindow, while the library hangs on a widget, so the top-level widget
        // that owns this window handle is searched for. Widgets without a native window have a
        // null handle and cannot match.
        if (widget->windowHandle() != window)
            continue;
        if (QBWindow* own = QBWindow::of(widget)) {
            if (QBBillvaneLibrary* library = own->library()) {
                m_lastActiveDocument = library;
                logInfo(QStringLiteral("Window did become key: %1"), library->fileURL());
            }
        }
        return;
    }
}

bool CocoaAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches: the close event goes on to its receiver, which may still refuse it.
    // That is why the code below waits to see whether the library really closes.
    if (event->type() == QEvent::Close && qobject_cast<QBLibraryWindow*>(watched)) {
        // Closing the library window closes the library (which may take a few turns while its
        // imports drain); the first-launch window then takes its place.
        auto* check = new QTimer(this);
        check->setInterval(20);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        connect(check, &QTimer::timeout, this, [this, check, started] {
            const bool closed = !openDocument() && !m_libraryController->isCurrentlyOpening();
            // Polled every 20 ms, for about 30 seconds at most. If the library is still open by
            // then, because its window stayed or its imports take longer, the timer ends without
            // showing the first-launch window. During quit it ends at the next tick.
            if (m_terminating || closed || started->elapsed() > 30000) {
                check->deleteLater();
                if (closed && !m_terminating)
                    openFLEWindow();
            }
        });
        check->start();
    }
    return VelAppDelegate::eventFilter(watched, event);
}

// --- Opened items -----------------------------------------------------------------------------------

void CocoaAppDelegate::openURLs(const QList<QUrl>& urls)
{
    // One URL of our own schemes decides for the whole list: the first is handled and the rest,
    // local files included, are left alone. The host "import" selects the import link; other hosts
    // go to the support handler.
    const QUrl ours = QBOpenedItem::firstSchemeUrl(urls);
    if (ours.isValid()) {
        if (ours.host() == QStringLiteral("import"))
            importLink(ours);
        else
            QBReporterServices::shared().handleSupportURL(ours);
        return;
    }
    // Without such a URL only local files count; other addresses in the list are passed over.
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    openFiles(paths);
}

void CocoaAppDelegate::importLink(const QUrl& url)
{
    if (!openDocument()) {
        // No library is opened for a link.
        logInfo(QStringLiteral("Import link without an open library: nothing imported"));
        return;
    }
    if (m_linkConfirmationOpen) {
        logInfo(QStringLiteral("Import link dropped: another one waits for confirmation"));
        return;
    }
    // Stays set from the start of the reading until the alert is answered, so only one link is in
    // progress at a time. Each way out below has to clear it, or later links would be dropped for
    // the rest of the run.
    m_linkConfirmationOpen = true;
    QPointer<CocoaAppDelegate> self(this);
    QBImportLink::readInBackground(url, [self](Result<QBImportLinkContent> content) {
        if (!self)
            return;
        if (!content) {
            self->m_linkConfirmationOpen = false;
            logWarn(QStringLiteral("Import link refused: %1"), content.error().message);
            QBLibraryUI::shared().presentError(content.error());
            return;
        }
        // The alert is answered after `content` has gone, so its callback keeps its own copy;
        // QByteArray shares the bytes, which makes that cheap.
        const QByteArray pdf = content->pdf;
        const QBAlert alert = importLinkAlert(content->pageCount, pdf.size());
        QWidget* parent = nullptr;
        if (self->m_windowUI)
            parent = self->m_windowUI->frontWindow();
        alert.beginSheetModalForWindow(parent, [self, pdf](int answer) {
            if (!self)
                return;
            self->m_linkConfirmationOpen = false;
            if (answer != QBAlert::firstButtonReturn)
                return;
            // Asked again because the library may have been closed during the reading or while the
            // alert was up. Without an import controller the confirmed document is dropped.
            const std::shared_ptr<QBBillvaneLibrary> document = self->openDocument();
            auto* controller = document ? dynamic_cast<QBImportController*>(document->import()) : nullptr;
            if (!controller)
                return;
            auto session = std::make_shared<QBImportSession>();
            session->setManualMode(true);
            session->setSelectAfterImport(true);
            controller->addImportWithData(pdf, QStringLiteral("com.adobe.pdf"), session);
            Q_EMIT self->openedItemsQueued(1);
        });
    });
}

// Shows the size and page count found by the reading, so that the user can judge the document
// before it enters the library.
QBAlert CocoaAppDelegate::importLinkAlert(int pageCount, qint64 bytes)
{
    QBAlert alert;
    alert.messageText = QB_LOCALIZABLE("Import the document from the link?");
    // Each arg() fills the lowest marker left: 2 pages and 2048 bytes read "2 pages (2.00 KiB)" in
    // an English locale.
    alert.informativeText = lc(QStringLiteral("A program or web page asks to import a PDF document of %1 pages (%2)."))
                                .arg(pageCount)
                                .arg(QLocale().formattedDataSize(bytes));
    // The order matters: importLink() goes on only for the first button, so "Import" has to stay
    // in front.
    alert.buttons = {QB_LOCALIZABLE("Import"), QB_LOCALIZABLE("Cancel")};
    alert.style = QBAlert::Style::Informational;
    return alert;
}

// Splits the items into libraries and things to import, then makes sure that a library is open
// before the import starts. Empty paths are skipped. The import itself always runs later, through
// importOpenedItems().
void CocoaAppDelegate::openFiles(const QStringList& items)
{
    logInfo(QStringLiteral("FILENAMES %1"), items.join(QStringLiteral(", ")));
    QStringList libraries;
    QStringList others;
    // The last item that sets this flag wins: a hand-off package followed by invoice records shows
    // the window, the reverse order does not. Libraries and ordinary files leave it unchanged.
    bool display = true;
    for (const QString& item : items) {
        const QString path = itemPath(item);
        if (path.isEmpty())
            continue;
        switch (QBOpenedItem::kind(path)) {
        case QBOpenedItemKind::library:
            libraries.append(path);
            break;
        case QBOpenedItemKind::invoiceRecords:
            display = true;
            others.append(path);
            break;
        case QBOpenedItemKind::handOffPackage:
            display = false;
            others.append(path);
            break;
        case QBOpenedItemKind::other:
            if (QBOpenedItem::isMoveFile(path))
                display = false;
            others.append(path);
            break;
        }
    }
    QPointer<CocoaAppDelegate> self(this);
    // Holds copies of the list and a weak pointer, because it may run long after this method has
    // returned, once a library has finished opening.
    auto importLater = [self, others] {
        // After the current event, as the main operation queue runs it.
        QTimer::singleShot(0, self.data(), [self, others] {
            if (self)
                self->importOpenedItems(others);
        });
    };
    if (!libraries.isEmpty()) {
        // The last library opens; the other items go into it.
        const QString library = libraries.constLast();
        auto open = [self, library, display, others, importLater] {
            if (!self)
                return;
            self->openLibrary(library, display, [self, others, importLater](std::shared_ptr<QBBillvaneLibrary> document) {
                if (!self)
                    return;
                if (!document) {
                    self->openFLEWindow();
                    return;
                }
                self->closeChooseLibraryWindow();
                if (!others.isEmpty())
                    importLater();
            });
        };
        // openLibrary() refuses a request during another opening, so the request waits here. When
        // that opening fails, runAfterOpening() tries the default library first and runs `open`
        // only if that succeeds.
        if (m_libraryController->isCurrentlyOpening())
            m_afterOpening.append({display, open});
        else
            open();
        return;
    }
    if (!others.isEmpty())
        openDefaultDocumentAndDisplay(display, importLater);
}

// Sorts the items by kind once more and hands each group to the open library's import controller
// with a session of its own. Without a library or controller it returns at once and does not emit
// openedItemsQueued().
void CocoaAppDelegate::importOpenedItems(const QStringList& paths)
{
    const std::shared_ptr<QBBillvaneLibrary> document = openDocument();
    auto* controller = document ? dynamic_cast<QBImportController*>(document->import()) : nullptr;
    if (!controller)
        return;
    QList<QVariant> direct;
    QList<QVariant> moved;
    QStringList records;
    // Counts what was handed over, not the items opened: a package with two files and one accepted
    // link plus two PDF files gives 5.
    int queued = 0;
    for (const QString& path : paths) {
        // Guards each item separately, so that one that throws is logged and the remaining items
        // are still handled.
        try {
            switch (QBOpenedItem::kind(path)) {
            case QBOpenedItemKind::library:
                break;
            case QBOpenedItemKind::invoiceRecords:
                records.append(path);
                break;
            case QBOpenedItemKind::handOffPackage: {
                // A package that cannot be read is reported and stays on disk; the loop goes on
                // with the next item.
                const Result<QBHandOffPackageContents> package = QBHandOffPackage::read(path);
                if (!package) {
                    logWarn(QStringLiteral("Hand-off package refused: %1"), package.error().message);
                    QBLibraryUI::shared().presentError(package.error());
                    break;
                }
                for (const QString& skipped : package->skipped)
                    logInfo(QStringLiteral("Hand-off package: left out %1"), skipped);
                QList<QVariant> items;
                for (const QString& file : package->files)
                    items.append(file);
                // Links whose host is this machine are only logged. They enter neither the batch
                // nor the count.
                for (const QUrl& link : package->links) {
                    if (isLocalHostName(link.host()))
                        logInfo(QStringLiteral("Hand-off package: link to this machine left out"));
                    else
                        items.append(link);
                }
                auto session = std::make_shared<QBImportSession>();
                session->setManualMode(true);
                session->setNotes(package->note);
                // The callback runs when the batch has finished, after this loop and its `path`
                // reference are gone, so it needs a copy.
                const QString packagePath = path;
                controller->importBatch(items, {}, session, [packagePath] {
                    // The package has served its purpose once its batch has finished.
                    if (!QBHandOffPackage::remove(packagePath))
                        logWarn(QStringLiteral("Hand-off package could not be removed"));
                });
                queued += int(items.size());
                break;
            }
            case QBOpenedItemKind::other:
                if (QBOpenedItem::isMoveFile(path))
                    moved.append(path);
                else
                    direct.append(path);
                break;
            }
        } catch (...) {
            logWarn(QStringLiteral("An opened item could not be handled"));
        }
    }
    // Collected in the loop and passed on in one call, so that several record files opened
    // together are handled together.
    if (!records.isEmpty()) {
        QBImportGrandTotal::importOpenedFiles(*controller, records);
        queued += int(records.size());
    }
    if (!direct.isEmpty()) {
        // All ordinary files share this session. It differs from the one for move files below only
        // in not asking for deletion, so the originals stay where they are.
        auto session = std::make_shared<QBImportSession>();
        session->setManualMode(true);
        session->setHandedOverDirectly(true);
        controller->importFiles(direct, session, {});
        queued += int(direct.size());
    }
    if (!moved.isEmpty()) {
        // Only the files named for it go to the Trash, once stored.
        auto session = std::make_shared<QBImportSession>();
        session->setManualMode(true);
        session->setHandedOverDirectly(true);
        session->setDeleteAfterImport(true);
        controller->importFiles(moved, session, {});
        queued += int(moved.size());
    }
    // Items opened without the window (a hand-off package) are imported all the same.
    if (queued > 0)
        controller->kickOffImports();
    logInfo(QStringLiteral("Opened items queued: %1"), queued);
    // Also emitted with 0, when every item was refused or left out, so a listener learns that the
    // handling is over.
    Q_EMIT openedItemsQueued(queued);
}

// --- The bus ---------------------------------------------------------------------------------------

void CocoaAppDelegate::busActivate(const QVariantMap& platformData)
{
    const bool first = !m_firstCallSeen;
    m_firstCallSeen = true;
    // An early call is let through only when the bus started the program and this is its first
    // call, since that call is the reason for the launch. It then waits for set-up. A second
    // Activate before set-up is ignored, and so is one that follows an early busOpen().
    if (!m_setupDone && !(m_busActivated && first)) {
        // Before set-up a reopen is refused.
        logInfo(QStringLiteral("Activate before set-up: ignored"));
        return;
    }
    QPointer<CocoaAppDelegate> self(this);
    performWhenSetUp([self, platformData] {
        if (self)
            self->showLibraryWindow(platformData);
    });
}

void CocoaAppDelegate::busOpen(const QList<QUrl>& urls, const QVariantMap& platformData)
{
    // Unlike an early Activate, an open request is never refused: it carries files or links, so it
    // waits for set-up.
    m_firstCallSeen = true;
    QPointer<CocoaAppDelegate> self(this);
    performWhenSetUp([self, urls, platformData] {
        if (!self)
            return;
        // Applied before the opening, so that a window shown by it can use the caller's token.
        self->applyPlatformData(platformData);
        self->openURLs(urls);
    });
}

void CocoaAppDelegate::busActivateAction(const QString& action, const QVariantList& parameters,
                                         const QVariantMap& platformData)
{
    m_firstCallSeen = true;
    QPointer<CocoaAppDelegate> self(this);
    performWhenSetUp([self, action, parameters, platformData] {
        if (!self)
            return;
        logInfo(QStringLiteral("Action %1"), action);
        // A handler that returns true has dealt with the action. With no handler, or one that
        // returns false, the action just brings up the library window.
        if (self->m_actionHandler && self->m_actionHandler(action, parameters, platformData))
            return;
        self->showLibraryWindow(platformData);
    });
}

// --- Quit ------------------------------------------------------------------------------------------

bool CocoaAppDelegate::applicationShouldTerminate()
{
    // Set before the documents are closed, because their closing can lead to openFLEWindow() and
    // to the timer of eventFilter().
    m_terminating = true;
    NotificationCenter::defaultCenter().removeObservers(this);
    closeChooseLibraryWindow();
    m_libraryController->closeAllDocuments({});
    // Written after the closing was started, so that settings changed by it up to here are stored
    // too.
    QBUserDefaults::standard()->synchronize();
    qbDestroyPrivateTempFolder();
    return true;
}

void CocoaAppDelegate::applicationWillTerminate()
{
    // Takes back what applicationWillFinishLaunching() installed. The destructor removes the
    // filter once more, which does nothing if it is gone already.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        disconnect(app, &QGuiApplication::focusWindowChanged, this, &CocoaAppDelegate::handleWindowDidBecomeKey);
        app->removeEventFilter(this);
    }
}

// Creates the manager on first use and returns the same one afterwards. Without an application
// object there is nothing to own it, so the result is null.
QNetworkAccessManager* CocoaAppDelegate::networkAccessManager()
{
    if (!sharedNetwork && QCoreApplication::instance()) {
        sharedNetwork = new QNetworkAccessManager(QCoreApplication::instance());
        // Qt keeps no separate memory cache: the disk cache is the one.
        const QString folder = qbPrivateCacheFolder();
        // Without a cache folder the manager works uncached.
        if (!folder.isEmpty()) {
            auto* cache = new QNetworkDiskCache(sharedNetwork);
            cache->setCacheDirectory(folder + QStringLiteral("/network"));
            // 20 * 1024 * 1024 is 20,971,520 bytes, or 20 MiB; the disk cache drops older entries
            // to stay near this limit.
            cache->setMaximumCacheSize(20 * 1024 * 1024);
            sharedNetwork->setCache(cache);
        }
    }
    return sharedNetwork.data();
}
