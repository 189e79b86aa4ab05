/*
 * Turns the words found in a PDF into JSON text, passes it to a script function and hands back the
 * dictionary it answers. The functions that take found content give the raw answer, whereas those
 * that take a document first collect its words and drop an answer that does not report success.
 * The month-first date setting travels apart from the arguments, as a small script function kept
 * in the context, and has to be there before the extraction function runs.
 */
#include "import/JavascriptFeaturesAPI.h"

#include "model/QBModelDefaults.h"
#include "platform/js/JsContext.h"

#include "pdf/SmartFoundDocument.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/VelLogger.h"

#include <QStringDecoder>

namespace {

// The found content as one compact JSON text.
std::optional<QString> encodeFound(const SmartFoundDocument& info)
{
    const std::optional<QByteArray> data = info.toData(false);
    if (!data) {
        logError(QStringLiteral("JSON encoding failed"));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*data);
    // Bytes that are not valid UTF-8 end the call here, so the script is not given replacement
    // characters.
    if (decoder.hasError()) {
        logError(QStringLiteral("JSON encoding failed"));
        return std::nullopt;
    }
    return text;
}

}  // namespace

JavascriptFeaturesAPI::JavascriptFeaturesAPI() : JavascriptApi(QStringLiteral("dump02")) {}

JavascriptFeaturesAPI::JavascriptFeaturesAPI(const QString& name, ScriptLoader loader)
    : JavascriptApi(name, std::move(loader))
{
}

std::optional<Value::Dictionary> JavascriptFeaturesAPI::parseFeatures(const SmartFoundDocument& info,
                                                                      const QList<Decimal>& taxRates,
                                                                      const QString& currency)
{
    const std::optional<QString> json = encodeFound(info);
    if (!json)
        return std::nullopt;
    Value::Array rates;
    for (const Decimal& rate : taxRates)
        rates.append(rate);
    // How the user reads an ambiguous "03/04/2024" when the text itself does not tell: the script
    // asks nativeDateFormatMDY(). One of two fixed texts, never data of the document.
    const bool monthFirst = QBModelDefaults::boolForKey(QStringLiteral("DateFormatMDY"));
    // Unset at first, so the first call defines the function; later calls redefine it only when
    // the setting has changed since. A change takes effect on the next call, without a new bridge.
    if (!m_monthFirst || *m_monthFirst != monthFirst) {
        (void)context().evaluate(monthFirst ? QStringLiteral("function nativeDateFormatMDY() { return true; }")
                                            : QStringLiteral("function nativeDateFormatMDY() { return false; }"));
        m_monthFirst = monthFirst;
    }
    // The order is that of the script's parameters: JSON text, list of rates, currency code.
    return call(methodName, {*json, Value(rates), currency});
}

std::optional<Value::Dictionary> JavascriptFeaturesAPI::parseFound(const SmartFoundDocument& info)
{
    const std::optional<QString> json = encodeFound(info);
    if (!json)
        return std::nullopt;
    return call(methodName2, {*json});
}

std::optional<Value::Dictionary> JavascriptFeaturesAPI::parseFeaturesFromPdfDocumentWithData(
    const QByteArray& data, const QList<Decimal>& taxRates, const QString& currency)
{
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
    if (!document)
        return std::nullopt;
    return parseFeaturesFromPdfDocument(*document, taxRates, currency);
}

std::optional<Value::Dictionary> JavascriptFeaturesAPI::parseFeaturesFromPdfDocument(const SmartPDFDocument& document,
                                                                                   const QList<Decimal>& taxRates,
                                                                                   const QString& currency)
{
    std::optional<Value::Dictionary> answer = parseFeatures(document.foundDocumentByWords(), taxRates, currency);
    if (!isSuccess(answer))
        return std::nullopt;
    return answer;
}

std::optional<Value::Dictionary> JavascriptFeaturesAPI::parseFeaturesFromPdfDocumentWithPdfDocument(
    const SmartPDFDocument* document)
{
    if (!document)
        return std::nullopt;
    // The found-values function gets only the JSON text, without rates or currency.
    std::optional<Value::Dictionary> answer = parseFound(document->foundDocumentByWords());
    if (!isSuccess(answer))
        return std::nullopt;
    return answer;
}

// A missing answer, false, the numbers 0 or 2, and values that are neither boolean nor number
// count as failure.
bool JavascriptFeaturesAPI::isSuccess(const std::optional<Value::Dictionary>& answer)
{
    if (!answer)
        return false;
    const Value success = answer->value(QStringLiteral("success"));
    if (success.isBool())
        return success.boolValue();
    if (success.isNumber())
        return success == Value(1);
    return false;
}
