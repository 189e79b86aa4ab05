#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <unicode/uversion.h>

#include <functional>
#include <memory>
#include <optional>

U_NAMESPACE_BEGIN
class RegexMatcher;
class RegexPattern;
U_NAMESPACE_END

class QBRegexMatch;

// A regular expression in ICU syntax with named capture groups, a fixed set of default options
// and a process-wide cache of compiled expressions.
//
// Named groups are written "(?<name>...)"; a name is made of word characters, digits and
// hyphens ("3-MONTHNAME"). The names never reach ICU: each such opening is replaced by a plain
// "(" and the name is mapped to the number of its capture group, counted the way ICU counts
// them (escaped parentheses, parentheses inside character classes, comments, \Q...\E quotes and
// the openings of non-capturing groups, look-arounds and flag groups do not count). A name
// defined twice is reported and maps to its later group.
//
// A pattern that does not compile is reported once, when it is made; the expression then has
// no compiled form and every matching operation finds nothing.
//
// Threads: an expression never changes after it is made. One expression may be used from any
// number of threads at once (each operation runs its own matcher over the shared compiled
// pattern), and the cache may be used from any thread.
//
// Every match operation stops at ICU's match time limit (see matchTimeLimit()), so a pattern
// that backtracks without end over a large text gives up (reported as a warning) instead of
// hanging; the operation then answers the matches found before it.
class QBRegex {
public:
    // The platform's regular-expression option bits.
    using Options = quint64;
    enum Option : Options {
        CaseInsensitive = 1,
        AllowCommentsAndWhitespace = 2,  // blanks in the pattern are ignored, "#" starts a comment
        IgnoreMetacharacters = 4,        // the whole pattern is a literal text
        DotMatchesLineSeparators = 8,
        AnchorsMatchLines = 16,          // "^" and "$" match at every line
        UseUnixLineSeparators = 32,      // only "\n" ends a line
        UseUnicodeWordBoundaries = 64,
    };
    // Case-insensitive, blanks and comments allowed, line anchors: 19.
    static constexpr Options defaultOptions =
        CaseInsensitive | AllowCommentsAndWhitespace | AnchorsMatchLines;

    // The platform's matching option bits. Only Anchored changes the result here: every match
    // must begin where the previous one ended (the first at the start of the text). Bounds
    // options make no difference over a whole text; progress and completion reports are not
    // delivered (the block is called for matches only).
    using MatchingOptions = quint64;
    enum MatchingOption : MatchingOptions {
        Anchored = 4,
    };

    // Called once per match, in text order; setting `stop` ends the enumeration.
    using MatchBlock = std::function<void(const QBRegexMatch& match, bool& stop)>;

    // ICU's time limit of one match operation (one search for the next match), in its units of
    // 10,000 match-engine steps (about a quarter of a millisecond each on a current machine;
    // steps, not time, so the limit does not depend on the machine). The default, 40000, is
    // more than ten times what the receipt date expression, with its alternation of month
    // names, needs to search a 100 KB text without a date from start to end; a runaway pattern
    // gives up after about ten seconds.
    static int matchTimeLimit();
    // Changes the limit for every match operation that starts afterwards (0: no limit).
    static void setMatchTimeLimit(int units);

    explicit QBRegex(const QString& pattern, Options options = defaultOptions);

    // With `cache`: the shared expression for pattern and options (key "pattern/options"),
    // made and put into the cache when it is not there (also when its pattern does not
    // compile). Without: always a new expression; the cache is not touched.
    static std::shared_ptr<const QBRegex> regexWithPattern(const QString& pattern, Options options,
                                                           bool cache);

    // The pattern as the caller passed it.
    const QString& pattern() const;
    Options options() const;
    // Group name to the 1-based number of its capture group.
    const QHash<QString, int>& groupNameMappings() const;
    // The compiled expression, or null when the pattern did not compile.
    const icu::RegexPattern* regex() const;

    // The texts of all matches in the whole text, in order.
    QStringList allStringMatchesinString(const QString& text) const;
    // Every match in the whole text, in order.
    QList<QBRegexMatch> allRegexgMatchesinString(const QString& text) const;
    void enumerateMatchesInString(const QString& text, MatchingOptions options,
                                  const MatchBlock& block) const;
    void enumerateMatchesInString(const QString& text, const MatchBlock& block) const;
    // The first match in the text, or nothing.
    std::optional<QBRegexMatch> firstMatchInString(const QString& text) const;
    // The text with every match replaced by the template, in which "$n" stands for the text of
    // capture group n and a backslash takes the next character literally ("\$"). An invalid
    // template leaves the text as it is.
    QString stringByReplacingMatchesInString(const QString& text, const QString& replacementTemplate) const;

    // Copies share the compiled expression.
    QBRegex(const QBRegex&) = default;
    QBRegex& operator=(const QBRegex&) = default;

private:
    struct State;

    void configure();
    void setLabel(const QString& name, int count);
    // Runs a matcher over the text, calling `found` after every match until it answers false.
    void forEachMatch(const QString& text, MatchingOptions options,
                      const std::function<bool(icu::RegexMatcher& matcher)>& found) const;
    QBRegexMatch makeMatch(const QString& text, const icu::RegexMatcher& matcher) const;

    std::shared_ptr<State> m_state;
};

#include "platform/foundation/QBRegexMatch.h"
