/*
 * Computes the money values of a document and carries out the writes behind them. The setters for
 * currency, gross and date share setExchangeRateRelatedPrimitiveValue, which stores the value and
 * then may ask the library's exchange rate updater to work on the document. Tax has two levels,
 * one entity per rate and a total on the document, and setTaxForRate rebuilds the total from the
 * entities. Net, converted and signed values are calculated on each read, with nullopt for a value
 * that is not known, and the text methods build on them. The dependency table at the end names the
 * inputs of derived values, so a formula that gains an input needs its entry there extended.
 */
#include "model/DocumentEntityAmounts.h"

#include "model/DocumentEntity.h"
#include "model/DocumentTypeEntity.h"
#include "model/QBAmountTransformer.h"
#include "model/QBLibraryAccess.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/ValueConversions.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"

#include <QHash>

namespace {

// Serves as the property name and also as the dictionary key that setGrossMagic reads the code
// from, so a change here affects both.
const QString currencyCodeKey = QStringLiteral("currencyCode");
const QString grossKey = QStringLiteral("gross");
const QString dateKey = QStringLiteral("date");

// A missing number becomes a null Value, which is how the setters below clear a stored property.
Value decimalValue(const std::optional<Decimal>& number)
{
    return number ? Value(*number) : Value();
}

// Treats missing, NaN and zero alike: none of them counts as an amount to calculate with or to
// keep a tax entity for.
bool isPresentNonZero(const std::optional<Decimal>& number)
{
    return number && !number->isNaN() && !number->isZero();
}

// The amount text of QBAmountTransformer; nothing for no amount.
std::optional<QString> amountText(const std::optional<Decimal>& number)
{
    if (!number)
        return std::nullopt;
    // The transformer answers with a general Value, so a result that is not text is treated like a
    // missing amount.
    const Value text = QBAmountTransformer().transformedValue(Value(*number));
    if (!text.isString())
        return std::nullopt;
    return text.stringValue();
}

// The result is empty but not null. The text methods return a null string for a document that is
// not a receipt, so the two cases stay distinguishable.
QString textOrEmpty(const std::optional<QString>& text)
{
    return text ? *text : QString("");
}

// Without an amount the currency is dropped too, so a code never stands alone in the text.
QString withCurrency(const QString& currency, const std::optional<QString>& amount)
{
    return amount ? QStringLiteral("%1 %2").arg(currency, *amount) : QString("");
}

// Symbols and spellings that stand for an ISO code. The keys must be lower case because
// setCurrencyCode lowers its input before the lookup.
const QHash<QString, QString>& currencyFallbacks()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("$"), QStringLiteral("USD")},     {QStringLiteral("$a"), QStringLiteral("AUD")},
        {QStringLiteral("a$"), QStringLiteral("AUD")},    {QStringLiteral("au$"), QStringLiteral("AUD")},
        {QStringLiteral("dm"), QStringLiteral("DEM")},    {QStringLiteral("euro"), QStringLiteral("EUR")},
        {QStringLiteral("euros"), QStringLiteral("EUR")}, {QStringLiteral("sfr"), QStringLiteral("CHF")},
        {QStringLiteral("us$"), QStringLiteral("USD")},   {QStringLiteral("£"), QStringLiteral("GBP")},
        {QStringLiteral("¥"), QStringLiteral("JPY")},     {QStringLiteral("€"), QStringLiteral("EUR")},
    };
    return table;
}

}  // namespace

// NaN has no negative and gives nullopt, so callers have to test the result even when they passed
// a number.
std::optional<Decimal> qzNegative(const Decimal& number)
{
    if (number.isNaN())
        return std::nullopt;
    static const Decimal minusOne(-1);
    return number * minusOne;
}

// Turns NaN into nullopt, so that a not-a-number value looks the same as a missing one.
std::optional<Decimal> qzValue(const Decimal& number)
{
    if (number.isNaN())
        return std::nullopt;
    return number;
}

// The missing document type is what makes a receipt; a null document is not one. Most calculations
// below start with this test.
bool DocumentEntityAmounts::isReceipt(const DocumentEntity* document)
{
    return document && !document->documentType();
}

// A credit flag that was never set counts as debit, which decides the sign in signedNumber,
// taxForRate and numberForKeyPath.
bool DocumentEntityAmounts::isCredit(const DocumentEntity* document)
{
    return document && document->credit().value_or(false);
}

// QString compares null and empty as equal, so a document without a code matches a library without
// a default code.
bool DocumentEntityAmounts::isDefaultCurrency(const DocumentEntity* document)
{
    return document && document->currencyCode() == document->defaultCurrencyCode();
}

// Normalises the code before storing it: "€" becomes "EUR" through the table, "usd" becomes "USD"
// through the upper casing.
void DocumentEntityAmounts::setCurrencyCode(DocumentEntity* document, const QString& code)
{
    if (!document)
        return;
    // Only a null code means "back to the default". An empty, non-null text takes the normal path
    // below. If there is no default either, the property is cleared.
    if (code.isNull()) {
        const QString defaultCode = document->defaultCurrencyCode();
        setExchangeRateRelatedPrimitiveValue(document, defaultCode.isNull() ? Value() : Value(defaultCode), currencyCodeKey);
        return;
    }
    QString cleaned = code;
    // The lookup ignores case: "US$" is lowered to "us$" and found as "USD". A text that is not in
    // the table is kept as it came, apart from the upper casing.
    const auto fallback = currencyFallbacks().constFind(code.toLower());
    if (fallback != currencyFallbacks().constEnd()) {
        logWarn(QStringLiteral("Using fallback for currency code. Sample: %1"), code);
        cleaned = fallback.value();
    }
    setExchangeRateRelatedPrimitiveValue(document, Value(cleaned.toUpper()), currencyCodeKey);
}

void DocumentEntityAmounts::setGross(DocumentEntity* document, const std::optional<Decimal>& gross)
{
    setExchangeRateRelatedPrimitiveValue(document, decimalValue(gross), grossKey);
}

// An invalid date clears the property instead of being stored.
void DocumentEntityAmounts::setDate(DocumentEntity* document, const QDateTime& date)
{
    setExchangeRateRelatedPrimitiveValue(document, date.isValid() ? Value(date) : Value(), dateKey);
}

// Common path for the values an exchange rate depends on. A new gross on a USD document in a EUR
// library can start a rate update, the same change on a EUR document does not.
void DocumentEntityAmounts::setExchangeRateRelatedPrimitiveValue(DocumentEntity* document, const Value& value,
                                                                 const QString& key)
{
    if (!document)
        return;
    // Store first, then read the currency: the key may be the currency itself, and the test below
    // has to see the new code. Switching to the default currency therefore asks for no rate.
    document->setKVOPrimitiveValue(PropertyValue(value), key);
    const QString currency = document->currencyCode();
    // The document must report itself as updated and must not be busy, and its currency must be
    // set and foreign. Otherwise the value is stored without asking for a rate.
    if (document->isUpdated() && !document->busy().value_or(false) && !currency.isEmpty()
        && currency != document->defaultCurrencyCode())
        updateExchangeRate(document);
}

void DocumentEntityAmounts::updateExchangeRate(DocumentEntity* document)
{
    if (!document)
        return;
    // Without a library for the context, or without an updater in it, nothing happens and the
    // stored rate and amount stay as they are.
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::libraryForContext(document->managedObjectContext());
    if (QBExchangeRateUpdater* exchange = library ? library->exchange() : nullptr)
        exchange->updateExchangeRateForDocument(document);
}

void DocumentEntityAmounts::setTax(DocumentEntity* document, const std::optional<Decimal>& tax)
{
    if (!document)
        return;
    // Zero is stored as no tax, so "no tax" has a single form in the store.
    const std::optional<Decimal> stored = tax && tax->isZero() ? std::nullopt : tax;
    document->setKVOPrimitiveValue(PropertyValue(decimalValue(stored)), QStringLiteral("tax"));
}

QDateTime DocumentEntityAmounts::dayDate(const DocumentEntity* document)
{
    return document ? document->date() : QDateTime();
}

// The date passes through dayBillvane before it is stored; an invalid one skips that step and
// clears the date.
void DocumentEntityAmounts::setDayDate(DocumentEntity* document, const QDateTime& date)
{
    setDate(document, date.isValid() ? dayBillvane(date) : QDateTime());
}

Value DocumentEntityAmounts::grossMagic(const DocumentEntity* document)
{
    return document ? decimalValue(document->gross()) : Value();
}

// Accepts a plain decimal, which leaves the currency alone, or a dictionary with "value" and
// "currencyCode", which sets both. Any other value, null included, clears the gross and keeps the
// currency.
void DocumentEntityAmounts::setGrossMagic(DocumentEntity* document, const Value& value)
{
    if (value.isDecimal()) {
        setGross(document, value.decimalValue());
    } else if (value.isDictionary()) {
        const Value amount = value.value(QStringLiteral("value"));
        setGross(document, amount.isNull() ? std::nullopt : toDecimalNumber(amount));
        // A null code becomes a null string, which setCurrencyCode takes as the default currency.
        // The currency is set after the gross, so a rate update started by it already sees the new
        // gross.
        const Value code = value.value(currencyCodeKey);
        setCurrencyCode(document, code.isNull() ? QString() : toString(code));
    } else {
        setGross(document, std::nullopt);
    }
}

// Changes the tax of one rate and then brings the document's total in line. With 1.90 stored for
// 19 and 0.70 newly set for 7, the total becomes 2.60.
void DocumentEntityAmounts::setTaxForRate(DocumentEntity* document, const std::optional<Decimal>& amount,
                                          const Decimal& rate)
{
    if (!document)
        return;
    const std::optional<Decimal> previous = taxForRate(document, rate);
    VelLogger::shared().verbose(QStringLiteral("setTax %1 forRate %2, prev %3")
                                    .arg(amount ? amount->toString() : QStringLiteral("(null)"), rate.toString(),
                                         previous ? previous->toString() : QStringLiteral("(null)")));
    // An unchanged amount ends here, so neither the entities nor the total are written and no
    // change is signalled.
    if (amount == previous)
        return;
    setPlainTaxForRate(document, amount, rate);
    // The total is added up again from the entities rather than adjusted by the difference.
    // Entities already marked deleted are left out, and a sum of zero is stored by setTax as no
    // tax.
    Decimal sum;
    for (const TaxValueEntity* taxValue : document->taxValues()) {
        if (taxValue->isDeleted())
            continue;
        if (const std::optional<Decimal> part = taxValue->amount())
            sum += *part;
    }
    setTax(document, sum);
}

// Updates, removes or creates the entity of a rate but leaves the document's total tax alone; a
// caller that needs the total to match has to recompute it, as setTaxForRate does.
void DocumentEntityAmounts::setPlainTaxForRate(DocumentEntity* document, const std::optional<Decimal>& amount,
                                               const Decimal& rate)
{
    if (!document || rate.isNaN())
        return;
    ManagedObjectContext* context = document->managedObjectContext();
    bool matched = false;
    for (TaxValueEntity* taxValue : document->taxValues()) {
        if (taxValue->percent() != rate)
            continue;
        matched = true;
        // A missing, NaN or zero amount removes the entity: first from the document's relation,
        // then from the context if there is one.
        if (isPresentNonZero(amount)) {
            taxValue->setAmount(amount);
        } else {
            document->removeTaxValuesObject(taxValue);
            if (context)
                context->qzDeleteObject(taxValue);
        }
    }
    // When nothing matched and there is no amount to keep, no entity is made, so clearing an
    // unused rate leaves no empty row behind.
    if (matched || !isPresentNonZero(amount))
        return;
    TaxValueEntity* taxValue = TaxValueEntity::makeWithMOC(context);
    if (!taxValue)
        return;
    taxValue->setPercent(rate);
    taxValue->setAmount(amount);
    document->addTaxValuesObject(taxValue);
}

// Returns the first live entity of the rate that has an amount. With isSigned a debit is negated,
// so 1.90 reads as -1.90, while a credit stays 1.90.
std::optional<Decimal> DocumentEntityAmounts::taxForRate(const DocumentEntity* document, const Decimal& rate,
                                                         bool isSigned)
{
    if (!document || rate.isNaN())
        return std::nullopt;
    for (const TaxValueEntity* taxValue : document->taxValues()) {
        if (taxValue->isDeleted() || taxValue->percent() != rate)
            continue;
        const std::optional<Decimal> amount = taxValue->amount();
        // An entity without an amount does not end the search; a later one with the same rate may
        // still supply it.
        if (!amount)
            continue;
        if (isSigned && !isCredit(document))
            return qzNegative(*amount);
        return amount;
    }
    return std::nullopt;
}

// Detaches and deletes the per-rate entities. The document's total tax is not changed here.
void DocumentEntityAmounts::removeAllTaxValues(DocumentEntity* document)
{
    if (!document)
        return;
    // This list keeps the entities at hand after the relation is emptied below; they are still
    // needed for the deletion.
    const QList<TaxValueEntity*> taxValues = document->taxValues();
    if (taxValues.isEmpty())
        return;
    document->setTaxValues({});
    QList<ManagedObject*> objects(taxValues.begin(), taxValues.end());
    if (ManagedObjectContext* context = document->managedObjectContext())
        context->qzDeleteObjects(objects);
}

// Gross 119 with tax 19 gives 100. Without tax the net is the gross itself; a missing, NaN or zero
// gross gives nothing, whatever the tax is.
std::optional<Decimal> DocumentEntityAmounts::net(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return std::nullopt;
    const std::optional<Decimal> gross = document->gross();
    if (!isPresentNonZero(gross))
        return std::nullopt;
    const std::optional<Decimal> tax = document->tax();
    if (!isPresentNonZero(tax))
        return gross;
    return *gross - *tax;
}

// In the default currency the rate is 1, even if another rate is stored on the document.
std::optional<Decimal> DocumentEntityAmounts::exchangeRateNormalized(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return std::nullopt;
    if (isDefaultCurrency(document))
        return Decimal(1);
    // A rate that is not known yet stays unknown; counting it as 1 would put foreign amounts into
    // the default currency's totals unchanged.
    const std::optional<Decimal> rate = document->exchangeRate();
    if (!rate || rate->isNaN())
        return std::nullopt;
    return rate;
}

// In the default currency the gross is returned directly and the stored amount is not consulted.
std::optional<Decimal> DocumentEntityAmounts::amountNormalized(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return std::nullopt;
    if (isDefaultCurrency(document))
        return document->gross();
    // The stored amount belongs to the stored rate; without a rate it is not known.
    if (!exchangeRateNormalized(document))
        return std::nullopt;
    return document->amount();
}

// Converts the net and rounds to two places: 100 at a rate of 0.91237 is 91.237 and becomes 91.24.
// In the default currency the net is passed on unrounded.
std::optional<Decimal> DocumentEntityAmounts::netNormalized(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return std::nullopt;
    const std::optional<Decimal> plain = net(document);
    if (!plain)
        return std::nullopt;
    if (isDefaultCurrency(document))
        return plain;
    const std::optional<Decimal> rate = exchangeRateNormalized(document);
    if (!rate)
        return std::nullopt;
    return decimalNumberByRoundingToDecimalPlaces(*plain * *rate, 2, Decimal::RoundingMode::Plain);
}

// For a foreign currency the tax is what remains of the converted amount after the converted net,
// so that net and tax add up to the amount exactly. With gross 119, tax 19, rate 0.91237 and a
// stored amount of 108.57, the net is 91.24 and the tax 17.33; converting 19 by itself would give
// 17.34 and miss the sum by a cent.
std::optional<Decimal> DocumentEntityAmounts::taxNormalized(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return std::nullopt;
    if (isDefaultCurrency(document))
        return document->tax();
    const std::optional<Decimal> normalizedNet = netNormalized(document);
    const std::optional<Decimal> amount = amountNormalized(document);
    if (!normalizedNet || !amount)
        return std::nullopt;
    const Decimal difference = *amount - *normalizedNet;
    // No difference means no tax and is reported as missing, matching how setTax stores zero.
    if (difference.isZero())
        return std::nullopt;
    return difference;
}

// Credits keep their sign and debits are negated: 25 becomes -25 on a debit, and a negative debit
// of -5 becomes 5.
std::optional<Decimal> DocumentEntityAmounts::signedNumber(const DocumentEntity* document,
                                                           const std::optional<Decimal>& number)
{
    if (!number)
        return std::nullopt;
    if (isCredit(document))
        return number;
    return qzNegative(*number);
}

// Generates the signed getters. The value expression is evaluated only after the receipt test, so
// it may use d without a null check of its own.
#define QB_SIGNED(name, value)                                                 \
    std::optional<Decimal> DocumentEntityAmounts::name(const DocumentEntity* d) \
    {                                                                          \
        if (!isReceipt(d))                                                     \
            return std::nullopt;                                               \
        return signedNumber(d, value);                                         \
    }
// The second argument is pasted into the generated function and must call the document d, the
// parameter name used there.
QB_SIGNED(signedNet, net(d))
QB_SIGNED(signedTax, d->tax())
QB_SIGNED(signedGross, d->gross())
QB_SIGNED(signedAmount, d->amount())
QB_SIGNED(signedNetNormalized, netNormalized(d))
QB_SIGNED(signedTaxNormalized, taxNormalized(d))
QB_SIGNED(signedAmountNormalized, amountNormalized(d))
#undef QB_SIGNED

QString DocumentEntityAmounts::currencyString(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return QString();
    const QString code = document->currencyCode();
    return isTrue(Value(code)) ? code : QStringLiteral("???");
}

QString DocumentEntityAmounts::grossString(const DocumentEntity* document)
{
    return isReceipt(document) ? textOrEmpty(amountText(document->gross())) : QString();
}

QString DocumentEntityAmounts::netString(const DocumentEntity* document)
{
    return isReceipt(document) ? textOrEmpty(amountText(net(document))) : QString();
}

QString DocumentEntityAmounts::taxString(const DocumentEntity* document)
{
    return isReceipt(document) ? textOrEmpty(amountText(document->tax())) : QString();
}

// Shows the converted amount from amountNormalized, not the stored one, so the text is empty while
// the rate of a foreign currency is unknown.
QString DocumentEntityAmounts::amountString(const DocumentEntity* document)
{
    return isReceipt(document) ? textOrEmpty(amountText(amountNormalized(document))) : QString();
}

QString DocumentEntityAmounts::grossWithCurrencyString(const DocumentEntity* document)
{
    return isReceipt(document) ? withCurrency(currencyString(document), amountText(document->gross())) : QString();
}

QString DocumentEntityAmounts::netWithCurrencyString(const DocumentEntity* document)
{
    return isReceipt(document) ? withCurrency(currencyString(document), amountText(net(document))) : QString();
}

QString DocumentEntityAmounts::taxWithCurrencyString(const DocumentEntity* document)
{
    return isReceipt(document) ? withCurrency(currencyString(document), amountText(document->tax())) : QString();
}

QString DocumentEntityAmounts::amountWithCurrencyString(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return QString();
    // The amount is already converted, so it is labelled with the default currency and not with
    // the document's own.
    return withCurrency(document->defaultCurrencyCode(), amountText(amountNormalized(document)));
}

QString DocumentEntityAmounts::grossWithAllCurrenciesString(const DocumentEntity* document)
{
    if (!isReceipt(document))
        return QString();
    if (isDefaultCurrency(document))
        return grossWithCurrencyString(document);
    const QString converted = amountWithCurrencyString(document);
    return QStringLiteral("%1 → %2").arg(grossWithCurrencyString(document),
                                         converted.isEmpty() ? QStringLiteral("???") : converted);
}

// Looks up a number by key path, optionally signed and as text. Asking for the currency gives text
// even when toString is false. Inside this method the parameter toString hides the conversion
// function of that name which setGrossMagic uses.
Value DocumentEntityAmounts::numberForKeyPath(const DocumentEntity* document, const QString& keyPath, bool isSigned,
                                              bool currency, bool toString)
{
    if (!document)
        return Value();
    // These keys are calculated by the methods above, which apply their own receipt test; other
    // key paths are read from the document itself.
    static const QHash<QString, std::function<std::optional<Decimal>(const DocumentEntity*)>> derived = {
        {QStringLiteral("net"), &net},
        {QStringLiteral("amountNormalized"), &amountNormalized},
        {QStringLiteral("netNormalized"), &netNormalized},
        {QStringLiteral("taxNormalized"), &taxNormalized},
        {QStringLiteral("exchangeRateNormalized"), &exchangeRateNormalized},
    };
    Value value;
    if (const auto computed = derived.constFind(keyPath); computed != derived.constEnd())
        value = decimalValue(computed.value()(document));
    else
        value = document->valueForKeyPath(keyPath).value();
    // Only decimals are passed on. A missing value, a text or a date ends as null, so callers
    // never get a value of another kind back through this method.
    if (!value.isDecimal())
        return Value();
    Decimal number = value.decimalValue();
    if (isSigned && !isCredit(document)) {
        const std::optional<Decimal> negative = qzNegative(number);
        if (!negative)
            return Value();
        number = *negative;
    }
    if (!currency && !toString)
        return Value(number);
    const QString text = textOrEmpty(amountText(number));
    if (!currency)
        return Value(text);
    // Here the currency follows the amount, while withCurrency puts it in front.
    return Value(QStringLiteral("%1 %2").arg(text, currencyString(document)));
}

// Lists direct inputs, which may be derived values themselves: netString names net, and net names
// gross and tax. Finding everything that a changed gross affects therefore means following the
// table through several steps.
QStringList DocumentEntityAmounts::keyPathsForValuesAffectingValueForKey(const QString& key)
{
    static const QHash<QString, QStringList> dependencies = {
        {QStringLiteral("defaultCurrency"), {QStringLiteral("currencyCode"), QStringLiteral("defaultCurrencyCode")}},
        {QStringLiteral("net"), {QStringLiteral("gross"), QStringLiteral("tax")}},
        {QStringLiteral("amountNormalized"),
         {QStringLiteral("gross"), QStringLiteral("amount"), QStringLiteral("currencyCode"),
          QStringLiteral("defaultCurrencyCode"), QStringLiteral("documentType"), QStringLiteral("exchangeRate")}},
        {QStringLiteral("netNormalized"),
         {QStringLiteral("net"), QStringLiteral("gross"), QStringLiteral("tax"), QStringLiteral("currencyCode"),
          QStringLiteral("exchangeRate")}},
        {QStringLiteral("taxNormalized"),
         {QStringLiteral("tax"), QStringLiteral("currencyCode"), QStringLiteral("amount"), QStringLiteral("exchangeRate")}},
        {QStringLiteral("signedAmountNormalized"),
         {QStringLiteral("amountNormalized"), QStringLiteral("documentType"), QStringLiteral("credit")}},
        {QStringLiteral("grossMagic"), {QStringLiteral("gross")}},
        {QStringLiteral("grossString"), {QStringLiteral("gross")}},
        {QStringLiteral("netString"), {QStringLiteral("net")}},
        {QStringLiteral("taxString"), {QStringLiteral("tax")}},
        {QStringLiteral("amountString"), {QStringLiteral("amountNormalized")}},
        {QStringLiteral("grossWithCurrencyString"), {QStringLiteral("gross"), QStringLiteral("currencyCode")}},
        {QStringLiteral("grossWithAllCurrenciesString"),
         {QStringLiteral("gross"), QStringLiteral("currencyCode"), QStringLiteral("amountNormalized")}},
        {QStringLiteral("netWithCurrencyString"), {QStringLiteral("net"), QStringLiteral("currencyCode")}},
        {QStringLiteral("taxWithCurrencyString"), {QStringLiteral("tax"), QStringLiteral("currencyCode")}},
        {QStringLiteral("amountWithCurrencyString"),
         {QStringLiteral("amountNormalized"), QStringLiteral("currencyCode"), QStringLiteral("documentType")}},
        {QStringLiteral("dayDate"), {QStringLiteral("date")}},
    };
    // A key without an entry gives an empty list.
    return dependencies.value(key);
}
