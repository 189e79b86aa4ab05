#include "import/analyze/QBReceiptParserDate.h"

#include "import/analyze/QBReceiptParserDate_p.h"
#include "platform/foundation/RegexStrings.h"

#include "platform/foundation/Dates.h"
#include "platform/foundation/VelAssert.h"

#include <QDate>
#include <QList>
#include <QMap>

namespace {

// Month n is the n-th group (separated by ";"), its names separated by ",". The second name of
// March is written with a decomposed "ä" (an "a" and U+0308); the others are composed. Names are
// matched in both forms (see monthNamePattern()).
const QString storedMonthNames = QStringLiteral(
    u"jan,j\u00E4n,januar,j\u00E4nner,janner,january,janvier,janv,enero,gennaio,genn,januari;"
    u"feb,februar,february,f\u00E9vrier,f\u00E9vr,f\u00E9v,febrero,febbraio,febbr;"
    u"mrz,ma\u0308rz,marz,march,mars,marzo,mar,m\u00E4r;"
    u"apr,avr,april,avril,abril,abr,aprile;"
    u"mai,may,mayo,maggio,magg;"
    u"jun,juni,juno,june,juin,junio,giugno;"
    u"jul,juli,july,julei,juillet,julio,luglio;"
    u"aug,august,ao\u00FBt,agosto;"
    u"sep,sept,september,septembre,septiembre,settembre,sett;"
    u"0kt,okt,oct,oktober,october,octobre,octubre,ottobre,ott;"
    u"nov,november,novembre,noviembre;"
    u"dez,dec,dezember,december,d\u00E9cembre,d\u00E9c,diciembre,dicembre,dic");

// The form a month name is looked up in: case-folded and composed, so that a name matched in any
// case and with composed or decomposed accents finds its month.
QString monthNameKey(const QString& name)
{
    return name.toCaseFolded().normalized(QString::NormalizationForm_C);
}

QHash<QString, int> parseMonthNames()
{
    QHash<QString, int> names;
    const QStringList months = storedMonthNames.split(u';');
    for (qsizetype month = 0; month < months.size(); ++month) {
        for (const QString& name : months[month].split(u','))
            names.insert(monthNameKey(name), int(month + 1));
    }
    return names;
}

struct NameTrie {
    QMap<QString, NameTrie> next;  // by the next character's pattern
    bool ends = false;
};

// The trie below `node` as a pattern: "(?:a|b)" for the branches, "?" when a name may also end
// here. Quantifiers are greedy, so the longer names are tried first.
QString triePattern(const NameTrie& node)
{
    QStringList branches;
    for (auto it = node.next.constBegin(); it != node.next.constEnd(); ++it)
        branches.append(it.key() + triePattern(it.value()));
    if (branches.isEmpty())
        return QString();
    if (branches.size() == 1 && !node.ends)
        return branches.first();
    return QStringLiteral("(?:") + branches.join(u'|') + (node.ends ? QStringLiteral(")?") : QStringLiteral(")"));
}

// Every month name in its composed and its decomposed form. Text from PDF files and from
// recognition holds accents either way; both spell the same name.
//
// The names are written as a trie ("j(?:a(?:n(?:uar(?:y|i)?|...") rather than one alternative
// per name: the engine then follows one branch per character instead of trying some hundred
// names at every position. The matches are the same: a template only matches where the whole
// name is followed by a blank, a point, a digit or a quote, never by a further letter, so at a
// given position at most one name can be part of a match.
QString monthNamePattern(const QHash<QString, int>& names)
{
    NameTrie root;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        for (const QString& spelling : {it.key().normalized(QString::NormalizationForm_C),
                                        it.key().normalized(QString::NormalizationForm_D)}) {
            NameTrie* node = &root;
            for (const char32_t c : spelling.toUcs4())
                node = &node->next[escapedPatternForString(QString::fromUcs4(&c, 1))];
            node->ends = true;
        }
    }
    return triePattern(root);
}

// The templates in the day-first order; the month-first order exchanges 6 and 7. In free
// spacing "\ *" is any number of blanks and "\ +" at least one.
const char16_t* const dayFirstTemplates[] = {
    u"{DAY} \\ *\\.\\ * {MONTH} \\ *\\.\\ * {YEAR}",                    // 31.12.2023, 31. 12. 23
    u"{DAY} \\ *\\-\\ * {MONTH} \\ *\\-\\ * {YEARFULL}",                // 31-12-2023
    u"{YEARFULL} \\ *\\-\\ * {MONTH} \\ *\\-\\ * {DAY}",                // 2023-12-31
    u"{DAY} \\ *\\.\\ * {MONTHNAME} \\ *\\.?\\ * {YEAR}",               // 31. Dez. 2023, 31.dez.23
    u"{MONTHNAME} \\ + {DAY}(st|nd|rd|th)? \\ * [\\.\\,] \\ *  {YEAR}", // December 31st, 2023
    u"{DAY} \\ * {MONTHNAME} \\.? \\ *  {YEAR}",                        // 31 Dec 2023, 31dec23
    u"{DAY} \\ */\\ * {MONTH} \\ */\\ * {YEAR}",                        // 31/12/2023
    u"{MONTH} \\ */\\ * {DAY} \\ */\\ * {YEAR}",                        // 12/31/2023
    u"{DAY} \\ *\\.\\ * {MONTH} \\  {YEARSHORT}",                       // 31.12 23
    u"{DAY} \\ * {MONTHNAME} \\ *[\\'\u2019]\\ *  {YEAR}",              // 31 Dec '23
};
constexpr int templateCount = 10;

const QStringList placeholderKeys{QStringLiteral("DAY"),      QStringLiteral("MONTHNAME"),
                                  QStringLiteral("MONTH"),    QStringLiteral("YEARFULL"),
                                  QStringLiteral("YEARSHORT"), QStringLiteral("YEAR")};

// With `named`, every placeholder is a group named by the template's number, a hyphen and its key
// ("3-MONTHNAME"), and every template a group named by its number; without, they are plain
// non-capturing groups.
QString dateExpressionPattern(bool monthFirst, const QString& monthNames, bool named)
{
    const QHash<QString, QString> placeholders{
        {QStringLiteral("DAY"), QStringLiteral("0?[1-9] | [12][0-9] | 3[01]")},
        {QStringLiteral("MONTH"), QStringLiteral("0?[1-9] | 1[012]")},
        {QStringLiteral("MONTHNAME"), monthNames},
        {QStringLiteral("YEAR"), QStringLiteral("[0-9]{4}|[0-9]{2}")},
        {QStringLiteral("YEARFULL"), QStringLiteral("[0-9]{4}")},
        {QStringLiteral("YEARSHORT"), QStringLiteral("[0-9]{2}")},
    };
    QStringList groups;
    for (int i = 0; i < templateCount; ++i) {
        int source = i;
        if (monthFirst && (i == 6 || i == 7))
            source = 13 - i;
        QString body = QString::fromUtf16(dayFirstTemplates[source]);
        for (const QString& key : placeholderKeys) {
            const QString group = named ? QStringLiteral("(?<%1-%2>%3)").arg(i).arg(key, placeholders.value(key))
                                        : QStringLiteral("(?:%1)").arg(placeholders.value(key));
            body.replace(u'{' + key + u'}', group);
        }
        groups.append(named ? QStringLiteral("(?<%1>%2)").arg(i).arg(body) : QStringLiteral("(?:%1)").arg(body));
    }
    return QStringLiteral("(?<![0-9])(?:") + groups.join(QStringLiteral(" | ")) + QStringLiteral(")(?![0-9])");
}

}  // namespace

DateExpressions::DateExpressions(int currentYear)
    : m_currentYear(currentYear),
      m_monthNames(parseMonthNames()),
      m_dayFirst(dateExpressionPattern(false, monthNamePattern(m_monthNames), true)),
      m_monthFirst(dateExpressionPattern(true, monthNamePattern(m_monthNames), true)),
      m_dayFirstSearch(dateExpressionPattern(false, monthNamePattern(m_monthNames), false)),
      m_monthFirstSearch(dateExpressionPattern(true, monthNamePattern(m_monthNames), false))
{
    VEL_ASSERT(m_dayFirst.regex());
    VEL_ASSERT(m_monthFirst.regex());
    VEL_ASSERT(m_dayFirstSearch.regex());
    VEL_ASSERT(m_monthFirstSearch.regex());
}

const DateExpressions& DateExpressions::shared()
{
    static const DateExpressions expressions(yearOfCommonEra(QDateTime::currentDateTime()));
    return expressions;
}

int DateExpressions::yearForTwoDigitYear(int y, int currentYear)
{
    const int pivot = (currentYear % 100 + 1) % 100;
    const int century = currentYear - currentYear % 100;
    return y <= pivot ? century + y : century - 100 + y;
}

QList<QBReceiptParserDate::Finding> DateExpressions::findDatesInText(const QString& text, bool modeUSA,
                                                                     const QBReceiptParserDate::Block& block) const
{
    QList<QBReceiptParserDate::Finding> found;
    if (text.isEmpty())
        return found;
    // The expressions ignore case, so they run over the text as it is and their ranges are the
    // text's own (a lower-cased copy may differ in length).
    //
    // The search runs in two steps. Keeping the groups of every match costs the engine most of
    // its time at each position of the text (the expression has some forty groups), so the text is
    // searched with the same expression without groups, which matches exactly the same, and only
    // each match found is read again with the groups. Read on its own, a match is matched the same
    // way: what made any earlier alternative fail lies within the match, or beyond its end where
    // the text now ends, and the digit tests at both ends pass there as they passed in the text.
    const QBRegex& grouped = expression(modeUSA);
    const QBRegex& search = modeUSA ? m_monthFirstSearch : m_dayFirstSearch;
    search.enumerateMatchesInString(text, [&](const QBRegexMatch& hit, bool&) {
        const TextRange range = hit.match().range();
        const std::optional<QBRegexMatch> read = grouped.firstMatchInString(hit.stringValue());
        if (!read || read->match().range() != TextRange{0, range.length})
            return;
        const QBRegexMatch& match = *read;
        int t = 0;
        while (t < templateCount && match.stringForGroupName(QString::number(t)).value_or(QString()).isEmpty())
            ++t;
        if (t == templateCount)
            return;
        const auto group = [&](const char* key) {
            return match.stringForGroupName(QString::number(t) + u'-' + QLatin1String(key));
        };

        int day = 0;
        int month = 0;
        if (const auto dayText = group("DAY"); dayText && !dayText->isEmpty())
            day = dayText->toInt();
        if (const auto monthText = group("MONTH"); monthText && !monthText->isEmpty())
            month = monthText->toInt();
        if (const auto name = group("MONTHNAME"); name && !name->isEmpty())
            month = m_monthNames.value(monthNameKey(*name));
        std::optional<QString> yearText = group("YEAR");
        if (!yearText)
            yearText = group("YEARFULL");
        if (!yearText)
            yearText = group("YEARSHORT");
        int year = yearText ? yearText->toInt() : 0;
        if (year <= 99)
            year = yearForTwoDigitYear(year, m_currentYear);

        // A day the month does not have is a misreading, not a date in the next month.
        if (!QDate(year, month, day).isValid())
            return;
        const QDateTime date = dateWithYear(year, month, day);
        if (block)
            block(text, range, date);
        found.append(QBReceiptParserDate::Finding{range, date});
    });
    return found;
}

QList<QBReceiptParserDate::Finding> QBReceiptParserDate::findDatesInText(const QString& text, bool modeUSA,
                                                                         const Block& block) const
{
    return DateExpressions::shared().findDatesInText(text, modeUSA, block);
}
