#pragma once

// The application's own commands: the menu bar of each library window (File, Edit, Help), the
// commands that belong to no library (help and web pages, the log file, the test commands, the
// update checks, quitting), the application actions of the bus and the desktop entry
// ("import-clipboard", "open-notification"), the import's summary notices and the filing
// reminders as desktop notifications, and what a click on one of them opens.
//
// Every menu item is an action on the kit's route. This object is a supplemental target of each
// library window, so the route reaches it after the window's own responders and before the
// application; the library's commands (doImport, doExport, ...) are taken by the library.

#include "app/commands/QBDesktopNotifications.h"
#include "app/commands/QBReminders.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class CocoaAppDelegate;
class QAction;
class QBPasteboard;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace QBAppCommandKey {
// The addresses of the maker's pages are deployment settings; an empty one hides its item.
inline const QString NewsletterURL = QStringLiteral("QBNewsletterURL");
inline const QString VideosURL = QStringLiteral("QBVideosURL");
inline const QString TwitterURL = QStringLiteral("QBTwitterURL");
inline const QString MastodonURL = QStringLiteral("QBMastodonURL");
inline const QString FacebookURL = QStringLiteral("QBFacebookURL");
}  // namespace QBAppCommandKey

class QBAppCommands : public QObject {
    Q_OBJECT

public:
    static inline const QString importClipboardAction = QStringLiteral("import-clipboard");
    static inline const QString openNotificationAction = QStringLiteral("open-notification");

    explicit QBAppCommands(CocoaAppDelegate* delegate, QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);
    ~QBAppCommands() override;

    // Gives the window its menu bar and makes this object one of its targets.
    void decorateWindow(QMainWindow* window);
    // The menu bar of a window (its menus validate on the route when they open).
    QMenuBar* makeMenuBar(QWidget* window);

    // Items the File menu shows after Import… (the scanner's two commands); they keep their owner.
    void setImportActions(QList<QAction*> actions) { m_importActions = std::move(actions); }

    // Installs the import's notifier and the reminders (with the reminders written once).
    void install();
    // An application action from the bus or the desktop entry; false for one not known here.
    bool handleAction(const QString& action, const QVariantList& parameters, const QVariantMap& platformData);
    // A clicked notification: opens the library (the default one when none is open), then selects
    // the document of `uid`, or the recent documents without one.
    void activateNotification(const QVariantMap& userInfo);
    // Imports the pasteboard into the open library (opening the default one first).
    void importPasteboard(std::shared_ptr<QBPasteboard> pasteboard);

    // The search field's menu: its editing items, then the search language's prefixes, each
    // appended to the open library's search text when chosen.
    struct SearchTerm {
        QString title;  // a localisation key
        QString term;
    };
    static const QList<SearchTerm>& searchTerms();
    void addSearchTermItems(QMenu* menu);
    void addSearchTerm(const QString& term);

    QBDesktopNotifications* notifications() const { return m_notifications; }
    QBReminders* reminders() const { return m_reminders; }
    // The reminder's notice (title, subtitle, button, {"reminder": true}, the program's icon).
    static QBDesktopNotifications::Notice reminderNotice();
    // The picture the notices carry: the program's icon; none when it has none here.
    static QImage noticeImage();
    // The print dialogs' shortcut and the mail program's rule script have no form here: each
    // only says so in the log.
    static void installPrinterShortcut();
    static void installMailRule();

    // --- Menu commands --------------------------------------------------------------------------

    Q_INVOKABLE bool validateUserInterfaceItem(QAction* item);
    Q_INVOKABLE void doCreateNewDocument();
    Q_INVOKABLE void doOpenDocument();
    Q_INVOKABLE void doOpenDefaultDocument();
    Q_INVOKABLE void doImportClipboard();
    // The preferences window (Edit ▸ Preferences…).
    Q_INVOKABLE void doShowPreferences();
    Q_INVOKABLE void doOpenDatabaseLog();
    Q_INVOKABLE void doShowSupportForm();
    Q_INVOKABLE void doOpenBugReport();
    Q_INVOKABLE void doOpenFeatureRequest();
    Q_INVOKABLE void doOpenLogFiles();
    Q_INVOKABLE void doOpenLogFilesFolder();
    Q_INVOKABLE void doShowHelp();
    Q_INVOKABLE void doShowNewsletter();
    Q_INVOKABLE void doShowVideos();
    Q_INVOKABLE void doShowTwitter();
    Q_INVOKABLE void doShowMastodon();
    Q_INVOKABLE void doShowFacebook();
    Q_INVOKABLE void doError();
    Q_INVOKABLE void doCrash();
    Q_INVOKABLE void doQuit();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void checkForBetaUpdates();

    // Opens plain web pages (tests put their own); the desktop's browser when empty.
    using PageOpener = std::function<void(const QUrl&)>;
    static void setPageOpener(PageOpener opener);
    // The page address of an item's action: its deployment setting's text, empty when unset.
    static QString pageAddress(const QByteArray& action);

private:
    void importClipboard(const QVariantMap& platformData);

    QPointer<CocoaAppDelegate> m_delegate;
    QList<QAction*> m_importActions;
    QBDesktopNotifications* m_notifications = nullptr;
    QBReminders* m_reminders = nullptr;
};
