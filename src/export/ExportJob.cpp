/*
 * Turns a selection of documents into an export that can run on another thread, and also makes the
 * single PDF used for printing. prepare() reduces the documents to object IDs and copies the
 * settings out of the library, so the job holds no document pointers. run() looks the IDs up again
 * in the context it is given, names each document it finds, hands them to ExportRun::run and adds
 * the ones it could not find to the outcome. exportPDFForPositions() works directly on the
 * documents and borrows prepare() only for its settings.
 */
#include "export/ExportJob.h"

#include "export/DocumentTokenObject.h"
#include "export/ExportColumns.h"
#include "export/ExportPdf.h"
#include "export/ExportStamped.h"
#include "export/QBToken.h"
#include "model/DocumentEntityAccessors.h"
#include "platform/foundation/Files.h"
#include "export/TokenTemplateDefaults.h"
#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "platform/foundation/Localization.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace {

// Empty stored data counts as not set and gets the built-in template for the key, as does a
// library without settings. If there is no built-in one either, the result is empty, which for a
// corner means that nothing is stamped there.
QByteArray templateSetting(QBBillvaneSettings* settings, const QString& key)
{
    QByteArray data = settings ? settings->objectForKeyedSubscript(key).dataValue() : QByteArray();
    if (data.isEmpty())
        data = TokenTemplateDefaults::archivedPatternForKey(key).value_or(QByteArray());
    return data;
}

}  // namespace

ExportJob ExportJob::prepare(QBLibraryAccess& library, const QList<DocumentEntity*>& documents, const ExportOptions& options,
                             const QString& target)
{
    ExportJob job;
    job.options = options;
    job.target = target;
    job.documentIDs.reserve(documents.size());
    for (const DocumentEntity* document : documents)
        if (document)
            job.documentIDs.append(document->objectID());

    QBBillvaneSettings* settings = library.settings();
    // Rates and currency are read before the columns because the default columns are built from
    // them.
    const QList<Decimal> rates = settings ? settings->taxRatesForAnalyze() : QList<Decimal>();
    const QString currency = settings ? settings->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue() : QString();
    const Value stored = settings ? settings->objectForKeyedSubscript(QStringLiteral("ExportColumns")) : Value();
    job.settings.columns = ExportColumns::merged(stored, ExportColumns::defaultColumns(rates, currency));
    job.settings.taxRates = rates;
    job.settings.sign = settings ? settings->objectForKeyedSubscript(QStringLiteral("ExportSign")).boolValue(true) : true;
    const char* corners[4] = {"topLeftPattern", "topRightPattern", "bottomLeftPattern", "bottomRightPattern"};
    for (int c = 0; c < 4; ++c)
        job.settings.cornerTemplates[c] = templateSetting(settings, QString::fromLatin1(corners[c]));
    job.exportPattern = templateSetting(settings, QStringLiteral("exportPattern"));

    const QString version = QCoreApplication::applicationVersion();
    job.settings.pdfInfo.insert(QStringLiteral("Title"),
                                QStringLiteral("%1 - %2").arg(ExportRun::baseName, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat)));
    job.settings.pdfInfo.insert(QStringLiteral("Creator"), QStringLiteral("%1/%2 (EXPORT)").arg(ExportRun::baseName, version));
    job.settings.generatorInfo = QStringLiteral("%1 %2 (%3)").arg(QCoreApplication::applicationName(), version, version);
    return job;
}

ExportOutcome ExportJob::run(ManagedObjectContext& context, const ExportRun::Progress& progress) const
{
    QList<DocumentEntity*> documents;
    QStringList torsos;
    QStringList missing;
    documents.reserve(documentIDs.size());
    for (const ObjectID& id : documentIDs) {
        const Result<ManagedObject*> object = context.existingObjectWithID(id);
        // An ID that resolves to an object of another type ends as null here and is treated like a
        // deleted document.
        auto* document = object ? dynamic_cast<DocumentEntity*>(*object) : nullptr;
        if (!document) {
            missing.append(id.uriRepresentation());
            continue;
        }
        documents.append(document);
        torsos.append(ExportRun::torsoForDocument(document, exportPattern));
    }
    ExportOutcome outcome = ExportRun::run(documents, torsos, target, options, settings, progress);
    // This has to follow the run, which returns a fresh outcome. The URI stands in for the uid,
    // which can no longer be read from a document that is gone.
    for (const QString& id : missing)
        outcome.failures.prepend(ExportFailure{QStringLiteral("Export"), id, lc(QStringLiteral("The document no longer exists."))});
    // The uids name the documents that were found, in job order, whatever the status: a cancelled
    // run lists them too.
    outcome.uids.clear();
    for (const DocumentEntity* document : documents)
        outcome.uids.append(document->uid());
    return outcome;
}

std::optional<QString> ExportJob::exportPDFForPositions(QBLibraryAccess& library, const QList<DocumentEntity*>& documents,
                                                        const std::optional<QString>& target, bool formatted, bool duplex)
{
    const QString path = target ? *target : qbPrivateTempFolderFileNameWithSuffix(QStringLiteral("pdf"));
    if (path.isEmpty())
        return std::nullopt;
    if (!formatted) {
        QStringList sources;
        for (const DocumentEntity* document : documents)
            if (const QString file = DocumentEntityAccessors::qzAssetFileUrl(document).toLocalFile(); !file.isEmpty())
                sources.append(file);
        const Result<ExportPdf::Joined> joined = ExportPdf::writeJoinedPDF(path, sources, duplex);
        if (!joined || joined->pages == 0)
            return std::nullopt;
        return path;
    }
    // No documents are passed because just the corner templates and the PDF info are used from
    // this job.
    const ExportJob job = prepare(library, {}, ExportOptions(), QString());
    QList<ExportStampedDocument> stamped;
    for (const DocumentEntity* document : documents) {
        if (!document)
            continue;
        ExportStampedDocument stamp{document->uid(), DocumentEntityAccessors::qzAssetFileUrl(document).toLocalFile(), {}};
        const DocumentTokenObject object(*document);
        for (int c = 0; c < 4; ++c)
            if (!job.settings.cornerTemplates[c].isEmpty())
                stamp.corners[c] = QBToken::stringForObject(object, job.settings.cornerTemplates[c]);
        stamped.append(stamp);
    }
    const Result<ExportStamped::Written> written = ExportStamped::write(path, stamped, duplex, job.settings.pdfInfo);
    // Zero pages count as failure here, although the writer itself reported success.
    if (!written || written->pages == 0)
        return std::nullopt;
    return path;
}
