#pragma once

#include <QLocale>
#include <QString>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

// Conversions between Qt's and ICU's text and locale types. QString and icu::UnicodeString are
// both UTF-16, so offsets mean the same in both.

// A read-only ICU view of the QString's buffer, without a copy. The QString must stay alive and
// unchanged while the view (or anything that keeps a reference to it, such as a matcher) is in
// use. Texts longer than ICU can index are cut at its limit; callers that must not cut check
// fitsIcu() first.
inline icu::UnicodeString icuAlias(const QString& text)
{
    const qsizetype length = std::min<qsizetype>(text.size(), std::numeric_limits<int32_t>::max());
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(length));
}

inline bool fitsIcu(const QString& text)
{
    return text.size() <= std::numeric_limits<int32_t>::max();
}

inline QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The ICU locale of a Qt locale; the "C" locale is ICU's POSIX English.
inline icu::Locale icuLocale(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray tag = locale.bcp47Name().toLatin1();
    icu::Locale result = icu::Locale::forLanguageTag(tag.constData(), status);
    if (U_FAILURE(status) || result.isBogus())
        return icu::Locale(locale.name().toLatin1().constData());
    return result;
}
