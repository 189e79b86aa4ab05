/*
 * Builds the column list of an export and fills rows for it. A list starts from defaultColumns, is
 * combined with a stored arrangement in merged and narrowed by visibleColumns; valuesForDocument
 * computes one document's values, from which exportRow picks the cells in column order. Columns
 * and values meet only through the column id, so an id changed in the table must change in
 * valuesForDocument too, or its cells stay empty.
 */
#include "export/ExportColumns.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBShortDateTransformer.h"
#include "model/SenderEntity.h"
#include "platform/foundation/Localization.h"

namespace {

// The compile-time form of a column, which columnOf turns into a dictionary. False or 0 in
// `fixed`, `col`, `align`, `sum` and `wrapped` means that the key is left out, whereas `hidden` is
// written in either case. Stored lists refer to columns by `id`, so a renamed id would leave the
// old stored column behind as an unknown one.
struct DefaultColumn {
    const char* id;
    const char* title;
    bool hidden;
    bool fixed;
    int col;    // 0: absent
    int align;  // 0: absent
    bool sum;
    bool wrapped;
};

// clang-format off
constexpr DefaultColumn fixedColumns[] = {
    {"reference",        "Reference",          true,  true,  0, 0, false, false},
    {"date",             "Date",               false, true,  0, 0, false, false},
    {"paid",             "Paid",               true,  true,  0, 0, false, false},
    {"provider",         "Contact",            false, false, 3, 0, false, false},
    {"category",         "Category",           false, false, 3, 0, false, false},
    {"tags",             "Tags",               false, false, 3, 0, false, false},
    {"title",            "Title",              true,  false, 3, 0, false, false},
    {"filename",         "Export File Name",   true,  false, 3, 0, false, false},
    {"note",             "Note",               false, false, 3, 0, false, true},
    {"currency",         "Currency",           true,  true,  0, 0, false, false},
    {"tax",              "Tax",                true,  true,  0, 2, true,  false},
    {"gross",            "Amount",             true,  true,  0, 2, true,  false},
    {"taxNorm",          "Tax in %1",          false, true,  0, 2, true,  false},
    {"netNorm",          "Net in %1",          false, true,  0, 2, true,  false},
    {"amount",           "Amount in %1",       false, true,  0, 2, true,  false},
    {"exchangeRate",     "Exchange Rate",      true,  true,  0, 2, false, false},
    {"exchangeRateDate", "Exchange Rate Date", true,  true,  0, 0, false, false},
    {"credit",           "Credit & Debit",     true,  false, 3, 0, false, false},
};
// clang-format on

Value::Dictionary columnOf(const DefaultColumn& c, const QString& currencyCode)
{
    Value::Dictionary column;
    column.insert(QStringLiteral("id"), Value(QString::fromLatin1(c.id)));
    QString title = lc(QString::fromLatin1(c.title));
    // The code is filled in after the translation, so the lookup sees the text with its "%1".
    // Titles without the marker skip arg(), which would print a warning for them.
    if (title.contains(QLatin1String("%1")))
        title = title.arg(currencyCode);
    column.insert(QStringLiteral("title"), Value(title));
    column.insert(QStringLiteral("hidden"), Value(c.hidden));
    if (c.fixed)
        column.insert(QStringLiteral("fixed"), Value(true));
    if (c.col)
        column.insert(QStringLiteral("col"), Value(c.col));
    if (c.align)
        column.insert(QStringLiteral("align"), Value(c.align));
    if (c.sum)
        column.insert(QStringLiteral("sum"), Value(true));
    if (c.wrapped)
        column.insert(QStringLiteral("wrapped"), Value(true));
    return column;
}

Value text(const QString& s)
{
    // A null string becomes an empty, non-null one, so that a missing text still fills its cell.
    return Value(s.isNull() ? QString(QLatin1String("")) : s);
}

Value amount(const std::optional<Decimal>& d)
{
    // A missing amount and NaN both give the empty text, while a real zero stays a decimal and is
    // shown as such.
    if (!d || d->isNaN())
        return Value(QString(QLatin1String("")));
    return Value(*d);
}

Value date(const QDateTime& d)
{
    if (!d.isValid())
        return Value(QString(QLatin1String("")));
    return Value(d);
}

}  // namespace

QString ExportColumns::taxColumnId(const Decimal& rate)
{
    // Used for the column in defaultColumns and for the value in valuesForDocument. Both must form
    // the id here, or exportRow finds no value for the rate.
    return QStringLiteral("tax") + rate.toString();
}

Value::Array ExportColumns::defaultColumns(const QList<Decimal>& taxRates, const QString& currencyCode)
{
    Value::Array columns;
    for (const DefaultColumn& c : fixedColumns)
        columns.append(Value(columnOf(c, currencyCode)));
    for (const Decimal& rate : taxRates) {
        Value::Dictionary column;
        column.insert(QStringLiteral("id"), Value(taxColumnId(rate)));
        // Only "%1" is replaced and the last percent sign stays: the rate 19 gives "Tax 19%" where
        // the text is not translated.
        column.insert(QStringLiteral("title"), Value(lc(QStringLiteral("Tax %1%")).arg(rate.toString())));
        column.insert(QStringLiteral("hidden"), Value(false));
        column.insert(QStringLiteral("fixed"), Value(true));
        column.insert(QStringLiteral("align"), Value(2));
        column.insert(QStringLiteral("sum"), Value(true));
        columns.append(Value(column));
    }
    return columns;
}

Value::Array ExportColumns::merged(const Value& stored, const Value::Array& defaults)
{
    if (!stored.isArray())
        return defaults;
    Value::Array result;
    // Entries that are no dictionary or have no text as id are dropped, because nothing could
    // match them with a default or a row value.
    for (const Value& column : stored.arrayValue())
        if (column.isDictionary() && column.value(QStringLiteral("id")).isString())
            result.append(column);
    for (const Value& fallback : defaults) {
        const QString id = fallback.value(QStringLiteral("id")).stringValue();
        bool found = false;
        // The loop goes on after a match, so stored columns that share an id are all updated. It
        // also sees defaults appended earlier, so an id repeated in `defaults` is appended only
        // once.
        for (Value& column : result) {
            if (column.value(QStringLiteral("id")).stringValue() != id)
                continue;
            found = true;
            Value::Dictionary& dictionary = column.dictionary();
            // Layout attributes follow the defaults; a default without one removes the stored one.
            for (const char* key : {"fixed", "col", "align", "sum", "wrapped"}) {
                // Example: a stored "note" with col 5 and hidden true gets col 3 and wrapped true
                // from its default and stays hidden. A "col" stored for "tax" is removed, since
                // that default has none.
                const QString k = QString::fromLatin1(key);
                if (fallback.contains(k))
                    dictionary.insert(k, fallback.value(k));
                else
                    dictionary.remove(k);
            }
            // A stored title wins over the default; only a column without one is given the default
            // title.
            if (!dictionary.contains(QStringLiteral("title")))
                dictionary.insert(QStringLiteral("title"), fallback.value(QStringLiteral("title")));
        }
        if (!found)
            result.append(fallback);
    }
    return result;
}

Value::Array ExportColumns::visibleColumns(const Value::Array& columns)
{
    Value::Array visible;
    // A column without a "hidden" entry counts as visible.
    for (const Value& column : columns)
        if (!column.value(QStringLiteral("hidden")).boolValue(false))
            visible.append(column);
    return visible;
}

QStringList ExportColumns::titles(const Value::Array& columns)
{
    QStringList titles;
    // A column without a title adds an empty string, so the titles stay in step with the columns
    // and cells.
    for (const Value& column : columns)
        titles.append(column.value(QStringLiteral("title")).stringValue(QString(QLatin1String(""))));
    return titles;
}

Value::Dictionary ExportColumns::valuesForDocument(const DocumentEntity* document, bool sign, const QList<Decimal>& taxRates,
                                                   const QString& promisedFileName)
{
    using A = DocumentEntityAccessors;
    using M = DocumentEntityAmounts;
    const bool receipt = A::qzReadIsReceipt(document);
    // The rate and its date are filled only for receipts in a foreign currency. For a receipt in
    // the default currency both cells stay empty, even if the document has a rate stored.
    const bool foreign = receipt && !M::isDefaultCurrency(document);

    Value::Dictionary row;
    // Marks the kind of row for its reader. No default column has the id "type", so it does not
    // become a cell of the default list.
    row.insert(QStringLiteral("type"), Value(QStringLiteral("row")));
    row.insert(QStringLiteral("reference"), text(document->name()));
    row.insert(QStringLiteral("title"), text(document->title()));
    row.insert(QStringLiteral("date"), text(A::dateString(document)));
    row.insert(QStringLiteral("note"), text(document->notes()));
    const SenderEntity* sender = document->sender();
    row.insert(QStringLiteral("provider"), text(sender ? sender->title() : QString()));
    const CategoryEntity* category = document->category();
    row.insert(QStringLiteral("category"), text(category ? category->title() : QString()));
    row.insert(QStringLiteral("tags"), text(DocumentEntityRelations::qzTagsAsCommaSeparatedString(document)));
    // `sign` picks the signed or the plain variant of each amount, here and in the other amounts
    // below. All of them must follow it, or one row would mix both conventions.
    row.insert(QStringLiteral("tax"), amount(sign ? M::signedTax(document) : A::qzReadTax(document)));
    row.insert(QStringLiteral("gross"), amount(sign ? M::signedGross(document) : A::qzReadGross(document)));
    row.insert(QStringLiteral("currency"), text(A::qzReadCurrencyCode(document)));
    row.insert(QStringLiteral("taxNorm"), amount(sign ? M::signedTaxNormalized(document) : M::taxNormalized(document)));
    row.insert(QStringLiteral("netNorm"), amount(sign ? M::signedNetNormalized(document) : M::netNormalized(document)));
    row.insert(QStringLiteral("exchangeRate"), foreign ? amount(document->exchangeRate()) : text(QString()));
    row.insert(QStringLiteral("exchangeRateDate"), foreign ? date(document->exchangeRateDate()) : text(QString()));
    row.insert(QStringLiteral("amount"), amount(sign ? M::signedAmountNormalized(document) : M::amountNormalized(document)));
    row.insert(QStringLiteral("paid"), date(A::qzReadPaymentDate(document)));
    row.insert(QStringLiteral("filename"), text(promisedFileName));
    if (receipt)
        row.insert(QStringLiteral("credit"),
                   Value(lc(M::isCredit(document) ? QStringLiteral("export.doctype.credit") : QStringLiteral("export.doctype.debit"))));
    else
        row.insert(QStringLiteral("credit"), Value(lc(QStringLiteral("export.doctype.document"))));
    // Each rate gets an entry even when the document is no receipt; the text is then empty and the
    // cell stays blank instead of showing zero.
    for (const Decimal& rate : taxRates)
        row.insert(taxColumnId(rate), receipt ? amount(M::taxForRate(document, rate, sign)) : text(QString()));
    return row;
}

Value::Array ExportColumns::exportRow(const Value::Dictionary& rowValues, const Value::Array& visibleColumns)
{
    static const QBShortDateTransformer shortDate;
    Value::Array cells;
    cells.reserve(visibleColumns.size());
    for (const Value& column : visibleColumns) {
        // Each column adds exactly one cell, whatever the lookup gives, so cells and titles keep
        // the same positions. A valid "paid" date becomes short text, "gross" stays a decimal that
        // can still be totalled, and an id the row lacks becomes the empty string.
        const Value value = rowValues.value(column.value(QStringLiteral("id")).stringValue());
        if (value.isDate())
            cells.append(shortDate.transformedValue(value));
        else if (value.isNull())
            cells.append(Value(QString(QLatin1String(""))));
        else
            cells.append(value);
    }
    return cells;
}
