/*
 * Answers the texts of a match and of its named groups: a name becomes a group number through the
 * expression's own mapping, and number 0 is the whole match.
 */
#include "platform/foundation/QBRegexMatch.h"

#include "platform/foundation/RegexStrings.h"

QBRegexMatch::QBRegexMatch(QBRegex regex, QString text, TextCheckingResult match)
    : m_regex(std::move(regex)), m_text(std::move(text)), m_match(std::move(match))
{
}

std::optional<QString> QBRegexMatch::stringForGroupName(const QString& name) const
{
    const auto it = m_regex.groupNameMappings().constFind(name);
    if (it == m_regex.groupNameMappings().constEnd())
        return std::nullopt;
    return inString(m_match, m_text, it.value());
}

QString QBRegexMatch::stringValue() const
{
    return inString(m_match, m_text, 0).value_or(QString());
}
