#include "import/QBImportServices.h"

#include "import/analyze/QBClassifier.h"
#include "import/analyze/QBReceiptParserBank.h"
#include "import/analyze/QBReceiptParserCurrency.h"
#include "import/analyze/QBReceiptParserDate.h"
#include "model/QBParserServices.h"

void installImportServices()
{
    QBParserServices::setIbanValidator([](const QString& iban) { return QBReceiptParserBank::validateIBAN(iban); });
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
}
