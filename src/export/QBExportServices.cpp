/*
 * Connects the library to the token templates and reports of the export layer. The library calls
 * through interfaces and callbacks, and the function at the end installs the implementations. The
 * template services turn setting keys and numbering parts into archived templates, and render such
 * templates back into text.
 */
#include "export/QBExportServices.h"

#include "export/ExportFileNames.h"
#include "export/QBToken.h"
#include "export/QBTokenCounter.h"
#include "export/TokenTemplateDefaults.h"
#include "export/print/QBReportService.h"
#include "export/print/ZPPrintText.h"
#include "model/QBDocumentApi.h"
#include "model/library/QBTemplateServices.h"
#include "platform/foundation/Localization.h"

namespace {

class ExportTemplateServices : public QBTemplateServices {
public:
    std::optional<QByteArray> defaultPatternForKey(const QString& settingKey) const override
    {
        // Missing and empty data are both answered with nothing, so callers have one case to
        // handle.
        const std::optional<QByteArray> data = TokenTemplateDefaults::archivedPatternForKey(settingKey);
        if (!data || data->isEmpty())
            return std::nullopt;
        return data;
    }

    std::optional<QByteArray> referencePattern(const QString& prefix, int digits, const QString& suffix) const override
    {
        // The digit count travels as the counter token's option text: prefix "R-" with 5 digits
        // becomes the literal "R-", a counter with option "5", and the suffix.
        const TokenTemplate tokenTemplate{prefix,
            std::make_shared<QBTokenCounter>(lc(QStringLiteral("Counter")), QStringLiteral("counter"), QString::number(digits)),
            suffix};
        const QByteArray data = billvaneDataSerialize(tokenTemplate);
        if (data.isEmpty())
            return std::nullopt;
        return data;
    }

    std::optional<QString> renderReference(const QByteArray& templateData, std::int64_t counter,
                                           const QDateTime& today) const override
    {
        // The names must match the keys of the tokens: the counter token built above reads
        // "counter".
        Value::Dictionary values;
        values.insert(QStringLiteral("counter"), Value(static_cast<long long>(counter)));
        values.insert(QStringLiteral("today"), Value(today));
        return QBToken::stringForObject(ValueTokenObject(Value(values)), templateData);
    }
};

}  // namespace

void installExportServices()
{
    QBTemplateServices::install(std::make_shared<ExportTemplateServices>());
    QBDocumentApi::setExportFileNameLookup([](const DocumentEntity* document) { return exportFileNameOfDocument(document); });
    QBReport::Factory::set([] { return std::make_unique<QBReportService>(); });
    ZPPrintText::installSubstitutions();
}
