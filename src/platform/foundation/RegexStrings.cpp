#include "platform/foundation/RegexStrings.h"

#include "platform/foundation/QBRegex.h"

std::optional<QString> inString(const TextCheckingResult& match, const QString& text,
                                qsizetype groupNumber)
{
    const TextRange range = match.rangeAtIndex(groupNumber);
    if (!range.found() || range.length < 0 || range.end() > text.size())
        return std::nullopt;
    return text.sliced(range.location, range.length);
}

QString replaceRegEx(const QString& text, const QString& pattern, const QString& replacement)
{
    return QBRegex::regexWithPattern(pattern, 0, true)->stringByReplacingMatchesInString(text, replacement);
}
