#pragma once

// One export as the window starts it: what the main thread takes from the library (the
// documents' object IDs in order, the options, the columns, the templates and the values the rows
// need), and the run itself, which reads and writes through a context of its own on a worker.

#include "export/ExportRun.h"
#include "platform/store/ObjectID.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class DocumentEntity;
class ManagedObjectContext;
class QBLibraryAccess;

struct ExportJob {
    QList<ObjectID> documentIDs;
    ExportOptions options;
    ExportSettings settings;
    QByteArray exportPattern;  // the archived file-name template
    QString target;

    // The job of the documents: cheap, for the main thread (no row is rendered, no file read).
    static ExportJob prepare(QBLibraryAccess& library, const QList<DocumentEntity*>& documents, const ExportOptions& options,
                             const QString& target);

    // The export, in `context` (a private context of the library's store), on the thread that owns
    // it. Documents that no longer exist are left out and reported.
    ExportOutcome run(ManagedObjectContext& context, const ExportRun::Progress& progress = {}) const;

    // One PDF of the documents (for printing them): their files joined, or with `formatted`
    // stamped with the library's corner templates; written to `target`, or without one to a new
    // file in the private temporary folder. The file written; nothing when nothing could be
    // written (no document had a readable PDF file). Main thread.
    static std::optional<QString> exportPDFForPositions(QBLibraryAccess& library, const QList<DocumentEntity*>& documents,
                                                        const std::optional<QString>& target, bool formatted, bool duplex);
};

// The state a worker shares with the window while it runs: progress to show, a cancel to ask for.
struct ExportJobProgress {
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> zipping{false};
    std::atomic<bool> cancelled{false};

    ExportRun::Progress callback()
    {
        return [this](qint64 d, qint64 t) {
            if (d < 0)
                zipping = true;
            else {
                done = d;
                total = t;
            }
            return !cancelled.load();
        };
    }
};
