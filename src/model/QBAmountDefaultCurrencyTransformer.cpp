/*
 * Puts the current currency code before the text made by the base transformer.
 */
#include "model/QBAmountDefaultCurrencyTransformer.h"

#include "model/QBGlobal.h"

namespace {

QString currentCurrencyText()
{
    return QBGlobal::sharedObject().currentCurrencyCode().value_or(QString());
}

}  // namespace

Value QBAmountDefaultCurrencyTransformer::transformedValue(const Value& value) const
{
    const Value amount = QBAmountTransformer::transformedValue(value);
    if (!amount.isString())
        return Value(QString(""));
    // Without a currency code the text starts with the separating space.
    return Value(QStringLiteral("%1 %2").arg(currentCurrencyText(), amount.stringValue()));
}
