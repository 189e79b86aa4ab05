#pragma once

#include "import/analyze/QBReceiptParserResult.h"

#include "platform/foundation/Decimal.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class DocumentEntity;

// Runs the classic receipt parser over the bytes of one PDF and hands its findings to a
// document: the parsed text becomes the document's content, and a sender is guessed from the
// documents with the same content fingerprint. Made for one analysis, configured, used once on
// one thread.
class QBProcessFile {
public:
    // Parsed text shorter than this (after trimming) is no result.
    static constexpr qsizetype minimumTextLength = 9;

    // The PDF bytes to analyse.
    const QByteArray& data() const { return m_data; }
    void setData(const QByteArray& data) { m_data = data; }
    // VAT rates in percent, handed to the parser.
    const QList<Decimal>& taxRates() const { return m_taxRates; }
    void setTaxRates(QList<Decimal> rates) { m_taxRates = std::move(rates); }
    // The default currency handed to the parser; unless set, the open library's.
    const std::optional<QString>& defaultCurrency() const { return m_defaultCurrency; }
    void setDefaultCurrency(std::optional<QString> code) { m_defaultCurrency = std::move(code); }

    // The parser's result, set only when accepted.
    const std::optional<QBReceiptParserResult>& result() const { return m_result; }

    // Opens the data, parses it and answers the result when its text holds at least
    // minimumTextLength characters; nothing for a shorter text. Throws QBProcessFileError
    // when the data is no PDF ("Could not open document") or no page of it has text ("Text
    // extraction found no content").
    std::optional<QBReceiptParserResult> analyzePDF();

    // With a result: sets the document's content to the result's text and answers true;
    // without: changes nothing and answers false.
    bool storeBasicValuesForDocumentEntity(DocumentEntity* document) const;
    // Gives the document the sender most documents with its fingerprint have (taking the
    // sender's category when the document has none); without one nothing changes. Run after
    // storeBasicValuesForDocumentEntity(), whose content the guess reads. Always true.
    bool storeGuessesForDocumentEntity(DocumentEntity* document) const;

private:
    QByteArray m_data;
    QList<Decimal> m_taxRates;
    std::optional<QString> m_defaultCurrency;
    std::optional<QBReceiptParserResult> m_result;
};
