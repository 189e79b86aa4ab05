#pragma once

#include "model/QBBillvaneUtil.h"
#include "model/library/QBHelperFactory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class OperationQueue;

// The library's import controller as the library sees it. The import subsystem installs the real
// one at start-up; this plain one owns the "import" queue (serial and suspended until the library
// is shown, then up to 8 operations at once), on which the library's first sync runs, and
// imports nothing itself.
class QBImport : public QBBillvaneUtil {
public:
    QBImport();
    ~QBImport() override;

    // The "import" operation queue: utility quality of service, made suspended, one operation at
    // a time until configure() has run.
    OperationQueue& importQueue() const { return *m_importQueue; }

    // Queues the start of tracked-folder monitoring behind the queue's pending work: on the main
    // queue it clears the context's undo actions, allows 8 operations at once and starts the
    // library's tracked folders.
    virtual void configure();
    // Resumes a suspended import queue, from the main queue.
    virtual void kickOffImports();
    // Cancels every queued operation; with a completion, calls it on a background thread once
    // every operation of the queue has finished. Answers true.
    virtual bool stopAllWithCompletionBlock(std::function<void()> completion = {});

    // Queues the files (paths) as one import batch.
    virtual void importFiles(const QStringList& paths);
    // Imports data of the type as a new document; with selectAfterImport the result is selected.
    virtual void addImportWithData(const QByteArray& data, const QString& uti, bool selectAfterImport);
    // Whether the invoicing application's invoices can be imported, and importing its sent ones.
    virtual bool canImportFromGrandTotal() const { return false; }
    virtual void importFromGrandTotal() {}
    // A request for generated test documents ("fake.json" in the library folder). It never
    // replaces a file of the library; the plain controller leaves the request alone.
    virtual void createFakePDFFiles(const QString& libraryPath);
    // Offers to migrate the old single-store library at the path: through the offer that the
    // sync subsystem installed (setMigrationOffer); without one it only asks "Migrate old
    // library?".
    virtual void offerMigration(const QString& fromPath);

    // The offer made by every import controller from now on; an empty function removes it.
    using MigrationOffer = std::function<void(const QString& fromPath)>;
    static void setMigrationOffer(MigrationOffer offer);

    using Factory = QBHelperFactory<QBImport>;

private:
    std::shared_ptr<OperationQueue> m_importQueue;
};
