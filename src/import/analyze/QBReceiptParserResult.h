#pragma once

#include "import/analyze/QBFoundDate.h"
#include "import/analyze/QBFoundElement.h"
#include "import/analyze/QBFoundNumber.h"
#include "import/analyze/QBFoundTerm.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// What one run of the classic receipt parser found. A value the run never set is nothing.
struct QBReceiptParserResult {
    // One VAT rate in percent and the tax for it.
    using TaxValue = std::pair<Decimal, Decimal>;

    bool ocr = false;
    bool letter = false;
    bool landscape = false;
    std::optional<QDateTime> date;
    std::optional<QList<QBFoundDatePtr>> dates;  // in the order of the date analysis
    std::optional<QList<QBFoundTermPtr>> terms;
    std::optional<QList<QBFoundTermPtr>> taxTerms;
    std::optional<Decimal> net;
    std::optional<Decimal> gross;
    std::optional<QList<QBFoundNumberPtr>> numbers;  // the amount candidates, in the order found
    std::optional<QString> currency;
    std::optional<QList<QBFoundElementPtr>> currencies;
    std::optional<QList<TaxValue>> taxValues;
    std::optional<Decimal> tax;
    std::optional<QStringList> links;
    std::optional<QStringList> addresses;
    std::optional<Value::Array> banks;
    // The texts of the pages read; else the document's whole text.
    std::optional<QString> text;
    Value::Dictionary factors;

    // The plain part as a dictionary, found elements in their dictionary form, null for what is
    // missing; "text" is left out (it is document content).
    Value::Dictionary dictionary() const;
};
