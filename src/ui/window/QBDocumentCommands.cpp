/*
 * Carries out the commands on the documents of a list and validates their menu items. Changing
 * commands take documents(), while export, print and share take currentDocuments(), which lets the
 * list catch up first. Changes to existing documents run through applyChange, which makes them one
 * undo step and saves; new and duplicated documents build the same kind of step themselves.
 * Opening PDFs and originals and sharing work on temporary copies. Validation reads a cached
 * summary of the documents, which a command has to drop before it changes them.
 */
#include "ui/window/QBDocumentCommands.h"

#include "export/ExportFileNames.h"
#include "export/ExportJob.h"
#include "export/ExportPdf.h"
#include "export/ExportStamped.h"
#include "export/QBToken.h"
#include "export/DocumentTokenObject.h"
#include "import/QBImportController.h"
#include "import/generator/QBFakeData.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBDocumentApi.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/AssetStore.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBExport.h"
#include "model/library/QBReport.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBModifierKeys.h"
#include "ui/kit/QBSavePanel.h"
#include "ui/kit/QBWindow.h"
#include "ui/window/QBDocumentListArrayController.h"
#include "ui/window/QBDocumentListModel.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBDocumentTableView.h"
#include "ui/window/QBLibraryWindow.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("DocumentCommands"));
    return log;
}

const QString shouldSelectDocumentEntity = QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity");
const QString mailService = QStringLiteral("mail");

// Holds a process-wide replacement for opening addresses. While it is empty, openUrl falls back to
// QDesktopServices. The three functions below keep replacements for showing files, launching
// programs and reading the option key in the same way.
QBDocumentCommands::UrlOpener& urlOpener()
{
    static QBDocumentCommands::UrlOpener opener;
    return opener;
}

QBDocumentCommands::FileRevealer& fileRevealer()
{
    static QBDocumentCommands::FileRevealer revealer;
    return revealer;
}

DesktopEntries::Launcher& launcher()
{
    static DesktopEntries::Launcher launch;
    return launch;
}

std::function<bool()>& optionKeyLookup()
{
    static std::function<bool()> lookup;
    return lookup;
}

bool openUrl(const QUrl& url)
{
    if (urlOpener())
        return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

// The result says whether the program could be started, not whether it did its work afterwards.
bool launch(const QString& program, const QStringList& arguments)
{
    if (launcher())
        return launcher()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

bool optionKeyHeld()
{
    return optionKeyLookup() ? optionKeyLookup()() : qbOptionKeyIsDown();
}

// The file manager's own view of the files, through its bus interface.
bool revealInFileManager(const QStringList& files)
{
    if (fileRevealer())
        return fileRevealer()(files);
    QStringList uris;
    for (const QString& file : files)
        uris.append(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
    QDBusInterface manager(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                           QStringLiteral("org.freedesktop.FileManager1"), QDBusConnection::sessionBus());
    if (!manager.isValid())
        return false;
    // The call blocks until the answer comes, so it is limited to five seconds. A timeout or an
    // error comes back as another message type, which gives false and lets the caller open the
    // folders instead.
    manager.setTimeout(5000);
    const QDBusMessage reply = manager.call(QStringLiteral("ShowItems"), uris, QString());
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The stored value is optional, and one that was never set counts as not confirmed. isArchived
// treats its value the same way.
bool isConfirmed(const DocumentEntity* document)
{
    return document->confirmed().value_or(false);
}

bool isArchived(const DocumentEntity* document)
{
    return document->archived().value_or(false);
}

// Midnight in local time, so a payment date set from it carries no time of day.
QDateTime startOfToday()
{
    return QDate::currentDate().startOfDay();
}

// An empty text means that there is no local file, since toLocalFile gives one for an empty URL
// and for a URL that is not a file URL. originalFile and sourceFile follow the same rule. A path
// that is not empty still does not prove that the file exists.
QString pdfFile(const DocumentEntity* document)
{
    return DocumentEntityAccessors::qzAssetFileUrl(document).toLocalFile();
}

QString originalFile(const DocumentEntity* document)
{
    return DocumentEntityAccessors::qzAssetOriginalFileUrl(document).toLocalFile();
}

QString sourceFile(const DocumentEntity* document)
{
    return DocumentEntityAccessors::originalSourceFileURL(document).toLocalFile();
}

// Null entries are passed over before the test is called, so a test may use its pointer unchecked.
template <typename Test>
bool anyOf(const QList<DocumentEntity*>& documents, Test test)
{
    return std::any_of(documents.begin(), documents.end(), [&](const DocumentEntity* d) { return d && test(d); });
}

// One entry of the document menu. The action is also the name of the method that the menu code
// invokes by text, so a misspelled name is noticed only when the item is chosen.
struct MenuItem {
    QByteArray action;  // empty: a separator
    QString title;
    QKeySequence shortcut;
};

// The document menu; the context menu shows the same items without their shortcuts.
const QList<MenuItem>& documentItems()
{
    // The list is built once, at first use. The titles are translated with lc when a menu is made
    // from them.
    static const QList<MenuItem> items{
        {"doConfirm", QB_LOCALIZABLE("Confirm"), QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {"doConfirmAndPaid", QB_LOCALIZABLE("Confirm and Paid"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return)},
        {"doUnconfirm", QB_LOCALIZABLE("Unconfirm"), {}},
        {{}, {}, {}},
        {"doMenuPaid", QB_LOCALIZABLE("Paid on Document Date"), {}},
        {"doMenuPaidToday", QB_LOCALIZABLE("Paid Today"), {}},
        {{}, {}, {}},
        {"doMenuCredit", QB_LOCALIZABLE("Credit Receipt"), {}},
        {"doMenuDebit", QB_LOCALIZABLE("Debit Receipt"), {}},
        {"doMenuDocument", QB_LOCALIZABLE("Plain Document"), {}},
        {{}, {}, {}},
        {"doFlag", QB_LOCALIZABLE("Star"), QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"doNewEntry", QB_LOCALIZABLE("New Document"), {}},
        {"doDuplicateEntry", QB_LOCALIZABLE("Duplicate"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
        {{}, {}, {}},
        {"doMenuOpenFiles", QB_LOCALIZABLE("Open PDF"), QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"doMenuOpenOriginalFiles", QB_LOCALIZABLE("Open Original"), {}},
        {"doMenuOpenOriginalSourceFiles", QB_LOCALIZABLE("Open Source File"), {}},
        {"doMenuShowOriginalSourceFiles", QB_LOCALIZABLE("Show Source File"), {}},
        {"doMenuOpenOriginalSourceURL", QB_LOCALIZABLE("Open Source Address"), {}},
        {{}, {}, {}},
        {"copy", QB_LOCALIZABLE("Copy"), QKeySequence(QKeySequence::Copy)},
        {"doExport", QB_LOCALIZABLE("Export…"), {}},
        {"doReport", QB_LOCALIZABLE("Report…"), {}},
        {"doPrintDocuments", QB_LOCALIZABLE("Print Documents…"), QKeySequence(QKeySequence::Print)},
        {"doPrintDocumentsDuplex", QB_LOCALIZABLE("Print Documents Duplex…"), {}},
        {"doPrintFormatted", QB_LOCALIZABLE("Print Documents Formatted…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {"doPrintFormattedDuplex", QB_LOCALIZABLE("Print Documents Formatted Duplex…"), {}},
        {{}, {}, {}},
        {"doShowDashboard", QB_LOCALIZABLE("Show Statistics"), {}},
        {{}, {}, {}},
        {"doTrash", QB_LOCALIZABLE("Move to Trash"), QKeySequence(Qt::Key_Delete)},
        {"doTrashRestore", QB_LOCALIZABLE("Put Back"), {}},
        {"doTrashDeletePermanently", QB_LOCALIZABLE("Delete Permanently…"), QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
        {{}, {}, {}},
        {"doGenerateFakeData", QB_LOCALIZABLE("Generate Test Library…"), {}},
    };
    return items;
}

const QSet<QByteArray>& commandNames()
{
    // A name that is missing here counts as somebody else's, and validateUserInterfaceItem then
    // lets the item through without looking at the documents. "copy" is such a name: it stands in
    // the menu but is not carried out by this class. Names without a menu entry, such as doShare,
    // are listed too.
    static const QSet<QByteArray> names{
        "doTrash", "doTrashRestore", "doTrashDeletePermanently", "doMenuCredit", "doMenuDebit", "doMenuDocument",
        "doMenuPaid", "doMenuPaidToday", "doConfirm", "doConfirmAndPaid", "doUnconfirm", "doFlag", "doNewEntry",
        "doDuplicateEntry", "doShowDashboard", "doMenuOpenFiles", "doMenuOpenOriginalFiles",
        "doMenuOpenOriginalSourceFiles", "doMenuShowOriginalSourceFiles", "doMenuOpenOriginalSourceURL", "doShare",
        "doPerformSharedItem", "doPrint", "doPrintDocuments", "doPrintDuplex", "doPrintDocumentsDuplex",
        "doPrintFormatted", "doPrintFormattedDuplex", "doExport", "doReport", "doGenerateFakeData"};
    return names;
}

}  // namespace

QBDocumentCommands::QBDocumentCommands(QBDocumentListViewController* list) : QObject(list), m_list(list)
{
    setObjectName(QStringLiteral("documentCommands"));
}

QBDocumentCommands::~QBDocumentCommands() = default;

void QBDocumentCommands::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void QBDocumentCommands::setFileRevealer(FileRevealer revealer)
{
    fileRevealer() = std::move(revealer);
}

void QBDocumentCommands::setLauncher(DesktopEntries::Launcher launch)
{
    launcher() = std::move(launch);
}

void QBDocumentCommands::setOptionKeyLookup(std::function<bool()> lookup)
{
    optionKeyLookup() = std::move(lookup);
}

bool QBDocumentCommands::handles(const QByteArray& action)
{
    return commandNames().contains(action);
}

// Matches the program's own entry and those below it after a dot; an id that merely begins with
// the same letters is not taken. The share menu uses this to leave the program out of its own
// list.
bool QBDocumentCommands::isOwnDesktopEntry(const QString& id)
{
    return id == QLatin1String("de.tavrolin.Vanteo") || id.startsWith(QLatin1String("de.tavrolin.Vanteo."));
}

bool QBDocumentCommands::isOpenableAddress(const QString& address)
{
    // Strict parsing makes an address with illegal characters invalid instead of repairing it.
    // "example.com/a" has no scheme, so it is read as a path without a host and refused; a mailto
    // address has no host either.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool QBDocumentCommands::isOpenableSourceFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A link could point anywhere; what it names is what counts.
    const QFileInfo target(info.canonicalFilePath());
    // canonicalFilePath is empty for a missing file and for a dangling link, and exists() is then
    // false. The execute bit refuses a file whatever its content is.
    if (!target.exists() || !target.isFile() || target.isExecutable())
        return false;
    if (target.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0)
        return false;
    // The type is found from name and content together, and inherits also covers types derived
    // from the three named here.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(target, QMimeDatabase::MatchDefault);
    return !type.inherits(QStringLiteral("application/x-desktop")) && !type.inherits(QStringLiteral("application/x-executable")) &&
           !type.inherits(QStringLiteral("application/x-shellscript"));
}

// --- Helpers -----------------------------------------------------------------------------------

QList<DocumentEntity*> QBDocumentCommands::documents() const
{
    return m_list ? m_list->selectedDocs() : QList<DocumentEntity*>();
}

QList<DocumentEntity*> QBDocumentCommands::currentDocuments() const
{
    if (!m_list || !m_list->arrayController())
        return {};
    // Rearranging that is still pending is done first, so the current documents are worked out
    // from the rows as they now stand.
    if (m_list->model())
        m_list->model()->flushRearrange();
    return m_list->arrayController()->updateCurrentDocuments();
}

QBBillvaneLibrary* QBDocumentCommands::library() const
{
    return m_list ? m_list->library() : nullptr;
}

QWidget* QBDocumentCommands::window() const
{
    // Null while the list's view is not loaded; the alerts and dialogs then get no window to
    // belong to.
    return m_list && m_list->isViewLoaded() ? m_list->view()->window() : nullptr;
}

void QBDocumentCommands::tell(const QString& message, const QString& informative)
{
    QBAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.style = QBAlert::Style::Informational;
    alert.beginSheetModalForWindow(window(), [](int) {});
}

// Runs the change on the documents as one undo step and saves once at the end. False means that
// the list was empty and nothing happened; the result says nothing about the save, which handles
// its own errors. A context without an undo manager is changed and saved all the same, without a
// step. Null entries are skipped.
bool QBDocumentCommands::applyChange(ManagedObjectContext& moc, const QString& name, const QList<DocumentEntity*>& documents,
                                     const std::function<void(DocumentEntity*)>& change)
{
    if (documents.isEmpty())
        return false;
    UndoManager* undo = moc.undoManager();
    if (undo) {
        // Whatever this event did before is a step of its own; the command is the next one.
        moc.processPendingChanges();
        undo->endEventGroup();
        undo->beginUndoGrouping();
    }
    for (DocumentEntity* document : documents)
        if (document)
            change(document);
    if (undo) {
        // The changes are handed to the undo manager while the group is still open; processed
        // later, they would fall outside the step that carries the command's name.
        moc.processPendingChanges();
        undo->setActionName(lc(name));
        undo->endUndoGrouping();
    }
    moc.qzSaveAndHandleError();
    return true;
}

bool QBDocumentCommands::trashDocuments(ManagedObjectContext& moc, const QList<DocumentEntity*>& documents,
                                        QBImportController* importer)
{
    return applyChange(moc, QStringLiteral("Move to Trash"), documents, [importer](DocumentEntity* document) {
        // The analysis of a document is stopped before its flags change. Without an importer only
        // the flags are set.
        if (importer)
            importer->stopAnalyzeOperationForPosition(document);
        // The trash is the archived flag, and inbox is the flag that toggleStars turns over.
        // Moving to the trash clears the star, and doTrashRestore resets archived alone, so the
        // star does not come back with it.
        document->setInbox(false);
        document->setArchived(true);
    });
}

bool QBDocumentCommands::toggleStars(ManagedObjectContext& moc, const QList<DocumentEntity*>& documents)
{
    // Each document is turned over by itself: of one starred and one unstarred document, the first
    // loses its star and the second gains one. A value that was never set counts as unstarred.
    return applyChange(moc, QStringLiteral("Star"), documents,
                       [](DocumentEntity* document) { document->setInbox(!document->inbox().value_or(false)); });
}

bool QBDocumentCommands::confirmDocuments(ManagedObjectContext& moc, const QList<DocumentEntity*>& documents, bool withPayment,
                                          const ReferenceNumbers& numbers)
{
    // One call for all numbers: the counter and the settings are written once.
    QStringList references;
    if (numbers) {
        // Only documents without a name need a number, so they are counted before anything is
        // asked for: of three documents with one already named, two numbers are requested, and
        // with none unnamed the function is not called.
        const qsizetype needed =
            std::count_if(documents.begin(), documents.end(), [](const DocumentEntity* d) { return d && d->name().isEmpty(); });
        if (needed > 0)
            references = numbers(needed);
    }
    qsizetype next = 0;
    // The date is taken once before the loop, so a run across midnight gives the same day to all
    // documents.
    const QDateTime today = startOfToday();
    return applyChange(moc, withPayment ? QStringLiteral("Confirm and Paid") : QStringLiteral("Confirm"), documents,
                       [&](DocumentEntity* document) {
                           // An existing payment date is kept. Otherwise the document's own date
                           // is used, and today stands in when it has none.
                           if (withPayment && !document->paymentDate().isValid())
                               document->setPaymentDate(document->date().isValid() ? document->date() : today);
                           document->setConfirmed(true);
                           // The index moves on only when a number is used. If fewer numbers came
                           // back than were asked for, the remaining documents are confirmed and
                           // stay without a name.
                           if (document->name().isEmpty() && next < references.size())
                               document->setName(references[next++]);
                       });
}

// The common way for commands that change selected documents of the open library. It returns false
// without touching anything when there is no context or no document; the name is the key of the
// undo step's title.
bool QBDocumentCommands::changeDocuments(const QString& name, const QList<DocumentEntity*>& documents,
                                         const std::function<void(DocumentEntity*)>& change)
{
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc || documents.isEmpty())
        return false;
    // Editing ends before the undo step opens, so what an editor still writes does not become part
    // of the command's step.
    if (QWidget* w = window())
        ::forceEndEditing(w);
    // The cached summary describes the values before the change, and a menu validated in the same
    // turn would still read them.
    forgetSummary();
    return applyChange(*moc, name, documents, change);
}

// --- Commands that change documents --------------------------------------------------------------

void QBDocumentCommands::doTrash(QObject*)
{
    const QList<DocumentEntity*> docs = documents();
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc || docs.isEmpty())
        return;
    if (QWidget* w = window())
        ::forceEndEditing(w);
    forgetSummary();
    // Repeats the preparations of changeDocuments because trashDocuments makes its own call to
    // applyChange and needs the importer. The cast gives null when import() is of another class,
    // and the documents are then moved without stopping an analysis.
    trashDocuments(*moc, docs, dynamic_cast<QBImportController*>(open->import()));
}

void QBDocumentCommands::doTrashRestore(QObject*)
{
    changeDocuments(QStringLiteral("Put Back"), documents(), [](DocumentEntity* document) { document->setArchived(false); });
}

void QBDocumentCommands::doTrashDeletePermanently(QObject*)
{
    // The command goes on only when the list's node answers true to trash(); in any other node it
    // does nothing.
    if (!m_list || !m_list->treeObject() || !m_list->treeObject()->trash())
        return;
    // The documents are those of this moment: a context menu's are gone by the time the alert
    // is answered, and the selection then may hold rows the user never picked.
    QList<ObjectID> ids;
    // IDs are kept instead of pointers, since an object may be gone when the alert is answered;
    // deletePermanently looks each one up again.
    for (DocumentEntity* document : documents())
        if (document)
            ids.append(document->objectID());
    if (ids.isEmpty())
        return;
    QBAlert alert;
    alert.messageText = QStringLiteral("trash.alertTitle");
    alert.informativeText = QStringLiteral("trash.alertMessage");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    alert.style = QBAlert::Style::Warning;
    QPointer<QBDocumentCommands> self(this);
    // The alert can outlast this object, hence the guarded pointer. Any answer but the first
    // button leaves the documents as they are.
    alert.beginSheetModalForWindow(window(), [self, ids](int answer) {
        if (self && answer == QBAlert::firstButtonReturn)
            self->deletePermanently(ids);
    });
}

void QBDocumentCommands::deletePermanently(const QList<ObjectID>& ids)
{
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc)
        return;
    // Only what still exists and is still in the trash goes.
    QList<DocumentEntity*> documents;
    // An ID is passed over when its object cannot be found, is of another class, was put back in
    // the meantime or is already marked as deleted. If none is left, changeDocuments returns
    // without making an undo step.
    for (const ObjectID& id : ids) {
        const Result<ManagedObject*> found = moc->existingObjectWithID(id);
        auto* document = found ? dynamic_cast<DocumentEntity*>(found.value()) : nullptr;
        if (document && isArchived(document) && !DocumentEntityAccessors::qzIsDeleted(document))
            documents.append(document);
    }
    // Deleting sets a mark through the accessor, inside an undo step like the other changes; the
    // object is not removed from the context here.
    changeDocuments(QStringLiteral("Delete Permanently…"), documents,
                    [](DocumentEntity* document) { DocumentEntityAccessors::setQzIsDeleted(document, true); });
}

void QBDocumentCommands::doMenuCredit(QObject*)
{
    // Credit and debit set the same property to opposite values, so the later command replaces the
    // effect of the earlier one.
    changeDocuments(QStringLiteral("Credit Receipt"), documents(),
                    [](DocumentEntity* document) { DocumentEntityAccessors::setQzIsCredit(document, true); });
}

void QBDocumentCommands::doMenuDebit(QObject*)
{
    changeDocuments(QStringLiteral("Debit Receipt"), documents(),
                    [](DocumentEntity* document) { DocumentEntityAccessors::setQzIsCredit(document, false); });
}

void QBDocumentCommands::doMenuDocument(QObject*)
{
    changeDocuments(QStringLiteral("Plain Document"), documents(),
                    [](DocumentEntity* document) { DocumentEntityAccessors::setQzIsDocument(document, true); });
}

void QBDocumentCommands::doMenuPaid(QObject*)
{
    // A document that is already paid or has no date stays unchanged. Unlike confirmDocuments,
    // this command does not fall back to today.
    changeDocuments(QStringLiteral("Paid on Document Date"), documents(), [](DocumentEntity* document) {
        if (!document->paymentDate().isValid() && document->date().isValid())
            document->setPaymentDate(document->date());
    });
}

void QBDocumentCommands::doMenuPaidToday(QObject*)
{
    // Taken once and captured by value, so all documents of one command get the same day; an
    // existing payment date is kept.
    const QDateTime today = startOfToday();
    changeDocuments(QStringLiteral("Paid Today"), documents(), [today](DocumentEntity* document) {
        if (!document->paymentDate().isValid())
            document->setPaymentDate(today);
    });
}

void QBDocumentCommands::doConfirm(QObject*)
{
    // The held option key turns Confirm into Confirm and Paid, but only while the showPayment
    // setting is on. Without user defaults the command stays a plain Confirm.
    const bool withPayment = QBUserDefaults::standard() && QBUserDefaults::standard()->boolForKey(QStringLiteral("showPayment")) &&
                             optionKeyHeld();
    confirmAndPaid(withPayment);
}

void QBDocumentCommands::doConfirmAndPaid(QObject*)
{
    confirmAndPaid(true);
}

// Confirms the documents and then moves the selection on, so that a user can work down the list.
// Everything that depends on the selection is read first, because the save can change which rows
// the list holds.
void QBDocumentCommands::confirmAndPaid(bool withPayment)
{
    velAssertMain();
    if (!m_list)
        return;
    const QList<DocumentEntity*> docs = documents();
    // A context menu may stand on rows other than the selected ones, so no start row is taken for
    // it and the selection is left alone afterwards.
    const bool fromContextMenu = m_list->selectedObjectsFromContextMenu() && !m_list->selectedObjectsFromContextMenu()->isEmpty();
    // Where the search for the next document starts: the last selected row as it is now, before
    // the save lets a list that hides confirmed documents drop them.
    int startRow = -1;
    if (!fromContextMenu && m_list->arrayController() && m_list->model()) {
        const QModelIndexList rows = m_list->arrayController()->selectionModel()->selectedRows();
        // The rows come in no fixed order, so the largest is searched for: with rows 2, 5 and 3
        // selected the search starts at 5.
        for (const QModelIndex& index : rows)
            startRow = std::max(startRow, index.row());
    }
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc || docs.isEmpty())
        return;
    if (QWidget* w = window())
        ::forceEndEditing(w);
    const bool showReference = QBUserDefaults::standard() && QBUserDefaults::standard()->boolForKey(QStringLiteral("showReference"));
    ReferenceNumbers numbers;
    // With showReference off the function stays empty, and confirmDocuments then leaves the names
    // alone. The library is held by a guarded pointer, and one that is gone gives an empty list of
    // numbers.
    if (showReference) {
        QPointer<QBBillvaneLibrary> library(open);
        numbers = [library](qsizetype count) { return library ? library->nextReferenceNumbers(count) : QStringList(); };
    }
    forgetSummary();
    const bool changed = confirmDocuments(*moc, docs, withPayment, numbers);
    if (changed && !fromContextMenu)
        selectNextUnconfirmed(startRow);
}

// Selects the next document that is still to be confirmed, searching from startRow to the end and
// then from the top. A startRow of -1 goes straight to the search from the top.
void QBDocumentCommands::selectNextUnconfirmed(int startRow)
{
    QBDocumentListModel* model = m_list ? m_list->model() : nullptr;
    QBDocumentListArrayController* controller = m_list ? m_list->arrayController() : nullptr;
    if (!model || !controller)
        return;
    // The list takes in the save first: rows that left it are gone, and the rows keep their order.
    model->flushRearrange();
    const int count = model->rowCount();
    // Searches the rows from "from" up to but not including "to" and gives -1 if all are
    // confirmed. A start at or behind the end runs no round, which covers a list that has become
    // shorter than startRow.
    auto firstUnconfirmed = [&](int from, int to) {
        for (int row = std::max(from, 0); row < to; ++row)
            if (DocumentEntity* document = model->documentAt(row); document && !isConfirmed(document))
                return row;
        return -1;
    };
    // The search begins at the old row itself. If row 5 was confirmed and has left the list, the
    // former row 6 now stands at 5 and is found at once; if it stayed, it is confirmed and the
    // search moves on to 6.
    int row = startRow >= 0 ? firstUnconfirmed(startRow, count) : -1;
    if (row < 0)
        row = firstUnconfirmed(0, count);
    // When nothing is left to confirm, the present selection stays.
    if (row < 0)
        return;
    // The document is selected through the controller first, and the table, if there is one, then
    // scrolls to its row.
    controller->setSelectedObjects({model->documentAt(row)});
    if (QBDocumentTableView* table = m_list->tableView())
        table->scrollTo(model->index(row, 0));
}

void QBDocumentCommands::doUnconfirm(QObject*)
{
    changeDocuments(QStringLiteral("Unconfirm"), documents(), [](DocumentEntity* document) { document->setConfirmed(false); });
}

void QBDocumentCommands::doFlag(QObject*)
{
    const QList<DocumentEntity*> docs = documents();
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc || docs.isEmpty())
        return;
    if (QWidget* w = window())
        ::forceEndEditing(w);
    forgetSummary();
    toggleStars(*moc, docs);
}

// Makes an empty document, gives it a first value from the node shown in the list, saves it and
// announces it. This works without a selection, so only an open context is needed.
void QBDocumentCommands::doNewEntry(QObject*)
{
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (!moc)
        return;
    if (QWidget* w = window())
        ::forceEndEditing(w);
    UndoManager* undo = moc->undoManager();
    // The same frame as in applyChange, written out because the document does not exist before the
    // step opens. Created inside the group, it goes again with a single undo.
    if (undo) {
        moc->processPendingChanges();
        undo->endEventGroup();
        undo->beginUndoGrouping();
    }
    DocumentEntity* document = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(moc.get());
    if (document) {
        document->setImportGroupDate(QDateTime::currentDateTime());
        document->setBusy(false);
        // A node that stands for an object gives the new document its first value.
        const QBTreeObjectPtr node = m_list ? m_list->treeObject() : nullptr;
        // A node without an object ID gives no first value. A failed lookup leaves a null object,
        // for which all three casts below fail as well, and so does an object of any other class.
        if (node && node->objectID()) {
            const Result<ManagedObject*> found = moc->existingObjectWithID(*node->objectID());
            ManagedObject* object = found ? found.value() : nullptr;
            if (auto* category = dynamic_cast<CategoryEntity*>(object))
                DocumentEntityRelations::setSmartCategory(document, category, false);
            else if (auto* sender = dynamic_cast<SenderEntity*>(object))
                DocumentEntityRelations::setSmartSender(document, sender, false, true);
            else if (auto* tag = dynamic_cast<TagEntity*>(object))
                document->addTagsObject(tag);
        }
    }
    // The group is closed even when no document was made, since it was opened above; only after
    // that may the method return.
    if (undo) {
        moc->processPendingChanges();
        undo->setActionName(lc(QStringLiteral("New Document")));
        undo->endUndoGrouping();
    }
    if (!document)
        return;
    moc->qzSaveAndHandleError();
    // The announcement comes after the save and carries the uid, not the object.
    NotificationCenter::defaultCenter().post(shouldSelectDocumentEntity, nullptr,
                                             {{Notification::objectValueKey, document->uid()}});
}

// Copies documents by writing each to a JSON value and reading that value into a new document. All
// copies belong to one undo step, and the last one is announced at the end.
void QBDocumentCommands::doDuplicateEntry(QObject*)
{
    const QList<DocumentEntity*> docs = documents();
    QBBillvaneLibrary* open = library();
    const std::shared_ptr<ManagedObjectContext> moc = open ? open->moc() : nullptr;
    if (docs.isEmpty() || !moc)
        return;
    QList<Value> objects;
    // All documents are turned into values before the first copy is made, so making copies cannot
    // change what is read.
    for (const DocumentEntity* document : docs) {
        Value object = QBDocumentApi::toJSONObject(document);
        // The copy is a document of its own.
        if (object.isDictionary())
            object.dictionary().remove(QStringLiteral("id"));
        objects.append(object);
    }
    QString lastUid;
    // The changes are made through one call per copy; changeDocuments wants documents, so the
    // step is built here.
    if (QWidget* w = window())
        ::forceEndEditing(w);
    UndoManager* undo = moc->undoManager();
    if (undo) {
        moc->processPendingChanges();
        undo->endEventGroup();
        undo->beginUndoGrouping();
    }
    for (const Value& object : std::as_const(objects)) {
        DocumentEntity* copy = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(moc.get());
        // If no further document can be made, the loop ends, and the copies made so far are kept,
        // named as a step and saved.
        if (!copy)
            break;
        // A failed read is logged and the incomplete copy stays; the loop goes on with the next
        // value.
        if (const Result<void> read = QBDocumentApi::fromJSONObject(copy, object); !read)
            logger().warn(QStringLiteral("A copy was made incompletely: ") + read.error().message);
        lastUid = copy->uid();
    }
    if (undo) {
        moc->processPendingChanges();
        undo->setActionName(lc(QStringLiteral("Duplicate")));
        undo->endUndoGrouping();
    }
    moc->qzSaveAndHandleError();
    // With three documents duplicated, the copy of the third is the one announced. If no copy was
    // made, nothing is posted.
    if (!lastUid.isEmpty())
        NotificationCenter::defaultCenter().post(shouldSelectDocumentEntity, nullptr, {{Notification::objectValueKey, lastUid}});
}

// --- Commands that open, show or hand out documents ------------------------------------------

void QBDocumentCommands::doShowDashboard(QObject*)
{
    // The statistics stand beside the list when nothing is selected, so clearing the selection is
    // enough to show them.
    if (m_list && m_list->arrayController())
        m_list->arrayController()->setSelectedObjects({});
}

// Copies the PDFs, or with originals set the original files, into the library's temporary folder
// and returns the paths. Documents without an asset and failed copies are left out, so the result
// can be shorter than the input and its positions need not match the documents. Without a folder
// or an asset store it is empty.
QStringList QBDocumentCommands::temporaryCopies(const QList<DocumentEntity*>& documents, bool originals) const
{
    QBBillvaneLibrary* open = library();
    const std::optional<QString> folder = open ? open->tempFolderUrl() : std::nullopt;
    AssetStore* store = open ? open->assetStore() : nullptr;
    if (!folder || !store)
        return {};
    QList<const DocumentEntity*> named;
    for (const DocumentEntity* document : documents)
        if (document)
            named.append(document);
    // The names are made for all documents in one call so that they differ from each other. Null
    // entries were removed before, so that index i means the same document in both lists.
    const QStringList names = uniquePromisedFileNamesForDocuments(named, true);
    QStringList copies;
    for (qsizetype i = 0; i < named.size(); ++i) {
        const DocumentEntity* document = named[i];
        QString name = names.value(i);
        std::optional<QString> asset;
        if (originals) {
            asset = DocumentEntityAccessors::qzAssetOriginal(document);
            QString extension = DocumentEntityAccessors::qzAssetOriginalPathExtension(document);
            if (extension.isEmpty())
                extension = QStringLiteral("bin");
            QString torso = name;
            // The names end in .pdf, which is exchanged for the original's extension: "Rent.pdf"
            // with a jpg original becomes "Rent.jpg", and with an unknown extension "Rent.bin".
            if (torso.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
                torso.chop(4);
            name = torso + QLatin1Char('.') + extension;
        } else {
            asset = DocumentEntityAccessors::qzAsset(document);
        }
        if (!asset || asset->isEmpty())
            continue;
        if (const std::optional<QString> copy = temporaryCopyOfAsset(*store, *folder, asset, name))
            copies.append(*copy);
    }
    return copies;
}

void QBDocumentCommands::doMenuOpenFiles(QObject*)
{
    // Copies go out, never the asset files: an application may save into what it opens.
    for (const QString& copy : temporaryCopies(documents(), false))
        openUrl(QUrl::fromLocalFile(copy));
}

void QBDocumentCommands::doMenuOpenOriginalFiles(QObject*)
{
    QList<DocumentEntity*> withOriginal;
    // A document whose original is recorded but no longer on disk is dropped before any copy is
    // tried.
    for (DocumentEntity* document : documents())
        if (document && !originalFile(document).isEmpty() && QFileInfo::exists(originalFile(document)))
            withOriginal.append(document);
    for (const QString& copy : temporaryCopies(withOriginal, true))
        openUrl(QUrl::fromLocalFile(copy));
}

void QBDocumentCommands::doMenuOpenOriginalSourceFiles(QObject*)
{
    QStringList refused;
    for (DocumentEntity* document : documents()) {
        const QString file = document ? sourceFile(document) : QString();
        // Documents without a source file, or whose source is gone, are passed over without a
        // message; only files refused by the check below are reported.
        if (file.isEmpty() || !QFileInfo::exists(file))
            continue;
        if (!isOpenableSourceFile(file)) {
            refused.append(QFileInfo(file).fileName());
            continue;
        }
        // The source file itself is opened here, not a copy, so changes made in the other program
        // reach the user's own file.
        openUrl(QUrl::fromLocalFile(file));
    }
    // The refused names are gathered into one message, so a large selection does not bring up an
    // alert for each file.
    if (!refused.isEmpty())
        tell(QStringLiteral("A source file was not opened, since opening it could run a program."), refused.join(QLatin1Char('\n')));
}

void QBDocumentCommands::doMenuShowOriginalSourceFiles(QObject*)
{
    QStringList files;
    for (DocumentEntity* document : documents()) {
        const QString file = document ? sourceFile(document) : QString();
        // Several documents can name the same source file; it is listed once.
        if (!file.isEmpty() && QFileInfo::exists(file) && !files.contains(file))
            files.append(file);
    }
    // The folders are opened only when the file manager could not show the files. Two files in one
    // folder open that folder once.
    if (files.isEmpty() || revealInFileManager(files))
        return;
    // Without a file manager that shows items: the folders that hold them.
    QStringList folders;
    for (const QString& file : std::as_const(files)) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString& folder : std::as_const(folders))
        openUrl(QUrl::fromLocalFile(folder));
}

void QBDocumentCommands::doMenuOpenOriginalSourceURL(QObject*)
{
    QStringList refused;
    for (DocumentEntity* document : documents()) {
        const QString address = document ? document->urlString().trimmed() : QString();
        if (address.isEmpty())
            continue;
        // Refused addresses are collected and shown in one message after the others were opened;
        // an empty address is not counted as refused.
        if (!isOpenableAddress(address)) {
            refused.append(address);
            continue;
        }
        // Parsed strictly from the trimmed text, exactly as isOpenableAddress does, so the address
        // that is opened is the one that was checked.
        openUrl(QUrl(address, QUrl::StrictMode));
    }
    if (!refused.isEmpty())
        tell(QStringLiteral("Only web addresses (http and https) are opened."), refused.join(QLatin1Char('\n')));
}

// Builds the share menu from the documents of this moment: export, report and print entries first,
// then the programs that take PDFs, then e-mail. The caller keeps the menu and shows it.
QMenu* QBDocumentCommands::makeShareMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("shareMenu"));
    QPointer<QBDocumentCommands> self(this);
    auto add = [&](const QString& title, const QByteArray& action) {
        QAction* item = menu->addAction(lc(title));
        QBActions::setActionName(item, action);
        // The action's name is the name of the method to call. It runs directly, with the menu
        // item as its sender argument.
        connect(item, &QAction::triggered, this, [self, action, item] {
            if (self)
                QMetaObject::invokeMethod(self, action.constData(), Qt::DirectConnection, Q_ARG(QObject*, item));
        });
    };
    add(QStringLiteral("Export…"), "doExport");
    add(QStringLiteral("Report…"), "doReport");
    menu->addSeparator();
    add(QStringLiteral("Print Documents…"), "doPrintDocuments");
    add(QStringLiteral("Print Documents Formatted…"), "doPrintFormatted");
    menu->addSeparator();

    const QList<DocumentEntity*> docs = currentDocuments();
    const bool hasPdf = anyOf(docs, [](const DocumentEntity* d) { return !pdfFile(d).isEmpty(); });
    // The entries below hand out PDF files, so without a PDF among the documents the menu ends
    // here.
    if (!hasPdf)
        return menu;
    auto addService = [&](const QString& title, const QIcon& icon, const QVariantMap& service) {
        QAction* item = menu->addAction(icon, title);
        QBActions::setActionName(item, "doPerformSharedItem");
        // The program's data travels with the item as a nested map, from which doPerformSharedItem
        // rebuilds the desktop entry. An item without that map is not a share entry and is ignored
        // there.
        item->setData(QVariantMap{{QStringLiteral("service"), service}});
        connect(item, &QAction::triggered, this, [self, item] {
            if (self)
                self->doPerformSharedItem(item);
        });
    };
    for (const DesktopEntry& entry : DesktopEntries::applicationsForMimeType(QStringLiteral("application/pdf"))) {
        if (isOwnDesktopEntry(entry.id))
            continue;
        // A desktop entry names its icon either by an absolute path or by a name in the icon
        // theme.
        const QIcon icon = QDir::isAbsolutePath(entry.icon) ? QIcon(entry.icon) : QIcon::fromTheme(entry.icon);
        addService(entry.name, icon,
                   {{QStringLiteral("id"), entry.id}, {QStringLiteral("name"), entry.name}, {QStringLiteral("icon"), entry.icon},
                    {QStringLiteral("exec"), entry.exec}, {QStringLiteral("path"), entry.path}});
    }
    // E-mail goes through xdg-email and is offered only where that program is found. Its id is
    // enough, since doPerformSharedItem branches on it.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty())
        addService(lc(QStringLiteral("E-Mail")), QIcon::fromTheme(QStringLiteral("mail-send")),
                   {{QStringLiteral("id"), mailService}});
    return menu;
}

void QBDocumentCommands::doShare(QObject* sender)
{
    if (currentDocuments().isEmpty())
        return;
    auto* button = qobject_cast<QWidget*>(sender);
    // A sender that is not a widget, such as a menu action, gives no place for the menu; it then
    // belongs to the window and opens at the mouse pointer.
    QWidget* parent = button ? button : window();
    // The menu of the last call is kept until now and goes with deleteLater, which waits until
    // control is back in the event loop.
    if (m_shareMenu)
        m_shareMenu->deleteLater();
    m_shareMenu = makeShareMenu(parent);
    // Closing must not delete the menu, since this object holds on to it until the next call
    // replaces it.
    m_shareMenu->setAttribute(Qt::WA_DeleteOnClose, false);
    if (auto* libraryWindow = qobject_cast<QBLibraryWindow*>(window()))
        libraryWindow->setAllowContinuity(false);
    // Six pixels below the button's lower edge: for a button 24 high the menu opens at y 30 in the
    // button's own coordinates, turned into screen coordinates.
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height() + 6)) : QCursor::pos();
    m_shareMenu->popup(at);
}

void QBDocumentCommands::doPerformSharedItem(QObject* sender)
{
    auto* item = qobject_cast<QAction*>(sender);
    // A sender that is no action, or an action without share data, gives an empty map, and nothing
    // happens.
    const QVariantMap service = item ? item->data().toMap().value(QStringLiteral("service")).toMap() : QVariantMap();
    if (service.isEmpty())
        return;
    // The documents are read again when the entry is chosen, not when the menu was made, and
    // reduced to those with a PDF.
    QList<DocumentEntity*> docs;
    for (DocumentEntity* document : currentDocuments())
        if (!pdfFile(document).isEmpty())
            docs.append(document);
    if (docs.isEmpty())
        return;
    const QStringList copies = temporaryCopies(docs, false);
    if (copies.isEmpty())
        return;
    const QString id = service.value(QStringLiteral("id")).toString();
    bool started = false;
    if (id == mailService) {
        QStringList arguments;
        // xdg-email wants the option before each file: two copies give --attach a.pdf --attach
        // b.pdf.
        for (const QString& copy : copies)
            arguments << QStringLiteral("--attach") << copy;
        started = launch(QStringLiteral("xdg-email"), arguments);
    } else {
        DesktopEntry entry;
        entry.id = id;
        entry.name = service.value(QStringLiteral("name")).toString();
        entry.icon = service.value(QStringLiteral("icon")).toString();
        entry.exec = service.value(QStringLiteral("exec")).toString();
        entry.path = service.value(QStringLiteral("path")).toString();
        // The start goes through the launch function above, so a launcher set with setLauncher is
        // used here as well as for e-mail.
        started = DesktopEntries::openFiles(entry, copies, [](const QString& program, const QStringList& arguments) {
            return launch(program, arguments);
        });
    }
    if (!started)
        tell(QStringLiteral("The application could not be started."), service.value(QStringLiteral("name")).toString());
}

// The six print slots differ in two flags, first formatted and then duplex. doPrint and
// doPrintDocuments do the same, and so do the two plain duplex slots.
void QBDocumentCommands::doPrint(QObject*) { printFormatted(false, false); }
void QBDocumentCommands::doPrintDocuments(QObject*) { printFormatted(false, false); }
void QBDocumentCommands::doPrintDuplex(QObject*) { printFormatted(false, true); }
void QBDocumentCommands::doPrintDocumentsDuplex(QObject*) { printFormatted(false, true); }
void QBDocumentCommands::doPrintFormatted(QObject*) { printFormatted(true, false); }
void QBDocumentCommands::doPrintFormattedDuplex(QObject*) { printFormatted(true, true); }

// Chooses the way to the printer: one unformatted document goes out as its stored file, anything
// else is first written into a joined temporary file.
void QBDocumentCommands::printFormatted(bool formatted, bool duplex)
{
    const QList<DocumentEntity*> docs = currentDocuments();
    // One print run at a time: while m_printing is set, a further command is ignored without a
    // message.
    if (docs.isEmpty() || m_printing)
        return;
    // The duplex flag plays no part for a single stored file; it matters only where documents are
    // joined.
    if (!formatted && docs.size() == 1) {
        // One document prints its stored PDF as it is; that file is never removed.
        const QString file = pdfFile(docs.first());
        if (file.isEmpty() || !QFileInfo(file).isFile()) {
            tell(QStringLiteral("Nothing to print: the document has no PDF file."));
            return;
        }
        printFile(file, exportFileNameTorso(docs.first()), false);
        return;
    }
    printJoined(docs, formatted, duplex);
}

// Hands a finished PDF to the report object for printing. With removeAfter the file belongs to
// this method, which has to remove it on every way out, also when there is no report object.
void QBDocumentCommands::printFile(const QString& file, const QString& jobTitle, bool removeAfter)
{
    QBBillvaneLibrary* open = library();
    QBReport* report = open ? open->report() : nullptr;
    if (!report) {
        if (removeAfter)
            QFile::remove(file);
        return;
    }
    QBPrintOptions options;
    options.fitToPage = true;
    options.autoRotate = true;
    // The report gets the request to remove the file too, so the callback looks whether the file
    // is still there before it removes it.
    options.removeAfter = removeAfter;
    // Set before the call, so that a callback which comes at once can clear the flag without it
    // being set again afterwards.
    m_printing = true;
    QPointer<QBDocumentCommands> self(this);
    report->printPdf(file, window(), jobTitle, options, [self, file, removeAfter](QBPrintOutcome outcome, const QString& message) {
        // The joined file goes whatever came of it.
        if (removeAfter && QFileInfo::exists(file))
            QFile::remove(file);
        // The file was dealt with above this check, so it also goes when this object no longer
        // exists.
        if (!self)
            return;
        self->m_printing = false;
        // Only a failure is reported; other outcomes end without a message.
        if (outcome == QBPrintOutcome::Failed)
            self->tell(QStringLiteral("Printing failed."), message);
    });
}

// Writes the documents into one temporary PDF on a worker thread and then prints it. The main
// thread reads all that is needed from the documents, the worker gets plain values, and the result
// comes back to the main thread, which either throws the file away or passes it to printFile.
void QBDocumentCommands::printJoined(const QList<DocumentEntity*>& documents, bool formatted, bool duplex)
{
    QBBillvaneLibrary* open = library();
    if (!open)
        return;
    const QString target = qbPrivateTempFolderFileNameWithSuffix(QStringLiteral("pdf"));
    if (target.isEmpty())
        return;
    // What the worker needs is read here: the files and, for stamped pages, the corner texts.
    QStringList sources;
    QList<ExportStampedDocument> stamped;
    Value::Dictionary pdfInfo;
    if (formatted) {
        // An export job is prepared for its settings alone: the corner templates and PDF details
        // come from there, so stamped prints follow the export settings.
        const ExportJob job = ExportJob::prepare(*open, {}, ExportOptions(), QString());
        pdfInfo = job.settings.pdfInfo;
        for (const DocumentEntity* document : documents) {
            // The stamp holds uid, path and texts as values, so no document object is used on the
            // worker thread. A document without a PDF is still added, with an empty path.
            ExportStampedDocument stamp{document->uid(), pdfFile(document), {}};
            const DocumentTokenObject object(*document);
            // Four corners; one whose template is empty is skipped and stays without text.
            for (int c = 0; c < 4; ++c)
                if (!job.settings.cornerTemplates[c].isEmpty())
                    stamp.corners[c] = QBToken::stringForObject(object, job.settings.cornerTemplates[c]);
            stamped.append(stamp);
        }
    } else {
        for (const DocumentEntity* document : documents)
            if (const QString file = pdfFile(document); !file.isEmpty())
                sources.append(file);
    }

    m_printing = true;
    // Shared by the dialog and the final step. Cancel does not interrupt the writing: the flag is
    // read when the result is back on the main thread, and the finished file is then removed.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The range from 0 to 0 shows a busy bar without a percentage. The dialog belongs to the
    // window and may go with it, hence the guarded pointer.
    QPointer<QProgressDialog> busy = new QProgressDialog(lc(QStringLiteral("Preparing the documents for printing…")),
                                                          lc(QStringLiteral("Cancel")), 0, 0, window());
    busy->setWindowModality(Qt::WindowModal);
    // The dialog stays away when the work is done within 400 ms.
    busy->setMinimumDuration(400);
    busy->setAutoClose(false);
    busy->setAutoReset(false);
    connect(busy, &QProgressDialog::canceled, this, [cancelled] { *cancelled = true; });
    QPointer<QBDocumentCommands> self(this);
    QThreadPool::globalInstance()->start([self, busy, cancelled, target, sources, stamped, pdfInfo, formatted, duplex] {
        qint64 pages = 0;
        if (formatted) {
            const Result<ExportStamped::Written> written = ExportStamped::write(target, stamped, duplex, pdfInfo);
            // A failed write counts as zero pages, which the final step treats like a file without
            // content.
            pages = written ? written->pages : 0;
        } else {
            const Result<ExportPdf::Joined> joined = ExportPdf::writeJoinedPDF(target, sources, duplex);
            pages = joined ? joined->pages : 0;
        }
        // Sent to the application object, which outlives a closed window, so the final step also
        // runs and removes the file when this object is gone.
        QMetaObject::invokeMethod(qApp, [self, busy, cancelled, target, pages] {
            if (busy)
                busy->deleteLater();
            // Nothing will be printed in these cases, so the temporary file has to go here;
            // otherwise printFile takes over its removal.
            if (!self || *cancelled || pages == 0) {
                QFile::remove(target);
                if (self)
                    self->m_printing = false;
                // A cancelled run ends without a message.
                if (self && !*cancelled)
                    self->tell(QStringLiteral("Nothing to print: none of the documents has a PDF file."));
                return;
            }
            // Released just before printFile sets it again. Both happen in the same call on the
            // main thread, so no other print command can come between them.
            self->m_printing = false;
            self->printFile(target, lc(QStringLiteral("Billvane")), true);
        });
    });
}

void QBDocumentCommands::doExport(QObject*)
{
    QBBillvaneLibrary* open = library();
    if (!open)
        return;
    const QList<DocumentEntity*> docs = currentDocuments();
    // Without current documents the command goes to the library's own export instead of doing
    // nothing. doReport follows the same rule.
    if (docs.isEmpty()) {
        open->doExport();
        return;
    }
    if (QBExport* exporter = open->exporter())
        exporter->exportForPositions(docs, window());
}

void QBDocumentCommands::doReport(QObject*)
{
    QBBillvaneLibrary* open = library();
    if (!open)
        return;
    const QList<DocumentEntity*> docs = currentDocuments();
    if (docs.isEmpty()) {
        open->doReport();
        return;
    }
    if (QBReport* report = open->report())
        report->reportForPositions(docs, window());
}

void QBDocumentCommands::doGenerateFakeData(QObject*)
{
    QBSavePanel panel;
    panel.title = QStringLiteral("Generate Test Library…");
    panel.directory = QDir::homePath();
    panel.nameFieldStringValue = lc(QStringLiteral("Test Library"));
    // Not a sheet: the panel stands for the program, not for this library's window.
    panel.beginSheetModalForWindow(nullptr, [](std::optional<QString> chosen) {
        // No value means that the panel was cancelled.
        if (!chosen || chosen->isEmpty())
            return;
        const QString folder = *chosen;
        // The work captures nothing but the folder's path, so it goes on when the window or this
        // object is closed meanwhile.
        QThreadPool::globalInstance()->start([folder] {
            if (const Result<void> made = generateFakeData(folder); !made)
                logger().warn(QStringLiteral("The test library was not written: ") + made.error().message);
            // Opened in any case, as a failed generation may still have left a library.
            QMetaObject::invokeMethod(qApp, [folder] { openLibraryInApp(folder); });
        });
    });
}

// --- Validation --------------------------------------------------------------------------------

bool QBDocumentCommands::validateUserInterfaceItem(QAction* item)
{
    // Items of other commands are accepted here, since this class has no say about them.
    if (!handles(QBActions::actionName(item)))
        return true;
    // A document can be added when a library with a context is open, whatever is selected.
    return validateItem(item, summary(), library() && library()->moc());
}

// Gives the facts about the documents that validation needs, computed once for all items of a menu
// opening. The cache is used only while the context menu's documents are the same as when it was
// filled.
const QBDocumentCommands::Summary& QBDocumentCommands::summary() const
{
    // A context menu's documents are a summary of their own.
    const std::optional<QList<DocumentEntity*>> context =
        m_list ? m_list->selectedObjectsFromContextMenu() : std::optional<QList<DocumentEntity*>>();
    if (m_summary && context == m_summaryContext)
        return *m_summary;
    // The connections are made once, at the first call that finds both controller and model.
    // Changes of selection, rows or values then drop the summary at once.
    if (!m_summaryWired && m_list && m_list->arrayController() && m_list->model()) {
        m_summaryWired = true;
        auto forget = [this] { forgetSummary(); };
        connect(m_list->arrayController()->selectionModel(), &QItemSelectionModel::selectionChanged, this, forget);
        connect(m_list->model(), &QAbstractItemModel::layoutChanged, this, forget);
        connect(m_list->model(), &QAbstractItemModel::modelReset, this, forget);
        connect(m_list->model(), &QAbstractItemModel::rowsRemoved, this, forget);
        connect(m_list->model(), &QAbstractItemModel::rowsInserted, this, forget);
        connect(m_list->model(), &QAbstractItemModel::dataChanged, this, forget);
    }
    m_summary = summarize(documents());
    m_summaryContext = context;
    // Values change without the list hearing of it at once: the summary lasts this turn only.
    QPointer<const QBDocumentCommands> self(this);
    // A timer of zero fires when control returns to the event loop, so items validated in one go
    // share the summary and the next opening computes a new one.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->forgetSummary();
    });
    return *m_summary;
}

// Gathers what is true of at least one document. Opposite facts can both hold: one confirmed and
// one unconfirmed document set both flags, and Confirm and Unconfirm are then both enabled.
QBDocumentCommands::Summary QBDocumentCommands::summarize(const QList<DocumentEntity*>& documents)
{
    Summary s;
    for (const DocumentEntity* d : documents) {
        if (!d)
            continue;
        // Set after the null check, so a list that holds nothing but null entries still counts as
        // empty.
        s.empty = false;
        // A value is looked up only while it can still change a flag. This matters most for the
        // file checks below, which go to the disk.
        if (!s.anyUnconfirmed || !s.anyConfirmed) {
            const bool confirmed = isConfirmed(d);
            s.anyUnconfirmed = s.anyUnconfirmed || !confirmed;
            s.anyConfirmed = s.anyConfirmed || confirmed;
        }
        if (!s.anyUnpaid)
            s.anyUnpaid = !d->paymentDate().isValid();
        if (!s.anyArchived || !s.anyLive) {
            const bool archived = isArchived(d);
            s.anyArchived = s.anyArchived || archived;
            s.anyLive = s.anyLive || !archived;
        }
        // The stored texts first: a document without one needs no lookup of its file.
        if (!s.anyPdf && !d->filePath().isEmpty())
            s.anyPdf = !pdfFile(d).isEmpty();
        if (!s.anyOriginalFile && !d->originalFilePath().isEmpty()) {
            const QString file = originalFile(d);
            s.anyOriginalFile = !file.isEmpty() && QFileInfo::exists(file);
        }
        // The first address settles anyAddress, but the search for an existing source file goes on
        // through later documents. A document without an address is not asked for a source file.
        if (!s.anyAddress || !s.anySourceFile) {
            const QString address = d->urlString();
            if (!address.isEmpty()) {
                s.anyAddress = true;
                if (!s.anySourceFile) {
                    const QString file = sourceFile(d);
                    s.anySourceFile = !file.isEmpty() && QFileInfo::exists(file);
                }
            }
        }
        // Once all flags are set, further documents can add nothing, so a long selection need not
        // be read to its end.
        if (s.anyUnconfirmed && s.anyConfirmed && s.anyUnpaid && s.anyArchived && s.anyLive && s.anyPdf &&
            s.anyOriginalFile && s.anySourceFile && s.anyAddress)
            break;
    }
    return s;
}

// Returns whether the item is enabled and for some commands also shows or hides it. It works from
// the summary and the settings alone and does not touch the documents.
bool QBDocumentCommands::validateItem(QAction* item, const Summary& docs, bool canAdd)
{
    const QByteArray action = QBActions::actionName(item);
    const auto showIf = [item](bool shown) {
        item->setVisible(shown);
        return shown;
    };
    if (action == "doDuplicateEntry" || action == "doFlag")
        return !docs.empty;
    if (action == "doMenuOpenFiles")
        return docs.anyPdf;
    if (action == "doMenuOpenOriginalFiles")
        return docs.anyOriginalFile;
    if (action == "doMenuOpenOriginalSourceFiles" || action == "doMenuShowOriginalSourceFiles")
        return docs.anySourceFile;
    if (action == "doMenuOpenOriginalSourceURL")
        return showIf(docs.anyAddress);
    if (action == "doConfirm")
        return docs.anyUnconfirmed;
    if (action == "doConfirmAndPaid") {
        // The setting is read at each validation, so a change takes effect the next time the menu
        // opens.
        const bool showPayment = QBUserDefaults::standard() && QBUserDefaults::standard()->boolForKey(QStringLiteral("showPayment"));
        item->setVisible(showPayment);
        return showPayment && docs.anyUnconfirmed;
    }
    if (action == "doUnconfirm")
        return docs.anyConfirmed;
    if (action == "doMenuPaid" || action == "doMenuPaidToday")
        return docs.anyUnpaid;
    // Trash commands are hidden rather than disabled. A selection with both live and archived
    // documents shows Move to Trash together with the two commands for archived ones.
    if (action == "doTrash") {
        item->setVisible(docs.anyLive);
        return true;
    }
    if (action == "doTrashRestore" || action == "doTrashDeletePermanently") {
        item->setVisible(docs.anyArchived);
        return true;
    }
    if (action == "doNewEntry")
        return canAdd;
    if (action == "doGenerateFakeData")
        return showIf(QBUserDefaults::standard() && QBUserDefaults::standard()->boolForKey(QStringLiteral("Debug")));
    // Commands without a rule of their own, such as export, report and print, stay enabled; they
    // deal with an empty list themselves.
    return true;
}

// --- Menus -------------------------------------------------------------------------------------

void QBDocumentCommands::addDocumentMenuItems(QMenu* menu)
{
    for (const MenuItem& entry : documentItems()) {
        if (entry.action.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // The action belongs to the menu and carries the shortcut. What it calls is decided by its
        // name when it is triggered.
        menu->addAction(QBActions::makeAction(lc(entry.title), entry.action, menu, entry.shortcut));
    }
}

QMenu* QBDocumentCommands::addDocumentMenu(QMainWindow* window)
{
    QMenuBar* bar = window->menuBar();
    auto* menu = new QMenu(lc(QStringLiteral("Document")), bar);
    menu->setObjectName(QStringLiteral("documentMenu"));
    addDocumentMenuItems(menu);
    // The items ask the route of this window, also when no window is active (a menu bar opened
    // with the mouse while another program has the focus).
    QPointer<QMainWindow> owner(window);
    // The items are validated each time the menu opens, starting from the widget with the focus in
    // this window or, without one, from the window itself. A window that is gone gives no start.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [owner, menu] {
        QWidget* start = owner ? (owner->focusWidget() ? owner->focusWidget() : owner.data()) : nullptr;
        for (QAction* item : menu->actions())
            if (!item->isSeparator())
                QBActions::validate(item, start);
    });
    // The menu goes before Help, which is recognised by its translated title. Without a Help menu
    // the pointer stays null, and insertMenu then puts the menu at the end.
    QAction* before = nullptr;
    for (QAction* item : bar->actions())
        if (item->menu() && item->menu()->title() == lc(QStringLiteral("Help")))
            before = item;
    bar->insertMenu(before, menu);
    return menu;
}

// Fills a context menu from the same table, with the items connected straight to this object. The
// copy action is given by the caller, since copying is not one of this class's commands.
void QBDocumentCommands::addContextMenuItems(QMenu* menu, const std::function<void()>& copy)
{
    QPointer<QBDocumentCommands> self(this);
    for (const MenuItem& entry : documentItems()) {
        if (entry.action.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* item = menu->addAction(lc(entry.title));
        QBActions::setActionName(item, entry.action);
        const QByteArray action = entry.action;
        if (action == "copy") {
            connect(item, &QAction::triggered, this, [copy] { copy(); });
            continue;
        }
        // Kept out of context menus: the item is hidden and gets no connection.
        if (action == "doGenerateFakeData") {
            item->setVisible(false);
            continue;
        }
        // Called by name with the item as sender, as in the share menu; the connection ends with
        // this object.
        connect(item, &QAction::triggered, this, [self, action, item] {
            if (self)
                QMetaObject::invokeMethod(self, action.constData(), Qt::DirectConnection, Q_ARG(QObject*, item));
        });
    }
}
