/*
 * Turns a parser result into a dictionary of plain values, with small helpers that map an unset
 * optional list or decimal to a null value. A list that was set but is empty stays an empty array,
 * so a reader can tell "nothing found" from "never set".
 */
#include "import/analyze/QBReceiptParserResult.h"

namespace {

template <typename T>
Value elements(const std::optional<QList<std::shared_ptr<T>>>& list)
{
    if (!list)
        return Value();
    Value::Array array;
    for (const auto& element : *list)
        array.append(Value(element->jsonObject()));
    return Value(array);
}

Value decimal(const std::optional<Decimal>& value)
{
    return value ? Value(*value) : Value();
}

Value texts(const std::optional<QStringList>& list)
{
    if (!list)
        return Value();
    Value::Array array;
    for (const QString& text : *list)
        array.append(text);
    return Value(array);
}

}  // namespace

Value::Dictionary QBReceiptParserResult::dictionary() const
{
    Value taxValueArray;
    if (taxValues) {
        Value::Array pairs;
        // Each pair becomes a two-element array with the rate first: 19 % with a tax of 1.90 gives
        // [19, 1.90].
        for (const auto& [rate, amount] : *taxValues)
            pairs.append(Value(Value::Array{rate, amount}));
        taxValueArray = Value(pairs);
    }
    // The set of keys does not depend on the run: an unset field shows up as a null entry and not
    // as an absent key.
    return {{QStringLiteral("ocr"), ocr},
            {QStringLiteral("letter"), letter},
            {QStringLiteral("landscape"), landscape},
            {QStringLiteral("date"), date ? Value(*date) : Value()},
            {QStringLiteral("dates"), elements(dates)},
            {QStringLiteral("terms"), elements(terms)},
            {QStringLiteral("taxTerms"), elements(taxTerms)},
            {QStringLiteral("net"), decimal(net)},
            {QStringLiteral("gross"), decimal(gross)},
            {QStringLiteral("numbers"), elements(numbers)},
            {QStringLiteral("currency"), currency ? Value(*currency) : Value()},
            {QStringLiteral("currencies"), elements(currencies)},
            {QStringLiteral("taxValues"), taxValueArray},
            {QStringLiteral("tax"), decimal(tax)},
            {QStringLiteral("links"), texts(links)},
            {QStringLiteral("addresses"), texts(addresses)},
            {QStringLiteral("banks"), banks ? Value(*banks) : Value()},
            {QStringLiteral("factors"), Value(factors)}};
}
