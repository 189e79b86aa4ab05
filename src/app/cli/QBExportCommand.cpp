#include "app/cli/QBExportCommand.h"

#include "export/ExportFormats.h"

#include "model/BaseEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/QBDocumentApi.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBEJSON.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"

#include <exception>

namespace {

QString envelopeType(const QString& entityName)
{
    if (entityName == CategoryEntity::entityName())
        return QStringLiteral("categories");
    if (entityName == SenderEntity::entityName())
        return QStringLiteral("providers");
    if (entityName == TagEntity::entityName())
        return QStringLiteral("tags");
    return QString();
}

PredicatePtr documentPredicate(const Value::Dictionary& arguments)
{
    QList<PredicatePtr> parts{Predicate::withFormat(QStringLiteral("(archived <> TRUE)"))};
    if (arguments.value(QStringLiteral("paid")).boolValue(false))
        parts.append(Predicate::withFormat(QStringLiteral("paymentDate != nil")));
    if (arguments.value(QStringLiteral("confirmed")).boolValue(false))
        parts.append(Predicate::withFormat(QStringLiteral("confirmed == TRUE")));
    if (arguments.value(QStringLiteral("mark")).boolValue(false))
        parts.append(Predicate::withFormat(QStringLiteral("inbox == TRUE")));
    const QString dateType = arguments.value(QStringLiteral("dateType")).stringValue(QStringLiteral("date"));
    const Value to = arguments.value(QStringLiteral("to"));
    if (to.isDate())
        parts.append(Predicate::withFormat(QStringLiteral("%K <= %@"), {PropertyValue(dateType), PropertyValue(to.dateValue())}));
    const Value from = arguments.value(QStringLiteral("from"));
    if (from.isDate())
        parts.append(Predicate::withFormat(QStringLiteral("%K >= %@"), {PropertyValue(dateType), PropertyValue(from.dateValue())}));
    return Predicate::andPredicate(parts);
}

}  // namespace

QStringList QBExportCommand::entityNames()
{
    return {DocumentEntity::entityName(), CategoryEntity::entityName(), SenderEntity::entityName(), TagEntity::entityName()};
}

QStringList QBExportCommand::dateTypes()
{
    return {QStringLiteral("date"), QStringLiteral("paymentDate"), QStringLiteral("dateCreated"),
            QStringLiteral("dateUpdated"), QStringLiteral("importGroupDate")};
}

Result<QByteArray> QBExportCommand::performDefaultImplementation() const
{
    try {
        // The filters only, never document content.
        QStringList described;
        for (auto it = m_arguments.constBegin(); it != m_arguments.constEnd(); ++it)
            described.append(QStringLiteral("%1=%2").arg(it.key(), it.value().description()));
        logInfo(QStringLiteral("Export Script: %1"), described.join(QStringLiteral(", ")));

        QBLibraryController* controller = QBLibraryController::shared();
        const QList<std::shared_ptr<QBBillvaneLibrary>> open = controller ? controller->documents() : QList<std::shared_ptr<QBBillvaneLibrary>>();
        const std::shared_ptr<ManagedObjectContext> context = open.isEmpty() ? nullptr : open.first()->moc();
        if (!context)
            return Error::withMessage(lc(QStringLiteral("No library is open.")));

        const QString entityName = m_arguments.value(QString()).stringValue(DocumentEntity::entityName());
        if (!entityNames().contains(entityName))
            return Error::withMessage(lc(QStringLiteral("Cannot export \"%1\": only documents, categories, contacts and tags can be exported.")).arg(entityName));
        // The attribute names a key of the documents; only their date attributes are compared.
        const QString dateType = m_arguments.value(QStringLiteral("dateType")).stringValue(QStringLiteral("date"));
        if (!dateTypes().contains(dateType))
            return Error::withMessage(lc(QStringLiteral("Unknown date attribute \"%1\"; use one of: %2.")).arg(dateType, dateTypes().join(QStringLiteral(", "))));

        PredicatePtr predicate;
        if (entityName == DocumentEntity::entityName()) {
            predicate = documentPredicate(m_arguments);
            VelLogger::shared().verbose(QStringLiteral("Request %1").arg(predicate->description()));
        }
        // A failed fetch counts as no objects.
        const QList<ManagedObject*> objects = context->qzFetch(entityName, predicate).value_or(QList<ManagedObject*>());
        VelLogger::shared().verbose(QStringLiteral("Result %1").arg(objects.size()));

        Value::Dictionary envelope = context->apiEnvelope();
        if (const QString type = envelopeType(entityName); !type.isEmpty())
            envelope.insert(QStringLiteral("type"), Value(type));

        const QString format = m_arguments.value(QStringLiteral("format")).stringValue();
        Value::Array items;
        QByteArray data;
        if (format == QStringLiteral("json")) {
            // The same objects and writer as the export's JSON file, inside the envelope.
            for (ManagedObject* object : objects)
                if (auto* entity = dynamic_cast<BaseEntity*>(object))
                    items.append(ExportJson::objectForEntity(entity));
            envelope.insert(QStringLiteral("items"), Value(items));
            const Result<QByteArray> written = ExportJson::data(jsonObject(Value(envelope)));
            if (!written)
                return written.error();
            data = *written;
        } else if (format == QStringLiteral("ejson")) {
            for (ManagedObject* object : objects)
                if (auto* entity = dynamic_cast<BaseEntity*>(object))
                    items.append(QBDocumentApi::toJSONObject(entity));
            envelope.insert(QStringLiteral("items"), Value(items));
            const Result<QByteArray> written = QBEJSON::ejson().toJSONData(Value(envelope));
            if (!written)
                return written.error();
            data = *written;
        } else {
            for (ManagedObject* object : objects)
                if (auto* entity = dynamic_cast<BaseEntity*>(object))
                    items.append(QBDocumentApi::toPlistObject(entity));
            envelope.insert(QStringLiteral("items"), Value(items));
            const Result<QByteArray> written = writePlist(Value(envelope));
            if (!written) {
                logError(QStringLiteral("PList Error %1"), written.error().message);
                return written.error();
            }
            data = *written;
        }

        const QString file = qzFilePath(m_arguments.value(QStringLiteral("file")).stringValue());
        if (!file.isEmpty()) {
            // Unlike a script, the command line has to say when the file is not there.
            if (const Result<void> saved = writeFileAtomically(file, data); !saved)
                return Error::withMessage(lc(QStringLiteral("Cannot write %1: %2")).arg(file, saved.error().message));
        }
        return data;
    } catch (const std::exception& exception) {
        logError(QStringLiteral("Export failed: %1"), QString::fromUtf8(exception.what()));
        return Error::withMessage(QString::fromUtf8(exception.what()));
    }
}
