#pragma once

#include <QLocale>
#include <QString>

// Text comparison that ignores case, diacritics or both: the [c], [d] and [cd] comparisons of
// predicates and the search of the document list.
//
// Both sides are brought to one form before they are compared, so results do not depend on how
// a text was written: composed and decomposed accents ("é" as one character or as "e" and a
// combining accent) are equal under every option, none included.
//
// - Case: Unicode's full, locale-independent case folding. "ß" and "ẞ" fold to "ss", so
//   "Straße" equals "STRASSE". Turkish letters follow the default rules, not the Turkish ones:
//   "I" folds to "i"; the dotless "ı" stays itself (it equals neither "i" nor "I"); the dotted
//   capital "İ" folds to "i" with a combining dot above, which equals plain "i" only when
//   diacritics are ignored too.
// - Diacritics: every non-spacing mark is dropped after canonical decomposition: "é", "ä", "å",
//   "ñ" become "e", "a", "a", "n". Letters that are not a base letter with a mark stay as they
//   are: "ø", "ł", "æ" and "ß" are not changed by diacritic folding.
//
// The prefix, suffix and containment tests answer false for an empty part, as the platform's
// string tests do. All functions may be used from any thread.
namespace TextFolding {

enum Option : unsigned {
    CaseInsensitive = 1,
    DiacriticInsensitive = 2,
};
using Options = unsigned;

// The text in the form that the comparisons below compare: composed (NFC), case-folded and
// without marks as asked.
QString fold(const QString& text, bool caseInsensitive, bool diacriticInsensitive);
QString fold(const QString& text, Options options);

// Negative, zero or positive as `a` orders before, equal to or after `b` once both are folded
// (by UTF-16 code units, not by a language's collation).
int compare(const QString& a, const QString& b, Options options);
bool equal(const QString& a, const QString& b, Options options);
bool beginsWith(const QString& text, const QString& prefix, Options options);
bool endsWith(const QString& text, const QString& suffix, Options options);
bool contains(const QString& text, const QString& part, Options options);
// The whole text matches the pattern, in which "*" stands for any run of characters (none
// included) and "?" for exactly one character.
bool like(const QString& text, const QString& pattern, Options options);

// Compares for sorting by the rules of the locale's language (its collation, case and accents
// considered): negative, zero or positive.
int localizedCompare(const QString& a, const QString& b, const QLocale& locale = QLocale());

}  // namespace TextFolding
