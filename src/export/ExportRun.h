#pragma once

// One export run without its window: the chosen formats written into a working folder beside
// the target, then the old target moved to the Trash and the new export put in its place (a
// folder, or one ZIP archive). A failure, a cancel or a Trash that refuses leaves the old target
// as it was and removes the working folder. Failures of single formats or documents do not stop
// the run; each is collected, with the document's uid, for one report at the end.
//
// The run reads the documents it is given and nothing else: a worker passes documents of its
// own context, with the settings, columns and names taken on the main thread.

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class DocumentEntity;

struct ExportOptions {
    bool zip = false;
    bool datev = false;
    bool xls = false;
    bool xlsGrouped = false;
    bool csv = false;
    bool json = false;
    bool pdf = false;
    int pdfMode = 1;  // 1: one joined file; anything else: one file per document
    bool pdfFormatted = false;
    bool pdfDuplex = false;
    bool original = false;

    // From the user defaults' values under "ExportZIP", "ExportDATEV", "ExportXLS", ...
    static ExportOptions fromDefaults(const std::function<Value(const QString&)>& value);
};

struct ExportSettings {
    Value::Array columns;      // the merged column list (hidden ones included)
    bool sign = true;          // debits negative
    QList<Decimal> taxRates;   // the library's rates, for the tax columns
    // The local files of a document's PDF and original (empty: none); the library's asset files
    // when not set.
    std::function<QString(const DocumentEntity*)> pdfFile;
    std::function<QString(const DocumentEntity*)> originalFile;
    // The corner templates of stamped pages (archived token templates): top left, top right,
    // bottom left, bottom right; an empty one leaves its corner empty.
    std::array<QByteArray, 4> cornerTemplates;
    // The stamped PDF's document information ("Title", "Creator").
    Value::Dictionary pdfInfo;
    // The DATEV ledgers' "generator_info": "<name> <version> (<build>)".
    QString generatorInfo;
    // Moves the old target away: the freedesktop Trash when not set.
    std::function<Result<QString>(const QString&)> moveToTrash;
};

struct ExportFailure {
    QString format;  // "DATEV", "XLSX", "CSV", "JSON", "PDF", "Originals", "ZIP"
    QString uid;     // the document's, or empty for the whole format
    QString reason;
};

struct ExportOutcome {
    enum class Status { Done, Cancelled, Stopped };
    Status status = Status::Done;
    QString message;                // why the run stopped
    QList<ExportFailure> failures;  // what was left out of a finished export
    QStringList fileNames;          // the documents' unique export file names, in order
    QStringList uids;               // the uids of the documents exported (ExportJob), in order

    // The one text that reports every failure; empty when there is none.
    QString failureReport() const;
};

class ExportRun {
public:
    ExportRun() = delete;

    // Asked between documents with the work done and the work in all (both -1 while the archive
    // is zipped); false cancels.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    static inline const QString baseName = QStringLiteral("Billvane");

    // The export file name without extension of a document for the export file-name template.
    static QString torsoForDocument(const DocumentEntity* document, const QByteArray& templateData);

    // Writes the export of the documents (with their torsos, in the same order) to `target`.
    static ExportOutcome run(const QList<DocumentEntity*>& documents, const QStringList& torsos, const QString& target,
                             const ExportOptions& options, const ExportSettings& settings, const Progress& progress = {});
};
