#pragma once

#include "import/analyze/QBFoundDate.h"
#include "import/analyze/QBFoundElement.h"
#include "import/analyze/QBFoundNumber.h"
#include "import/analyze/QBFoundTerm.h"
#include "import/analyze/QBReceiptDocument.h"
#include "import/analyze/QBReceiptParserDefaults.h"
#include "import/analyze/QBReceiptParserResult.h"
#include "import/analyze/TaxLine.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/TextCheckingResult.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The classic receipt parser. It reads the first pages of a PDF through the page text model,
// collects what the finders report (currencies, total and tax keywords, dates, IBANs, links,
// amounts) as found elements with their page, box and font, and then chooses:
//   - gross, tax and the tax per rate: the found amounts explained by VAT arithmetic (TaxLine),
//     checked against the best-ranked amount (ranked by font size, boldness, how far right it
//     stands and how early its page comes);
//   - the currency: the default one, or with "recoCurrency" the best amount's nearest currency
//     when the default currency is printed nowhere;
//   - the date: the highest date on the earliest page that is neither in the future nor more
//     than 7299 days old.
//
// One parser is made for one document, given its inputs, run once with work() and read through
// result(). It runs on its caller's thread and is used by that thread only.
class QBReceiptParser {
public:
    // The values of the defaults store, taken now.
    QBReceiptParser();
    explicit QBReceiptParser(const QBReceiptParserDefaults& defaults);

    // --- Inputs --------------------------------------------------------------------------
    const std::shared_ptr<QBReceiptDocument>& doc() const { return m_doc; }
    void setDoc(std::shared_ptr<QBReceiptDocument> doc) { m_doc = std::move(doc); }
    // ISO code of the library's default currency; empty for none.
    const QString& defaultCurrency() const { return m_defaultCurrency; }
    void setDefaultCurrency(const QString& code) { m_defaultCurrency = code; }
    // VAT rates in percent, in the order they are tried.
    const QList<Decimal>& taxes() const { return m_taxes; }
    void setTaxes(QList<Decimal> taxes) { m_taxes = std::move(taxes); }
    const QBReceiptParserDefaults& defaults() const { return m_defaults; }
    void setDefaults(const QBReceiptParserDefaults& defaults) { m_defaults = defaults; }
    // The moment the date analysis counts from; the current one unless set.
    void setNow(const QDateTime& now) { m_now = now; }

    // Runs the collection and both analyses; always true.
    bool work();
    QBReceiptParserResult result() const;

    // --- State after work() --------------------------------------------------------------
    const std::optional<QString>& text() const { return m_text; }
    bool isOcr() const { return m_ocr; }
    void setOcr(bool ocr) { m_ocr = ocr; }
    const std::optional<QList<QBFoundNumberPtr>>& numbers() const { return m_numbers; }
    const std::optional<QList<QBFoundDatePtr>>& dates() const { return m_dates; }
    const std::optional<QStringList>& addresses() const { return m_addresses; }
    const std::optional<QString>& address() const { return m_address; }
    const std::optional<QStringList>& links() const { return m_links; }
    const std::optional<Value::Array>& banks() const { return m_banks; }
    const std::optional<Decimal>& gross() const { return m_gross; }
    const std::optional<Decimal>& net() const { return m_net; }
    void setNet(std::optional<Decimal> net) { m_net = std::move(net); }
    const std::optional<Decimal>& tax() const { return m_tax; }
    const std::optional<QList<QBReceiptParserResult::TaxValue>>& taxValues() const { return m_taxValues; }
    const std::optional<QString>& currency() const { return m_currency; }
    const std::optional<QDateTime>& date() const { return m_date; }

    // Ranges of the current page claimed by a date, a link or an IBAN.
    void consumeRange(const TextRange& range);
    // True when the range overlaps a claimed range by at least one character.
    bool isConsumedRange(const TextRange& range) const;

    // --- The analyses (run by work()) ------------------------------------------------------
    void analyzeValues();
    // The best-ranked amount candidate; nothing when there is none.
    QBFoundNumberPtr analyzeAmountElements();
    void analyzeDateElements();

    // Whether a found number can be an amount: two decimal places (or none with
    // "recoPlainNumbers"), not negative, not followed by "%".
    bool isAmountCandidate(const QBFoundNumber& number) const;

private:
    struct PageContext;
    void parseElements();
    void fill(QBFoundElement& element, const TextRange& range, const PageContext& page) const;

    std::shared_ptr<QBReceiptDocument> m_doc;
    QString m_defaultCurrency;
    QList<Decimal> m_taxes;
    QBReceiptParserDefaults m_defaults;
    std::optional<QDateTime> m_now;

    std::optional<QString> m_text;
    bool m_ocr = false;
    QString m_content;
    bool m_letter = false;
    bool m_landscape = false;
    std::optional<QList<QBFoundElementPtr>> m_currencyFindings;
    std::optional<QList<QBFoundTermPtr>> m_termFindings;
    std::optional<QList<QBFoundTermPtr>> m_taxTermFindings;
    QList<TextRange> m_consumedRanges;
    Value::Dictionary m_factors;

    std::optional<QList<QBFoundNumberPtr>> m_numbers;
    std::optional<QList<QBFoundDatePtr>> m_dates;
    std::optional<QStringList> m_addresses;
    std::optional<QString> m_address;
    std::optional<QStringList> m_links;
    std::optional<Value::Array> m_banks;

    std::optional<Decimal> m_gross;
    std::optional<Decimal> m_net;
    std::optional<Decimal> m_tax;
    std::optional<QList<QBReceiptParserResult::TaxValue>> m_taxValues;
    std::optional<QString> m_currency;
    std::optional<QDateTime> m_date;
};
