/*
 * Maps currency marks in a text to codes with one table and one expression built from it. The
 * table joins the built-in names with the codes in use, the expression has one alternative per
 * table key, and each match is looked up in that same table, so the two must stay in step. The
 * public finder passes its searches to a single CurrencyTables instance, created by the first
 * search. A source installed after that moment is stored but no longer read.
 */
#include "import/analyze/QBReceiptParserCurrency.h"

#include "import/analyze/QBReceiptParserCurrency_p.h"
#include "platform/foundation/RegexStrings.h"

#include "platform/foundation/VelAssert.h"

#include <QMutex>
#include <QSet>

#include <algorithm>

namespace {

// Keys must be written case-folded, because a match is folded before it is looked up. A key "Sfr"
// would still match in the text but find no code, and the match would be dropped.
struct NameRow {
    const char16_t* key;
    const char16_t* code;
};

constexpr NameRow builtInNames[] = {
    {u"$", u"USD"},     {u"$a", u"AUD"},  {u"a$", u"AUD"},  {u"au$", u"AUD"}, {u"aud", u"AUD"},
    {u"chf", u"CHF"},   {u"dm", u"DEM"},  {u"eur", u"EUR"}, {u"euro", u"EUR"}, {u"euros", u"EUR"},
    {u"gbp", u"GBP"},   {u"sfr", u"CHF"}, {u"us$", u"USD"}, {u"usd", u"USD"}, {u"\u00A3", u"GBP"},
    {u"\u00A5", u"JPY"}, {u"\u20AC", u"EUR"},
};

// Currencies that write themselves with "$" and with "¥".
const QSet<QString>& dollarCurrencies()
{
    static const QSet<QString> codes{
        QStringLiteral("ARS"), QStringLiteral("AUD"), QStringLiteral("BBD"), QStringLiteral("BMD"),
        QStringLiteral("BND"), QStringLiteral("BRL"), QStringLiteral("BSD"), QStringLiteral("BZD"),
        QStringLiteral("CAD"), QStringLiteral("CLP"), QStringLiteral("COP"), QStringLiteral("CUC"),
        QStringLiteral("CUP"), QStringLiteral("DOP"), QStringLiteral("FJD"), QStringLiteral("GYD"),
        QStringLiteral("HKD"), QStringLiteral("JMD"), QStringLiteral("KID"), QStringLiteral("KYD"),
        QStringLiteral("LRD"), QStringLiteral("MXN"), QStringLiteral("NAD"), QStringLiteral("NIO"),
        QStringLiteral("NZD"), QStringLiteral("SBD"), QStringLiteral("SGD"), QStringLiteral("SRD"),
        QStringLiteral("TTD"), QStringLiteral("TVD"), QStringLiteral("TWD"), QStringLiteral("USD"),
        QStringLiteral("UYU"), QStringLiteral("XCD"), QStringLiteral("ZWL"),
    };
    return codes;
}

const QSet<QString>& yenCurrencies()
{
    static const QSet<QString> codes{QStringLiteral("JPY"), QStringLiteral("CNY"), QStringLiteral("CNH"),
                                     QStringLiteral("RMB")};
    return codes;
}

QMutex& sourceMutex()
{
    static QMutex mutex;
    return mutex;
}

// Shared between threads, so read or replace it only while holding sourceMutex(). It is empty
// until a source is installed.
QBReceiptParserCurrency::CurrenciesInUseSource& installedSource()
{
    static QBReceiptParserCurrency::CurrenciesInUseSource source;
    return source;
}

QHash<QString, QString> namesWith(const QStringList& currenciesInUse)
{
    QHash<QString, QString> names;
    for (const NameRow& row : builtInNames)
        names.insert(QString::fromUtf16(row.key), QString::fromUtf16(row.code));
    for (const QString& code : currenciesInUse) {
        // An empty code would become an empty alternative in the expression, one that can match
        // without taking any text.
        if (!code.isEmpty())
            names.insert(code.toCaseFolded(), code);  // folded as matches are (below)
    }
    return names;
}

// One alternative per key. At each position the alternatives are tried in order; the longer
// keys come first (then in code-unit order), so that at "$A " the key "$a" (AUD) is tried before
// "$". That is the only place where the order can decide: a key of several characters matches
// only as a whole word, so no two of them can both match at one position.
QString expressionPattern(const QHash<QString, QString>& names)
{
    QStringList keys = names.keys();
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        if (a.size() != b.size())
            return a.size() > b.size();
        return a < b;
    });
    QStringList alternatives;
    for (const QString& key : std::as_const(keys)) {
        // Keys such as "us$" hold characters with a meaning in patterns; unescaped, "$" would be
        // an end anchor.
        const QString escaped = escapedPatternForString(key);
        // A single symbol may touch letters or digits, as in "5€" or "C$5". Longer keys must not
        // touch letters but may touch digits: "12EUR" is found, while in "Europa" both "eur" and
        // "euro" fail on the letter that follows.
        if (key.size() == 1)
            alternatives.append(escaped);
        else
            alternatives.append(QStringLiteral("(?<![[:alpha:]])") + escaped + QStringLiteral("(?![[:alpha:]])"));
    }
    return u'(' + alternatives.join(u'|') + u')';
}

}  // namespace

// The expression is built from m_names, so m_names has to stay declared before m_expression in the
// class.
CurrencyTables::CurrencyTables(const QStringList& currenciesInUse)
    : m_names(namesWith(currenciesInUse)), m_expression(expressionPattern(m_names), QBRegex::defaultOptions)
{
    velAssert(m_expression.regex() != nullptr, "!!(staticCurrencyRegularExpression)");
}

const CurrencyTables& CurrencyTables::shared()
{
    static const CurrencyTables tables([] {
        QBReceiptParserCurrency::CurrenciesInUseSource source;
        {
            // The lock covers only the copy. The source runs after its release, so it may take its
            // time or install another source without a deadlock. It must not search for currencies
            // itself, as that would re-enter this initialisation.
            QMutexLocker lock(&sourceMutex());
            source = installedSource();
        }
        return source ? source() : QStringList();
    }());
    return tables;
}

QList<QBReceiptParserCurrency::Finding> CurrencyTables::findInText(const QString& text, const QString& defaultCurrency,
                                                                   const QBReceiptParserCurrency::Block& block) const
{
    QList<QBReceiptParserCurrency::Finding> found;
    m_expression.enumerateMatchesInString(text, [&](const QBRegexMatch& match, bool&) {
        // The expression matches case-insensitively; folding gives back the key it matched.
        const QString matched = match.stringValue().toCaseFolded();
        QString code;
        // With "CAD" as default, "$" gives CAD; with "EUR" or an empty default it falls through to
        // the table and gives USD. The comparison is case-sensitive, so "cad" also ends at USD.
        if ((matched == u"$" && dollarCurrencies().contains(defaultCurrency)) ||
            (matched == u"\u00A5" && yenCurrencies().contains(defaultCurrency)))
            code = defaultCurrency;
        else
            code = m_names.value(matched);
        if (code.isEmpty())
            return;
        const TextRange range = match.match().range();
        if (block)
            block(text, range, code);
        found.append(QBReceiptParserCurrency::Finding{range, code});
    });
    return found;
}

Value::Dictionary QBReceiptParserCurrency::Finding::dictionary() const
{
    return Value::Dictionary{{QStringLiteral("currencyCode"), currencyCode}};
}

QList<QBReceiptParserCurrency::Finding> QBReceiptParserCurrency::findInText(const QString& text, bool,
                                                                             const QString& defaultCurrency,
                                                                             const Block& block) const
{
    return CurrencyTables::shared().findInText(text, defaultCurrency, block);
}

void QBReceiptParserCurrency::setCurrenciesInUseSource(CurrenciesInUseSource source)
{
    QMutexLocker lock(&sourceMutex());
    installedSource() = std::move(source);
}
