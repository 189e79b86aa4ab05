#pragma once

// The commands of the document list: what the document menu, the list's context menu, the share
// button and the keyboard send. Each acts on the documents of the open context menu, else on the
// selected ones (export, report, printing and sharing on the selected ones, or on every listed
// document when none is selected; copying always on the selection). A command that changes
// documents is one undo step and saves once. A command answered later (the delete alert, the
// print dialog, a share launch) keeps the documents it had when it started.
//
// The list's view controller owns one and answers the commands through the action route by
// handing them to it. Main thread.

#include "platform/foundation/DesktopEntries.h"
#include "platform/store/ObjectID.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class DocumentEntity;
class ManagedObjectContext;
class QAction;
class QBImportController;
class QBBillvaneLibrary;
class QBDocumentListViewController;
class QMainWindow;
class QMenu;
class QWidget;

class QBDocumentCommands : public QObject {
    Q_OBJECT
public:
    explicit QBDocumentCommands(QBDocumentListViewController* list);
    ~QBDocumentCommands() override;

    // --- Commands that change documents ------------------------------------------------------
    Q_INVOKABLE void doTrash(QObject* sender = nullptr);
    Q_INVOKABLE void doTrashRestore(QObject* sender = nullptr);
    Q_INVOKABLE void doTrashDeletePermanently(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuCredit(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuDebit(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuDocument(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuPaid(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuPaidToday(QObject* sender = nullptr);
    Q_INVOKABLE void doConfirm(QObject* sender = nullptr);
    Q_INVOKABLE void doConfirmAndPaid(QObject* sender = nullptr);
    Q_INVOKABLE void doUnconfirm(QObject* sender = nullptr);
    Q_INVOKABLE void doFlag(QObject* sender = nullptr);
    Q_INVOKABLE void doNewEntry(QObject* sender = nullptr);
    Q_INVOKABLE void doDuplicateEntry(QObject* sender = nullptr);

    // --- Commands that open, show or hand out documents ----------------------------------------
    Q_INVOKABLE void doShowDashboard(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenOriginalFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenOriginalSourceFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuShowOriginalSourceFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doMenuOpenOriginalSourceURL(QObject* sender = nullptr);
    Q_INVOKABLE void doShare(QObject* sender = nullptr);
    Q_INVOKABLE void doPerformSharedItem(QObject* sender = nullptr);
    Q_INVOKABLE void doPrint(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintDocuments(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintDuplex(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintDocumentsDuplex(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintFormatted(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintFormattedDuplex(QObject* sender = nullptr);
    Q_INVOKABLE void doExport(QObject* sender = nullptr);
    Q_INVOKABLE void doReport(QObject* sender = nullptr);

    // Asks where to put a new library of invented documents (shown while the user default
    // "Debug" is on), writes it off the main thread and opens it.
    Q_INVOKABLE void doGenerateFakeData(QObject* sender = nullptr);

    // Enables (and shows or hides) the items of these commands; other items answer true.
    Q_INVOKABLE bool validateUserInterfaceItem(QAction* item);
    // Whether `action` is one of these commands.
    static bool handles(const QByteArray& action);

    // Confirms the documents, with payment or not (see doConfirm).
    void confirmAndPaid(bool withPayment);

    // --- The changes themselves, on a context (also for the benchmark) -------------------------
    // Runs `change` on each document as one undo step named `name` (a key), then saves once;
    // false when there was nothing to change.
    static bool applyChange(ManagedObjectContext& context, const QString& name, const QList<DocumentEntity*>& documents,
                            const std::function<void(DocumentEntity*)>& change);
    // Trash: the pending analysis stopped, the star taken off, archived.
    static bool trashDocuments(ManagedObjectContext& context, const QList<DocumentEntity*>& documents,
                               QBImportController* importer);
    // Each document's star toggled on its own.
    static bool toggleStars(ManagedObjectContext& context, const QList<DocumentEntity*>& documents);
    // The reference texts for documents without one, in list order; nothing: none are given.
    using ReferenceNumbers = std::function<QStringList(qsizetype count)>;
    // Confirms (with payment: a document without payment date is paid on its date, else today)
    // and numbers the documents without reference.
    static bool confirmDocuments(ManagedObjectContext& context, const QList<DocumentEntity*>& documents, bool withPayment,
                                 const ReferenceNumbers& references);
    // What the menu items ask of the documents, found in one pass that reads a value only until
    // some document has answered it.
    struct Summary {
        bool empty = true;
        bool anyUnconfirmed = false;
        bool anyConfirmed = false;
        bool anyUnpaid = false;
        bool anyArchived = false;
        bool anyLive = false;
        bool anyPdf = false;
        bool anyOriginalFile = false;
        bool anySourceFile = false;
        bool anyAddress = false;
    };
    static Summary summarize(const QList<DocumentEntity*>& documents);
    // The validation of an item for documents of that summary; `canAdd`: whether a document can
    // be made.
    static bool validateItem(QAction* item, const Summary& documents, bool canAdd);
    // Prints the current documents.
    void printFormatted(bool formatted, bool duplex);

    // --- Menus ------------------------------------------------------------------------------
    // The items of the document menu, in order, with separators; each sends its command along
    // the action route (shortcuts: Delete trashes, Ctrl+C copies, Ctrl+P prints, ...).
    static void addDocumentMenuItems(QMenu* menu);
    // The document menu in the window's menu bar, before its Help menu.
    static QMenu* addDocumentMenu(QMainWindow* window);
    // The same items for the list's context menu: they act on this list directly; Copy runs
    // `copy`.
    void addContextMenuItems(QMenu* menu, const std::function<void()>& copy);
    // The share menu for the current documents: export, report, printing, then the applications
    // for PDF files (this program's own left out) and the e-mail item.
    QMenu* makeShareMenu(QWidget* parent);
    // The menu the last doShare opened (tests).
    QMenu* shareMenu() const { return m_shareMenu; }

    // --- What the commands hand to the desktop (tests put doubles) -----------------------------
    // Opens a URL with the desktop's opener (a file with its default application).
    using UrlOpener = std::function<bool(const QUrl& url)>;
    static void setUrlOpener(UrlOpener opener);
    // Shows files in the file manager; false when none answered.
    using FileRevealer = std::function<bool(const QStringList& files)>;
    static void setFileRevealer(FileRevealer revealer);
    // Starts programs (the share applications, the mail composer).
    static void setLauncher(DesktopEntries::Launcher launcher);
    // Whether Alt (Option) is held now.
    static void setOptionKeyLookup(std::function<bool()> lookup);

    // The desktop ids left out of the share menu: this program's own entries.
    static bool isOwnDesktopEntry(const QString& id);
    // Whether an address may be opened in the browser: http and https only.
    static bool isOpenableAddress(const QString& address);
    // Whether a source file may be handed to the desktop's opener: an existing regular file that
    // is neither executable nor a desktop entry.
    static bool isOpenableSourceFile(const QString& path);

private:
    QList<DocumentEntity*> documents() const;
    QList<DocumentEntity*> currentDocuments() const;
    QBBillvaneLibrary* library() const;
    QWidget* window() const;
    // applyChange() on the library's main context, editing in the window ended first.
    bool changeDocuments(const QString& name, const QList<DocumentEntity*>& documents,
                         const std::function<void(DocumentEntity*)>& change);
    void selectNextUnconfirmed(int startRow);
    void deletePermanently(const QList<ObjectID>& ids);
    void printFile(const QString& file, const QString& jobTitle, bool removeAfter);
    void printJoined(const QList<DocumentEntity*>& documents, bool formatted, bool duplex);
    // Fresh temporary copies of the documents' PDFs (or originals) under their export names.
    QStringList temporaryCopies(const QList<DocumentEntity*>& documents, bool originals) const;
    void tell(const QString& message, const QString& informative = QString());

    QPointer<QBDocumentListViewController> m_list;
    // The summary of the documents, kept for the rest of the event-loop turn (a menu validates
    // all its items in one) unless the selection or the list changes.
    const Summary& summary() const;
    void forgetSummary() const { m_summary.reset(); }
    mutable std::optional<Summary> m_summary;
    mutable std::optional<QList<DocumentEntity*>> m_summaryContext;
    mutable bool m_summaryWired = false;

    QPointer<QMenu> m_shareMenu;
    bool m_printing = false;
};
