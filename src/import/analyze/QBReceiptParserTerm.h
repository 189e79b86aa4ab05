#pragma once

#include "platform/foundation/TextCheckingResult.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>

#include <functional>

// Finds the words that announce a total ("Gesamtbetrag", "zu zahlender Betrag", "Grand Total")
// or a tax amount ("MwSt", "VAT") in a page text, in German and English, each with the weight
// the parser gives it. A keyword counts only where no letter touches it (digits and punctuation
// may: "MwSt19%"); the blanks between its words stand for any run of white space, line breaks
// included.
//
// Every keyword is searched on its own, so the results are ordered by keyword (the German list,
// then the English one, each in its own order) and then by position; an occurrence that two
// keywords find is reported twice ("Total" is German and English; "State tax" is also "tax").
//
// The finder holds no state; its keyword lists are built once and shared by all threads.
class QBReceiptParserTerm {
public:
    enum class TermType { Gross, Tax };

    // What is reported for one occurrence of a keyword.
    struct TermInfo {
        QString lang;     // "de" or "en"
        QString key;      // the keyword in lower case ("zu zahlender betrag")
        float weight = 0;  // always above 0
        TermType type = TermType::Gross;

        // "gross" or "tax".
        QString typeName() const;
        // {"lang", "key", "weight", "type"}: the term information the keyword's found element
        // holds.
        Value::Dictionary dictionary() const;
    };

    struct Finding {
        TextRange range;  // in the searched text
        TermInfo info;
    };

    // Called for each occurrence, in result order, before it is added to the result: the
    // searched text, the occurrence's range and its term information.
    using Block = std::function<void(const QString& text, TextRange range, const TermInfo& info)>;

    // The total keywords of the text. `ocr` makes no difference to this finder.
    QList<Finding> findInText(const QString& text, bool ocr, const Block& block = {}) const;
    // The tax keywords of the text.
    QList<Finding> findTaxTermsInText(const QString& text, bool ocr, const Block& block = {}) const;
};
