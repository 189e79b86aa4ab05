/*
 * Brings texts to one comparable form and then compares, searches or pattern-matches those forms.
 * The central step is fold(): ASCII takes a short path, other text goes through ICU to be
 * decomposed, case-folded and stripped of marks as asked, then recomposed. The tests fold both
 * sides with the same options, and like() goes on to whole code points. Sorting by language stands
 * apart: localizedCompare() hands the unfolded texts to a collator cached per thread.
 */
#include "platform/foundation/TextFolding.h"

#include "platform/foundation/IcuSupport_p.h"

#include <QHash>

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <memory>
#include <string>
#include <string_view>

namespace TextFolding {

namespace {

// ASCII holds no marks and reads the same composed or decomposed, so fold() can skip ICU for it.
bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

QString asciiLower(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return result;
}

// Expects decomposed text: a composed "é" is one letter and would be kept, while "e" with U+0301
// loses the accent.
icu::UnicodeString withoutNonSpacingMarks(const icu::UnicodeString& text)
{
    icu::UnicodeString result;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            result.append(c);
        i += U16_LENGTH(c);
    }
    return result;
}

// A text's Unicode scalar values; a lone surrogate stays a value of its own.
std::u32string codePoints(const QString& text)
{
    std::u32string result;
    result.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // U+1F600 is stored as two units and becomes one entry here, so a single "?" covers it.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            result.push_back(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

// "*" any run, "?" one character; the last star is retried on a mismatch, so the cost stays
// within text length times pattern length.
bool wildcardMatch(std::u32string_view text, std::u32string_view pattern)
{
    constexpr size_t none = std::u32string_view::npos;
    size_t t = 0;
    size_t p = 0;
    size_t star = none;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            starText = t;
        } else if (star != none) {
            // Let the star take one more character and try the rest of the pattern again. For
            // "abcbd" against "a*bd" the star ends before index 1, then 2, then 3, where "bd"
            // fits.
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Stars left over stand for nothing, so "ab" fits "ab**"; any other leftover makes the match
    // fail.
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

}  // namespace

QString fold(const QString& text, bool caseInsensitive, bool diacriticInsensitive)
{
    if (isAscii(text))
        return caseInsensitive ? asciiLower(text) : text;

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !fitsIcu(text))
        return text;

    icu::UnicodeString folded = nfd->normalize(icuAlias(text), status);
    if (caseInsensitive)
        folded.foldCase(U_FOLD_CASE_DEFAULT);
    if (diacriticInsensitive) {
        // Folding can leave composed letters or add marks ("İ" gives "i" and a dot above).
        if (caseInsensitive)
            folded = nfd->normalize(folded, status);
        folded = withoutNonSpacingMarks(folded);
    }
    folded = nfc->normalize(folded, status);
    // ICU calls do nothing once status holds a failure, so this one check covers every normalize
    // step above.
    if (U_FAILURE(status))
        return text;
    return fromIcu(folded);
}

QString fold(const QString& text, Options options)
{
    return fold(text, options & CaseInsensitive, options & DiacriticInsensitive);
}

int compare(const QString& a, const QString& b, Options options)
{
    return QString::compare(fold(a, options), fold(b, options), Qt::CaseSensitive);
}

bool equal(const QString& a, const QString& b, Options options)
{
    return fold(a, options) == fold(b, options);
}

bool beginsWith(const QString& text, const QString& prefix, Options options)
{
    if (prefix.isEmpty())
        return false;
    const QString foldedPrefix = fold(prefix, options);
    // A prefix made only of combining marks folds to nothing when diacritics are ignored, and
    // every text starts with an empty one; hence the second test for emptiness.
    return !foldedPrefix.isEmpty() && fold(text, options).startsWith(foldedPrefix);
}

bool endsWith(const QString& text, const QString& suffix, Options options)
{
    if (suffix.isEmpty())
        return false;
    const QString foldedSuffix = fold(suffix, options);
    return !foldedSuffix.isEmpty() && fold(text, options).endsWith(foldedSuffix);
}

// Works on the folded forms, whose lengths can differ from the originals: ignoring case, "Maß"
// becomes "mass" and contains "SS".
bool contains(const QString& text, const QString& part, Options options)
{
    if (part.isEmpty())
        return false;
    const QString foldedPart = fold(part, options);
    return !foldedPart.isEmpty() && fold(text, options).contains(foldedPart);
}

bool like(const QString& text, const QString& pattern, Options options)
{
    // Folding leaves "*" and "?" as they are, so the pattern can be folded like the text.
    return wildcardMatch(codePoints(fold(text, options)), codePoints(fold(pattern, options)));
}

int localizedCompare(const QString& a, const QString& b, const QLocale& locale)
{
    // Collators are costly to make and are kept per thread, so no thread waits for another.
    thread_local QHash<QString, std::shared_ptr<icu::Collator>> collators;
    const QString key = locale.bcp47Name();
    std::shared_ptr<icu::Collator> collator = collators.value(key);
    if (!collator) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icuLocale(locale), status));
        // Without a collator the order falls back to code units; nothing is cached, so the next
        // call tries again.
        if (U_FAILURE(status) || !collator)
            return QString::compare(a, b);
        collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        // Bounds the cache: a new locale arriving when 17 are held empties it first. The new
        // collator is not in it yet and survives.
        if (collators.size() > 16)
            collators.clear();
        collators.insert(key, collator);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compare(icuAlias(a), icuAlias(b), status);
    if (U_FAILURE(status))
        return QString::compare(a, b);
    return int(result);
}

}  // namespace TextFolding
