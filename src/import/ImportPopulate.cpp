/*
 * Copies the fields of a recognition result's "info" dictionary into a document, checking each
 * value's type before it is used. The small converters return nothing for unsuitable values, so
 * one bad field does not stop the others. Content, date, amounts and IBAN then keep what the
 * document had, whereas the OCR flag and the currency fall back on a default. Tax lines are added
 * to those already there, so a second run on the same document adds them again.
 */
#include "import/ImportPopulate.h"

#include "import/analyze/QBReceiptParserBank.h"

#include "model/DocumentEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/ValueConversions.h"

#include <algorithm>

namespace {

// Day numbers beyond this lie outside any calendar the store can hold (about ±8000 years).
constexpr qint64 maxDayNumber = 3'000'000;

// The number as a decimal reduced to two fraction digits; nothing for what is not a number.
std::optional<Decimal> twoDigitDecimal(const Value& value)
{
    if (!value.isNumber())
        return std::nullopt;
    const std::optional<Decimal> decimal = toDecimalNumber(value);
    if (!decimal || decimal->isNaN())
        return std::nullopt;
    return twoDigits(*decimal);
}

std::optional<qint64> wholeNumber(const Value& value)
{
    if (value.isInteger())
        return value.integerValue();
    if (!value.isNumber())
        return std::nullopt;
    const std::optional<Decimal> decimal = toDecimalNumber(value);
    // A fraction is refused instead of rounded: 3.0 passes as 3, while 3.5 gives nothing.
    if (!decimal || decimal->isNaN() || decimal->rounded(0, Decimal::RoundingMode::Plain) != *decimal)
        return std::nullopt;
    return decimal->toInt64();
}

// A boolean, or the number 0 or 1.
std::optional<bool> booleanOf(const Value& value)
{
    if (value.isBool())
        return value.boolValue();
    if (value.isNumber()) {
        if (value == Value(0))
            return false;
        if (value == Value(1))
            return true;
    }
    // Other numbers, such as 2, are no answer rather than true.
    return std::nullopt;
}

void addTaxValue(DocumentEntity* doc, const Decimal& percent, const Decimal& amount)
{
    // Without a new entity the line is dropped, though the document's total tax has already been
    // set by then.
    TaxValueEntity* line = TaxValueEntity::makeWithMOC(doc->managedObjectContext());
    if (!line)
        return;
    line->setPercent(percent);
    line->setAmount(amount);
    doc->addTaxValuesObject(line);
}

}  // namespace

void importPopulateDocWithInfo(const std::optional<Value::Dictionary>& result, DocumentEntity* doc)
{
    // Both early exits come before the first setter, so a result without a usable dictionary
    // leaves the document untouched.
    if (!result || !doc)
        return;
    const Value info = result->value(QStringLiteral("info"));
    if (!info.isDictionary())
        return;

    if (const Value text = info[QStringLiteral("text")]; text.isString())
        doc->setContent(text.stringValue());

    // Cleared first, so a missing or unusable flag means false and not the document's earlier
    // value.
    doc->setOcr(false);
    if (const std::optional<bool> ocr = booleanOf(info[QStringLiteral("ocr")]))
        doc->setOcr(*ocr);

    // The range is tested before the conversion to a date. A date packed into digits, such as
    // 20240115, exceeds 3,000,000 and is ignored, not read as a day number.
    if (const std::optional<qint64> day = wholeNumber(info[QStringLiteral("date")]);
        day && *day >= -maxDayNumber && *day <= maxDayNumber) {
        const QDateTime date = dateFromDays(*day);
        if (date.isValid())
            doc->setDate(date);
    }

    if (const std::optional<Decimal> gross = twoDigitDecimal(info[QStringLiteral("gross")]))
        doc->setGross(*gross);
    if (const std::optional<Decimal> net = twoDigitDecimal(info[QStringLiteral("net")]))
        doc->setNet(*net);

    // Zero is tested after the reduction to two digits. Without a tax amount neither the rate nor
    // the list is looked at, so no tax lines arise.
    if (const std::optional<Decimal> tax = twoDigitDecimal(info[QStringLiteral("tax")]); tax && !tax->isZero()) {
        doc->setTax(*tax);
        // A single rate takes precedence and is paired with the whole tax; the list is consulted
        // only when this rate is not a usable number.
        if (const std::optional<Decimal> rate = twoDigitDecimal(info[QStringLiteral("taxRate")])) {
            addTaxValue(doc, *rate, *tax);
        } else if (const Value taxes = info[QStringLiteral("taxes")]; taxes.isArray()) {
            const Value::Array& lines = taxes.arrayValue();
            // One entry that is not a list rejects them all: [[19, 3.8], [7, 0.7]] gives two
            // lines, the flat [19, 3.8] none. An empty list passes and adds nothing.
            const bool listOfLists =
                std::all_of(lines.begin(), lines.end(), [](const Value& line) { return line.isArray(); });
            if (listOfLists) {
                for (const Value& line : lines) {
                    if (line.size() < 2)
                        continue;
                    const Value rawRate = line.at(0);
                    const std::optional<Decimal> rateValue = toDecimalNumber(rawRate);
                    // The sign is judged on the rate as given; it is cut to two digits only when
                    // stored. A bad entry is skipped alone and the rest still count.
                    if (!rawRate.isNumber() || !rateValue || rateValue->isNaN() || rateValue->sign() <= 0)
                        continue;
                    const std::optional<Decimal> amount = twoDigitDecimal(line.at(1));
                    if (!amount || amount->isZero())
                        continue;
                    addTaxValue(doc, twoDigits(*rateValue), *amount);
                }
            }
        }
    }

    // Whatever script answered, an IBAN reaches the document only when the program's own check
    // accepts it: a misread account number must never become the account a payment goes to.
    if (const Value iban = info[QStringLiteral("iban")]; iban.isString() && QBReceiptParserBank::validateIBAN(iban.stringValue()))
        doc->setCountryString(iban.stringValue());

    // Any string is taken as it stands; only a value of another type, or none, brings in the
    // document's default code.
    if (const Value currency = info[QStringLiteral("currency")]; currency.isString())
        doc->setCurrencyCode(currency.stringValue());
    else
        doc->setCurrencyCode(doc->defaultCurrencyCode());
}
