/*
 * Adds a currency to the plain amount conversion. Showing a value only unwraps the dictionary,
 * while reading typed text converts the amount first and then looks for a currency in the same
 * text.
 */
#include "model/QBAmountMagicTransformer.h"

#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/QBParserServices.h"
#include "platform/foundation/ValueConversions.h"

Value QBAmountMagicTransformer::transformedValue(const Value& value) const
{
    return QBAmountTransformer::transformedValue(value.isDictionary() ? value.value(QStringLiteral("value")) : value);
}

Result<Value> QBAmountMagicTransformer::reverseTransformedValue(const Value& value) const
{
    const QString typed = toString(value);
    Result<Value> amount = QBAmountTransformer::reverseTransformedValue(value);
    // A failed or null amount goes back unchanged, so a currency is never returned without an
    // amount.
    if (!amount || amount->isNull())
        return amount;
    // Stays empty when no library is open or it has no settings; findCurrency() is called all the
    // same.
    QString defaultCurrency;
    if (const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::firstOpenLibrary())
        if (QBBillvaneSettings* settings = library->settings())
            defaultCurrency = settings->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue();
    const QString code = QBParserServices::findCurrency(typed, defaultCurrency);
    if (code.isEmpty())
        return amount;
    return Value(Value::Dictionary{{QStringLiteral("value"), *amount}, {QStringLiteral("currencyCode"), Value(code)}});
}
