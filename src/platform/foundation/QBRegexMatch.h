#pragma once

#include "platform/foundation/QBRegex.h"
#include "platform/foundation/TextCheckingResult.h"

#include <QString>

#include <optional>

// One match of a QBRegex in a text: the ranges of the match and of its capture groups, and the
// texts of the groups by name. Copies are cheap (the text and the expression are shared).
class QBRegexMatch {
public:
    QBRegexMatch(QBRegex regex, QString text, TextCheckingResult match);

    const QBRegex& regex() const { return m_regex; }
    // The searched text.
    const QString& text() const { return m_text; }
    // The ranges, in UTF-16 offsets of text().
    const TextCheckingResult& match() const { return m_match; }

    // The text of the named group; nothing for a name the expression does not define or a
    // group that took no part in the match.
    std::optional<QString> stringForGroupName(const QString& name) const;
    std::optional<QString> operator[](const QString& name) const { return stringForGroupName(name); }
    // The text of the whole match.
    QString stringValue() const;

private:
    QBRegex m_regex;
    QString m_text;
    TextCheckingResult m_match;
};
