/*
 * Builds an export in a working folder beside the target and moves it into place once every chosen
 * format has had its turn. ExportRun::run first fixes one file name per document, because table
 * rows, separate PDFs and originals all read it from the shared outcome, then calls the writers of
 * Run one after another. A writer that fails records the failure and lets the next format go on,
 * while a cancel noticed by step() ends the whole run. At the end the folder is zipped if asked
 * for, an existing target goes to the Trash and a rename publishes the result.
 */
#include "export/ExportRun.h"

#include "export/DocumentTokenObject.h"
#include "export/ExportDatev.h"
#include "export/ExportColumns.h"
#include "export/ExportFileNames.h"
#include "export/ExportFormats.h"
#include "export/ExportPdf.h"
#include "export/ExportStamped.h"
#include "export/ExportZip.h"
#include "export/QBToken.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBTrash.h"
#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

// A flag with no stored value is off. The PDF mode falls back to 1 instead, the value for which
// writePdf makes one file of all documents.
ExportOptions ExportOptions::fromDefaults(const std::function<Value(const QString&)>& value)
{
    ExportOptions o;
    auto flag = [&value](const char* key) { return value(QString::fromLatin1(key)).boolValue(false); };
    o.zip = flag("ExportZIP");
    o.datev = flag("ExportDATEV");
    o.xls = flag("ExportXLS");
    o.xlsGrouped = flag("ExportXLSGrouped");
    o.csv = flag("ExportCSV");
    o.json = flag("ExportJSON");
    o.pdf = flag("ExportPDF");
    o.pdfMode = int(value(QStringLiteral("ExportPDFMode")).integerValue(1));
    o.pdfFormatted = flag("ExportPDFFormatted");
    o.pdfDuplex = flag("ExportPDFDuplex");
    o.original = flag("ExportOriginal");
    return o;
}

QString ExportOutcome::failureReport() const
{
    if (failures.isEmpty())
        return QString();
    QStringList lines;
    lines.append(lc(QStringLiteral("The export is complete, but some parts could not be written:")));
    // A failure with a uid reads like "PDF A7: reason", one without, such as that of a whole
    // format, like "CSV: reason". Passing all texts to a single arg() call fills the placeholders
    // in one pass, so a "%1" inside a reason stays as it is.
    for (const ExportFailure& f : failures)
        lines.append(f.uid.isEmpty() ? QStringLiteral("%1: %2").arg(f.format, f.reason)
                                     : QStringLiteral("%1 %2: %3").arg(f.format, f.uid, f.reason));
    return lines.join(QLatin1Char('\n'));
}

QString ExportRun::torsoForDocument(const DocumentEntity* document, const QByteArray& templateData)
{
    // A null document gets the same fallback name that run() uses when the list of torsos is too
    // short.
    if (!document)
        return promisedFileNameTorso(std::nullopt);
    return promisedFileNameTorso(QBToken::filePathForObject(DocumentTokenObject(*document), templateData));
}

namespace {

// A copy into the working folder. No flush per file: the folder is published whole by one
// rename at the end, and the documents' own files stay in the library.
bool copyIntoExport(const QString& from, const QString& to)
{
    // A folder or a path that does not exist is refused before anything at the destination is
    // removed.
    if (from.isEmpty() || !QFileInfo(from).isFile())
        return false;
    // QFile::copy does not overwrite, so a file already at the destination has to go first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Holds what the writers of one export share: the inputs, the visible columns, the step counter
// and the outcome. Failures and cancellation are kept apart: a writer that stops because of a
// cancel records no failure for it.
class Run {
public:
    Run(const QList<DocumentEntity*>& documents, const ExportOptions& options, const ExportSettings& settings,
        const ExportRun::Progress& progress)
        : m_documents(documents), m_options(options), m_settings(settings), m_progress(progress),
          m_visible(ExportColumns::visibleColumns(settings.columns))
    {
        const qint64 n = documents.size();
        // One step per document for each of these five formats, plus a last one that run() takes
        // after the writers. Ten documents as CSV and PDF give 10 * 2 + 1 = 21. DATEV is left out
        // because writeDatev takes no steps.
        m_total = n * (int(options.xls) + int(options.csv) + int(options.json) + int(options.pdf) + int(options.original)) + 1;
    }

    ExportOutcome outcome;

    // False when the run was cancelled.
    bool step()
    {
        // Counting comes before asking, so the callback sees 1 for the first document. Without a
        // callback nothing can cancel. The flag is not reset, which lets run() skip the remaining
        // formats.
        ++m_done;
        if (m_progress && !m_progress(m_done, m_total)) {
            m_cancelled = true;
            return false;
        }
        return true;
    }
    bool cancelled() const { return m_cancelled; }

    // Recording a failure changes neither the status nor the cancel flag, so an export can end as
    // Done and still carry failures.
    void fail(const QString& format, const QString& uid, const QString& reason)
    {
        // Uids only: the document's content stays out of the log.
        logWarn(QStringLiteral("Export %1 %2: %3"), format, uid, reason);
        outcome.failures.append(ExportFailure{format, uid, reason});
    }

    Value::Array row(qsizetype i) const
    {
        // Needs outcome.fileNames, which run() fills before the first writer starts; rows made
        // earlier would get an empty file name.
        return ExportColumns::exportRow(
            ExportColumns::valuesForDocument(m_documents[i], m_settings.sign, m_settings.taxRates, outcome.fileNames.value(i)), m_visible);
    }

    void writeDatev(const QString& folder)
    {
        ExportDatev::Settings datev;
        datev.generatorInfo = m_settings.generatorInfo;
        // Goes through pdfFile() so that a lookup supplied in the settings applies to DATEV as
        // well. The lambda captures this, so it must not be kept beyond the life of the Run.
        datev.pdfFile = [this](const DocumentEntity* document) { return pdfFile(document); };
        const Result<ExportDatev::Written> written = ExportDatev::writeArchives(m_documents, folder, datev);
        if (!written) {
            fail(QStringLiteral("DATEV"), QString(), written.error().message);
            return;
        }
        for (const QString& uid : written->skippedUids)
            fail(QStringLiteral("DATEV"), uid, lc(QStringLiteral("The document cannot be booked: it needs an amount, a date and a PDF file.")));
    }

    void writeXlsx(const QString& folder)
    {
        ExportXlsxWriter writer(m_visible);
        const QString path = QDir(folder).filePath(ExportRun::baseName + QStringLiteral(".xlsx"));
        // The first error stays in result: every later writer call is skipped while it is set, and
        // it is reported once at the end.
        Result<void> result = writer.open(path);
        if (result && m_options.xlsGrouped) {
            // One key per document in the same order, because the indexes in group.documents are
            // used on m_documents again through row(i). Documents without a category share the
            // default key.
            QList<ExportGroupKey> keys;
            for (const DocumentEntity* document : m_documents) {
                const CategoryEntity* category = document->category();
                keys.append(category ? ExportGroupKey{category->objectID().uriRepresentation(), category->title()} : ExportGroupKey{});
            }
            for (const ExportGroup& group : exportGroups(keys)) {
                if (result)
                    result = writer.beginSheet(group.title);
                for (int i : group.documents) {
                    // result is tested before step(), so a writer that has failed takes no further
                    // steps for the documents of its group.
                    if (!result || !step())
                        break;
                    result = writer.addRow(row(i));
                }
            }
        } else if (result) {
            result = writer.beginSheet(QString());
            // step() comes last in the condition, so it is not called once the writer has failed
            // or the documents have run out; a surplus call would push the count past m_total.
            for (qsizetype i = 0; result && i < m_documents.size() && step(); ++i)
                result = writer.addRow(row(i));
        }
        // After a cancel the workbook is left unfinished, since run() deletes the working folder
        // anyway.
        if (result && !m_cancelled)
            result = writer.close();
        if (!result)
            fail(QStringLiteral("XLSX"), QString(), result.error().message);
    }

    void writeCsv(const QString& folder)
    {
        ExportCsvWriter writer;
        Result<void> result = writer.open(QDir(folder).filePath(ExportRun::baseName + QStringLiteral(".csv")), ExportColumns::titles(m_visible));
        for (qsizetype i = 0; result && i < m_documents.size() && step(); ++i)
            result = writer.addRow(row(i));
        if (result && !m_cancelled)
            result = writer.close();
        if (!result)
            fail(QStringLiteral("CSV"), QString(), result.error().message);
    }

    void writeJson(const QString& folder)
    {
        ExportJsonWriter writer;
        Result<void> result = writer.open(QDir(folder).filePath(ExportRun::baseName + QStringLiteral(".json")));
        // JSON is given the document itself rather than row(i), so the column choice and the sign
        // setting do not reach it.
        for (qsizetype i = 0; result && i < m_documents.size() && step(); ++i)
            result = writer.add(m_documents[i]);
        if (result && !m_cancelled)
            result = writer.close();
        if (!result)
            fail(QStringLiteral("JSON"), QString(), result.error().message);
    }

    ExportStampedDocument stamped(const DocumentEntity* document) const
    {
        // The file path may be empty for a document without a PDF. Corners with an empty template
        // are left empty.
        ExportStampedDocument stamp{document->uid(), pdfFile(document), {}};
        const DocumentTokenObject object(*document);
        for (int c = 0; c < 4; ++c)
            if (!m_settings.cornerTemplates[c].isEmpty())
                stamp.corners[c] = QBToken::stringForObject(object, m_settings.cornerTemplates[c]);
        return stamp;
    }

    void writePdf(const QString& folder)
    {
        // There are three layouts: mode 1 with formatting writes one stamped file, mode 1 without
        // it joins the documents' own files, and any other mode writes a separate file per
        // document into a subfolder.
        if (m_options.pdfMode == 1 && m_options.pdfFormatted) {
            QList<ExportStampedDocument> documents;
            for (qsizetype i = 0; i < m_documents.size(); ++i) {
                documents.append(stamped(m_documents[i]));
                // The steps cover just the gathering of the stamps. A cancel therefore leaves
                // before the file is begun, and the write that follows reports no progress.
                if (!step())
                    return;
            }
            const Result<ExportStamped::Written> written = ExportStamped::write(
                QDir(folder).filePath(ExportRun::baseName + QStringLiteral(".pdf")), documents, m_options.pdfDuplex, m_settings.pdfInfo);
            if (!written) {
                fail(QStringLiteral("PDF"), QString(), written.error().message);
                return;
            }
            for (const QString& uid : written->unreadableUids)
                fail(QStringLiteral("PDF"), uid, lc(QStringLiteral("The PDF file cannot be read.")));
            return;
        }
        if (m_options.pdfMode == 1) {
            QStringList sources;
            for (qsizetype i = 0; i < m_documents.size(); ++i) {
                const QString file = pdfFile(m_documents[i]);
                // Documents without a file are reported here, while the uid is at hand; the joiner
                // is given nothing but paths.
                if (file.isEmpty())
                    fail(QStringLiteral("PDF"), m_documents[i]->uid(), lc(QStringLiteral("The document has no PDF file.")));
                else
                    sources.append(file);
                if (!step())
                    return;
            }
            const Result<ExportPdf::Joined> joined =
                ExportPdf::writeJoinedPDF(QDir(folder).filePath(ExportRun::baseName + QStringLiteral(".pdf")), sources, m_options.pdfDuplex);
            if (!joined) {
                fail(QStringLiteral("PDF"), QString(), joined.error().message);
                return;
            }
            // The joiner names what it skipped by path, so the uid has to be looked up again.
            for (const QString& skipped : joined->skippedSources)
                fail(QStringLiteral("PDF"), uidOfFile(skipped), lc(QStringLiteral("The PDF file cannot be read.")));
            // Joining nothing is a success for the joiner, so the absent file needs a failure of
            // its own. An export of no documents is exempt.
            if (joined->pages == 0 && !m_documents.isEmpty())
                fail(QStringLiteral("PDF"), QString(), lc(QStringLiteral("No document had a readable PDF file.")));
            return;
        }
        const QString pdfFolder = QDir(folder).filePath(ExportRun::baseName);
        if (!QDir().mkpath(pdfFolder)) {
            fail(QStringLiteral("PDF"), QString(), lc(QStringLiteral("Folder creation did fail.")));
            return;
        }
        // With step() in the condition, a document left by continue has already been counted, and
        // the progress still reaches its total.
        for (qsizetype i = 0; i < m_documents.size() && step(); ++i) {
            const DocumentEntity* document = m_documents[i];
            // The name may contain subfolders, which is why the parent folder is created before
            // each write. A name that cannot be resolved costs this one document, not the format.
            const Result<QString> path = resolveInside(pdfFolder, outcome.fileNames.value(i));
            if (!path) {
                fail(QStringLiteral("PDF"), document->uid(), path.error().message);
                continue;
            }
            if (m_options.pdfFormatted) {
                // One stamped file per document; a document without a file gets the blank page.
                QDir().mkpath(QFileInfo(*path).absolutePath());
                // Duplex is off because each document has its own file and no following document
                // needs to start on a fresh sheet.
                const Result<ExportStamped::Written> written = ExportStamped::write(*path, {stamped(document)}, false, m_settings.pdfInfo);
                if (!written)
                    fail(QStringLiteral("PDF"), document->uid(), written.error().message);
                else if (!written->unreadableUids.isEmpty())
                    fail(QStringLiteral("PDF"), document->uid(), lc(QStringLiteral("The PDF file cannot be read.")));
                continue;
            }
            const QString file = pdfFile(document);
            // Checked before the parent folder is made, so a document without a file leaves no
            // empty subfolder behind.
            if (file.isEmpty() || !QFileInfo(file).isFile()) {
                fail(QStringLiteral("PDF"), document->uid(), lc(QStringLiteral("The document has no PDF file.")));
                continue;
            }
            QDir().mkpath(QFileInfo(*path).absolutePath());
            if (!copyIntoExport(file, *path))
                fail(QStringLiteral("PDF"), document->uid(), lc(QStringLiteral("The PDF file could not be copied.")));
        }
    }

    void writeOriginals(const QString& folder)
    {
        const QString originals = QDir(folder).filePath(QStringLiteral("Originals"));
        if (!QDir().mkpath(originals)) {
            fail(QStringLiteral("Originals"), QString(), lc(QStringLiteral("Folder creation did fail.")));
            return;
        }
        for (qsizetype i = 0; i < m_documents.size() && step(); ++i) {
            const DocumentEntity* document = m_documents[i];
            const QString file = originalFile(document);
            if (file.isEmpty())
                continue;  // a document without an original has nothing to add
            QString name = outcome.fileNames.value(i);
            // The export name carries the PDF ending, which is replaced by that of the original:
            // "Invoice.pdf" becomes "Invoice" and, for a JPEG with the extension jpg,
            // "Invoice.jpg".
            if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
                name.chop(4);
            // A path from the settings' own lookup supplies its extension itself; otherwise the
            // document is asked for it. suffix() takes the part after the last dot, so
            // "scan.tar.gz" gives "gz".
            const QString extension = m_settings.originalFile ? QFileInfo(file).suffix()
                                                              : DocumentEntityAccessors::qzAssetOriginalPathExtension(document);
            if (!extension.isEmpty())
                name += QLatin1Char('.') + extension;
            const Result<QString> path = resolveInside(originals, name);
            if (!path) {
                fail(QStringLiteral("Originals"), document->uid(), path.error().message);
                continue;
            }
            QDir().mkpath(QFileInfo(*path).absolutePath());
            if (!copyIntoExport(file, qbUnusedFileName(*path)))
                fail(QStringLiteral("Originals"), document->uid(), lc(QStringLiteral("The original file could not be copied.")));
        }
    }

private:
    QString pdfFile(const DocumentEntity* document) const
    {
        return m_settings.pdfFile ? m_settings.pdfFile(document) : DocumentEntityAccessors::qzAssetFileUrl(document).toLocalFile();
    }
    QString originalFile(const DocumentEntity* document) const
    {
        return m_settings.originalFile ? m_settings.originalFile(document)
                                       : DocumentEntityAccessors::qzAssetOriginalFileUrl(document).toLocalFile();
    }

    QString uidOfFile(const QString& file) const
    {
        // Compares with the same pdfFile() that supplied the joined paths. If two documents share
        // a file the first one is named, and without a match the failure is reported with no uid.
        for (const DocumentEntity* document : m_documents)
            if (pdfFile(document) == file)
                return document->uid();
        return QString();
    }

    // These are references to the arguments of ExportRun::run, so a Run must not outlive that
    // call.
    const QList<DocumentEntity*>& m_documents;
    const ExportOptions& m_options;
    const ExportSettings& m_settings;
    const ExportRun::Progress& m_progress;
    Value::Array m_visible;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_cancelled = false;
};

bool renameOver(const QString& from, const QString& to)
{
    // The C function is used because QFile::rename refuses an existing destination and may fall
    // back to copying, whereas this either renames or fails. It does not work across file systems.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

}  // namespace

ExportOutcome ExportRun::run(const QList<DocumentEntity*>& documents, const QStringList& torsos, const QString& target,
                             const ExportOptions& options, const ExportSettings& settings, const Progress& progress)
{
    Run run(documents, options, settings, progress);
    // An alias, not a copy: names set here are seen by the writers, and failures they record are
    // returned from here.
    ExportOutcome& outcome = run.outcome;

    // 1. One unique name per document within this export.
    ExportFileNameTable names;
    QList<ExportFileNameTable::Document> named;
    // A list of torsos shorter than the documents is filled up with the fallback name, so each
    // document has an entry and fileNames can be read by document index.
    for (qsizetype i = 0; i < documents.size(); ++i)
        named.append({documents[i]->uid(), torsos.value(i, promisedFileNameTorso(std::nullopt))});
    outcome.fileNames = names.uniquePromisedFileNames(named, false);

    // 2. The working folder beside the target, so the final move is a rename.
    const QFileInfo targetInfo(target);
    const QString parent = targetInfo.absolutePath();
    // For a target "/out/Export" this gives "/out/.Export.<id>.export". The leading dot hides the
    // folder on Unix while it is being filled, and the id keeps runs for the same target apart.
    const QString work = QDir(parent).filePath(QStringLiteral(".%1.%2.export").arg(targetInfo.fileName(), uuidShort()));
    // Every early end goes through here, so the working folder is removed with it. Failures
    // recorded up to then stay in the outcome.
    auto stop = [&](ExportOutcome::Status status, const QString& message) {
        QDir(work).removeRecursively();
        outcome.status = status;
        outcome.message = message;
        return outcome;
    };
    if (!QDir().mkpath(parent) || !QDir().mkdir(work))
        return stop(ExportOutcome::Status::Stopped, lc(QStringLiteral("Folder creation did fail. Aborting.")));

    // 3. The formats, in order.
    if (options.datev)
        run.writeDatev(work);
    if (options.xls && !run.cancelled())
        run.writeXlsx(work);
    if (options.csv && !run.cancelled())
        run.writeCsv(work);
    if (options.json && !run.cancelled())
        run.writeJson(work);
    if (options.pdf && !run.cancelled())
        run.writePdf(work);
    if (options.original && !run.cancelled())
        run.writeOriginals(work);
    // Takes the extra step counted in m_total and gives a last chance to cancel before zipping.
    // After a cancel the callback is not asked again, because cancelled() is tested first.
    if (run.cancelled() || !run.step())
        return stop(ExportOutcome::Status::Cancelled, lc(QStringLiteral("The export was cancelled.")));

    // 4. The finished export: zipped aside when asked for.
    QString finished = work;
    if (options.zip) {
        finished = work + QStringLiteral(".zip");
        // Zipping has no step count, so (-1, -1) is sent instead; ExportJobProgress reads a
        // negative first value as the switch to zipping. The callback's answer can still cancel
        // here.
        const Result<void> zipped = ExportZip::zipFolder(work, finished, [&progress](double) { return !progress || progress(-1, -1); });
        if (!zipped) {
            // The archive lies beside the working folder, not in it, so stop() would leave a
            // partial one behind.
            QFile::remove(finished);
            if (zipped.error().code == ExportZip::cancelledCode)
                return stop(ExportOutcome::Status::Cancelled, zipped.error().message);
            return stop(ExportOutcome::Status::Stopped, zipped.error().message);
        }
        QDir(work).removeRecursively();
    }

    // 5. The old target to the Trash, the new export in its place.
    auto discardFinished = [&] {
        // Without zipping, finished is the working folder itself, which stop() removes.
        if (options.zip)
            QFile::remove(finished);
    };
    // exists() follows links and is false for one that points nowhere, so isSymLink() is needed to
    // find a dangling link in the target's place.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        // This waits until the new export is complete, so a cancel or a failed zip leaves the old
        // target where it was.
        const Result<QString> trashed = settings.moveToTrash ? settings.moveToTrash(target) : QBTrash::moveToTrash(target);
        if (!trashed) {
            discardFinished();
            return stop(ExportOutcome::Status::Stopped,
                        lc(QStringLiteral("The existing %1 could not be moved to the Trash: %2")).arg(target, trashed.error().message));
        }
    }
    if (!renameOver(finished, target)) {
        discardFinished();
        return stop(ExportOutcome::Status::Stopped, lc(QStringLiteral("The export could not be moved to %1.")).arg(target));
    }
    outcome.status = ExportOutcome::Status::Done;
    return outcome;
}
