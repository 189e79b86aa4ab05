#include "import/analyze/QBClassifier.h"

#include "model/DocumentEntity.h"

#include "platform/foundation/QBRegex.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelAssert.h"

#include <algorithm>

// Fingerprints made here are compared with fingerprints made on other machines and stored in
// migrated libraries, so every step below is fixed, including those a looser reading would leave
// open:
//
// - The letter filter is the regular expression "[^a-z\s]+" run by ICU, case-insensitive, as it
//   stands. ICU widens a case-insensitive class by case closure, so besides a to z and A to Z
//   it also keeps U+017F (long s, which stays as it is) and U+212A (Kelvin sign, which the
//   lower-casing below turns into "k"). White space is what ICU's "\s" takes for it (the Unicode
//   White_Space characters, the vertical tab and U+0085 included). Nothing is transliterated, and
//   nothing is normalised: a decomposed accent leaves its base letter behind ("Cafe\u0301" keeps
//   "cafe"), a composed one does not ("Caf\u00E9" keeps "caf").
// - Lines end at "\n" and at "\r", each on its own, so "\r\n" gives an extra empty line (which
//   does not count).
// - White space is trimmed, collapsed and split at by the platform's text helpers (strip(),
//   collapse(), split()), whose white space is the same set of characters.
// - Lower-casing is Unicode's, independent of the locale.
// - Words are counted and the fingerprint cut in UTF-16 code units.
// - The fingerprint's collapse also trims the ends: the blank that follows a single significant
//   line does not survive, so one line alone makes a fingerprint only when it has 9 characters
//   or more itself.
// - Duplicates among the tokens are dropped and the rest ordered by a case-insensitive
//   comparison of code units (the tokens are lower-case already).

namespace {

const QStringList skippedHeadings{QStringLiteral("rechnung"), QStringLiteral("invoice"), QStringLiteral("order"),
                                  QStringLiteral("bestelln")};

const QBRegex& letterFilter()
{
    static const QBRegex filter = [] {
        QBRegex compiled(QStringLiteral("[^a-z\\s]+"), QBRegex::CaseInsensitive | QBRegex::DotMatchesLineSeparators);
        VEL_ASSERT(compiled.regex());
        return compiled;
    }();
    return filter;
}

// The line's words of more than two letters, lower-case, joined with single blanks.
QString significantText(const QString& line)
{
    const QString cleaned = collapse(strip(letterFilter().stringByReplacingMatchesInString(line, QString()))).toLower();
    QStringList words;
    for (const QString& word : split(cleaned)) {
        if (word.size() > 2)
            words.append(word);
    }
    return words.join(u' ');
}

bool isSkippedHeading(const QString& text)
{
    return std::any_of(skippedHeadings.cbegin(), skippedHeadings.cend(),
                       [&](const QString& heading) { return text.startsWith(heading); });
}

}  // namespace

QStringList QBClassifier::tokensForPosition(const QString& content)
{
    QString collected;
    bool haveFirst = false;
    qsizetype start = 0;
    const qsizetype length = content.size();
    // Line by line, stopping after the second significant line.
    while (start <= length) {
        qsizetype end = start;
        while (end < length && content[end] != u'\n' && content[end] != u'\r')
            ++end;
        const QString joined = significantText(content.sliced(start, end - start));
        start = end + 1;
        if (joined.isEmpty() || isSkippedHeading(joined))
            continue;
        if (haveFirst) {
            collected += joined;
            break;
        }
        collected += joined + u' ';
        haveFirst = true;
    }
    if (collected.isEmpty())
        return {};
    return {collected};
}

QString QBClassifier::tokenStringForPosition(const QString& content)
{
    const QStringList tokens = tokensForPosition(content);
    if (tokens.isEmpty())
        return QString();
    QStringList cleaned;
    for (const QString& token : tokens) {
        const QString t = collapse(token.toLower());
        if (!cleaned.contains(t))
            cleaned.append(t);
    }
    std::sort(cleaned.begin(), cleaned.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const QString joined = cleaned.join(u' ');
    if (joined.size() < 9)
        return QString();
    return joined.left(12);
}

QStringList QBClassifier::tokensForPosition(const DocumentEntity* document)
{
    return document ? tokensForPosition(document->content()) : QStringList();
}

QString QBClassifier::tokenStringForPosition(const DocumentEntity* document)
{
    return document ? tokenStringForPosition(document->content()) : QString();
}
