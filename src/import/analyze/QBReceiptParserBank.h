#pragma once

#include "platform/foundation/TextCheckingResult.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>

#include <functional>

// Finds international bank account numbers (IBAN, ISO 13616) in a page text and validates
// IBANs.
//
// An IBAN is found in any case and with any white space between its characters, line breaks
// included ("DE89 3704 0044 0532 0130 00", "D E89 ..."), for the countries of the IBAN
// registry that the finder knows; only candidates that pass validation are reported.
//
// Validation reads the electronic form (every character that is not an ASCII letter or digit
// removed, letters upper-cased) and accepts it when the country is known, the length is the
// country's, the account part has the country's structure exactly (digits, letters or either,
// block by block) and the check digits pass ISO 7064 MOD 97-10. Anything else, and any text the
// check cannot be run on, is not valid.
//
// The finder holds no state; its expression is built once and shared by all threads.
class QBReceiptParserBank {
public:
    struct Finding {
        QString iban;  // the matched text without white space, in the case of the text
        TextRange range;  // of the match in the searched text

        // {"iban", "account": "", "bnc": "", "valid": 1, "range": "{location, length}"}: the form
        // the parser's result hands out.
        Value::Dictionary dictionary() const;
    };

    // Called for every candidate, valid or not, before it is validated: the searched text, the
    // candidate's range and the candidate without white space.
    using Block = std::function<void(const QString& text, TextRange range, const QString& candidate)>;

    // Whether the text is a valid IBAN. An empty text is not.
    static bool validateIBAN(const QString& text);

    // The valid IBANs of the text, in text order.
    QList<Finding> findBankInfoInText(const QString& text, const Block& block = {}) const;
};
