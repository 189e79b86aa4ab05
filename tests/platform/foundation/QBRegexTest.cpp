/*
 * Checks how QBRegex turns a pattern with named groups into an ICU expression and a name-to-number
 * mapping, and what matching with it gives. The constructor does this work and leaves regex() null
 * when the pattern does not compile, so that has to be ruled out before the ICU object is used.
 * Matches then come through a callback, as lists or as replaced text, and group names are looked
 * up through the mapping. regexWithPattern hands out shared, cached expressions. The match time
 * limit is static state, so the test that changes it restores it.
 */
#include "platform/foundation/QBRegex.h"

#include "platform/foundation/RegexStrings.h"
#include "platform/foundation/VelLog.h"
#include "support/LogRecorder.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// ICU's own number for the group named "n" when the pattern is compiled as it stands (ICU knows
// named groups of ASCII letters and digits), or -1 when ICU refuses it.
int icuGroupNumber(const QString& pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    icu::UnicodeString source(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, parseError, status));
    // Must come before compiled is used, because a failed compile gives no pattern to ask.
    if (U_FAILURE(status))
        return -1;
    const int32_t number = compiled->groupNumberFromName(icu::UnicodeString(u"n"), status);
    return U_FAILURE(status) ? -1 : number;
}


// Counts the capturing groups, named or not, without the whole match. regex() must not be null, so
// callers assert that first.
int groupCount(const QBRegex& regex)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex.regex()->matcher(status));
    return matcher->groupCount();
}

}  // namespace

TEST(QBRegex, NamedGroupsGetTheirNumbersAndTexts)
{
    const QBRegex regex(QStringLiteral("(?<year>\\d{4})-(?<month>\\d{2})"));
    ASSERT_NE(regex.regex(), nullptr);
    EXPECT_EQ(regex.groupNameMappings().value(QStringLiteral("year")), 1);
    EXPECT_EQ(regex.groupNameMappings().value(QStringLiteral("month")), 2);

    const QList<QBRegexMatch> matches = regex.allRegexgMatchesinString(QStringLiteral("due 2025-04, paid"));
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches[0].stringForGroupName(QStringLiteral("month")), QStringLiteral("04"));
    EXPECT_EQ(matches[0][QStringLiteral("year")], QStringLiteral("2025"));
    EXPECT_EQ(matches[0].stringValue(), QStringLiteral("2025-04"));
    // Ranges are location and length: "2025-04" begins after the four characters of "due " and is
    // seven long, and the month begins five further on, at 9.
    EXPECT_EQ(matches[0].match().range(), (TextRange{4, 7}));
    EXPECT_EQ(matches[0].match().rangeAtIndex(2), (TextRange{9, 2}));
    EXPECT_EQ(matches[0].stringForGroupName(QStringLiteral("day")), std::nullopt);
}

// The number of a named group is the number ICU gives that group: openings that are escaped,
// quoted, inside a character class or a comment, or that open a group which captures nothing,
// are not counted. Each pattern names one group "n"; where ICU can compile the pattern with the
// name as it stands, its own numbering must agree.
TEST(QBRegex, NamedGroupNumbersMatchTheEngine)
{
    struct Case {
        const char* pattern;
        QBRegex::Options options;
        // Counted from 1 over the capturing openings from the left, including groups still open:
        // in "((?<n>y))" the outer group is 1 and "n" is 2.
        int expected;
    };
    // Alternation does not restart the count: "((x)|(z))(?<n>y)" gives 1 to the outer group, 2 and
    // 3 to the alternatives and 4 to "n". A free-spacing switch lasts until its enclosing group
    // closes. In "((?x)#(\n)#((?<n>y))" the first "#(" is a comment, the ")" after the line break
    // closes group 1 and ends the mode, the second "#" is plain text, the next "(" is 2 and "n" is
    // 3.
    const Case cases[] = {
        {"(?:x)(?<n>y)", 0, 1},
        {"(x)(?<n>y)", 0, 2},
        {"(?<=x)(?<n>y)", 0, 1},
        {"(?<!x)(?<n>y)", 0, 1},
        {"(?=x)(?<n>y)", 0, 1},
        {"(?!x)(?<n>y)", 0, 1},
        {"(?>x)(?<n>y)", 0, 1},
        {"(?i)(?<n>y)", 0, 1},
        {"(?i:x)(?<n>y)", 0, 1},
        {"(?i-m:x)(?<n>y)", 0, 1},
        {"(?#a (comment)(?<n>y)", 0, 1},
        {"\\((?<n>y)\\)", 0, 1},
        {"\\\\((?<n>y))", 0, 2},
        {"[(](?<n>y)", 0, 1},
        {"[^(\\]](?<n>y)", 0, 1},
        {"[](](?<n>y)", 0, 1},
        {"[^](](?<n>y)", 0, 1},
        {"[a[(]b](?<n>y)", 0, 1},
        {"[a[^](]b](?<n>y)", 0, 1},
        {"[\\[(](?<n>y)", 0, 1},
        {"[[:alpha:](](?<n>y)", 0, 1},
        {"[a-z&&[^(]](?<n>y)", 0, 1},
        {"[\\Q]\\E(](?<n>y)", 0, 1},
        {"\\Q((\\E(?<n>y)", 0, 1},
        {"\\c((?<n>y)", 0, 1},
        {"\\x{28}(x)(?<n>y)", 0, 2},
        {"((x)|(z))(?<n>y)", 0, 4},
        {"((?<n>y))", 0, 2},
        // Free spacing: "#" comments run to the end of the line.
        {"# (\n(?<n>y)", QBRegex::AllowCommentsAndWhitespace, 1},
        {"( ?:x)(?<n>y)", QBRegex::AllowCommentsAndWhitespace, 1},
        {"[ ](](?<n>y)", QBRegex::AllowCommentsAndWhitespace, 1},
        {"\\#(x)(?<n>y)", QBRegex::AllowCommentsAndWhitespace, 2},
        {"# (?<n>x) in a comment\n(?<n>y)", QBRegex::AllowCommentsAndWhitespace, 1},
        {"# (x)\n(?<n>y)", 0, 2},
        {"(?x)# (\n(?<n>y)", 0, 1},
        {"(?x:#(\n)(?<n>y)", 0, 1},
        {"((?x)#(\n)#((?<n>y))", 0, 3},
        {"(?-x:#(\n)(?<n>y))", QBRegex::AllowCommentsAndWhitespace, 2},
        {"(?x)(?#a # )(\n)(?<n>y)", 0, 1},
        {"(?x)[[#(\n]]](?<n>y)", 0, 1},
        {"(?<!\\d)(?:(a)|(b)(st|nd)?)(?<n>y)", QBRegex::defaultOptions, 4},
    };
    for (const Case& c : cases) {
        const QString pattern = u(c.pattern);
        SCOPED_TRACE(pattern.toStdString());
        const QBRegex regex(pattern, c.options);
        ASSERT_NE(regex.regex(), nullptr);
        EXPECT_EQ(regex.groupNameMappings().value(QStringLiteral("n")), c.expected);
        EXPECT_EQ(regex.groupNameMappings().size(), 1);

        // ICU has to compile under the same settings, or its numbering could differ: a "#(" counts
        // or not depending on UREGEX_COMMENTS.
        uint32_t flags = 0;
        if (c.options & QBRegex::AllowCommentsAndWhitespace)
            flags |= UREGEX_COMMENTS;
        if (c.options & QBRegex::CaseInsensitive)
            flags |= UREGEX_CASE_INSENSITIVE;
        if (c.options & QBRegex::AnchorsMatchLines)
            flags |= UREGEX_MULTILINE;
        const int native = icuGroupNumber(pattern, flags);
        if (native > 0) {
            EXPECT_EQ(native, c.expected);
        }
    }
}

TEST(QBRegex, HyphenatedNamesAndRedefinitions)
{
    // Names ICU itself would refuse: they never reach it.
    const QBRegex dates(QStringLiteral(
        "(?<!\\d) (?: (?<0> (?<0-DAY>\\d{1,2}) \\. (?<0-MONTH>\\d{1,2}) ) | "
        "(?<1> (?<1-MONTHNAME>[a-z]+) \\ + (?<1-DAY>\\d{1,2})(st|nd|rd|th)? ) ) (?!\\d)"));
    ASSERT_NE(dates.regex(), nullptr);
    // Numbers follow the openings from left to right: "0" is 1, its day 2 and month 3, "1" is 4,
    // the month name 5, its day 6 and the unnamed ordinal ending 7. The lookarounds and "(?:" add
    // nothing.
    EXPECT_EQ(dates.groupNameMappings().value(QStringLiteral("0")), 1);
    EXPECT_EQ(dates.groupNameMappings().value(QStringLiteral("0-MONTH")), 3);
    EXPECT_EQ(dates.groupNameMappings().value(QStringLiteral("1-DAY")), 6);
    EXPECT_EQ(groupCount(dates), 7);

    const QList<QBRegexMatch> found = dates.allRegexgMatchesinString(QStringLiteral("24.12, December 3rd"));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0][QStringLiteral("0-MONTH")], QStringLiteral("12"));
    EXPECT_EQ(found[0][QStringLiteral("1-DAY")], std::nullopt);  // took no part
    EXPECT_EQ(found[1][QStringLiteral("1-MONTHNAME")], QStringLiteral("December"));
    EXPECT_EQ(found[1][QStringLiteral("1-DAY")], QStringLiteral("3"));

    // A name defined twice is reported and maps to its later group.
    LogRecorder log;
    // The warnings come from the constructor, so the recorder has to exist before this line.
    const QBRegex twice(QStringLiteral("(?<a>x)(?<a>y)"));
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("Only define once!")), 1);
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("!self->_groupNameMappings[label]")), 1);
    ASSERT_NE(twice.regex(), nullptr);
    EXPECT_EQ(twice.groupNameMappings().value(QStringLiteral("a")), 2);
    const auto match = twice.firstMatchInString(QStringLiteral("xy"));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->stringForGroupName(QStringLiteral("a")), QStringLiteral("y"));

    // Names of other scripts are word characters too.
    const QBRegex accented(u("(?<jahr>\\d{4})-(?<mönat>\\d\\d)"));
    EXPECT_EQ(accented.groupNameMappings().value(u("mönat")), 2);
}

// Patterns the system itself uses, with their options.
TEST(QBRegex, SystemPatterns)
{
    // The lazy prefix grows only until the rest fits up to the end. In "RE-2025-0042" it cannot
    // stop before "2025", since the suffix takes no digits and "0042" would be left over; it stops
    // before "0042", where the zeros take "00" and the number "42".
    const QBRegex reference(QStringLiteral("^(?<prefix>.*?)(?<zeros>0*)(?<number>\\d+)(?<suffix>[^\\d]*)$"));
    struct Case {
        const char* name;
        const char* prefix;
        const char* zeros;
        const char* number;
        const char* suffix;
    };
    // In "0" the zeros first take the only digit and must give it back, because the number needs
    // at least one.
    const Case references[] = {
        {"RE-2025-0042", "RE-2025-", "00", "42", ""},
        {"A17b", "A", "", "17", "b"},
        {"0", "", "", "0", ""},
    };
    for (const Case& c : references) {
        SCOPED_TRACE(c.name);
        const auto match = reference.firstMatchInString(QString::fromLatin1(c.name));
        ASSERT_TRUE(match);
        EXPECT_EQ(match->stringForGroupName(QStringLiteral("prefix")), QString::fromLatin1(c.prefix));
        EXPECT_EQ(match->stringForGroupName(QStringLiteral("zeros")), QString::fromLatin1(c.zeros));
        EXPECT_EQ(match->stringForGroupName(QStringLiteral("number")), QString::fromLatin1(c.number));
        EXPECT_EQ(match->stringForGroupName(QStringLiteral("suffix")), QString::fromLatin1(c.suffix));
    }
    EXPECT_FALSE(reference.firstMatchInString(QStringLiteral("no digits")));

    const auto amount = QBRegex::regexWithPattern(QStringLiteral("[\\+\\-]?[\\d\\'\\,\\.]+"), 19, true);
    ASSERT_NE(amount->regex(), nullptr);
    EXPECT_EQ(amount->allStringMatchesinString(QStringLiteral("EUR -7,10")), QStringList{QStringLiteral("-7,10")});
    EXPECT_EQ(amount->allStringMatchesinString(QStringLiteral("1'234.56 / 2")),
              (QStringList{QStringLiteral("1'234.56"), QStringLiteral("2")}));

    // The search field's tokens: blanks in the pattern are not part of it.
    const QBRegex tokens(QStringLiteral("(?:$|\\s)((<=|>=|<|>|=)? (\\+|\\-)? [0-9\\.\\,]+) | "
                                        "((\\+|\\-)?([a-z]+:)?((\\\"([^\\\"]*)\\\")| ([^\\s]+)))"),
                         QBRegex::CaseInsensitive | QBRegex::AllowCommentsAndWhitespace);
    ASSERT_NE(tokens.regex(), nullptr);
    // Three groups belong to the amount form (whole, comparison, sign) and seven to the text form,
    // the quoted text counted both with and without its quotes.
    EXPECT_EQ(groupCount(tokens), 10);
    QStringList found;
    // The opening "(?:$|\s)" takes the blank before ">=12,50" into the match, hence the trimming.
    for (const QBRegexMatch& match : tokens.allRegexgMatchesinString(QStringLiteral("-sender:\"Max Muster\" >=12,50")))
        found.append(match.stringValue().trimmed());
    EXPECT_EQ(found, (QStringList{QStringLiteral("-sender:\"Max Muster\""), QStringLiteral(">=12,50")}));
}

TEST(QBRegex, OpeningsThatAreNoGroupKeepTheirText)
{
    // An escaped "(?<a>" is literal text, not a group; it must stay as written.
    const QBRegex escaped(QStringLiteral("\\(?<a>x"), 0);
    ASSERT_NE(escaped.regex(), nullptr);
    EXPECT_TRUE(escaped.groupNameMappings().isEmpty());
    // The escaped parenthesis is followed by "?", which makes it optional, and "<a>x" is plain
    // text, so both spellings match. Taking "?<a>" out as a name would leave "\(x", which matches
    // neither.
    EXPECT_EQ(escaped.allStringMatchesinString(QStringLiteral("(<a>x <a>x")),
              (QStringList{QStringLiteral("(<a>x"), QStringLiteral("<a>x")}));

    // With the literal option the whole pattern is text.
    const QBRegex literal(QStringLiteral("(?<a>x)"), QBRegex::IgnoreMetacharacters);
    ASSERT_NE(literal.regex(), nullptr);
    EXPECT_TRUE(literal.groupNameMappings().isEmpty());
    EXPECT_EQ(literal.allStringMatchesinString(QStringLiteral("x (?<a>x)")), QStringList{QStringLiteral("(?<a>x)")});
}

TEST(QBRegex, DefaultOptions)
{
    // Other tests pass 19 as a literal, so this value has to stay in step with them.
    EXPECT_EQ(QBRegex::defaultOptions, 19u);
    const QBRegex words(QStringLiteral("total sum # the label"));
    EXPECT_EQ(words.options(), 19u);
    // Free spacing turns the pattern into "totalsum" and the part after "#" into a comment; letter
    // case is ignored. The second line does not match because its blank is not in the pattern.
    EXPECT_EQ(words.allStringMatchesinString(QStringLiteral("TotalSum\ntotal sum")), QStringList{QStringLiteral("TotalSum")});

    const QBRegex lines(QStringLiteral("^\\d+$"));
    EXPECT_EQ(lines.allStringMatchesinString(QStringLiteral("12\nab\n345")),
              (QStringList{QStringLiteral("12"), QStringLiteral("345")}));

    const QBRegex plain(QStringLiteral("a b"), 0);
    EXPECT_EQ(plain.allStringMatchesinString(QStringLiteral("ab a b A b")), QStringList{QStringLiteral("a b")});

    const QBRegex dot(QStringLiteral("a.b"), QBRegex::DotMatchesLineSeparators);
    EXPECT_EQ(dot.allStringMatchesinString(QStringLiteral("a\nb")).size(), 1);
    EXPECT_TRUE(QBRegex(QStringLiteral("a.b"), 0).allStringMatchesinString(QStringLiteral("a\nb")).isEmpty());
}

TEST(QBRegex, InvalidPatternMatchesNothing)
{
    {
        LogRecorder log;
        const QBRegex broken(QStringLiteral("(?<year>\\d{4}"));
        EXPECT_EQ(log.count(VelLogLevel::Debug, QStringLiteral("••• error = U_REGEX_MISMATCHED_PAREN")), 1);
        EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("An important assertion did fail. Please send this error.")), 1);
        EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("!!(_regex)")), 1);
        EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("Only define once!")), 0);
    }
    // "(?<a>?>x)" is no pattern, although "(?>x)" would be one once the name is taken out.
    for (const char* pattern : {"(unclosed", "[a-", "x{2,1}", "(?<a>x", "(?<a>?>x)", "(?<a> *x)"}) {
        SCOPED_TRACE(pattern);
        const QBRegex regex(u(pattern));
        // An expression without a compiled pattern can still be called: lists are empty, the
        // callback is not run and replacement gives back its input.
        EXPECT_EQ(regex.regex(), nullptr);
        EXPECT_TRUE(regex.allStringMatchesinString(QStringLiteral("(unclosed [a- xx")).isEmpty());
        EXPECT_TRUE(regex.allRegexgMatchesinString(QStringLiteral("(unclosed")).isEmpty());
        EXPECT_FALSE(regex.firstMatchInString(QStringLiteral("(unclosed")));
        int calls = 0;
        regex.enumerateMatchesInString(QStringLiteral("(unclosed"), [&](const QBRegexMatch&, bool&) { ++calls; });
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(regex.stringByReplacingMatchesInString(QStringLiteral("(unclosed"), QStringLiteral("-")),
                  QStringLiteral("(unclosed"));
    }
}

TEST(QBRegex, CacheAnswersTheSameExpression)
{
    const QString pattern = QStringLiteral("[\\+\\-]?[\\d\\'\\,\\.]+");
    const auto first = QBRegex::regexWithPattern(pattern, 19, true);
    const auto again = QBRegex::regexWithPattern(pattern, 19, true);
    // first stays alive through the comparisons below, so a different address there means a
    // different object and not reused memory.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_NE(QBRegex::regexWithPattern(pattern, 1, true).get(), first.get());
    EXPECT_NE(QBRegex::regexWithPattern(pattern, 19, false).get(), first.get());

    // A pattern that does not compile is cached as well.
    const auto broken = QBRegex::regexWithPattern(QStringLiteral("(cache"), 0, true);
    EXPECT_EQ(broken->regex(), nullptr);
    EXPECT_EQ(QBRegex::regexWithPattern(QStringLiteral("(cache"), 0, true).get(), broken.get());

    // "%1" and "%2" are what QString::arg fills in; a pattern holding them has to come through
    // unchanged.
    EXPECT_EQ(QBRegex::regexWithPattern(QStringLiteral("%1/%2"), 0, true)->pattern(), QStringLiteral("%1/%2"));
}

TEST(QBRegex, EnumerationOrderStopAndAnchoring)
{
    const QBRegex digits(QStringLiteral("\\d+"), 0);
    const QString text = QStringLiteral("12 345 6 78");

    QStringList seen;
    digits.enumerateMatchesInString(text, [&](const QBRegexMatch& match, bool& stop) {
        seen.append(match.stringValue());
        // Set during the second call, stop ends the enumeration after that match, so "6" and "78"
        // are not reported.
        stop = seen.size() == 2;
    });
    EXPECT_EQ(seen, (QStringList{QStringLiteral("12"), QStringLiteral("345")}));

    // Anchored: each match must follow the previous one directly.
    const QBRegex tokens(QStringLiteral("\\d+\\s*"), 0);
    QStringList anchored;
    tokens.enumerateMatchesInString(QStringLiteral("1 22 333x 4"), QBRegex::Anchored,
                                    [&](const QBRegexMatch& match, bool&) { anchored.append(match.stringValue()); });
    // "1 ", "22 " and "333" touch each other from offset 0 on. The "x" at offset 8 breaks the
    // chain, and the "4" behind it is not reached.
    EXPECT_EQ(anchored, (QStringList{QStringLiteral("1 "), QStringLiteral("22 "), QStringLiteral("333")}));
    int none = 0;
    tokens.enumerateMatchesInString(QStringLiteral("x1"), QBRegex::Anchored, [&](const QBRegexMatch&, bool&) { ++none; });
    EXPECT_EQ(none, 0);

    // Empty matches advance by one position each.
    EXPECT_EQ(QBRegex(QStringLiteral("x*"), 0).allStringMatchesinString(QStringLiteral("ab")).size(), 3);
}

TEST(QBRegex, RangesAreUtf16Offsets)
{
    // The emoji is two UTF-16 units, "é" written decomposed is two as well.
    const QString text = u("😀 e\xcc\x81t\xc3\xa9 42");
    const QBRegex number(QStringLiteral("(?<n>\\d+)"));
    const auto match = number.firstMatchInString(text);
    ASSERT_TRUE(match);
    // Emoji 2, blank 1, "e" with its accent 2, "t" 1, composed "é" 1 and blank 1 put "42" at
    // offset 8; counting code points would give 7.
    EXPECT_EQ(match->match().range(), (TextRange{8, 2}));
    EXPECT_EQ(text.mid(match->match().range().location, 2), QStringLiteral("42"));

    const QBRegex letters(u("[a-zé]+"), 0);
    // The separate accent mark is not in the class and ends the run after "e"; matching does not
    // compose characters first.
    EXPECT_EQ(letters.allStringMatchesinString(text), (QStringList{QStringLiteral("e"), u("t\xc3\xa9")}));
}

TEST(QBRegex, ReplacingMatches)
{
    const QBRegex digits(QStringLiteral("(\\d)(\\d)"), 0);
    // Matches are taken two digits at a time: "12" and "34" are swapped, and the "5" left over
    // stays.
    EXPECT_EQ(digits.stringByReplacingMatchesInString(QStringLiteral("a12b345"), QStringLiteral("<$2$1>")),
              QStringLiteral("a<21>b<43>5"));
    EXPECT_EQ(digits.stringByReplacingMatchesInString(QStringLiteral("a12"), QStringLiteral("\\$1")),
              QStringLiteral("a$1"));
    EXPECT_EQ(digits.stringByReplacingMatchesInString(QStringLiteral("none"), QStringLiteral("x")),
              QStringLiteral("none"));
    // A template naming a group the expression lacks changes nothing.
    EXPECT_EQ(digits.stringByReplacingMatchesInString(QStringLiteral("a12"), QStringLiteral("$7")),
              QStringLiteral("a12"));
}

TEST(QBRegex, RunawayPatternGivesUp)
{
    // The limit belongs to no single expression, so it is put back at the end; the checks between
    // are EXPECT, which do not leave the test early.
    const int saved = QBRegex::matchTimeLimit();
    QBRegex::setMatchTimeLimit(50);
    // The final "b" keeps "$" from matching, and "(a+)+" can split forty letters in exponentially
    // many ways, so without a limit the search would practically not end.
    QString text(40, u'a');
    text += u'b';
    const QBRegex runaway(QStringLiteral("(a+)+$"), 0);
    EXPECT_TRUE(runaway.allStringMatchesinString(text).isEmpty());
    // The matches before the give-up are kept.
    EXPECT_EQ(QBRegex(QStringLiteral("^x|(a+)+$"), 0).allStringMatchesinString(QStringLiteral("x") + text),
              QStringList{QStringLiteral("x")});
    QBRegex::setMatchTimeLimit(saved);
}

TEST(QBRegex, OneExpressionOnManyThreads)
{
    const auto regex = QBRegex::regexWithPattern(QStringLiteral("(?<word>[a-z]+)-(?<number>\\d+)"), 19, true);
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("item-%1 ").arg(i);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Every thread also asks the cache, which must answer the one shared expression.
            if (QBRegex::regexWithPattern(regex->pattern(), 19, true) != regex)
                ++failures;
            for (int round = 0; round < 5; ++round) {
                const QList<QBRegexMatch> matches = regex->allRegexgMatchesinString(text);
                // The size is tested first, so the index, at most 700, is in range when it is
                // used.
                if (matches.size() != 2000 ||
                    matches[t * 100].stringForGroupName(QStringLiteral("number")) != QString::number(t * 100))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(QBRegexStrings, InStringAndReplaceRegEx)
{
    // Group "a" is 1, "b" is 2 and the empty "()" is 3. On "-y" the second alternative matches, so
    // 1 takes no part while 3 takes part without text.
    const QBRegex either(QStringLiteral("(?<a>x)|(?<b>y)()"), 0);
    const auto match = either.firstMatchInString(QStringLiteral("-y"));
    ASSERT_TRUE(match);
    EXPECT_EQ(inString(match->match(), match->text(), 0), QStringLiteral("y"));
    EXPECT_EQ(inString(match->match(), match->text(), 1), std::nullopt);  // took no part
    EXPECT_EQ(inString(match->match(), match->text(), 2), QStringLiteral("y"));
    EXPECT_EQ(inString(match->match(), match->text(), 3), QString());     // took part, empty
    EXPECT_EQ(inString(match->match(), match->text(), 4), std::nullopt);  // no such group
    // The match lies at offset 1, outside this empty text, and gives nullopt instead of a piece of
    // it.
    EXPECT_EQ(inString(match->match(), QStringLiteral(""), 0), std::nullopt);

    // No options: a class of exactly the listed characters, the blank included, case as written.
    const QString outsideSet = u("[^a-zA-Z0-9 .,ýÄ]");
    // Each character outside the set becomes one blank, without merging. The tab and "Ý" give two,
    // the line break one, and "ä" one next to the blank already there. Ignoring case would have
    // kept "Ý" and "ä".
    EXPECT_EQ(replaceRegEx(u("Ab.c\tÝý\nÄä x"), outsideSet, QStringLiteral(" ")), u("Ab.c  ý Ä  x"));
    EXPECT_EQ(replaceRegEx(QStringLiteral("2025-04-03"), QStringLiteral("(\\d+)-(\\d+)-(\\d+)"),
                           QStringLiteral("$3.$2.$1")),
              QStringLiteral("03.04.2025"));
    EXPECT_EQ(replaceRegEx(QStringLiteral("keep"), QStringLiteral("(bad"), QStringLiteral("x")), QStringLiteral("keep"));
}
