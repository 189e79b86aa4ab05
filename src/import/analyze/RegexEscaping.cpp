/*
 * Builds a pattern that matches a given text literally by sorting each code point into one of
 * three written forms.
 */
#include "import/analyze/RegexEscaping_p.h"

#include <QList>

QString escapedPatternForString(const QString& text)
{
    QString pattern;
    pattern.reserve(text.size() * 2);
    // Going by code points keeps a surrogate pair together: U+1F600 becomes one \x{1f600}, not two
    // halves.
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
