#pragma once

// Value extraction through the script "dump02": hands the found content of a PDF (every word
// of its text with its box) to the script and answers what it read: the text and the values of
// a receipt or invoice (date, gross, net and tax amounts, VAT rate or lines, IBAN, currency),
// and for the PDF view the places on the page where values were found.
//
// Every call runs synchronously on the calling thread (the main thread included). An object is
// made for one piece of work and used by one thread at a time.

#include "import/JavascriptApi.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct SmartFoundDocument;
class SmartPDFDocument;

class JavascriptFeaturesAPI : public JavascriptApi {
public:
    JavascriptFeaturesAPI();
    // The same functions from a stand-in script read by `loader`.
    explicit JavascriptFeaturesAPI(const QString& name, ScriptLoader loader);

    // The script function for value extraction.
    QString methodName = QStringLiteral("swiftParseFeatures");
    // The script function for the found values of the PDF view.
    QString methodName2 = QStringLiteral("swiftParseFound");

    // The raw answer of "swiftParseFeatures" for the found content, the library's VAT rates for
    // analysis and its default currency code; nothing when the content cannot be encoded or
    // the script gives no object.
    virtual std::optional<Value::Dictionary> parseFeatures(const SmartFoundDocument& info,
                                                           const QList<Decimal>& taxRates,
                                                           const QString& currency);
    // The raw answer of "swiftParseFound": "info" and "found", a list of {"type" ("amount",
    // "day" or "iban"), "value", "box" {"x", "y", "w", "h"}} in the found content's coordinates.
    virtual std::optional<Value::Dictionary> parseFound(const SmartFoundDocument& info);

    // The answer for PDF data, only when the script reports "success"; nothing for data that is
    // not a readable PDF (the script is then not called).
    virtual std::optional<Value::Dictionary> parseFeaturesFromPdfDocumentWithData(const QByteArray& data,
                                                                                const QList<Decimal>& taxRates,
                                                                                const QString& currency);
    // The same for a document already open.
    std::optional<Value::Dictionary> parseFeaturesFromPdfDocument(const SmartPDFDocument& document,
                                                                  const QList<Decimal>& taxRates,
                                                                  const QString& currency);
    // The found values of a document, only when the script reports "success"; nothing for no
    // document.
    virtual std::optional<Value::Dictionary> parseFeaturesFromPdfDocumentWithPdfDocument(const SmartPDFDocument* document);

    // Whether an answer's "success" is true (the boolean, or the number 1).
    static bool isSuccess(const std::optional<Value::Dictionary>& answer);

private:
    // The month-first default last handed to the script.
    std::optional<bool> m_monthFirst;
};
