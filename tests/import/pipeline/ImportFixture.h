/*
 * Gives each test an open library in a temporary directory and puts the process-wide settings back
 * afterwards. Tests send files or records through importPaths or runImport, which keep the event
 * loop turning until the summary arrives, or drive the import controller directly and then call
 * waitForQueue. Results are read back from the library's context with documents and
 * documentTitled, and from disk with the asset helpers. SetUp replaces global state such as the
 * folder root, an environment variable and the shared controller, so two of these fixtures cannot
 * be live in one process at once.
 */
#pragma once

// A real library for import tests: a private folder root and Trash of its own, fresh user
// defaults, an interface that records alerts, the import layer and the sync engine installed,
// and a new library opened through the library controller. Inputs are made here: text PDFs
// written byte by byte, scans drawn from them, images, JSON records.

#include "import/QBHeadlessImport.h"
#include "import/QBImportController.h"
#include "import/QBImportOperation.h"
#include "import/QBImportServices.h"
#include "import/QBTrackedFolders.h"
#include "model/DocumentEntity.h"
#include "model/QBUndoManager.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSources.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ocr/ScanFixtures.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace importtest {

// Records alerts; answers them with `answer` at once, or with `later` only when the test calls the
// kept completion (as a sheet does).
struct RecordingUI : QBLibraryUI {
    // Held while the lists and the kept completions are touched, and released before a completion
    // is called. A completion may raise another alert, which would lock this non-recursive mutex a
    // second time.
    std::mutex lock;
    QStringList alerts;
    QStringList informative;
    // The button index passed to completions that are answered at once; a test sets it beforehand
    // to choose another.
    int answer = -1;
    bool later = false;
    // Completions kept while `later` is set, oldest first; answerNext takes them from the front.
    std::vector<std::function<void(int)>> pending;

    void runAlert(const QString& message, const QString& info, const QStringList&, std::function<void(int)> completion) override
    {
        {
            std::lock_guard guard(lock);
            alerts.append(message);
            informative.append(info);
            if (later) {
                pending.push_back(std::move(completion));
                return;
            }
        }
        // Reached only when the alert is answered at once; the kept case has returned from inside
        // the locked block.
        completion(answer);
    }
    // Answers the oldest alert still waiting; false when none waits.
    bool answerNext(int chosen)
    {
        std::function<void(int)> completion;
        {
            std::lock_guard guard(lock);
            if (pending.empty())
                return false;
            // Taken out of the list before it is called, so each kept completion runs once, even
            // if it leads to another alert.
            completion = std::move(pending.front());
            pending.erase(pending.begin());
        }
        completion(chosen);
        return true;
    }
    size_t waiting()
    {
        std::lock_guard guard(lock);
        return pending.size();
    }
    QStringList alertMessages()
    {
        // Returns a copy made under the lock, so the caller can compare it while further alerts
        // come in.
        std::lock_guard guard(lock);
        return alerts;
    }
};

// Lines of a receipt with values the extraction finds.
inline QList<scans::TextLine> receiptLines(const QString& company, const QString& date, const QString& total,
                                           const QString& tax = QStringLiteral("19,71 €"))
{
    // Labels and amounts are separate entries that share a height: tax at 260, total at 300, with
    // the amounts further right. The tax has a fixed default and does not follow the total, so a
    // receipt over 1,00 € still shows 19,71 € unless the test passes its own.
    return {
        {72, 90, 20, QStringLiteral("Rechnung")},
        {72, 130, 12, company + QStringLiteral(", Hauptstraße 12, 80331 München")},
        {72, 160, 12, QStringLiteral("Rechnungsnummer: 2024-0117")},
        {72, 180, 12, QStringLiteral("Rechnungsdatum: ") + date},
        {72, 230, 12, QStringLiteral("Druckerpapier für das Büro")},
        {72, 260, 12, QStringLiteral("enthaltene Umsatzsteuer 19 %")},
        {400, 260, 12, tax},
        {72, 300, 14, QStringLiteral("Gesamtbetrag")},
        {400, 300, 14, total},
    };
}

inline QByteArray textPdf(const QString& company, const QString& date, const QString& total,
                          const QString& tax = QStringLiteral("19,71 €"))
{
    return scans::pdfOf(receiptLines(company, date, total, tax));
}

// Encodes in memory, so a test can write the bytes under any file name. The format is a Qt image
// format name such as "png".
inline QByteArray encodedImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A derived fixture that overrides TearDown has to call this one as its last step, or the global
// settings stay in place for the next test.
class ImportTest : public ::testing::Test {
protected:
    // The folder root and data home are changed first, so that the services and the library set up
    // after them find the temporary locations. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        m_previousDataHome = qEnvironmentVariable("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("xdg")).toUtf8());
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        ui = std::make_shared<RecordingUI>();
        QBLibraryUI::setShared(ui);
        // Shares the address of a member, which is why TearDown must clear it before the fixture
        // is destroyed.
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
        // Both waits are cut short to keep tests quick: 50 ms in place of the 2000, and 300 ms in
        // place of the 1000, that TearDown sets again.
        QBImportOperation::setTrashDelay(std::chrono::milliseconds(50));
        QBTrackedFolders::setStableInterval(std::chrono::milliseconds(300));

        const QString folder = path(QStringLiteral("Tax.billvane"));
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        library = open(folder);
        ASSERT_TRUE(library);
        import = dynamic_cast<QBImportController*>(library->import());
        // The tests need the concrete controller for its queue and progress, so a library with any
        // other import object stops the test here.
        ASSERT_NE(import, nullptr);
    }

    void TearDown() override
    {
        // The library is closed and released first, and the event loop then runs briefly, so that
        // work already posted can finish while the shared objects it may use are still installed.
        controller.closeAllDocuments({});
        library.reset();
        testsupport::spinFor(std::chrono::milliseconds(20));
        QBImportOperation::setRecognizer({});
        QBImportOperation::setTrashDelay(std::chrono::milliseconds(2000));
        QBTrackedFolders::setStableInterval(std::chrono::milliseconds(1000));
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        QBSyncEngine::setFactory({});
        QBImport::Factory::set({});
        QBSources::Factory::set({});
        QBUserDefaults::setStandard(nullptr);
        // An unset variable and an empty one both read back as an empty string, so empty is
        // restored as unset.
        if (m_previousDataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_previousDataHome.toUtf8());
        setPrivateFolderRoot(m_previousRoot);
    }

    std::shared_ptr<QBBillvaneLibrary> open(const QString& folder)
    {
        bool done = false;
        std::shared_ptr<QBBillvaneLibrary> opened;
        // Opening reports back through a callback that writes to locals by reference, so the
        // function keeps the event loop turning until it has been called. The error is not passed
        // on; SetUp notices a missing library by the null pointer.
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                opened = std::move(document);
                done = true;
            });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return opened;
    }

    QString path(const QString& relative) const { return m_root.filePath(relative); }

    static bool writeFile(const QString& file, const QByteArray& bytes) { return testsupport::writeFile(file, bytes); }
    static QByteArray readFile(const QString& file) { return testsupport::readFile(file); }

    // Runs the request headless and waits for its summary.
    QBHeadlessImportSummary runImport(const QBHeadlessImportRequest& request,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(60000))
    {
        // The optional tells "not finished yet" from a summary whose counts are all zero. After a
        // timeout the test is marked as failed and goes on with an empty summary.
        std::optional<QBHeadlessImportSummary> summary;
        QBHeadlessImport::run(library, request, {}, [&](const QBHeadlessImportSummary& s) { summary = s; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return summary.has_value(); }, timeout));
        return summary.value_or(QBHeadlessImportSummary{});
    }
    QBHeadlessImportSummary importPaths(const QStringList& paths)
    {
        QBHeadlessImportRequest request;
        request.paths = paths;
        return runImport(request);
    }

    // Waits until the import queue is empty and the main queue has run what it handed over.
    void waitForQueue(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
    {
        EXPECT_TRUE(testsupport::spinUntil([&] { return import->importQueue().operationCount() == 0; }, timeout));
        testsupport::spinFor(std::chrono::milliseconds(30));
    }

    // By default, documents whose rotation is true are left out; an empty format means no
    // predicate and so every document. No sort order is asked for, so callers should not rely on
    // the order when there are several.
    QList<DocumentEntity*> documents(const QString& format = QStringLiteral("rotation <> TRUE"))
    {
        QList<DocumentEntity*> result;
        const auto fetched = library->moc()->qzFetch(DocumentEntity::entityName(),
                                                     format.isEmpty() ? PredicatePtr() : Predicate::withFormat(format));
        // A failed fetch gives an empty list, the same as a library without matches.
        if (fetched)
            for (ManagedObject* object : *fetched)
                if (auto* document = dynamic_cast<DocumentEntity*>(object))
                    result.append(document);
        return result;
    }
    // Looks only at what the default filter lets through and returns the first match, or null when
    // there is none.
    DocumentEntity* documentTitled(const QString& title)
    {
        for (DocumentEntity* document : documents())
            if (document->title() == title)
                return document;
        return nullptr;
    }
    // The bytes of the asset file an asset URL text names.
    QByteArray assetBytes(const QString& assetUrl) const
    {
        // Empty when the URL does not lead to a file of the library, so callers can use it to
        // check that a document has no asset.
        const QUrl file = library->fileUrlForAssetUrl(assetUrl);
        return file.isEmpty() ? QByteArray() : readFile(file.toLocalFile());
    }
    // Every file in the library's assets folder, and the files the documents name.
    QStringList assetFiles() const
    {
        QStringList files;
        // Hidden files and subfolders are included, so that leftovers of an import show up as
        // well.
        QDirIterator it(QDir(library->fileURL()).filePath(QStringLiteral("assets")), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QFileInfo(it.next()).absoluteFilePath());
        files.sort();
        return files;
    }
    QStringList filesOfDocuments()
    {
        // Sorted absolute paths, like those of assetFiles, so the two lists can be compared to
        // find files no document names. It covers all documents, and a file named twice is listed
        // twice.
        QStringList files;
        for (DocumentEntity* document : documents(QString()))
            for (const QString& url : {document->filePath(), document->originalFilePath()})
                if (!url.isEmpty())
                    files.append(QFileInfo(library->fileUrlForAssetUrl(url).toLocalFile()).absoluteFilePath());
        files.sort();
        return files;
    }
    QBUndoManager* undoManager() const { return dynamic_cast<QBUndoManager*>(library->moc()->undoManager()); }

    std::shared_ptr<RecordingUI> ui;
    QBLibraryController controller;
    std::shared_ptr<QBBillvaneLibrary> library;
    // Belongs to the library and must not be used once TearDown has released it.
    QBImportController* import = nullptr;

private:
    // Deleted from disk with everything in it when the fixture is destroyed, which is after
    // TearDown has closed the library.
    QTemporaryDir m_root;
    QString m_previousRoot;
    QString m_previousDataHome;
};

}  // namespace importtest
