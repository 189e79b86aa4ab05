/*
 * Takes the text of capture groups out of matches, replaces matches through the regex class, and
 * turns plain text into a pattern matching just that text.
 */
#include "platform/foundation/RegexStrings.h"

#include <QList>

#include "platform/foundation/QBRegex.h"

std::optional<QString> inString(const TextCheckingResult& match, const QString& text,
                                qsizetype groupNumber)
{
    const TextRange range = match.rangeAtIndex(groupNumber);
    // The range is checked before sliced(), whose arguments must lie within the text; a match made
    // on a longer text ends here.
    if (!range.found() || range.length < 0 || range.end() > text.size())
        return std::nullopt;
    return text.sliced(range.location, range.length);
}

QString replaceRegEx(const QString& text, const QString& pattern, const QString& replacement)
{
    return QBRegex::regexWithPattern(pattern, 0, true)->stringByReplacingMatchesInString(text, replacement);
}

QString escapedPatternForString(const QString& text)
{
    QString pattern;
    pattern.reserve(text.size() * 2);
    // Going by code points keeps a surrogate pair together as one escape; "a b" becomes
    // "a\x{20}b".
    for (const char32_t c : text.toUcs4()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_') {
            pattern.append(QChar(char16_t(c)));
        } else if (c > 0x20 && c < 0x7F) {
            pattern.append(u'\\');
            pattern.append(QChar(char16_t(c)));
        } else {
            pattern.append(QStringLiteral("\\x{%1}").arg(uint(c), 0, 16));
        }
    }
    return pattern;
}
