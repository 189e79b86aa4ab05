/*
 * Turns named actions from menus, notifications and the session bus into work on the library, web
 * pages and the desktop. Menu items carry an action name as text; when a menu opens, validation
 * decides by that name whether the item is shown and enabled. Commands that need a library go
 * through the delegate, which opens the default library first and then runs a callback, so
 * everything after that step may happen later. Those callbacks hold guarded pointers and check
 * them again. install() hooks import summaries and reminders into the one notification object, and
 * a click on a notice comes back through activateNotification().
 */
#include "app/commands/QBAppCommands.h"
#include "app/settings/PreferencesWindowController.h"

#include "app/crash/VelCrashManager.h"
#include "app/shell/CocoaAppDelegate.h"
#include "app/shell/QBShellServices.h"
#include "import/QBImportController.h"
#include "import/QBPasteboardHelper.h"
#include "model/QBWebLink.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>
#include <QWindow>

#include <csignal>

namespace {

const VelLogger commandLog(QStringLiteral("Commands"));

// The opener lives in a function-local static, so it is built on first use and shared by all
// callers. setPageOpener() replaces it through the returned reference.
QBAppCommands::PageOpener& pageOpener()
{
    static QBAppCommands::PageOpener opener;
    return opener;
}

// An empty opener means the desktop's own handler opens the address. Web pages from settings and
// the log file both come through here, so a replaced opener receives file URLs too.
void openPage(const QUrl& url)
{
    if (pageOpener())
        pageOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

// Maps an action name to the key of the setting that holds its address. The empty result for other
// actions is used as a test: validateUserInterfaceItem() takes an action with a key for a page
// link.
QString settingFor(const QByteArray& action)
{
    static const QHash<QByteArray, QString> keys{
        {"doShowNewsletter", QBAppCommandKey::NewsletterURL}, {"doShowVideos", QBAppCommandKey::VideosURL},
        {"doShowTwitter", QBAppCommandKey::TwitterURL},       {"doShowMastodon", QBAppCommandKey::MastodonURL},
        {"doShowFacebook", QBAppCommandKey::FacebookURL},
    };
    return keys.value(action);
}

// The address is read again at each call, so it may be empty here even if the menu item was
// visible. That case is logged with the setting's key and opens nothing.
void openSetting(const QByteArray& action, bool withReferral)
{
    QString address = QBAppCommands::pageAddress(action);
    if (address.isEmpty()) {
        commandLog.info(QStringLiteral("No page for %1: the setting %2 is empty"), QString::fromLatin1(action), settingFor(action));
        return;
    }
    // The query item is added to the text before it becomes a URL: with the referral, the page is
    // asked for with ref=vanteo.
    if (withReferral)
        address = QBWebLink::setQueryItem(address, QStringLiteral("ref"), QStringLiteral("vanteo"));
    openPage(QUrl(address));
}

// Validation is attached here, before makeMenuBar() connects its own handler to the same menu. Qt
// calls slots in the order they were connected, so the handler there runs after whatever this call
// connects.
QMenu* addMenu(QMenuBar* bar, const QString& title)
{
    QMenu* menu = bar->addMenu(lc(title));
    QBActions::validateMenuOnShow(menu);
    return menu;
}

// The title is given untranslated and goes through lc() here. The action is a bare method name
// without parentheses; makeMenuBar() appends "()" when it looks the method up, so a misspelled
// name compiles but finds no method.
QAction* addItem(QMenu* menu, const QString& title, const QByteArray& action,
                 const QKeySequence& shortcut = QKeySequence())
{
    QAction* item = QBActions::makeAction(lc(title), action, menu, shortcut);
    menu->addAction(item);
    return item;
}

}  // namespace

// Both helpers are children of this object and go with it, which is why their callbacks can
// capture a plain this. Reminders have no display of their own: they show and close notices
// through the same notification object as import summaries.
QBAppCommands::QBAppCommands(CocoaAppDelegate* delegate, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_notifications(new QBDesktopNotifications(std::move(bus), this)),
      m_reminders(new QBReminders(this))
{
    connect(m_notifications, &QBDesktopNotifications::activated, this,
            [this](const QVariantMap& userInfo, const QString& token) {
                // The window is shown with the activation token before the notice is acted on.
                // Without a token this step is left out, and activateNotification() alone brings
                // up the library.
                if (m_delegate && !token.isEmpty())
                    m_delegate->showLibraryWindow({{QStringLiteral("activation-token"), token}});
                activateNotification(userInfo);
            });
    m_reminders->setShowReminder([this] { m_notifications->notify(reminderNotice()); });
    m_reminders->setCloseShown([this] { m_notifications->closeShown(); });
}

// The notifier is held by the import controller, not by this object, so it has to be cleared here
// or it would stay installed after the object is gone.
QBAppCommands::~QBAppCommands()
{
    QBImportController::setNotifier({});
}

// Passing an empty function brings back the desktop's own handler.
void QBAppCommands::setPageOpener(PageOpener opener)
{
    pageOpener() = std::move(opener);
}

// Returns an empty text both for an action without a page and for a setting that is unset or only
// blanks, since the value is trimmed. Validation and openSetting() both rely on this, so a blank
// setting hides the item.
QString QBAppCommands::pageAddress(const QByteArray& action)
{
    const QString key = settingFor(action);
    return key.isEmpty() ? QString() : QBDeploymentSettings::stringValue(key).trimmed();
}

QImage QBAppCommands::noticeImage()
{
    // The installed icon of the desktop entry, else the window's.
    QIcon icon = QIcon::fromTheme(QStringLiteral("de.tavrolin.Vanteo"));
    if (icon.isNull())
        icon = QGuiApplication::windowIcon();
    // With neither icon there is a null image, and the notice goes out without a picture.
    if (icon.isNull())
        return QImage();
    return icon.pixmap(QSize(QBDesktopNotifications::imageSize, QBDesktopNotifications::imageSize)).toImage();
}

void QBAppCommands::installPrinterShortcut()
{
    // No print dialog here takes entries of a user's own, and a print queue of ours would need
    // the administrator and a backend of the system's print service.
    commandLog.verbose(QStringLiteral("No print-dialog shortcut on this system: print to a file in a tracked folder instead"));
}

void QBAppCommands::installMailRule()
{
    // The mail programs here share no folder of rule scripts.
    commandLog.verbose(QStringLiteral("No mail rule script on this system"));
}

// The reminder carries no "uid", so a click on it falls through to the recent documents in
// activateNotification().
QBDesktopNotifications::Notice QBAppCommands::reminderNotice()
{
    QBDesktopNotifications::Notice notice;
    notice.image = noticeImage();
    notice.title = lc(QStringLiteral("Billvane"));
    notice.subtitle = lc(QStringLiteral("Are there receipts to be filed?"));
    notice.actionTitle = lc(QStringLiteral("Do Begin"));
    notice.userInfo.insert(QStringLiteral("reminder"), true);
    return notice;
}

// Connects this object to the import controller and starts the reminders. The notifier keeps a
// guarded pointer, because an import can finish after this object has been destroyed.
void QBAppCommands::install()
{
    QPointer<QBAppCommands> self(this);
    QBImportController::setNotifier([self](const QBImportController::SummaryNotice& summary) {
        // The import may finish on any thread; the notice goes out from the main thread.
        QTimer::singleShot(0, qApp, [self, summary] {
            // The check belongs here, in the main thread, and not in the outer function: the
            // object may go away between the end of the import and this call.
            if (!self)
                return;
            QBDesktopNotifications::Notice notice;
            notice.title = summary.title;
            notice.subtitle = summary.subtitle;
            notice.informativeText = summary.informativeText;
            notice.image = noticeImage();
            // Only a summary that names a document gets a "uid"; a click on any other summary
            // leads to the recent documents instead.
            if (!summary.documentUid.isEmpty())
                notice.userInfo.insert(QStringLiteral("uid"), summary.documentUid);
            self->m_notifications->notify(notice);
        });
    });
    // Each installation in a guard of its own, so that the next still runs.
    for (void (*step)() : {+[] { QBAppCommands::installPrinterShortcut(); }, +[] { QBAppCommands::installMailRule(); }}) {
        try {
            step();
        } catch (...) {
        }
    }
    m_reminders->installReminders();
}

// --- Windows and menus -------------------------------------------------------------------------

void QBAppCommands::decorateWindow(QMainWindow* window)
{
    // May be called before the window's interface exists. The menu bar is set at once and the
    // window takes ownership of it, while the search field is tried now and once more from the
    // event loop.
    if (!window)
        return;
    if (auto* qbWindow = dynamic_cast<QBWindow*>(window))
        qbWindow->addSupplementalTarget(this);
    window->setMenuBar(makeMenuBar(window));
    // The search field comes with the window's interface, which may be set up after this.
    QPointer<QMainWindow> shown(window);
    QPointer<QBAppCommands> self(this);
    // Runs twice for a window, so it must do nothing the second time. The property on the field
    // marks it as done; without it the field would get two connections and open two context menus
    // for one click.
    const auto decorateSearchField = [shown, self] {
        auto* field = shown ? shown->findChild<QLineEdit*>(QStringLiteral("searchField")) : nullptr;
        if (!self || !field || field->property("vanteoSearchTerms").toBool())
            return;
        field->setProperty("vanteoSearchTerms", true);
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, self.data(), [field, self](const QPoint& at) {
            // The standard menu is made anew for each click and given to the caller to own. Since
            // popup() returns at once, the menu has to delete itself on closing.
            QMenu* menu = field->createStandardContextMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            if (self)
                self->addSearchTermItems(menu);
            menu->popup(field->mapToGlobal(at));
        });
    };
    decorateSearchField();
    // The second try runs after the current event has been handled. If the field was missing above
    // and has been created since, it is found now; if it is still missing, the window goes without
    // the search terms.
    QTimer::singleShot(0, this, decorateSearchField);
}

const QList<QBAppCommands::SearchTerm>& QBAppCommands::searchTerms()
{
    // The prefixes the search text understands; "#", "@" and "$" are their short forms.
    static const QList<SearchTerm> terms{
        {QStringLiteral("Tag"), QStringLiteral("tag:")},
        {QStringLiteral("Contact"), QStringLiteral("contact:")},
        {QStringLiteral("Category"), QStringLiteral("category:")},
    };
    return terms;
}

// Adds a submenu to a menu owned by the caller. For the first term the untranslated item reads
// "Tag (tag:)", while its data and the text passed to addSearchTerm() are just "tag:".
void QBAppCommands::addSearchTermItems(QMenu* menu)
{
    if (!menu)
        return;
    menu->addSeparator();
    QMenu* terms = menu->addMenu(lc(QStringLiteral("Search Terms")));
    terms->setObjectName(QStringLiteral("searchTerms"));
    QPointer<QBAppCommands> self(this);
    for (const SearchTerm& term : searchTerms()) {
        QAction* item = terms->addAction(QStringLiteral("%1 (%2)").arg(lc(term.title), term.term));
        item->setData(term.term);
        connect(item, &QAction::triggered, this, [self, value = term.term] {
            if (self)
                self->addSearchTerm(value);
        });
    }
}

// Works on the library that is open at the time of the click. With none open, nothing happens;
// unlike the import, this does not open the default library.
void QBAppCommands::addSearchTerm(const QString& term)
{
    const std::shared_ptr<QBBillvaneLibrary> library = m_delegate ? m_delegate->openDocument() : nullptr;
    if (library)
        library->doAddSearchTerm(term);
}

// Builds a separate menu bar for each window. Several items name actions that are not methods of
// this class, such as "doImport" or "doExport"; the validation at the end leaves those alone.
QMenuBar* QBAppCommands::makeMenuBar(QWidget* window)
{
    auto* bar = new QMenuBar(window);

    QMenu* file = addMenu(bar, QStringLiteral("File"));
    addItem(file, QStringLiteral("New Library…"), "doCreateNewDocument");
    addItem(file, QStringLiteral("Open Library…"), "doOpenDocument", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    addItem(file, QStringLiteral("Open Default Library"), "doOpenDefaultDocument");
    file->addSeparator();
    addItem(file, QStringLiteral("Import…"), "doImport", QKeySequence(Qt::CTRL | Qt::Key_I));
    // These actions are shared by the File menus of all windows, as adding an existing action does
    // not hand its ownership to the menu. The menu takes the list as it stands when the bar is
    // built.
    for (QAction* item : std::as_const(m_importActions))
        file->addAction(item);
    file->addSeparator();
    addItem(file, QStringLiteral("New Document"), "doNewEntry", QKeySequence(Qt::CTRL | Qt::Key_N));
    file->addSeparator();
    addItem(file, QStringLiteral("Export…"), "doExport", QKeySequence(Qt::CTRL | Qt::Key_E));
    addItem(file, QStringLiteral("Report…"), "doReport", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    addItem(file, QStringLiteral("Save a Copy…"), "doSaveCopyTo");
    file->addSeparator();
    addItem(file, QStringLiteral("Empty Trash…"), "doTrashDeletePermanentlyAll");
    file->addSeparator();
    QAction* quit = addItem(file, QStringLiteral("Quit"), "doQuit", QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The role marks the item by its purpose instead of its translated title, for platforms that
    // move such items to an application menu.
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = addMenu(bar, QStringLiteral("Edit"));
    addItem(edit, QStringLiteral("Import Clipboard"), "doImportClipboard", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    edit->addSeparator();
    QAction* preferences = addItem(edit, QStringLiteral("Preferences…"), "doShowPreferences", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setMenuRole(QAction::PreferencesRole);

    QMenu* help = addMenu(bar, QStringLiteral("Help"));
    addItem(help, QStringLiteral("Vanteo Help"), "doShowHelp", QKeySequence::HelpContents);
    addItem(help, QStringLiteral("Search Help"), "doSearchHelp");
    addItem(help, QStringLiteral("Import Help"), "doOpenImportHelpPage");
    help->addSeparator();
    addItem(help, QStringLiteral("Newsletter"), "doShowNewsletter");
    addItem(help, QStringLiteral("Videos"), "doShowVideos");
    addItem(help, QStringLiteral("Vanteo on Twitter"), "doShowTwitter");
    addItem(help, QStringLiteral("Vanteo on Mastodon"), "doShowMastodon");
    addItem(help, QStringLiteral("Vanteo on Facebook"), "doShowFacebook");
    help->addSeparator();
    addItem(help, QStringLiteral("Contact Support…"), "doShowSupportForm");
    addItem(help, QStringLiteral("Report a Bug…"), "doOpenBugReport");
    addItem(help, QStringLiteral("Request a Feature…"), "doOpenFeatureRequest");
    help->addSeparator();
    addItem(help, QStringLiteral("Open Log File"), "doOpenDatabaseLog");
    addItem(help, QStringLiteral("Open Log Files"), "doOpenLogFiles");
    addItem(help, QStringLiteral("Show Log Files"), "doOpenLogFilesFolder");
    addItem(help, QStringLiteral("Check for Updates…"), "checkForUpdates");
    addItem(help, QStringLiteral("Check for Beta Updates…"), "checkForBetaUpdates");
    help->addSeparator();
    addItem(help, QStringLiteral("Test Error"), "doError");
    addItem(help, QStringLiteral("Crash"), "doCrash");

    // Items hidden by validation must be hidden before the menu opens, not only enabled.
    for (QMenu* menu : {file, edit, help}) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction* item : menu->actions()) {
                // Only items whose action is a method of this class without arguments are judged
                // here. For example, "doShowHelp" is looked up as "doShowHelp()" and found, while
                // separators and items without an action name are passed over.
                const QByteArray action = QBActions::actionName(item);
                // Validation stands first because it also sets the visibility; behind isEnabled()
                // it would be skipped for a disabled item. The second half keeps an item disabled
                // if it was already so.
                if (!item->isSeparator() && !action.isEmpty() && metaObject()->indexOfMethod(action + "()") >= 0)
                    item->setEnabled(validateUserInterfaceItem(item) && item->isEnabled());
            }
        });
    }
    return bar;
}

// Returns whether the item may be enabled and, for the actions named here, also shows or hides it.
// Actions without a rule return true and keep their visibility.
bool QBAppCommands::validateUserInterfaceItem(QAction* item)
{
    const QByteArray action = QBActions::actionName(item);
    // The same Debug setting is tested again in doCrash(), so the command does nothing without it
    // even when called other than through the menu.
    if (action == "doCrash") {
        const bool debug = QBUserDefaults::standard()->boolForKey(QStringLiteral("Debug"));
        item->setVisible(debug);
        return debug;
    }
    if (action == "doShowHelp") {
        const bool shown = !QBWebLink::helpBase().isEmpty();
        item->setVisible(shown);
        return shown;
    }
    // The support form and the issue links only where their hosts are set.
    if (action == "doShowSupportForm" || action == "doOpenBugReport" || action == "doOpenFeatureRequest") {
        bool shown = m_delegate && m_delegate->canShowSupportForm();
        if (action != "doShowSupportForm") {
            // The project name is handed over before the address is asked for, so that the answer
            // reflects the delegate's current project. Without a delegate the name is empty. The
            // feature request is shown or hidden by the bug report's address as well.
            VelCrashManager::sharedManager().setGithubName(m_delegate ? m_delegate->githubProjectName() : QString());
            shown = !VelCrashManager::sharedManager().urlBugReport().isEmpty();
        }
        item->setVisible(shown);
        return shown;
    }
    // Covers the five page links at once: a link is visible only while its setting holds an
    // address, checked anew each time the menu opens.
    if (!settingFor(action).isEmpty()) {
        const bool shown = !pageAddress(action).isEmpty();
        item->setVisible(shown);
        return shown;
    }
    return true;
}

// --- Commands ----------------------------------------------------------------------------------

void QBAppCommands::doShowPreferences()
{
    PreferencesWindowController::showPreferences();
}

void QBAppCommands::doShowSupportForm()
{
    if (m_delegate)
        m_delegate->doShowSupportForm();
}

void QBAppCommands::doOpenBugReport()
{
    if (m_delegate)
        m_delegate->doOpenBugReport();
}

void QBAppCommands::doOpenFeatureRequest()
{
    if (m_delegate)
        m_delegate->doOpenFeatureRequest();
}

void QBAppCommands::doOpenLogFiles()
{
    if (m_delegate)
        m_delegate->doOpenLogFiles();
}

void QBAppCommands::doOpenLogFilesFolder()
{
    if (m_delegate)
        m_delegate->doOpenLogFilesFolder();
}

void QBAppCommands::doCreateNewDocument()
{
    if (m_delegate)
        m_delegate->doCreateNewDocument();
}

void QBAppCommands::doOpenDocument()
{
    if (m_delegate)
        m_delegate->doOpenDocument();
}

void QBAppCommands::doOpenDefaultDocument()
{
    if (m_delegate)
        m_delegate->doOpenDefaultDocument();
}

void QBAppCommands::doImportClipboard()
{
    importClipboard({});
}

void QBAppCommands::doOpenDatabaseLog()
{
    const QString path = VelLog::sharedObject()->pathOfCurrentLogFile();
    if (path.isEmpty()) {
        commandLog.info(QStringLiteral("No log file to open"));
        return;
    }
    openPage(QUrl::fromLocalFile(path));
}

void QBAppCommands::doShowHelp()
{
    const QUrl url = QBWebLink::helpURL(QStringLiteral("/help"), QStringLiteral("ref=vanteo"));
    if (url.isEmpty()) {
        commandLog.info(QStringLiteral("No help page: the setting %1 holds no help address"), QBWebLink::helpBaseKey);
        return;
    }
    QBWebLink::openUrl(url);
}

void QBAppCommands::doShowNewsletter()
{
    openSetting("doShowNewsletter", true);
}

void QBAppCommands::doShowVideos()
{
    openSetting("doShowVideos", false);
}

void QBAppCommands::doShowTwitter()
{
    openSetting("doShowTwitter", false);
}

void QBAppCommands::doShowMastodon()
{
    openSetting("doShowMastodon", false);
}

void QBAppCommands::doShowFacebook()
{
    openSetting("doShowFacebook", false);
}

void QBAppCommands::doError()
{
    // A fresh short id in each message lets one test error be told from the next in the log.
    logError(QStringLiteral("This is a test error: %1"), uuidShort());
}

void QBAppCommands::doCrash()
{
    if (!QBUserDefaults::standard()->boolForKey(QStringLiteral("Debug")))
        return;
    // Log entries go straight to the file, so nothing waits to be written.
    logError(QStringLiteral("Crash test"));
    std::raise(SIGSEGV);
}

void QBAppCommands::doQuit()
{
    // Quitting waits for the next turn of the event loop, so the menu action or other caller that
    // asked for it returns first.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void QBAppCommands::checkForUpdates()
{
    QBUpdaterServices::shared().qzCheckForUpdates();
}

void QBAppCommands::checkForBetaUpdates()
{
    QBUpdaterServices::shared().qzCheckForBetaUpdates();
}

// --- Actions of the bus and of notifications ----------------------------------------------------

bool QBAppCommands::handleAction(const QString& action, const QVariantList& parameters, const QVariantMap& platformData)
{
    if (action == importClipboardAction) {
        importClipboard(platformData);
        return true;
    }
    if (action == openNotificationAction) {
        if (m_delegate)
            m_delegate->showLibraryWindow(platformData);
        QVariantMap userInfo;
        // The first parameter, if present and not empty, is the document's uid. Without it the map
        // stays empty and the recent documents are selected, as after a click on a reminder.
        if (!parameters.isEmpty()) {
            const QString uid = parameters.first().toString();
            if (!uid.isEmpty())
                userInfo.insert(QStringLiteral("uid"), uid);
        }
        activateNotification(userInfo);
        return true;
    }
    return false;
}

// Opens the default library and then selects either the document with the given uid or the
// "filter/recent" node. The selection is posted from the callback, since it needs the opened
// library to act on.
void QBAppCommands::activateNotification(const QVariantMap& userInfo)
{
    if (!m_delegate)
        return;
    const QString uid = userInfo.value(QStringLiteral("uid")).toString();
    m_delegate->openDefaultDocumentAndDisplay(true, [uid] {
        if (!uid.isEmpty())
            NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity"), nullptr,
                                                     {{Notification::objectValueKey, uid}});
        else
            NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldSelectTreeNode"), nullptr,
                                                     {{Notification::objectValueKey, QStringLiteral("filter/recent")}});
    });
}

// Takes shared ownership of the pasteboard because the callback keeps it until the library has
// been opened, which may be after this method has returned.
void QBAppCommands::importPasteboard(std::shared_ptr<QBPasteboard> pasteboard)
{
    if (!m_delegate || !pasteboard)
        return;
    QPointer<CocoaAppDelegate> delegate(m_delegate);
    m_delegate->openDefaultDocumentAndDisplay(true, [delegate, pasteboard] {
        if (!delegate)
            return;
        // The library is fetched here and not before, as the open one may have changed by now. The
        // log line is written only when a library is open and the helper took nothing from the
        // pasteboard.
        const std::shared_ptr<QBBillvaneLibrary> library = delegate->openDocument();
        if (library && !QBPasteboardHelper::handlePasteboard(*pasteboard, library.get()))
            commandLog.info(QStringLiteral("Nothing to import on the pasteboard"));
    });
}

// On Wayland only a focused program reads the clipboard: the window is raised first (with the
// caller's activation token) and the clipboard read once it is active.
void QBAppCommands::importClipboard(const QVariantMap& platformData)
{
    if (!m_delegate)
        return;
    QPointer<QBAppCommands> self(this);
    auto readClipboard = [self] {
        if (!self)
            return;
        const QMimeData* source = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
        // The clipboard's data belongs to the clipboard and can be replaced when another program
        // copies something. Each format is therefore copied, so that the import reads what was
        // there at this moment. An absent source gives an empty pasteboard.
        auto copy = std::make_shared<QMimeData>();
        if (source) {
            for (const QString& format : source->formats())
                copy->setData(format, source->data(format));
        }
        // The pasteboard gets only a raw pointer to the copied data. The deleter captures the
        // shared pointer to that data, which keeps it alive until the pasteboard itself has been
        // deleted.
        auto pasteboard = std::shared_ptr<QBPasteboard>(new QBMimePasteboard(copy.get(), QBPasteboard::Kind::General),
                                                        [copy](QBPasteboard* p) { delete p; });
        self->importPasteboard(pasteboard);
    };
    m_delegate->openDefaultDocumentAndDisplay(true, [self, platformData, readClipboard] {
        if (!self || !self->m_delegate)
            return;
        self->m_delegate->showLibraryWindow(platformData);
        // On other platforms, or if one of the program's windows already has the focus, there is
        // nothing to wait for and the clipboard is read at once.
        if (QGuiApplication::platformName() != QStringLiteral("wayland") || QGuiApplication::focusWindow()) {
            readClipboard();
            return;
        }
        // The handle is known only after connect() has returned, yet the slot needs it to
        // disconnect itself. The shared pointer lets the slot hold the handle's place before it is
        // filled.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, self.data(),
                                       [connection, readClipboard](QWindow* window) {
                                           // A null window means that the focus was lost, so the
                                           // wait goes on until a window of this program gains it.
                                           if (!window)
                                               return;
                                           // Disconnecting before the read makes this happen once:
                                           // a later change of focus, perhaps caused by the import
                                           // itself, must not import the clipboard again.
                                           QObject::disconnect(*connection);
                                           readClipboard();
                                       });
    });
}
