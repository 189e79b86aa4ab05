#pragma once

#include "platform/foundation/TextCheckingResult.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

// Finds every number in a page text that can be a money amount: "1.234,56", "1,234.56",
// "1'234.56", "1 234,56", "12,-", "12 , 50", "2023". Each becomes an amount integer (the value
// rounded to two decimal places, in hundredths), the count of decimal digits as written, and
// the text of its line before and after it.
//
// A separator followed by exactly three digits and no further digit is a thousands separator
// ("1.234" is one thousand two hundred and thirty-four); followed by two digits, or four and
// more, it is the decimal separator ("1,2345" is 1.23 with four places written). A decimal dash
// ("12,-") counts as two places. Numbers with a superfluous leading zero ("05", "00,50") are
// not amounts, nor is a number too large for an amount integer.
//
// The finder holds no state; the compiled expression is shared by all threads.
class QBReceiptParserAmount {
public:
    // The text of the amount's line before the match (from the last line feed, or the start of
    // the text), the text of the line after it (up to the next line feed, or the end) and the
    // matched text itself. Only the line feed separates lines here.
    struct Features {
        QString stringBefore;
        QString stringAfter;
        QString stringOriginal;

        // {"0-stringBefore", "0-stringAfter", "0-stringOriginal"}: the form the amount's found
        // element keeps among its features.
        Value::Dictionary dictionary() const;
    };

    struct Finding {
        TextRange range;  // of the whole match, in the searched text
        std::int64_t amountInteger = 0;
        std::int64_t decimalPlaces = 0;
        Features features;
    };

    // Called for each accepted amount, in text order, before it is added to the result: the
    // searched text, the match's range, the amount integer, the decimal places and the features.
    using Block = std::function<void(const QString& text, TextRange range, std::int64_t amountInteger,
                                     std::int64_t decimalPlaces, const Value::Dictionary& features)>;

    // All accepted amounts of the text, in text order.
    QList<Finding> findAmountInText(const QString& text, const Block& block = {}) const;
};
