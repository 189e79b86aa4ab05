// The requests of the bank pane: the SEPA credit-transfer file, the QR code and the banking
// applications' URLs. Nothing here touches a widget.
#include "ui/inspector/QBInfoBank.h"

#include "import/JavascriptApi.h"
#include "platform/foundation/DesktopEntries.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelLogger.h"
#include "platform/js/Gzip.h"
#include "platform/js/JsContext.h"
#include "ui/inspector/InspectorLog.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <qrencode.h>

namespace {

// One character outside the SEPA character set of a reason.
const QRegularExpression& outsideSepaSet()
{
    // The expression is negated and compiled once, on the first call. Line breaks and tabs are not
    // in the set either, so a text that went through normalizeReason is one single line.
    static const QRegularExpression expression(QString::fromUtf8(
        "[^a-zA-Z0-9 .,;:'+\\-/()?*\\[\\]{}´~!#%&<>÷=@_$£`\""
        "àáâäçèéêëìíîïñòóôöùúûüýßÀÁÂÄÇÈÉÊËÌÍÎÏÒÓÔÖÙÚÛÜÑ]"));
    return expression;
}

const QRegularExpression& bicPattern()
{
    // Eight characters, or eleven with the optional last group of three. Only capitals match,
    // which is why sepaBic turns its text into upper case before the test.
    static const QRegularExpression expression(
        QStringLiteral("^[A-Z]{6}[A-Z2-9][A-NP-Z0-9]([A-Z0-9]{3})?$"));
    return expression;
}

// The first `count` characters (whole code points, never half a surrogate pair).
QString leftCharacters(const QString& text, qsizetype count)
{
    // i counts UTF-16 units and used counts characters. For a letter, an emoji and another letter
    // with a count of 2, the loop stops at i = 3, because the emoji takes two units. A lone
    // surrogate counts as one character, and a text shorter than count comes back whole.
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size() && used < count) {
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        ++used;
    }
    return text.left(i);
}

// The callers rule out a missing amount and NaN before they come here.
QString amountWithPeriod(const Decimal& gross) { return twoDigits(gross).toFixed(2); }

// Every request passes its IBANs through here, so "de12 3456" goes out as "DE123456". Only the
// spelling is unified; length and check digits are not looked at.
QString ibanText(const QString& iban) { return stripAllBlanks(iban).toUpper(); }

}  // namespace

std::optional<QString> QBInfoBank::normalizeReason(const QString& text)
{
    QString composed = text.normalized(QString::NormalizationForm_C);
    // Each foreign character gives one blank, so "A€B" becomes "A B" and the length in characters
    // stays the same.
    composed.replace(outsideSepaSet(), QStringLiteral(" "));
    // The collapsed copy serves only this test. The text returned keeps its leading blanks and its
    // runs of blanks, so a caller that needs them gone has to trim, as sepaName does.
    if (collapse(composed).isEmpty())
        return std::nullopt;
    return composed;
}

QStringList QBInfoBank::splitReasonInto4Lines(const std::optional<QString>& reason)
{
    // The four empty entries are there from the start, so a missing or short reason still fills
    // every slot that bankUrl reads.
    QStringList out{QString(), QString(), QString(), QString()};
    if (!reason || reason->isEmpty())
        return out;
    // 140 characters are four pieces of 35, but line ends can still lead to more pieces than that.
    const QString cut = leftCharacters(collapseLines(*reason), 140);
    int slot = 0;
    // Fills the four prepared slots first and appends after them. Lines of 60, 60 and 18
    // characters give 35, 25, 35, 25 and 18, so the list grows to five entries.
    auto put = [&](const QString& piece) {
        if (slot < out.size())
            out[slot] = piece;
        else
            out.append(piece);
        ++slot;
    };
    for (const QString& line : cut.split(QLatin1Char('\n'))) {
        if (line.trimmed().size() < 2)
            continue;
        QString rest = line;
        // A line of 80 characters gives pieces of 35, 35 and 10. The rest is not empty inside the
        // loop, so each piece takes at least one character away and the loop ends. Pieces are not
        // trimmed, and a word may be cut in two.
        while (rest.trimmed().size() > 1) {
            const QString piece = leftCharacters(rest, 35);
            put(piece);
            rest = rest.mid(piece.size());
        }
    }
    return out;
}

QString QBInfoBank::sepaName(const QString& text)
{
    const std::optional<QString> normalized = normalizeReason(text);
    if (!normalized)
        return QString();
    // Trimmed twice: before the cut, so that leading blanks do not use up the 70 characters, and
    // after it, because the cut can fall right behind a blank.
    return leftCharacters(normalized->trimmed(), 70).trimmed();
}

std::optional<QString> QBInfoBank::sepaBic(const QString& text, bool* valid)
{
    const QString bic = stripAllBlanks(text).toUpper();
    // An empty BIC counts as valid, since it may be left out. One of the wrong form is still
    // returned as text, so the caller has to look at the flag and not only at the result.
    if (valid)
        *valid = bic.isEmpty() || bicPattern().match(bic).hasMatch();
    if (bic.isEmpty())
        return std::nullopt;
    return bic;
}

QByteArray QBInfoBank::sepaTemplate(const QString& name)
{
    // Registers the compiled-in files by hand, which Qt needs when they are linked from a static
    // library. Repeating the call does no harm.
    Q_INIT_RESOURCE(payment);
    QFile file(QStringLiteral(":/payment/%1.xml").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QBInfoBank::SepaProblem QBInfoBank::sepaXml(const SepaValues& values, QByteArray* xml)
{
    // The checks run in a fixed order (payer, IBAN, amount, template) and the first that fails is
    // the one reported. xml is written only at the very end, so it stays untouched on every
    // problem.
    const QString debitorName = sepaName(values.debitorName);
    const QString debitorIban = ibanText(values.debitorIban);
    // Starts as true because sepaBic is not called when there is no BIC, and a missing one must
    // not count as a payer problem.
    bool bicValid = true;
    const std::optional<QString> bic = values.debitorBic ? sepaBic(*values.debitorBic, &bicValid) : std::nullopt;
    if (debitorName.isEmpty() || debitorIban.isEmpty() || !bicValid)
        return SepaProblem::PayerData;
    const QString creditorIban = ibanText(values.creditorIban);
    if (creditorIban.isEmpty())
        return SepaProblem::Iban;
    // The amount is compared in the two-digit form in which it is written, so one that shrinks to
    // 0.00 is refused like zero itself. Negative amounts fail here too.
    if (!values.gross || values.gross->isNaN() || !(twoDigits(*values.gross) > Decimal()))
        return SepaProblem::Amount;
    // The library's currency picks the form, not the payment's: a library in CHF that pays in EUR
    // takes the Swiss template and still names the service level.
    const bool swiss = values.defaultCurrency == QLatin1String("CHF");
    const QByteArray form = sepaTemplate(swiss ? QStringLiteral("SEPA-Template-CH") : QStringLiteral("SEPA-Template-EU"));
    if (form.isEmpty())
        return SepaProblem::Template;

    // An empty creditor name does not stop the payment, unlike an empty payer name; NOTPROVIDED
    // takes its place below.
    const QString creditorName = sepaName(values.creditorName);
    const QString currency = values.currency.isEmpty() ? QStringLiteral("EUR") : values.currency;
    // Cut before escaping, so an ampersand counts as one character and its entity cannot be torn
    // apart.
    const QString reason = values.reason ? leftCharacters(*values.reason, 140) : QString();
    const QString type = QStringLiteral("SEPA");
    // A Swiss payment in francs is no SEPA payment: it names no service level.
    const QString serviceLevel = currency == QLatin1String("EUR")
                                     ? QStringLiteral("<PmtTpInf><SvcLvl><Cd>%1</Cd></SvcLvl></PmtTpInf>").arg(escape(type))
                                     : QString();
    // Values are escaped because they land inside XML. The service level goes in raw, being markup
    // itself, with its inner value already escaped. Despite its name, __AMOUNT_IN_EUR__ takes the
    // amount in whatever currency __CURRENCY__ gets.
    const QHash<QString, QString> replacements{
        {QStringLiteral("__ID_MSG__"), uuidShort()},
        {QStringLiteral("__ID_PAY__"), uuidShort()},
        {QStringLiteral("__ID_INS__"), uuidShort()},
        {QStringLiteral("__ID_END__"), uuidShort()},
        {QStringLiteral("__TYPE__"), escape(type)},
        {QStringLiteral("__SERVICE_LEVEL__"), serviceLevel},
        {QStringLiteral("__AMOUNT_IN_EUR__"), escape(amountWithPeriod(*values.gross))},
        {QStringLiteral("__CREDITOR_NAME__"), escape(creditorName.isEmpty() ? QStringLiteral("NOTPROVIDED") : creditorName)},
        {QStringLiteral("__CREDITOR_IBAN__"), escape(creditorIban)},
        {QStringLiteral("__DEBITOR_NAME__"), escape(debitorName)},
        {QStringLiteral("__DEBITOR_IBAN__"), escape(debitorIban)},
        {QStringLiteral("__DEBITOR_BIC__"), escape(bic.value_or(QStringLiteral("NOTPROVIDED")))},
        {QStringLiteral("__CURRENCY__"), escape(currency)},
        {QStringLiteral("__REASON__"), escape(reason.isEmpty() ? QStringLiteral("NOTPROVIDED") : reason)},
        {QStringLiteral("__DATE__"), escape(values.now.toString(QStringLiteral("yyyy'-'MM'-'dd")))},
        {QStringLiteral("__CREATION_DATE__"), escape(values.now.toString(QStringLiteral("yyyy'-'MM'-'dd'T'HH':'mm':'ss")))},
    };
    // One pass over the template: a value is never searched again, so a name or a reason that
    // holds a placeholder's text stays that text.
    static const QRegularExpression placeholder(QStringLiteral("__[A-Z_]+?__"));
    const QString text = QString::fromUtf8(form);
    QString out;
    out.reserve(text.size() + 512);
    // End of the template text already copied. Each hit appends the stretch from here to the
    // placeholder, then the value.
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto found = replacements.constFind(match.captured(0));
        // An unknown placeholder leaves last where it is, so its text is copied along with the
        // next stretch.
        if (found == replacements.constEnd())
            continue;
        out.append(QStringView(text).mid(last, match.capturedStart() - last));
        out.append(*found);
        last = match.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    *xml = out.toUtf8();
    return SepaProblem::None;
}

Value QBInfoBank::qrPayload(const QString& currency, const std::optional<Decimal>& gross, const QString& recipient,
                            const QString& iban, const QString& renderedReason)
{
    // Nothing is refused here, unlike in sepaXml: a missing or NaN amount becomes "0.00", an empty
    // currency EUR and an empty recipient NOTPROVIDED.
    Value::Dictionary payload;
    payload.insert(QStringLiteral("currency"), Value(currency.isEmpty() ? QStringLiteral("EUR") : currency));
    payload.insert(QStringLiteral("amount"),
                   Value(gross && !gross->isNaN() ? amountWithPeriod(*gross) : QStringLiteral("0.00")));
    payload.insert(QStringLiteral("recipient"), Value(recipient.isEmpty() ? QStringLiteral("NOTPROVIDED") : recipient));
    payload.insert(QStringLiteral("bic"), Value(QString()));
    payload.insert(QStringLiteral("iban"), Value(ibanText(iban)));
    const std::optional<QString> reason = normalizeReason(renderedReason);
    payload.insert(QStringLiteral("reason"), Value(reason ? leftCharacters(*reason, 69) : QString()));
    return Value(payload);
}

QByteArray QBInfoBank::qrCodePng(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // Version 0 lets libqrencode choose the smallest symbol that holds the bytes. It returns null
    // when they do not fit.
    QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code)
        return {};
    // Pixels per module, and below it the blank margin in modules on each side. A code of 21
    // modules gives an image of (21 + 8) * 6 = 174 pixels.
    constexpr int scale = 6;
    constexpr int quiet = 4;
    const int modules = code->width;
    QImage image((modules + 2 * quiet) * scale, (modules + 2 * quiet) * scale, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        // Only the lowest bit of a module's byte says whether it is dark; the others carry
        // information about its role and have to be masked out.
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x)
                if (code->data[y * modules + x] & 1)
                    painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
    }
    // The library allocated the code, so it is freed with the library's function, after the last
    // read of its data.
    QRcode_free(code);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

std::optional<QString> QBInfoBank::qrCodeDataUrl(const Value& payload)
{
    const Result<QByteArray> compressed = JavascriptApi::loadScriptResource(QStringLiteral("qrcode"));
    const Result<QByteArray> script = compressed ? gunzipData(compressed.value()) : Result<QByteArray>(compressed.error());
    if (!script) {
        logWarn(QStringLiteral("The QR code script is missing"));
        return std::nullopt;
    }
    JsContext context;
    // The code is made while the user waits for it.
    context.setExecutionTimeLimit(2.0);
    // Defined before the script is evaluated, so it already exists for code that runs on loading.
    // It hands back null for anything but a string and for a text that gives no image.
    context.defineValueFunction(QStringLiteral("drawQRCode"), [](const Value& text, const QString&) -> Value {
        if (!text.isString())
            return Value();
        const QByteArray png = qrCodePng(text.stringValue().toUtf8());
        if (png.isEmpty())
            return Value();
        return Value(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    });
    if (Result<void> loaded = context.evaluate(QString::fromUtf8(script.value()), QStringLiteral("qrcode.js")); !loaded) {
        logWarn(QStringLiteral("The QR code script failed: ") + loaded.error().message);
        return std::nullopt;
    }
    const JsContext::CallResult result = context.call(QStringLiteral("generateSwiftQR"), {payload});
    // These three outcomes are logged with their message. Any other that is not Returned ends
    // quietly at the next test.
    if (result.status == JsContext::CallResult::Status::Threw || result.status == JsContext::CallResult::Status::BadArgument ||
        result.status == JsContext::CallResult::Status::NotAFunction) {
        logWarn(QStringLiteral("The QR code script failed: ") + result.message);
        return std::nullopt;
    }
    if (result.status != JsContext::CallResult::Status::Returned || !result.value.isString())
        return std::nullopt;
    const QString url = result.value.stringValue();
    // The caller can rely on the prefix: whatever else the script returns counts as no code.
    if (!url.startsWith(QLatin1String("data:image/png;base64,")))
        return std::nullopt;
    return url;
}

QString QBInfoBank::iFinanceUrl(const QString& creditorName, const QString& iban, const std::optional<Decimal>& gross,
                                const std::optional<QString>& reason)
{
    QMap<QString, QString> query;
    query.insert(QStringLiteral("creditorname"), creditorName);
    query.insert(QStringLiteral("iban"), ibanText(iban));
    // The amount keeps its own digits here, without the rounding step of the other requests.
    query.insert(QStringLiteral("amount"), gross && !gross->isNaN() ? gross->toString() : QString());
    if (reason && !reason->isEmpty()) {
        QString text = *reason;
        // The pair is replaced first, so a Windows line end becomes one blank and not two.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        query.insert(QStringLiteral("remittancetext"), text);
    }
    return addQuery(QStringLiteral("ifinance://transfer"), query);
}

QString QBInfoBank::bankUrl(const QString& name, const QString& iban, const QString& grossString,
                            const std::optional<QString>& reason)
{
    QMap<QString, QString> query;
    query.insert(QStringLiteral("name"), name);
    query.insert(QStringLiteral("iban"), ibanText(iban));
    query.insert(QStringLiteral("amount"), grossString.isEmpty() ? QStringLiteral("0") : grossString);
    const QStringList lines = splitReasonInto4Lines(reason);
    // The four keys reason1 to reason4 are set even when empty, and pieces beyond the fourth are
    // left out.
    for (int i = 0; i < 4; ++i)
        query.insert(QStringLiteral("reason%1").arg(i + 1), lines.value(i));
    return addQuery(QStringLiteral("bank://singlepayment"), query);
}

bool QBInfoBank::openUrlWithApplication(const QString& url, const QString& bundleId)
{
    const std::optional<DesktopEntry> entry = DesktopEntries::find(bundleId);
    if (!entry) {
        logWarn(QStringLiteral("The banking application is not installed"));
        return false;
    }
    // The URL holds name, IBAN and reason, so the general log gets only its length and the full
    // text goes to the debug log.
    logInfo(QStringLiteral("Starting payment request with URL of %1 characters"), url.size());
    inspectorLogDebug(QStringLiteral("Starting payment request with URL: ") + url);
    return DesktopEntries::openUrl(*entry, url);
}
