#pragma once

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class DocumentEntity;

// The money side of a document: how gross, tax, net and the tax values per VAT rate relate, how
// the currency code is cleaned and defaulted, when an exchange rate is asked for, the values in
// the library's default currency, the signed values (credits positive, debits negative) and the
// display texts.
//
// Every derived value is nothing for a plain document (one with a document type). A document in
// a foreign currency whose exchange rate is not known yet has no amount in the default currency:
// its normalised values are nothing, and its texts show it as unknown, rather than counting the
// foreign amount as if it were in the default currency.
class DocumentEntityAmounts {
public:
    DocumentEntityAmounts() = delete;

    static bool isReceipt(const DocumentEntity* document);
    static bool isCredit(const DocumentEntity* document);
    // The currency is the library's default currency (exact text equality).
    static bool isDefaultCurrency(const DocumentEntity* document);

    // --- Setters with behaviour -------------------------------------------------------------
    // A symbol or word ("€", "$", "euro", "sfr") becomes its code; the code is stored in upper
    // case; a null code stores the library's default currency.
    static void setCurrencyCode(DocumentEntity* document, const QString& code);
    static void setGross(DocumentEntity* document, const std::optional<Decimal>& gross);
    static void setDate(DocumentEntity* document, const QDateTime& date);
    // Stores gross, currency or date (observed, only when it differs) and asks for an exchange
    // rate when the document has unsaved changes, is not busy and is in a foreign currency.
    static void setExchangeRateRelatedPrimitiveValue(DocumentEntity* document, const Value& value, const QString& key);
    static void updateExchangeRate(DocumentEntity* document);
    // Zero is stored as no tax.
    static void setTax(DocumentEntity* document, const std::optional<Decimal>& tax);
    static QDateTime dayDate(const DocumentEntity* document);
    static void setDayDate(DocumentEntity* document, const QDateTime& date);
    // The gross amount, and typed text with a currency: a decimal, or {"value", "currencyCode"}.
    static Value grossMagic(const DocumentEntity* document);
    static void setGrossMagic(DocumentEntity* document, const Value& value);

    // --- Tax values per VAT rate ------------------------------------------------------------
    // Sets the amount of the rate (nothing or zero removes it) and recomputes the total tax.
    static void setTaxForRate(DocumentEntity* document, const std::optional<Decimal>& amount, const Decimal& rate);
    // The same without touching the total tax.
    static void setPlainTaxForRate(DocumentEntity* document, const std::optional<Decimal>& amount, const Decimal& rate);
    static std::optional<Decimal> taxForRate(const DocumentEntity* document, const Decimal& rate, bool isSigned = false);
    static void removeAllTaxValues(DocumentEntity* document);

    // --- Derived values ---------------------------------------------------------------------
    static std::optional<Decimal> net(const DocumentEntity* document);
    static std::optional<Decimal> exchangeRateNormalized(const DocumentEntity* document);
    static std::optional<Decimal> amountNormalized(const DocumentEntity* document);
    static std::optional<Decimal> netNormalized(const DocumentEntity* document);
    static std::optional<Decimal> taxNormalized(const DocumentEntity* document);
    static std::optional<Decimal> signedNumber(const DocumentEntity* document, const std::optional<Decimal>& number);
    static std::optional<Decimal> signedNet(const DocumentEntity* document);
    static std::optional<Decimal> signedTax(const DocumentEntity* document);
    static std::optional<Decimal> signedGross(const DocumentEntity* document);
    static std::optional<Decimal> signedAmount(const DocumentEntity* document);
    static std::optional<Decimal> signedNetNormalized(const DocumentEntity* document);
    static std::optional<Decimal> signedTaxNormalized(const DocumentEntity* document);
    static std::optional<Decimal> signedAmountNormalized(const DocumentEntity* document);

    // --- Display texts (null for a plain document) -----------------------------------------
    static QString currencyString(const DocumentEntity* document);
    static QString grossString(const DocumentEntity* document);
    static QString netString(const DocumentEntity* document);
    static QString taxString(const DocumentEntity* document);
    static QString amountString(const DocumentEntity* document);
    static QString grossWithCurrencyString(const DocumentEntity* document);
    static QString netWithCurrencyString(const DocumentEntity* document);
    static QString taxWithCurrencyString(const DocumentEntity* document);
    static QString amountWithCurrencyString(const DocumentEntity* document);
    static QString grossWithAllCurrenciesString(const DocumentEntity* document);
    // The decimal at the key path (negated for a debit with `isSigned`), formatted with
    // `toString`, followed by the currency with `currency`; null when it is no decimal.
    static Value numberForKeyPath(const DocumentEntity* document, const QString& keyPath, bool isSigned, bool currency,
                                  bool toString);

    // The stored keys (and derived values) whose change changes the derived value `key`; empty
    // for a key that depends on nothing here.
    static QStringList keyPathsForValuesAffectingValueForKey(const QString& key);
};

// The number times -1; nothing for not-a-number.
std::optional<Decimal> qzNegative(const Decimal& number);
// The number; nothing for not-a-number.
std::optional<Decimal> qzValue(const Decimal& number);
