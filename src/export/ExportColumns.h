#pragma once

// The columns of the export and of the formatted report: the default list (one tax column per
// VAT rate of the library), the merge of a stored list with the defaults, and the row values of
// one document that every output picks its cells from.
//
// A column is a dictionary: "id" (the row-value key), "title", and optionally "hidden",
// "fixed", "col" (relative width of a text column), "align" (2 right-aligned), "sum" (totalled)
// and "wrapped". A list is an array of them in output order.
//
// Pure functions of their arguments: a worker can call them with values taken on the main
// thread.

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>
#include <QStringList>

class DocumentEntity;

class ExportColumns {
public:
    ExportColumns() = delete;

    // The 18 fixed columns followed by one tax column per rate, in the rates' order. "%1" in the
    // normalised amounts' titles is `currencyCode`.
    static Value::Array defaultColumns(const QList<Decimal>& taxRates, const QString& currencyCode);

    // The id of a rate's tax column: "tax" and the rate as a plain decimal ("tax19", "tax7.5").
    static QString taxColumnId(const Decimal& rate);

    // The stored list (an array of dictionaries; anything else counts as none) merged with the
    // defaults: stored order kept; a stored column with a default's id takes every attribute of
    // the default but its "title" and "hidden"; defaults missing from the stored list are
    // appended; stored columns unknown to the defaults stay as they are.
    static Value::Array merged(const Value& stored, const Value::Array& defaults);

    // The columns that are not hidden, in order.
    static Value::Array visibleColumns(const Value::Array& columns);
    // The "title" of every column given.
    static QStringList titles(const Value::Array& columns);

    // The row values of a document: "type" = "row" and one value per default column id, the
    // empty string where the document has none. Amounts are decimals ("signed": debits
    // negative), "paid" and "exchangeRateDate" dates, the rest texts.
    static Value::Dictionary valuesForDocument(const DocumentEntity* document, bool sign, const QList<Decimal>& taxRates,
                                               const QString& promisedFileName);

    // The cells of one export row: the row's value of each column (the empty string for an id
    // the row lacks), with every date replaced by its short date text.
    static Value::Array exportRow(const Value::Dictionary& rowValues, const Value::Array& visibleColumns);
};
