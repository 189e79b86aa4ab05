#pragma once

// Importing without a window: what the command line needs to put files, folders, web pages and
// JSON document records into an open library and learn how it went.
//
// Use, on the main thread, with a library opened through the library controller:
//
//     installImportServices();            // once, before the library is opened
//     QBHeadlessImportRequest request;
//     request.paths = {...};
//     QBHeadlessImport::run(library, request, onProgress, [](const QBHeadlessImportSummary& s) {
//         ... print s, exit non-zero when !s.failed.isEmpty() ...
//     });
//     app.exec();
//
// run() starts what the window would (configure() and kickOffImports() of the library's import
// controller, once per library), queues the request as batches of its own and calls `completion`
// once, on the main thread, after every batch has finished and the library has been saved. The
// caller still drains the sync writing before the process ends (closing the library does that).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QBBillvaneLibrary;

struct QBHeadlessImportRequest {
    // Files and folders (folders are expanded into their visible files; JSON files among them are
    // read as document records). A leading "~" is expanded.
    QStringList paths;
    // Web pages (http and https only; anything else is reported as failed) and file URLs.
    QList<QUrl> urls;
    // JSON texts, each one document record (an object) or an array of records.
    QList<QByteArray> jsonRecords;
    // Written into the notes of every new document.
    QString notes;
    // Moves each imported source file to the Trash once its document is stored.
    bool deleteAfterImport = false;
};

struct QBHeadlessImportFailure {
    // The path, URL or "JSON record <n>" that failed.
    QString item;
    // Why, in words the user can act on.
    QString reason;
};

// The accounting of one run() call over all its batches.
struct QBHeadlessImportSummary {
    // Documents made (from files, web pages and records).
    qint64 imported = 0;
    // Inputs whose contents (or record id) the library held already: nothing was made for them.
    qint64 duplicates = 0;
    QList<QBHeadlessImportFailure> failed;
    // Nothing was queued because the library was not usable (not open, closing).
    bool refused = false;
};

class QBHeadlessImport {
public:
    // Called on the main thread whenever the import queue's count changes: operations done so far
    // in this run of the queue and the largest number it has held.
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;
    using Completion = std::function<void(const QBHeadlessImportSummary& summary)>;

    // Queues the request on the library's import queue; see the top of this file. `progress` may
    // be empty. An empty request completes at once (from the main queue) with an empty summary.
    static void run(const std::shared_ptr<QBBillvaneLibrary>& library, const QBHeadlessImportRequest& request,
                    ProgressHandler progress, Completion completion);
};
