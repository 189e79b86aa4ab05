/*
 * Brings IBANs to one spelling in both directions, and consults the validator only when typed text
 * is turned back into a value.
 */
#include "model/QBIBANTransformer.h"

#include "model/QBParserServices.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ValueConversions.h"

namespace {

QString normalizedIban(const Value& value)
{
    return stripAllBlanks(toString(value)).toUpper();
}

}  // namespace

Value QBIBANTransformer::transformedValue(const Value& value) const
{
    if (value.isNull())
        return Value();
    return Value(normalizedIban(value));
}

Result<Value> QBIBANTransformer::reverseTransformedValue(const Value& value) const
{
    // Null stays null and is not turned into an empty text.
    if (value.isNull())
        return Value();
    const QString iban = normalizedIban(value);
    // Input of blanks alone also ends here, before the validator could refuse it.
    if (iban.isEmpty())
        return Value(QString(""));
    // Without a validator (no receipt parser in this program) the IBAN is kept as typed.
    if (QBParserServices::isValidIban(iban).value_or(true))
        return Value(iban);
    return Error::withMessage(lc(QStringLiteral("This is not a valid IBAN. Please check it.")));
}
