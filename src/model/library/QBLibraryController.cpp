/*
 * Swaps the open library for another and answers the model's lookups from the one that is open. An
 * opening request closes every listed document in the calling turn, then reads the new one in a
 * task on the main queue; the opening flag spans both halves, so two requests cannot interleave. A
 * document enters the list only after a successful read. The list is shared with lookups on other
 * threads and is reached under its mutex, while a weak reference to the alive marker tells queued
 * work and lookups that the controller is gone.
 */
#include "model/library/QBLibraryController.h"

#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/QBModelDefaults.h"
#include "model/WorkspaceRelatedEntity.h"
#include "model/library/DocumentReadError.h"
#include "model/library/QBAppDelegateServices.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"

namespace {

// Not owned: the destructor of the installed controller clears it.
QBLibraryController* sharedController = nullptr;

}  // namespace

QBLibraryController::QBLibraryController() = default;

QBLibraryController::~QBLibraryController()
{
    *m_alive = false;
    // Only the installed controller takes the lookups down; destroying another one leaves them in
    // place.
    if (sharedController == this)
        setShared(nullptr);
}

void QBLibraryController::openDocumentWithContentsOfURL(const QUrl& url, bool display, Completion completion)
{
    logInfo(QStringLiteral("Open document %1"), url.toString());
    if (m_isCurrentlyOpening) {
        logWarn(QStringLiteral("Cannot open %1 because another opening process is currently happening."), url.toString());
        return;
    }
    m_isCurrentlyOpening = true;

    // Recorded before the opening is tried, so the URL stays stored as the last one even when the
    // read fails.
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    defaults->setObject(Value(url.toString(QUrl::FullyEncoded)), QStringLiteral("QBPrefLastOpenDocumentURL"));
    defaults->synchronize();
    QBAppDelegateServices::shared().closeChooseLibraryWindow();

    std::weak_ptr<bool> alive = m_alive;
    closeAllDocuments([this, alive, url, display, completion = std::move(completion)] {
        // The opening runs as its own main-queue task, as the platform's closing callback does.
        DispatchQueue::main().async([this, alive, url, display, completion] {
            // The controller may have been destroyed while the task waited in the queue; the
            // completion is then not called.
            if (!alive.lock())
                return;
            std::optional<Error> error;
            std::shared_ptr<QBBillvaneLibrary> document = openNow(url, display, error);
            // The flag is still set here, so a further opening requested from inside the
            // completion is dropped.
            if (completion)
                completion(document, false, error);
            // Cleared before the error is presented, so a request made while the alert is up is
            // accepted.
            m_isCurrentlyOpening = false;
            if (error)
                presentError(*error);
        });
    });
}

std::shared_ptr<QBBillvaneLibrary> QBLibraryController::openNow(const QUrl& url, bool display, std::optional<Error>& error)
{
    if (!url.isLocalFile()) {
        error = documentReadErrorObject(DocumentReadError::invalidFormat);
        return nullptr;
    }
    // Held only by this local pointer until the read succeeds; a failed read returns without
    // listing the document or making its windows.
    std::shared_ptr<QBBillvaneLibrary> document = QBBillvaneLibrary::make();
    document->setFileURL(url.toLocalFile());
    const Result<void> read = document->read(document->fileURL());
    if (!read) {
        error = read.error();
        return nullptr;
    }
    {
        std::lock_guard lock(m_documentsMutex);
        m_documents.append(document);
    }
    // Runs after the lock is released: window code that asks for documents() would otherwise wait
    // on a mutex its own thread holds.
    if (display)
        document->makeWindowControllers();
    return document;
}

std::optional<Error> QBLibraryController::openUntitledDocumentAndDisplay(bool display)
{
    Q_UNUSED(display);
    return Error::withMessage(lc(QStringLiteral("Message")), 1);
}

bool QBLibraryController::presentError(const Error& error)
{
    // The untitled refusal is not shown. A library that cannot be read always says why, so the
    // read errors of code 1 are shown like every other.
    if (error.code == 1 && error.domain != documentReadErrorDomain)
        return false;
    logWarn(QStringLiteral("Library Error %1 %2"), error.domain, error.code);
    QBLibraryUI::shared().presentError(error);
    return true;
}

void QBLibraryController::removeDocument(const QBLibrary* document)
{
    std::lock_guard lock(m_documentsMutex);
    m_documents.removeIf([document](const std::shared_ptr<QBBillvaneLibrary>& open) {
        // Compared as base pointers, the type in which a closing document passes itself.
        return static_cast<const QBLibrary*>(open.get()) == document;
    });
}

void QBLibraryController::closeAllDocuments(const std::function<void()>& continuation)
{
    // A copy, because close() takes documents out of the list during the loop; it also keeps each
    // document alive until the loop is done.
    const QList<std::shared_ptr<QBBillvaneLibrary>> open = documents();
    for (const std::shared_ptr<QBBillvaneLibrary>& document : open) {
        if (document->canCloseDocument())
            document->close();
        // close() removes the document through the shared controller, which need not be this one.
        // A second removal finds nothing and does no harm.
        removeDocument(document.get());
    }
    if (continuation)
        continuation();
}

QBLibraryController* QBLibraryController::shared()
{
    return sharedController;
}

void QBLibraryController::setShared(QBLibraryController* controller)
{
    sharedController = controller;
    if (!controller) {
        QBLibraryAccess::setOpenLibrariesLookup({});
        WorkspaceRelatedEntity::setDefaultCurrencyLookup({});
        QBModelDefaults::setBoolLookup({});
        return;
    }
    std::weak_ptr<bool> alive = controller->m_alive;
    // May run on any thread. It gives an empty list once the controller is gone, and otherwise
    // works on the copy that documents() makes under the lock.
    QBLibraryAccess::setOpenLibrariesLookup([controller, alive] {
        QList<std::shared_ptr<QBLibraryAccess>> libraries;
        if (!alive.lock())
            return libraries;
        for (const std::shared_ptr<QBBillvaneLibrary>& document : controller->documents())
            libraries.append(document->libraryAccess());
        return libraries;
    });
    // A context without a library, or a library without settings, yields a null string rather than
    // a guessed currency.
    WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext* context) {
        const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::libraryForContext(context);
        if (!library || !library->settings())
            return QString();
        return library->settings()->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue();
    });
    QBModelDefaults::setBoolLookup([](const QString& key) { return QBUserDefaults::standard()->boolForKey(key); });
    // The receipt parser's currencies in use are installed by the import layer's services.
}
