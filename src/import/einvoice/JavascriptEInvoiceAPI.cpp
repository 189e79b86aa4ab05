/*
 * Passes e-invoice data to script functions and turns their answers into PDF bytes and document
 * values. XML and PDF input is checked first; a refusal is logged and ends the call before the
 * script runs. The call then blocks until the script answers with a dictionary: its "pdfData" is
 * decoded strictly, and importPopulateDocWithInfo() writes its values into the document if one is
 * given. The checks, the decoder and the language lookup are static and use no object state.
 */
#include "import/einvoice/JavascriptEInvoiceAPI.h"

#include "import/ImportPopulate.h"
#include "platform/foundation/VelLogger.h"

#include <QLocale>
#include <QXmlStreamReader>

namespace {

// These names are the contract with the script: each must match a function it defines.
const QString pdfFromXmlFunction = QStringLiteral("swiftAsyncPdfFromXml");
const QString pdfFromJsonFunction = QStringLiteral("swiftAsyncPdfFromJson");
const QString parseZugferdFunction = QStringLiteral("swiftAsyncParseZugferdPdf");

// The answer's "pdfData" decoded; nothing when it is missing, not a text or not base64.
std::optional<QByteArray> pdfDataOf(const Value::Dictionary& answer)
{
    const Value data = answer.value(QStringLiteral("pdfData"));
    if (!data.isString())
        return std::nullopt;
    return JavascriptEInvoiceAPI::decodeBase64(data.stringValue());
}

}  // namespace

JavascriptEInvoiceAPI::JavascriptEInvoiceAPI() : JavascriptApi(QStringLiteral("dump01")) {}

JavascriptEInvoiceAPI::JavascriptEInvoiceAPI(const QString& name, ScriptLoader loader)
    : JavascriptApi(name, std::move(loader))
{
}

Result<void> JavascriptEInvoiceAPI::checkXml(const QString& xml)
{
    // The size is tested first, so the text searches and the parse below work on at most
    // 16,777,216 UTF-16 units.
    if (xml.size() > maxXmlCharacters)
        return Error::withMessage(QStringLiteral("The XML is larger than the limit of %1 characters").arg(maxXmlCharacters));
    // Declarations are refused wherever they stand, also where the reader below would stop
    // before them.
    if (xml.contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive))
        return Error::withMessage(QStringLiteral("XML with a document type declaration (DOCTYPE) is refused"));
    // A plain text search, so the same words inside a comment or a CDATA section are refused too.
    if (xml.contains(QLatin1String("<!ENTITY"), Qt::CaseInsensitive))
        return Error::withMessage(QStringLiteral("XML with entity declarations is refused"));

    QXmlStreamReader reader(xml);
    int depth = 0;
    // A parse error also makes atEnd() true, so malformed or truncated XML leaves the loop and is
    // reported after it.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return Error::withMessage(QStringLiteral("XML with a document type declaration (DOCTYPE) is refused"));
        case QXmlStreamReader::EntityReference:
            return Error::withMessage(QStringLiteral("XML with entity references beyond the predefined ones is refused"));
        case QXmlStreamReader::StartElement:
            // The root element is level 1, so with the limit of 100 the 101st element open at once
            // is refused. Siblings do not add up, because each end element takes its level back.
            if (++depth > maxXmlDepth)
                return Error::withMessage(QStringLiteral("The XML is nested deeper than %1 levels").arg(maxXmlDepth));
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return Error::withMessage(QStringLiteral("The XML is not well-formed: %1 (line %2)")
                                      .arg(reader.errorString())
                                      .arg(reader.lineNumber()));
    return {};
}

Result<void> JavascriptEInvoiceAPI::checkPdf(const QByteArray& pdfData)
{
    if (pdfData.size() > maxPdfBytes)
        return Error::withMessage(QStringLiteral("The PDF is larger than the limit of %1 bytes").arg(maxPdfBytes));
    if (pdfData.isEmpty())
        return Error::withMessage(QStringLiteral("The PDF is empty"));
    return {};
}

QString JavascriptEInvoiceAPI::languageCode()
{
    const QLocale locale;
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QStringLiteral("en");
    // A language without a two-letter ISO 639-1 code gives an empty text here, and "en" is used
    // instead.
    const QString code = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
    return code.isEmpty() ? QStringLiteral("en") : code;
}

std::optional<QByteArray> JavascriptEInvoiceAPI::decodeBase64(const QString& text)
{
    // Padded base64 comes in groups of four characters. An empty text passes and gives empty data,
    // not nothing.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // At most two trailing "=" count as padding. "QQ==" gives padStart 2 and decodes to one byte;
    // "Q===" also gives 2, but the "=" at index 1 then fails the alphabet test.
    const qsizetype padStart = text.endsWith(QLatin1String("==")) ? text.size() - 2
                               : text.endsWith(QLatin1Char('=')) ? text.size() - 1
                                                                  : text.size();
    for (qsizetype i = 0; i < padStart; ++i) {
        const char16_t c = text[i].unicode();
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
                        || c == u'/';
        if (!ok)
            return std::nullopt;
    }
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<QByteArray> JavascriptEInvoiceAPI::pdfFromXml(const QString& xml, DocumentEntity* doc)
{
    if (Result<void> checked = checkXml(xml); !checked) {
        logWarn(QStringLiteral("E-invoice XML refused: ") + checked.error().message);
        return std::nullopt;
    }
    const std::optional<Value::Dictionary> answer =
        callBlockingReturningObject(pdfFromXmlFunction, {Value(xml), Value(languageCode())});
    // This test must stay ahead of the filling, or an answer without a PDF text would change the
    // document.
    if (!answer || !answer->value(QStringLiteral("pdfData")).isString())
        return std::nullopt;
    if (doc)
        importPopulateDocWithInfo(answer, doc);
    return pdfDataOf(*answer);
}

std::optional<QByteArray> JavascriptEInvoiceAPI::pdfFromJson(const Value::Dictionary& record)
{
    const std::optional<Value::Dictionary> answer =
        callBlockingReturningObject(pdfFromJsonFunction, {Value(record), Value(languageCode())});
    if (!answer)
        return std::nullopt;
    return pdfDataOf(*answer);
}

bool JavascriptEInvoiceAPI::parseEInvoice(const QByteArray& pdfData, DocumentEntity* doc)
{
    if (Result<void> checked = checkPdf(pdfData); !checked) {
        logWarn(QStringLiteral("E-invoice PDF refused: ") + checked.error().message);
        return false;
    }
    // Base64 is pure ASCII, so fromLatin1() loses nothing. It grows the data by a third: a PDF at
    // the cap of 33,554,432 bytes becomes 44,739,244 characters.
    const std::optional<Value::Dictionary> answer =
        callBlockingReturningObject(parseZugferdFunction, {Value(QString::fromLatin1(pdfData.toBase64()))});
    if (!answer)
        return false;
    if (doc) {
        // The PDF is the document: its own text is the content (the import reads it next), not
        // the text of the script's rendering of the invoice.
        Value::Dictionary filled = *answer;
        Value::Dictionary info = filled.value(QStringLiteral("info")).dictionaryValue();
        // Without this test, an answer lacking "info" would gain an empty one.
        if (filled.value(QStringLiteral("info")).isDictionary()) {
            info.remove(QStringLiteral("text"));
            filled.insert(QStringLiteral("info"), Value(info));
        }
        importPopulateDocWithInfo(filled, doc);
    }
    // The result rests on the script having answered, also when there was no document to fill.
    return true;
}
