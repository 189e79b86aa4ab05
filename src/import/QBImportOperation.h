#pragma once

// The unit of work of the import queue: one input (a file, a web page, bytes of a type, or an
// existing document to be analysed again) becomes one filled document with its PDF and original
// stored as library assets.
//
// The creator sets one input form before queuing: importData with importUTI; url; or objectID
// alone (analysis again, from the document's stored PDF). objectID with a file url gives that
// document a new file and analyses it again.
//
// main() runs on a thread of the queue, never on the main thread: settings and the asset store are
// looked up on the main thread while this thread waits. Once the PDF opens, its file (and the
// original's) is written on another thread while this one reads the values; the storage step takes
// those files when the bytes are still the ones to store, and a file the run does not use is
// removed before the run ends. A run ends one of three ways:
//   - stored: the document is saved not busy, counted in the session and announced with
//     "NOTIFICATION_didImportItem" (userInfo "docID" as URI text, "docUID"; object the session);
//   - quietly: duplicate, unsupported file type, cancellation; no document is left behind;
//   - failed: the reason goes to the session ("<title>: <reason>"), the document the operation
//     made is deleted. A document that existed before is never deleted; it only stops being busy.
// When the session asks for it, the source file is moved to the Trash, and only after its
// document has been saved.

#include "import/QBImportSession.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectID.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AssetStore;
class DocumentEntity;
class QBLibraryAccess;
class QBPrivateManagedObjectContext;
class SmartPDFDocument;
class QBInputConversion;

class QBImportOperation : public Operation {
public:
    QBImportOperation();
    ~QBImportOperation() override;

    // --- Inputs, set before the operation is queued -------------------------------------------
    std::optional<ObjectID> objectID() const { return m_objectID; }
    void setObjectID(const std::optional<ObjectID>& id) { m_objectID = id; }
    QUrl url() const { return m_url; }
    void setUrl(const QUrl& url) { m_url = url; }
    QByteArray importData() const { return m_importData; }
    void setImportData(const QByteArray& data) { m_importData = data; }
    QString importUTI() const { return m_importUTI; }
    void setImportUTI(const QString& uti) { m_importUTI = uti; }
    std::shared_ptr<QBImportSession> importSession() const { return m_importSession; }
    void setImportSession(std::shared_ptr<QBImportSession> session) { m_importSession = std::move(session); }
    std::shared_ptr<QBLibraryAccess> library() const { return m_library.lock(); }
    void setLibrary(const std::shared_ptr<QBLibraryAccess>& library) { m_library = library; }

    // --- Working state of one run (empty before and after main()) -----------------------------
    DocumentEntity* doc() const { return m_doc; }
    QByteArray data() const { return m_data; }
    QString uti() const { return m_uti; }
    QByteArray originalData() const { return m_originalData; }
    QString originalUTI() const { return m_originalUTI; }
    QString originalFilePath() const { return m_originalFilePath; }

    // The pipeline: the error text, or nothing when the run ended without error (also the quiet
    // ends). Needs the child context that main() makes.
    std::optional<QString> mainImport();
    // Whether the library holds the input's contents already; a duplicate found in a batch that
    // no tracked folder started joins the batch (import group date, duplicate mark, out of the
    // Trash in manual mode).
    bool isDuplicate();
    // True as soon as `uti` conforms to one of the types, in order.
    bool conformsToUTITypes(const QStringList& types) const;
    // Stores the bytes as a library asset (the store looked up on the main thread), waiting for
    // it; the asset URL text or nothing. Never call it on the main thread.
    std::optional<QString> assetStoreLocally(const QByteArray& data, const std::optional<QString>& name,
                                             const QString& type);

    // The step between storing a document and moving its source file to the Trash.
    static std::chrono::milliseconds trashDelay();
    static void setTrashDelay(std::chrono::milliseconds delay);

    // The text recognition the pipeline uses for scans (default: PDFTextRecognizer); tests and
    // benchmarks may replace it. Installed process-wide.
    using Recognizer = std::function<std::optional<QByteArray>(const QByteArray& data, const QString& uti)>;
    static void setRecognizer(Recognizer recognizer);

protected:
    void main() override;

private:
    // Runs the block on the main thread and waits.
    void onMain(const std::function<void()>& block) const;
    void finishRun(const std::optional<QString>& error);
    void setUpConversion(QBInputConversion& conversion) const;
    // Values of the PDF in m_data; `opened` is that PDF when it is open already.
    std::optional<Value::Dictionary> extractFeatures(const SmartPDFDocument* opened = nullptr);
    std::optional<QString> readStoredPDF();
    // The input as the user named it, for the batch's accounting.
    QString itemDescription() const;
    void clearWorkingState();
    // What the run needs of the library, looked up on the main thread once a run.
    void lookUpLibraryState();
    // The library's asset store; nothing once the library is closed.
    std::shared_ptr<AssetStore> assetStore();
    // Asset files being written beside the rest of the run, in the order given.
    struct PendingAsset;
    void startStoringAssets(const QList<std::pair<QByteArray, QString>>& dataAndTypes, const std::optional<QString>& name);
    // The asset of these bytes: the one written already when it matches, else stored now.
    std::optional<QString> storedAsset(const QByteArray& data, const std::optional<QString>& name, const QString& type);
    // Waits for the writes still under way and removes the files the run did not use.
    void removeUnusedAssets();

    std::optional<ObjectID> m_objectID;
    QUrl m_url;
    QByteArray m_importData;
    QString m_importUTI;
    std::shared_ptr<QBImportSession> m_importSession;
    std::weak_ptr<QBLibraryAccess> m_library;

    std::shared_ptr<QBPrivateManagedObjectContext> m_privateMOC;
    DocumentEntity* m_doc = nullptr;
    bool m_createdDoc = false;
    QString m_uti;
    QByteArray m_data;
    QString m_originalUTI;
    QString m_originalFilePath;
    QByteArray m_originalData;
    // The duplicate cache's key of new contents, handed back when the run does not store them.
    std::optional<QString> m_placeholderKey;
    bool m_wasDuplicate = false;
    bool m_unsupported = false;
    QString m_trashPath;
    bool m_lookedUp = false;
    std::shared_ptr<AssetStore> m_assetStore;
    QList<Decimal> m_taxRates;
    QString m_defaultCurrency;
    std::vector<std::shared_ptr<PendingAsset>> m_pendingAssets;
};
