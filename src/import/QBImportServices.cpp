/*
 * Fills the model's hooks with lambdas that capture nothing. The currency and date finders build a
 * parser for each call and pass on only its first finding, and the two factories make a new object
 * for each request. A second call sets the same hooks again, but the embedded resources are
 * initialised once.
 */
#include "import/QBImportServices.h"

#include "import/analyze/QBClassifier.h"
#include "import/analyze/QBReceiptParserBank.h"
#include "import/analyze/QBReceiptParserCurrency.h"
#include "import/analyze/QBReceiptParserDate.h"
#include "import/QBImportController.h"
#include "import/QBTrackedFolders.h"
#include "model/QBParserServices.h"
#include "model/library/QBImport.h"
#include "model/library/QBSources.h"

#include "VanteoResources.h"

#include <mutex>

void installImportServices()
{
    // The scripts the import runs are embedded resources.
    static std::once_flag resources;
    std::call_once(resources, [] { vanteoInitResources(); });
    QBParserServices::setIbanValidator([](const QString& iban) { return QBReceiptParserBank::validateIBAN(iban); });
    // No finding answers an empty code, where the date finder below answers nothing at all.
    QBParserServices::setCurrencyFinder([](const QString& text, const QString& defaultCurrency) {
        const auto findings = QBReceiptParserCurrency().findInText(text, false, defaultCurrency);
        return findings.isEmpty() ? QString() : findings.first().currencyCode;
    });
    QBParserServices::setDateFinder([](const QString& text, bool monthFirst) -> std::optional<QDateTime> {
        const auto findings = QBReceiptParserDate().findDatesInText(text, monthFirst);
        if (findings.isEmpty())
            return std::nullopt;
        return findings.first().date;
    });
    QBParserServices::setFingerprint(
        [](const DocumentEntity* document) { return QBClassifier::tokenStringForPosition(document); });
    // The factory's caller owns the controller it gets.
    QBImport::Factory::set([] { return std::make_unique<QBImportController>(); });
    QBSources::Factory::set([] { return std::make_unique<QBTrackedFolders>(); });
}
