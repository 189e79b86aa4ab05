#pragma once

#include "platform/foundation/TextCheckingResult.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Finds currency symbols, names and codes in a text ("€", "EUR", "Euro", "sFr.", "US$", "DM")
// and reports the ISO code each stands for. A "$" or "¥" is read as the caller's default
// currency when that currency writes itself with the symbol (CAD, HKD ... for "$"; CNY ... for
// "¥"); otherwise as USD and JPY. A name or code of more than one character only counts as a
// whole word.
//
// Besides the built-in names, the codes of the currencies used in the open library are found
// ("100 SEK"); they are read once, when the finder is first used in the process, from the source
// installed with setCurrenciesInUseSource(). Currencies that come into use later are found after
// the next start.
//
// The finder holds no state; its tables and expression are built once and shared by all threads.
class QBReceiptParserCurrency {
public:
    struct Finding {
        TextRange range;  // in the searched text
        QString currencyCode;

        // {"currencyCode": code}
        Value::Dictionary dictionary() const;
    };

    // Called for each match, in text order, before it is added to the result: the searched
    // text, the match's range and the currency code.
    using Block = std::function<void(const QString& text, TextRange range, const QString& currencyCode)>;

    // All currency findings of the text, in text order. `defaultCurrency` may be empty (none).
    // `ocr` (the text comes from text recognition) makes no difference to this finder.
    QList<Finding> findInText(const QString& text, bool ocr, const QString& defaultCurrency,
                              const Block& block = {}) const;

    // The codes of the currencies in use in the open library other than its default currency.
    // The application installs it at start-up, before the first import; without one only the
    // built-in names are found.
    using CurrenciesInUseSource = std::function<QStringList()>;
    static void setCurrenciesInUseSource(CurrenciesInUseSource source);
};
