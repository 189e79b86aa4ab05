#pragma once

// E-invoices through the script "dump01": renders e-invoice XML (UN/CEFACT CII, also the older
// CrossIndustryDocument, and OASIS UBL Invoice and CreditNote) as a readable PDF and fills the
// document from the invoice's values, renders a document record of the test-data generator as
// a PDF, and reads the invoice embedded in a ZUGFeRD or Factur-X PDF to fill the document.
//
// Script functions, in the promise style (resolve and reject come first), all called blocking:
//   "swiftAsyncPdfFromXml"      (xml text, language code) -> {"pdfData": base64, "info": {...}}
//   "swiftAsyncPdfFromJson"     (record, language code)   -> {"pdfData": base64}
//   "swiftAsyncParseZugferdPdf" (PDF as base64)            -> {"info": {...}}
// "info" is the extraction result's values (see import/ImportPopulate.h): text, date, gross
// (grand total), net, tax, taxes (one [rate, amount] per VAT rate), iban (of the payee) and
// currency. The script hands amounts back as the decimal digits of the invoice, so they reach
// the document without binary rounding. The script finds the invoice in a PDF itself, through
// the catalog's associated files and its embedded-files name tree, object streams and Flate
// streams included.
//
// Document record of "swiftAsyncPdfFromJson" (what the test-data generator sends for each of its
// "pdf" entries). Every key but "id" is optional; amounts are numbers or decimal texts
// ("12.50"), dates ISO texts ("2024-03-14") or day numbers:
//   {
//     "id": "<uid of the generated document>",       not rendered; names the document
//     "type": "invoice" | "creditNote",              the title (also "credit": true)
//     "number": "RE-2024-0042",                      else "reference", else "id"
//     "date": "2024-03-14", "dueDate": ..., "deliveryDate": ...,
//     "currency": "EUR",
//     "seller": {"name": ..., "address": ["Street 1", "12345 Town"] or one text, "vatId": ...},
//                                                    else "sender": a name only
//     "buyer": {"name": ..., "address": ..., "vatId": ...},
//     "items": [{"name": ..., "quantity": 2, "unit": "H87", "price": "9.95",
//                "amount": "19.90" (else quantity x price), "taxRate": 19}],
//     "taxes": [{"rate": 19, "base": "19.90", "amount": "3.78", "category": "S"}],
//                                                    else per rate of the items, rounded to cents
//     "net": ..., "tax": ..., "gross": ...,          else the sums of the above
//     "iban": ..., "bic": ..., "paymentTerms": text or [texts], "notes": text or [texts]
//   }
//
// Hostile input is refused here before the script sees it: XML with a document type or entity
// declaration, XML nested deeper than maxXmlDepth, XML that is not well-formed, and XML or PDF
// data above their size caps; the refusal is logged with its reason. The script applies the
// same limits to the XML it finds inside a PDF, and also bounds what a compressed stream may
// inflate to. Its running time is bounded by the bridge (the context's execution limit and the
// blocking call's time-out).
//
// All three calls block the calling thread and are refused on the main thread (nothing, or NO).

#include "import/JavascriptApi.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>

#include <optional>

class DocumentEntity;

class JavascriptEInvoiceAPI : public JavascriptApi {
public:
    // Size caps: XML text in characters (UTF-16 units, as the script counts them), PDF data in
    // bytes.
    static constexpr qsizetype maxXmlCharacters = 16 * 1024 * 1024;
    static constexpr qsizetype maxPdfBytes = 32 * 1024 * 1024;
    // Element nesting allowed in XML; e-invoices need about a dozen levels.
    static constexpr int maxXmlDepth = 100;

    JavascriptEInvoiceAPI();
    // The same functions from a stand-in script read by `loader`.
    JavascriptEInvoiceAPI(const QString& name, ScriptLoader loader);

    // The PDF rendered from e-invoice XML; the document (when given) is filled from the
    // invoice's values. Nothing when the XML is refused, the script fails or answers without a
    // "pdfData" text (the document is then not filled), or "pdfData" is not valid base64 (the
    // document has been filled all the same).
    virtual std::optional<QByteArray> pdfFromXml(const QString& xml, DocumentEntity* doc);

    // The PDF rendered from a document record (shape above); no document is filled.
    virtual std::optional<QByteArray> pdfFromJson(const Value::Dictionary& record);

    // Whether the PDF carries an e-invoice that the script read; when it does, the document is
    // filled from the invoice's values (not its content: the PDF's own text is that, and the
    // import reads it next), otherwise it is left as it was.
    virtual bool parseEInvoice(const QByteArray& pdfData, DocumentEntity* doc);

    // Why the XML is refused before the script sees it, or success.
    static Result<void> checkXml(const QString& xml);
    // Why the PDF data is refused before the script sees it, or success.
    static Result<void> checkPdf(const QByteArray& pdfData);

    // The language of the user's locale ("de"), or "en" when it has none.
    static QString languageCode();

    // Standard base64 with padding and nothing else (no white space, no other alphabet);
    // nothing for any other text.
    static std::optional<QByteArray> decodeBase64(const QString& text);
};
