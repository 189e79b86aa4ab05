/*
 * Checks text comparison that can ignore case, diacritics or both, chosen by flags in Options.
 * Equality, prefix, suffix, containment and wildcard matching take the same flags, and composed
 * and decomposed spellings are equal even without a flag. Tables pair two texts with the options
 * and the expected answer. localizedCompare takes no flags and follows the sorting rules of the
 * QLocale it is given.
 */
#include "platform/foundation/TextFolding.h"

#include <gtest/gtest.h>

using namespace TextFolding;

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Short names that keep the table rows narrow. The flags are bits, so both can be set together.
constexpr Options none = 0;
constexpr Options c = CaseInsensitive;
constexpr Options d = DiacriticInsensitive;
constexpr Options cd = CaseInsensitive | DiacriticInsensitive;

// "é" written as one character and as "e" with a combining acute accent.
const char* const composedE = "\xc3\xa9";
// Given as bytes because both spellings look the same on screen, and an editor could turn one into
// the other unnoticed.
const char* const decomposedE = "e\xcc\x81";

}  // namespace

TEST(FoldText, EqualityUnderEachOption)
{
    struct Case {
        const char* a;
        const char* b;
        Options options;
        bool equal;
    };
    // Folding case can change the length: "ß" becomes "ss" and the ligature "fi", so "Straße"
    // equals "STRASSE" under c. Ignoring diacritics alone leaves "ß" as it is, which makes the
    // same word differ from "Strasse" under d.
    const Case cases[] = {
        {"Ä", "ä", c, true},
        {"Ä", "a", c, false},
        {"Ä", "a", d, false},  // "A" and "a" still differ in case
        {"Ä", "A", d, true},
        {"Ä", "a", cd, true},
        {composedE, decomposedE, none, true},
        {composedE, decomposedE, c, true},
        {"É", decomposedE, c, true},
        {"E\xcc\x81", "e", cd, true},
        {composedE, "e", none, false},
        {"Straße", "STRASSE", c, true},
        {"Straße", "Strasse", d, false},
        {"Straße", "STRASSE", none, false},
        {"ẞ", "ss", c, true},
        {"I", "i", c, true},
        {"İ", "i", c, false},  // folds to "i" with a dot above
        {"İ", "i", cd, true},
        {"ı", "i", cd, false},  // dotless i is a letter of its own
        {"ı", "I", cd, false},
        {"Ø", "o", cd, false},  // not a letter with a mark
        {"Ø", "ø", c, true},
        {"ﬁ", "FI", c, true},
        {"Åström", "astrom", cd, true},
        {"Müller", "Mueller", cd, false},
        {"", "", cd, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.a) + " / " + k.b + " options " + std::to_string(k.options));
        EXPECT_EQ(equal(u(k.a), u(k.b), k.options), k.equal);
        // compare must return 0 exactly where equal says true, so each row checks both.
        EXPECT_EQ(compare(u(k.a), u(k.b), k.options) == 0, k.equal);
    }
    // The first switch folds case and the second removes diacritics. With both off the text is
    // still brought to its composed form, as the next line shows.
    EXPECT_EQ(fold(u("Ärger É"), true, true), QStringLiteral("arger e"));
    EXPECT_EQ(fold(u(decomposedE), false, false), u(composedE));
    EXPECT_EQ(fold(QStringLiteral("ABC def"), true, false), QStringLiteral("abc def"));
}

TEST(FoldText, PrefixSuffixAndContainment)
{
    EXPECT_TRUE(beginsWith(u("Äpfel und Birnen"), QStringLiteral("ap"), cd));
    EXPECT_FALSE(beginsWith(u("Äpfel und Birnen"), QStringLiteral("ap"), c));
    EXPECT_TRUE(beginsWith(u("Äpfel"), u("ä"), c));
    // The text ends in "e" plus a combining accent and the part in a composed "É". They differ in
    // length and match only once both are folded.
    EXPECT_TRUE(endsWith(QStringLiteral("Cafe\u0301"), u("FÉ"), c));
    EXPECT_TRUE(endsWith(u("Café"), u("fe\xcc\x81"), none));
    EXPECT_FALSE(endsWith(u("Café"), QStringLiteral("fe"), c));
    EXPECT_TRUE(contains(u("Rechnung Müller GmbH"), QStringLiteral("MULLER"), cd));
    EXPECT_FALSE(contains(u("Rechnung Müller GmbH"), QStringLiteral("muller"), c));
    EXPECT_TRUE(contains(u("Rechnung Müller GmbH"), u("mü"), c));
    // An accent is part of its letter: "e" is not found inside "é" unless accents are ignored.
    EXPECT_FALSE(contains(u("café!"), QStringLiteral("cafe"), none));
    EXPECT_TRUE(contains(u("café!"), QStringLiteral("cafe"), d));
    EXPECT_FALSE(contains(u(composedE), QStringLiteral("e"), c));
    EXPECT_TRUE(contains(u(composedE), QStringLiteral("e"), d));
    // "ß" folds to "ss", so the folded text reads "grosshandel" and contains "ssh".
    EXPECT_TRUE(contains(u("Großhandel"), QStringLiteral("SSH"), c));

    // An empty part is never found.
    EXPECT_FALSE(contains(QStringLiteral("abc"), QString(), cd));
    EXPECT_FALSE(beginsWith(QStringLiteral("abc"), QString(), cd));
    EXPECT_FALSE(endsWith(QStringLiteral("abc"), QString(), none));
    // A part that is only marks folds to nothing.
    EXPECT_FALSE(contains(QStringLiteral("abc"), QStringLiteral("\u0301"), d));
}

TEST(FoldText, LikeWithWildcards)
{
    struct Case {
        const char* text;
        const char* pattern;
        Options options;
        bool matches;
    };
    // "*" stands for any run of characters, also an empty one. "*abd" has to go back after "ab" is
    // followed by "c" twice before it matches at the end. The last row has no "b" in its text: a
    // matcher that tried every way to share the letters among the nine stars would practically
    // never finish.
    const Case cases[] = {
        {"Rechnung 2025.pdf", "rech*.PDF", c, true},
        {"Rechnung 2025.pdf", "rech*.PDF", none, false},
        {"Rechnung 2025.pdf", "*2025*", none, true},
        {"Rechnung 2025.pdf", "Rechnung", none, false},  // the whole text must match
        {"Überweisung", "ub?rweis*", cd, true},
        {"a😀b", "a?b", none, true},  // "?" is one character, also outside the BMP
        {"ab", "a?b", none, false},
        {"", "*", none, true},
        {"", "", none, true},
        {"x", "", none, false},
        {"abcabcabd", "*abd", none, true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*b", none, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text) + " LIKE " + k.pattern);
        EXPECT_EQ(like(u(k.text), u(k.pattern), k.options), k.matches);
    }
}

TEST(FoldText, OrderingAndLocalizedCompare)
{
    EXPECT_LT(compare(QStringLiteral("a"), QStringLiteral("B"), c), 0);
    // Without folding, "B" (0x42) comes before "a" (0x61). With case ignored above, "a" is
    // compared with "b" and comes first.
    EXPECT_GT(compare(QStringLiteral("a"), QStringLiteral("B"), none), 0);  // by code units

    // The locale is named explicitly, so the order doesn't depend on the settings of the machine.
    const QLocale german(QStringLiteral("de_DE"));
    EXPECT_LT(localizedCompare(u("Äpfel"), QStringLiteral("Birnen"), german), 0);
    // For words that differ only in case, the small letter comes first. The letters themselves
    // weigh more: "b" sorts after "A" below.
    EXPECT_LT(localizedCompare(QStringLiteral("apfel"), QStringLiteral("Apfel"), german), 0);
    EXPECT_EQ(localizedCompare(u(composedE), u(decomposedE), german), 0);
    EXPECT_GT(localizedCompare(QStringLiteral("b"), QStringLiteral("A"), german), 0);
    // Swedish sorts "ä" after "z".
    EXPECT_GT(localizedCompare(u("äta"), QStringLiteral("zebra"), QLocale(QStringLiteral("sv_SE"))), 0);
    // The same pair as in the line above with the opposite sign, which shows that the locale
    // passed in decides the order.
    EXPECT_LT(localizedCompare(u("äta"), QStringLiteral("zebra"), german), 0);
}
