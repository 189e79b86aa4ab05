/*
 * Searches a page text for weighted keywords of two kinds, totals and taxes. Each kind has a table
 * of text rows per language, which is parsed on first use into compiled expressions with their
 * term information and then kept for the life of the process. The two public searches differ only
 * in the keyword list they hand to the shared search loop, which runs over the text once per
 * keyword.
 */
#include "import/analyze/QBReceiptParserTerm.h"

#include "platform/foundation/RegexStrings.h"

#include "platform/foundation/QBRegex.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelAssert.h"

#include <vector>

namespace {

// Per language, one keyword a line: the keyword as written, "/", its weight. Rows of weight 0
// or less are kept here as the lists are maintained but never become keywords.
struct KeywordTable {
    const char16_t* lang;
    // Rows are separated by a line feed with none after the last one, since an empty row would
    // fail the two-part check when the table is parsed.
    const char16_t* lines;
};

// The order of the rows is also the order of the results, so moving a row changes what a caller
// sees first.
const KeywordTable grossTable[] = {
    {u"de",
     u"Rechnungsbetrag/1\n"
     u"Rechnungsendbetrag/1\n"
     u"Totalbetrag/1\n"
     u"zu zahlender Betrag/1\n"
     u"Gesamtbetrag/1\n"
     u"Gesamtsumme/1\n"
     u"Betrag/1\n"
     u"Brutto/1.5\n"
     u"Endbetrag/0.9\n"
     u"Endsumme/0.9\n"
     u"Gesamt/0.9\n"
     u"Summe/0.9\n"
     u"Total/1\n"
     u"Zahlbetrag/1\n"
     u"Zahlung/1\n"
     u"Zwischensumme/-0.5\n"
     u"Bar/-1\n"
     u"Gegeben/-1\n"
     u"Guthaben/0\n"
     u"R\u00FCckgeld/-1\n"
     u"Zur\u00FCck/-1\n"
     u"Gesamtbrutto/1"},
    {u"en",
     u"Final Amount/1\n"
     u"Gross Amount/1\n"
     u"Grand Total/1.2\n"
     u"Order total/1\n"
     u"Paid in full/1\n"
     u"Total/1\n"
     u"Amount/0.8\n"
     u"Final/0.5\n"
     u"Gross/1\n"
     u"Price/0.5\n"
     u"Sum/0.5"},
};

const KeywordTable taxTable[] = {
    {u"de",
     u"Mehrwertsteuer/1\n"
     u"Umsatzsteuer/1\n"
     u"USt/1\n"
     u"MwSt/1\n"
     u"Steuer/0.5\n"
     u"Rabatt/-1\n"
     u"Verpackung/-1\n"
     u"Versand/-1"},
    {u"en",
     u"GST/1\n"
     u"VAT/1\n"
     u"Tax/0.9\n"
     u"Taxes/0.8\n"
     u"State tax/1\n"
     u"State taxes/1"},
};

struct Keyword {
    QBReceiptParserTerm::TermInfo info;
    QBRegex expression;
};

// Case-insensitive, line anchors; blanks in the pattern are significant.
constexpr QBRegex::Options keywordOptions = QBRegex::CaseInsensitive | QBRegex::AnchorsMatchLines;

// The keyword, with any white space between its words, where no letter touches it.
QString keywordPattern(const QString& key)
{
    QStringList words;
    // Each word is escaped on its own and the gaps are joined as \s+, because escaping the whole
    // key would turn its blanks into literal ones. "grand total" becomes grand\s+total between the
    // two letter checks.
    for (const QString& word : split(key))
        words.append(escapedPatternForString(word));
    // The look-arounds ask for letters and not for a word boundary: \b sees no boundary between
    // the "t" and the "1" of "MwSt19%".
    return QStringLiteral("((?<![[:alpha:]])") + words.join(QStringLiteral("\\s+")) +
           QStringLiteral("(?![[:alpha:]]))");
}

template <std::size_t N>
std::vector<Keyword> buildKeywords(const KeywordTable (&table)[N], QBReceiptParserTerm::TermType type)
{
    std::vector<Keyword> keywords;
    for (const KeywordTable& language : table) {
        const QString lang = QString::fromUtf16(language.lang);
        for (const QString& line : QString::fromUtf16(language.lines).split(u'\n')) {
            const QStringList parts = strip(line).split(u'/');
            // A row must split into exactly two parts, so a keyword cannot itself contain a slash;
            // a row that does not is skipped.
            if (!velAssert(parts.size() == 2, "!!([parts count] == 2)"))
                continue;
            const QString key = parts[0].toLower();
            const float weight = parts[1].toFloat();
            // A weight that does not parse reads as 0 and is dropped here too, and the negated
            // comparison also catches NaN.
            if (!(weight > 0))
                continue;
            QBRegex expression(keywordPattern(key), keywordOptions);
            VEL_ASSERT(expression.regex());
            keywords.push_back(Keyword{QBReceiptParserTerm::TermInfo{lang, key, weight, type}, std::move(expression)});
        }
    }
    return keywords;
}

const std::vector<Keyword>& grossKeywords()
{
    // A function-local static is initialised once even when several threads arrive together;
    // afterwards the list is only read.
    static const std::vector<Keyword> keywords = buildKeywords(grossTable, QBReceiptParserTerm::TermType::Gross);
    return keywords;
}

const std::vector<Keyword>& taxKeywords()
{
    static const std::vector<Keyword> keywords = buildKeywords(taxTable, QBReceiptParserTerm::TermType::Tax);
    return keywords;
}

// Results are appended keyword by keyword and not sorted by position. "State tax 5" gives "tax" at
// offset 6 first and "state tax" at offset 0 after it, because the row for "Tax" comes earlier in
// the table.
QList<QBReceiptParserTerm::Finding> findKeywords(const std::vector<Keyword>& keywords, const QString& text,
                                                 const QBReceiptParserTerm::Block& block)
{
    QList<QBReceiptParserTerm::Finding> found;
    for (const Keyword& keyword : keywords) {
        keyword.expression.enumerateMatchesInString(text, [&](const QBRegexMatch& match, bool&) {
            const TextRange range = match.match().range();
            if (block)
                block(text, range, keyword.info);
            found.append(QBReceiptParserTerm::Finding{range, keyword.info});
        });
    }
    return found;
}

}  // namespace

QString QBReceiptParserTerm::TermInfo::typeName() const
{
    switch (type) {
    case TermType::Gross:
        return QStringLiteral("gross");
    case TermType::Tax:
        return QStringLiteral("tax");
    }
    // Reached only for a value outside the two named ones. The switch has no default, so a
    // compiler can warn when a kind is added.
    return QString();
}

Value::Dictionary QBReceiptParserTerm::TermInfo::dictionary() const
{
    // The weight is widened from float, so 0.9 arrives as the float nearest to it and does not
    // equal the double 0.9.
    return Value::Dictionary{
        {QStringLiteral("lang"), lang},
        {QStringLiteral("key"), key},
        {QStringLiteral("weight"), double(weight)},
        {QStringLiteral("type"), typeName()},
    };
}

QList<QBReceiptParserTerm::Finding> QBReceiptParserTerm::findInText(const QString& text, bool, const Block& block) const
{
    return findKeywords(grossKeywords(), text, block);
}

QList<QBReceiptParserTerm::Finding> QBReceiptParserTerm::findTaxTermsInText(const QString& text, bool,
                                                                            const Block& block) const
{
    return findKeywords(taxKeywords(), text, block);
}
