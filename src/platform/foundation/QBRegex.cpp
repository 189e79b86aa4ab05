#include "platform/foundation/QBRegex.h"

#include "platform/foundation/BoundedCache_p.h"
#include "platform/foundation/IcuSupport_p.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <atomic>
#include <source_location>
#include <vector>

struct QBRegex::State {
    QString pattern;
    Options options = 0;
    QHash<QString, int> groupNameMappings;
    std::unique_ptr<icu::RegexPattern> regex;
};

namespace {

// ---- Reports ------------------------------------------------------------------------------------

// "••• what = description" at the debug level.
void logDebugValue(const char* what, const QString& description,
                   std::source_location where = std::source_location::current())
{
    VelLog::sharedObject()->logLevel(VelLogLevel::Debug, where.file_name(), where.function_name(), where.line(),
                                     QString(), QStringLiteral("••• ") + QString::fromUtf8(what) +
                                                    QStringLiteral(" = ") + description);
}

// A logged assertion with its own report text, in the layout of the assertion reports (a
// warning; the operation goes on).
void reportAssertion(const char* text, const char* expression,
                     std::source_location where = std::source_location::current())
{
    const QString file = QString::fromUtf8(where.file_name());
    const QString message = QString::fromUtf8(text) + QStringLiteral("\n\n\tExpr:  ") + QString::fromUtf8(expression) +
                            QStringLiteral("\n\tFile:  <") + file.mid(file.lastIndexOf(u'/') + 1) + u':' +
                            QString::number(where.line()) + QStringLiteral(">\n\tFunc:  ") +
                            QString::fromUtf8(where.function_name());
    VelLog::sharedObject()->logLevel(VelLogLevel::Warning, where.file_name(), where.function_name(), where.line(),
                                     QString(), message);
}

// ---- Finding the capture groups of a pattern ------------------------------------------------

// ICU's white space in a free-spacing pattern.
bool isPatternWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029;
}

// The characters that end a "#" comment in a free-spacing pattern.
bool endsComment(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028;
}

// A character of a group name: a word character (as "\w" has it) or a hyphen.
bool isNameCharacter(UChar32 c)
{
    if (c == u'-' || c == 0x200C || c == 0x200D)
        return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

struct NamedOpening {
    qsizetype position;  // of the "("
    qsizetype length;    // of "(?<name>"
    QString name;
    int group;
};

// Walks a pattern the way ICU's pattern scanner reads it and notes every opening of a capture
// group, so that a named group gets the number ICU gives it. Free spacing ("x", from the options
// or from "(?x)", "(?x:" and "(?-x)" within the pattern) is followed with ICU's scoping rules,
// because it decides whether "#" starts a comment and whether blanks separate tokens.
class GroupScanner {
public:
    GroupScanner(QStringView pattern, bool freeSpacing) : p(pattern), n(pattern.size())
    {
        freeSpacingStack.push_back(freeSpacing);
    }

    void run()
    {
        qsizetype i = 0;
        while (i < n) {
            i = skipIgnorable(i, true);
            if (i >= n)
                break;
            switch (p[i].unicode()) {
            case u'\\':
                i = skipEscape(i);
                break;
            case u'[':
                i = skipSet(i);
                break;
            case u'(':
                i = openGroup(i);
                break;
            case u')':
                if (freeSpacingStack.size() > 1)
                    freeSpacingStack.pop_back();
                ++i;
                break;
            default:
                ++i;
                break;
            }
        }
    }

    QList<NamedOpening> named;
    // The pattern is wrong in a way the engine would not notice once the names are taken out.
    bool malformed = false;

private:
    bool freeSpacing() const { return freeSpacingStack.back(); }

    // Skips blanks and, where `comments`, "#" comments while free spacing is on.
    qsizetype skipIgnorable(qsizetype k, bool comments) const
    {
        if (!freeSpacing())
            return k;
        while (k < n) {
            const char16_t c = p[k].unicode();
            if (isPatternWhiteSpace(c)) {
                ++k;
            } else if (c == u'#' && comments) {
                while (k < n && !endsComment(p[k].unicode()))
                    ++k;
            } else {
                break;
            }
        }
        return k;
    }

    // `k` is at a backslash; answers the position after the escape.
    qsizetype skipEscape(qsizetype k) const
    {
        if (k + 1 >= n)
            return n;
        const char16_t c = p[k + 1].unicode();
        if (c == u'Q') {
            const qsizetype end = p.indexOf(u"\\E", k + 2);
            return end < 0 ? n : end + 2;
        }
        if (c == u'c')  // a control character: "\c(" is one character, not a group
            return std::min(n, k + 3);
        if ((c == u'x' || c == u'N' || c == u'p' || c == u'P') && k + 2 < n && p[k + 2] == u'{') {
            const qsizetype end = p.indexOf(u'}', k + 3);
            return end < 0 ? n : end + 1;
        }
        if (QChar::isHighSurrogate(c) && k + 2 < n && QChar::isLowSurrogate(p[k + 2].unicode()))
            return k + 3;
        return k + 2;
    }

    // `k` is at the "[" of a character class; answers the position after its "]". Classes nest;
    // a "]" right after the opening "[" or "[^" is a member, not the end.
    qsizetype skipSet(qsizetype k) const
    {
        int depth = 0;
        auto open = [&](qsizetype at) {
            ++depth;
            at = skipIgnorable(at + 1, true);
            if (at < n && p[at] == u'^')
                at = skipIgnorable(at + 1, true);
            if (at < n && p[at] == u']')
                ++at;
            return at;
        };
        k = open(k);
        while (k < n) {
            k = skipIgnorable(k, true);
            if (k >= n)
                break;
            switch (p[k].unicode()) {
            case u'\\':
                k = skipEscape(k);
                break;
            case u'[':
                k = open(k);
                break;
            case u']':
                ++k;
                if (--depth == 0)
                    return k;
                break;
            default:
                ++k;
                break;
            }
        }
        return n;
    }

    // `k` is after "(?#"; answers the position after the comment's ")".
    qsizetype skipGroupComment(qsizetype k) const
    {
        while (k < n) {
            if (p[k] == u')')
                return k + 1;
            if (p[k] == u'#' && freeSpacing()) {
                while (k < n && !endsComment(p[k].unicode()))
                    ++k;
                continue;
            }
            ++k;
        }
        return n;
    }

    // The length of the system's named-group opening "(?<name>" at `k`, or 0.
    qsizetype namedOpeningLength(qsizetype k, QString* name) const
    {
        if (k + 3 >= n || p[k + 1] != u'?' || p[k + 2] != u'<')
            return 0;
        qsizetype j = k + 3;
        while (j < n) {
            char32_t c = p[j].unicode();
            qsizetype width = 1;
            if (QChar::isHighSurrogate(c) && j + 1 < n && QChar::isLowSurrogate(p[j + 1].unicode())) {
                c = QChar::surrogateToUcs4(p[j].unicode(), p[j + 1].unicode());
                width = 2;
            }
            if (!isNameCharacter(UChar32(c)))
                break;
            j += width;
        }
        if (j == k + 3 || j >= n || p[j] != u'>')
            return 0;
        *name = p.sliced(k + 3, j - k - 3).toString();
        return j + 1 - k;
    }

    // `k` is at "("; answers where scanning goes on.
    qsizetype openGroup(qsizetype k)
    {
        const qsizetype question = skipIgnorable(k + 1, true);
        if (question >= n || p[question] != u'?') {
            ++captures;
            freeSpacingStack.push_back(freeSpacing());
            return k + 1;
        }
        // Right after "(?" a "#" opens a comment group, not a line comment.
        const qsizetype r = skipIgnorable(question + 1, false);
        if (r >= n)
            return n;
        switch (p[r].unicode()) {
        case u':':
        case u'>':
        case u'=':
        case u'!':
            freeSpacingStack.push_back(freeSpacing());
            return r + 1;
        case u'#':
            return skipGroupComment(r + 1);
        case u'<': {
            const qsizetype s = skipIgnorable(r + 1, true);
            if (s < n && (p[s] == u'=' || p[s] == u'!')) {
                freeSpacingStack.push_back(freeSpacing());
                return s + 1;
            }
            ++captures;
            freeSpacingStack.push_back(freeSpacing());
            QString name;
            if (const qsizetype length = namedOpeningLength(k, &name)) {
                named.append(NamedOpening{k, length, name, captures});
                // A body that begins with a quantifier is an error; with the name taken out it
                // would turn into another construct ("(?<n>?>x)" into "(?>x)").
                const qsizetype body = skipIgnorable(k + length, true);
                if (body < n && (p[body] == u'?' || p[body] == u'*' || p[body] == u'+' || p[body] == u'{'))
                    malformed = true;
                return k + length;
            }
            return r + 1;
        }
        default:
            break;
        }
        // Flags: "(?ix-s:" opens a group with them, "(?ix-s)" sets them until the enclosing
        // group ends.
        bool on = true;
        bool spacing = freeSpacing();
        qsizetype j = r;
        while (j < n) {
            const char16_t c = p[j].unicode();
            if (c == u'-')
                on = false;
            else if (c == u'x')
                spacing = on;
            else if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
                break;
            j = skipIgnorable(j + 1, true);
        }
        if (j < n && p[j] == u':') {
            freeSpacingStack.push_back(spacing);
            return j + 1;
        }
        if (j < n && p[j] == u')') {
            freeSpacingStack.back() = spacing;
            return j + 1;
        }
        return r;  // not a construct ICU knows; it will refuse the pattern
    }

    QStringView p;
    qsizetype n;
    int captures = 0;
    std::vector<bool> freeSpacingStack;
};

uint32_t icuFlags(QBRegex::Options options)
{
    uint32_t flags = 0;
    if (options & QBRegex::CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & QBRegex::AllowCommentsAndWhitespace)
        flags |= UREGEX_COMMENTS;
    if (options & QBRegex::IgnoreMetacharacters)
        flags |= UREGEX_LITERAL;
    if (options & QBRegex::DotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    if (options & QBRegex::AnchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    if (options & QBRegex::UseUnixLineSeparators)
        flags |= UREGEX_UNIX_LINES;
    if (options & QBRegex::UseUnicodeWordBoundaries)
        flags |= UREGEX_UWORD;
    return flags;
}

std::atomic<int> timeLimit{40000};

BoundedCache<QString, std::shared_ptr<const QBRegex>>& expressionCache()
{
    static BoundedCache<QString, std::shared_ptr<const QBRegex>> cache(1000);
    return cache;
}

}  // namespace

QBRegex::QBRegex(const QString& pattern, Options options) : m_state(std::make_shared<State>())
{
    m_state->pattern = pattern;
    m_state->options = options;
    configure();
}

std::shared_ptr<const QBRegex> QBRegex::regexWithPattern(const QString& pattern, Options options,
                                                         bool cache)
{
    if (!cache)
        return std::make_shared<const QBRegex>(pattern, options);
    const QString key = pattern + u'/' + QString::number(options);
    if (auto found = expressionCache().find(key))
        return found;
    return expressionCache().insert(key, std::make_shared<const QBRegex>(pattern, options));
}

int QBRegex::matchTimeLimit()
{
    return timeLimit.load(std::memory_order_relaxed);
}

void QBRegex::setMatchTimeLimit(int units)
{
    timeLimit.store(std::max(units, 0), std::memory_order_relaxed);
}

void QBRegex::setLabel(const QString& name, int count)
{
    m_state->groupNameMappings.insert(name, count + 1);
}

void QBRegex::configure()
{
    State& state = *m_state;
    QString rewritten = state.pattern;

    // A literal pattern has no groups; its text stays as it is.
    if (!(state.options & IgnoreMetacharacters)) {
        GroupScanner scanner(state.pattern, state.options & AllowCommentsAndWhitespace);
        scanner.run();
        for (const NamedOpening& opening : scanner.named) {
            if (state.groupNameMappings.contains(opening.name))
                reportAssertion("Only define once!", "!self->_groupNameMappings[label]");
            setLabel(opening.name, opening.group - 1);
        }
        if (scanner.malformed) {
            logDebugValue("error", QStringLiteral("quantifier without operand after a group name in \"") +
                                       state.pattern + u'"');
            velAssert(false, "!!(_regex)");
            return;
        }
        // Back to front, so the earlier positions stay valid.
        for (auto it = scanner.named.crbegin(); it != scanner.named.crend(); ++it)
            rewritten.replace(it->position, it->length, u'(');
    }

    if (!fitsIcu(rewritten)) {
        logDebugValue("error", QStringLiteral("pattern too long"));
        velAssert(false, "!!(_regex)");
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(reinterpret_cast<const UChar*>(rewritten.utf16()),
                                    static_cast<int32_t>(rewritten.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, icuFlags(state.options), parseError, status));
    if (U_FAILURE(status) || !compiled) {
        logDebugValue("error", QString::fromLatin1(u_errorName(status)) + QStringLiteral(" at line ") +
                                   QString::number(parseError.line) + QStringLiteral(", offset ") +
                                   QString::number(parseError.offset) + QStringLiteral(" of \"") +
                                   state.pattern + u'"');
        velAssert(false, "!!(_regex)");
        return;
    }
    state.regex = std::move(compiled);
}

const QString& QBRegex::pattern() const
{
    return m_state->pattern;
}

QBRegex::Options QBRegex::options() const
{
    return m_state->options;
}

const QHash<QString, int>& QBRegex::groupNameMappings() const
{
    return m_state->groupNameMappings;
}

const icu::RegexPattern* QBRegex::regex() const
{
    return m_state->regex.get();
}

void QBRegex::forEachMatch(const QString& text, MatchingOptions options,
                           const std::function<bool(icu::RegexMatcher& matcher)>& found) const
{
    const icu::RegexPattern* compiled = regex();
    if (!compiled)
        return;
    if (!fitsIcu(text)) {
        logWarn(QStringLiteral("regular expression not run over a text of %1 characters"), text.size());
        return;
    }
    // The matcher keeps a reference to its input: both the ICU view and the text it views live
    // until the matcher is gone (they are declared before it). Holding our own reference to the
    // text keeps its buffer alive even when a block changes the caller's string.
    const QString input = text;
    const icu::UnicodeString view = icuAlias(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(view, status));
    if (U_FAILURE(status) || !matcher)
        return;
    matcher->setTimeLimit(matchTimeLimit(), status);

    int64_t expectedStart = 0;
    for (;;) {
        status = U_ZERO_ERROR;
        if (!matcher->find(status))
            break;
        if (U_FAILURE(status))
            break;
        if ((options & Anchored) && matcher->start64(status) != expectedStart)
            break;
        if (!found(*matcher))
            return;
        expectedStart = matcher->end64(status);
    }
    if (U_FAILURE(status)) {
        // The pattern only at the debug level: a caller may have built it from a document's text.
        logWarn(QStringLiteral("regular expression gave up: %1"), QString::fromLatin1(u_errorName(status)));
        logDebugValue("pattern", pattern());
    }
}

QBRegexMatch QBRegex::makeMatch(const QString& text, const icu::RegexMatcher& matcher) const
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groups = matcher.groupCount();
    QList<TextRange> ranges;
    ranges.reserve(groups + 1);
    for (int32_t group = 0; group <= groups; ++group) {
        const int64_t start = matcher.start64(group, status);
        const int64_t end = matcher.end64(group, status);
        if (U_FAILURE(status) || start < 0)
            ranges.append(TextRange{});
        else
            ranges.append(TextRange{qsizetype(start), qsizetype(end - start)});
    }
    return QBRegexMatch(*this, text, TextCheckingResult(std::move(ranges)));
}

QStringList QBRegex::allStringMatchesinString(const QString& text) const
{
    QStringList result;
    forEachMatch(text, 0, [&](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = matcher.start64(status);
        const int64_t end = matcher.end64(status);
        result.append(text.sliced(qsizetype(start), qsizetype(end - start)));
        return true;
    });
    return result;
}

QList<QBRegexMatch> QBRegex::allRegexgMatchesinString(const QString& text) const
{
    QList<QBRegexMatch> result;
    forEachMatch(text, 0, [&](icu::RegexMatcher& matcher) {
        result.append(makeMatch(text, matcher));
        return true;
    });
    return result;
}

void QBRegex::enumerateMatchesInString(const QString& text, MatchingOptions options,
                                       const MatchBlock& block) const
{
    if (!block)
        return;
    const QString input = text;
    forEachMatch(input, options, [&](icu::RegexMatcher& matcher) {
        bool stop = false;
        block(makeMatch(input, matcher), stop);
        return !stop;
    });
}

void QBRegex::enumerateMatchesInString(const QString& text, const MatchBlock& block) const
{
    enumerateMatchesInString(text, 0, block);
}

std::optional<QBRegexMatch> QBRegex::firstMatchInString(const QString& text) const
{
    std::optional<QBRegexMatch> result;
    forEachMatch(text, 0, [&](icu::RegexMatcher& matcher) {
        result = makeMatch(text, matcher);
        return false;
    });
    return result;
}

QString QBRegex::stringByReplacingMatchesInString(const QString& text,
                                                  const QString& replacementTemplate) const
{
    if (!regex() || !fitsIcu(replacementTemplate))
        return text;
    const icu::UnicodeString replacement = icuAlias(replacementTemplate);
    icu::UnicodeString output;
    int64_t tailStart = 0;
    bool templateFailed = false;
    forEachMatch(text, 0, [&](icu::RegexMatcher& matcher) {
        // Appends the text since the previous match, then the replacement.
        UErrorCode status = U_ZERO_ERROR;
        matcher.appendReplacement(output, replacement, status);
        if (U_FAILURE(status)) {
            templateFailed = true;
            return false;
        }
        tailStart = matcher.end64(status);
        return true;
    });
    if (templateFailed) {
        logWarn(QStringLiteral("invalid replacement template \"%1\""), replacementTemplate);
        return text;
    }
    if (tailStart == 0 && output.isEmpty())
        return text;
    QString result = fromIcu(output);
    result += QStringView(text).sliced(qsizetype(tailStart));
    return result;
}
