/*
 * Takes the amount text from the base transformer and appends the current currency code; a result
 * that is not text becomes an empty text instead.
 */
#include "model/QBAmountDefaultCurrencyAfterTransformer.h"

#include "model/QBGlobal.h"

namespace {

QString currentCurrencyText()
{
    return QBGlobal::sharedObject().currentCurrencyCode().value_or(QString());
}

}  // namespace

Value QBAmountDefaultCurrencyAfterTransformer::transformedValue(const Value& value) const
{
    const Value amount = QBAmountTransformer::transformedValue(value);
    if (!amount.isString())
        return Value(QString(""));
    return Value(QStringLiteral("%1 %2").arg(amount.stringValue(), currentCurrencyText()));
}
