#include "export/ExportJob.h"

#include "export/ExportColumns.h"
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
        auto* document = object ? dynamic_cast<DocumentEntity*>(*object) : nullptr;
        if (!document) {
            missing.append(id.uriRepresentation());
            continue;
        }
        documents.append(document);
        torsos.append(ExportRun::torsoForDocument(document, exportPattern));
    }
    ExportOutcome outcome = ExportRun::run(documents, torsos, target, options, settings, progress);
    for (const QString& id : missing)
        outcome.failures.prepend(ExportFailure{QStringLiteral("Export"), id, lc(QStringLiteral("The document no longer exists."))});
    outcome.uids.clear();
    for (const DocumentEntity* document : documents)
        outcome.uids.append(document->uid());
    return outcome;
}
