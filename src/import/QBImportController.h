#pragma once

// The import controller of one open library, the one the import layer installs in place of the
// model's plain QBImport (installImportServices()). It queues every import of the library on
// the "import" queue and follows the queue:
//
//   - progress: the largest count the queue held during the current run, and how many of them
//     have left it ("NOTIFICATION_shouldUpdateProgressUI", userInfo "max" and "value");
//   - undo: one run of the queue (from leaving to re-entering the empty state) is one long undo
//     group of the library's main context, so one undo removes all its documents;
//   - batches: importFiles() turns items into one batch (folders expanded into their visible
//     files, PDF files first, JSON files read as document records) closed by a completion that
//     announces the summary, reports failures, saves the library and calls back.
//
// Entry points run on the main thread; operations run on the import queue.

#include "import/QBImportSession.h"
#include "model/library/QBImport.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectID.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class DocumentEntity;
class Operation;
class QBBillvaneLibraryBase;
class QBUndoManager;

class QBImportController : public QBImport {
public:
    QBImportController();
    ~QBImportController() override;

    // --- Queue -------------------------------------------------------------------------------

    void configure() override;
    // Whether configure() has been called.
    bool isConfigured() const { return m_configured; }

    qint64 progressMax() const { return m_progressMax; }
    qint64 progressValue() const { return m_progressValue; }
    // Progress and the long undo group for a new queue count; called on the main thread for
    // every change of the queue's count.
    void updateOperationCount(qint64 count);
    // Called with (progressValue, progressMax) after each updateOperationCount(); answers a token.
    int addProgressHandler(std::function<void(qint64 value, qint64 max)> handler);
    void removeProgressHandler(int token);

    // The main context's undo manager, after the context processed its pending changes.
    QBUndoManager* mocUndoManager() const;

    // --- Entry points ---------------------------------------------------------------------------

    // Queues an operation of a batch: the session's completion operation (when set) waits for it.
    void addOperation(const std::shared_ptr<Operation>& operation, const std::shared_ptr<QBImportSession>& session);
    void addImportFromURL(const QUrl& url, const std::shared_ptr<QBImportSession>& session);
    // Gives an existing document a new file and analyses it again.
    void addImportFromURL(const QUrl& url, const ObjectID& existingObjectID);
    void addImportWithData(const QByteArray& data, const QString& uti, const std::shared_ptr<QBImportSession>& session);
    void addImportWithData(const QByteArray& data, const QString& uti, bool selectAfterImport) override;
    // Analyses an existing document again from its stored PDF; false without a library.
    bool analyzePosition(const ObjectID& documentID);
    // Cancels the first queued operation for the document and sets it not busy; false when none.
    bool stopAnalyzeOperationForPosition(DocumentEntity* document);

    // Document records: a dictionary (one record) or an array of records, nested arrays
    // flattened. A record whose "id" is the uid of a document already (or of a record being
    // imported at this moment) is skipped.
    void addImportWithJSON(const Value& json, const std::shared_ptr<QBImportSession>& session);

    // One batch of items: each a path text or a URL (file or web); anything else never reaches
    // an operation. Without a session a manual one is made. The completion is called on the
    // main thread after the batch's completion work; it is not called when nothing was
    // importable or when the batch was stopped.
    void importFiles(const QList<QVariant>& items, const std::shared_ptr<QBImportSession>& session,
                     std::function<void()> completion);
    void importFiles(const QStringList& paths) override;
    // The same for callers that need to hear back in every case: the completion is also called
    // (from the main queue) when nothing was importable. `records` are queued with the batch.
    void importBatch(const QList<QVariant>& items, const QList<Value>& records,
                     const std::shared_ptr<QBImportSession>& session, std::function<void()> completion);

    // The completion work of a scripted batch: announces the summary when asked for; not queued.
    std::shared_ptr<Operation> defaultCompletionOperation(const std::shared_ptr<QBImportSession>& session);

    // The invoicing application's invoices (not reachable here: always false, with its alert),
    // and the command's import of its sent invoices.
    bool canImportFromGrandTotal() const override;
    void importFromGrandTotal() override;
    // Renders the PDFs that the generated library at the path still lacks ("fake.json").
    void createFakePDFFiles(const QString& libraryPath) override;

    // --- Services installed by other layers -----------------------------------------------------

    // The summary of a finished batch, for the desktop's notifications.
    struct SummaryNotice {
        QString title;
        QString subtitle;
        QString informativeText;
        QString documentUid;
    };
    using Notifier = std::function<void(const SummaryNotice& notice)>;
    // Installed by the interface layer; without one the summary is only logged.
    static void setNotifier(Notifier notifier);

    // The record id as text: texts trimmed, whole numbers in decimal; nothing without one.
    static std::optional<QString> recordID(const Value::Dictionary& record);

protected:
    void addObservers() override;
    void removeObservers() override;

private:
    struct Shared;

    void queueBatch(const QList<QVariant>& items, const QList<Value>& records,
                    const std::shared_ptr<QBImportSession>& session, std::function<void()> completion,
                    bool completeWhenEmpty);
    void offerTracking(const QString& folder);
    void deliverSummary(const std::shared_ptr<QBImportSession>& session);
    // Shows the alert; `then` runs once it is answered.
    void alertWithMessage(const QString& message, const QString& info, std::function<void()> then);
    QBBillvaneLibraryBase* libraryBase() const;

    std::shared_ptr<Shared> m_shared;
    bool m_configured = false;
    qint64 m_progressMax = 0;
    qint64 m_progressValue = 0;
    int m_countObserver = 0;
    int m_nextProgressToken = 1;
    std::map<int, std::function<void(qint64, qint64)>> m_progressHandlers;
};
