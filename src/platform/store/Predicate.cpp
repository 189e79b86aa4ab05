/*
 * Turns predicate text with %-style placeholders into a tree of predicate nodes, builds such nodes
 * directly, and gives them a text form. Predicate::parse() has the lexer split the whole format
 * into tokens; a recursive-descent parser then walks them, takes one argument per placeholder in
 * reading order, and calls the same factory functions that are open to other callers. Failures
 * travel as Result values, or as a predicate of kind Invalid that carries the error. The text form
 * matters beyond display: operator== compares it for everything except blocks, so a node's fields
 * must be set before its description is computed.
 */
#include "platform/store/Predicate.h"

#include "platform/store/StoreError.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

// ---------------------------------------------------------------------------------------------
// Expressions

Expression Expression::constant(PropertyValue value)
{
    Expression e;
    e.m_kind = Kind::Constant;
    e.m_constant = std::move(value);
    return e;
}

// Splits on dots, so "owner.name" gives two components. The text is not lexed, so no keyword check
// applies to it.
Expression Expression::keyPath(const QString& path) { return keyPath(path.split(QLatin1Char('.'))); }

// Stores the components unescaped; a '#' is added only when the path is printed.
Expression Expression::keyPath(QStringList components)
{
    Expression e;
    e.m_kind = Kind::KeyPath;
    e.m_keyPath = std::move(components);
    return e;
}

Expression Expression::self()
{
    Expression e;
    e.m_kind = Kind::Self;
    return e;
}

Expression Expression::aggregate(QList<Expression> elements)
{
    Expression e;
    e.m_kind = Kind::Aggregate;
    e.m_elements = std::move(elements);
    return e;
}

namespace {

// Words that cannot stand alone as a key. The list drives both the parser's rejection of stray
// keywords and the escaping in description(), so a new keyword in the parser belongs here too;
// otherwise a key of that name would be printed bare and read back as the keyword. CAST is left
// out on purpose of the grammar: it is special only before a parenthesis.
const QStringList& reservedWords()
{
    static const QStringList words = {
        QStringLiteral("AND"),        QStringLiteral("OR"),         QStringLiteral("NOT"),
        QStringLiteral("IN"),         QStringLiteral("ANY"),        QStringLiteral("SOME"),
        QStringLiteral("ALL"),        QStringLiteral("NONE"),       QStringLiteral("LIKE"),
        QStringLiteral("BEGINSWITH"), QStringLiteral("ENDSWITH"),   QStringLiteral("CONTAINS"),
        QStringLiteral("MATCHES"),    QStringLiteral("BETWEEN"),    QStringLiteral("TRUE"),
        QStringLiteral("FALSE"),      QStringLiteral("YES"),        QStringLiteral("NO"),
        QStringLiteral("NULL"),       QStringLiteral("NIL"),        QStringLiteral("SELF"),
        QStringLiteral("TRUEPREDICATE"), QStringLiteral("FALSEPREDICATE"),
    };
    return words;
}

// Compares without regard to case, matching Parser::isKeyword(), so "in" and "IN" are equally
// reserved.
bool isReserved(const QString& word)
{
    for (const QString& w : reservedWords())
        if (word.compare(w, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Puts back the '#' that the lexer strips, so a key named "in" prints as "#in" and parses as a key
// again.
QString keyComponentText(const QString& component)
{
    return isReserved(component) ? QLatin1Char('#') + component : component;
}

}  // namespace

// Produces text in the parser's own syntax for key paths, SELF and aggregates; constants delegate
// to PropertyValue. Predicate::computeDescription() builds on this, so a change here also changes
// which predicates compare equal.
QString Expression::description() const
{
    switch (m_kind) {
    case Kind::Constant:
        return m_constant.description();
    case Kind::KeyPath: {
        QStringList parts;
        for (const QString& c : m_keyPath)
            parts.append(keyComponentText(c));
        return parts.join(QLatin1Char('.'));
    }
    case Kind::Self:
        return QStringLiteral("SELF");
    case Kind::Aggregate: {
        QStringList parts;
        // Elements are expressions themselves, so nested aggregates recurse, giving for example
        // {1, {2, 3}}.
        for (const Expression& e : m_elements)
            parts.append(e.description());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Lexer

namespace {

// Keywords share Identifier with ordinary keys because the lexer does not tell them apart; the
// parser decides from the place where the word occurs. Escaped and AtWord are separate kinds so
// that they skip that decision.
enum class Tok {
    End,
    Identifier,    // a bare word (keywords included)
    Escaped,       // #word: never a keyword
    AtWord,        // @count
    String,
    Number,
    FormatObject,  // %@
    FormatKey,     // %K
    FormatInteger, // %d %i %ld %lld %u %lu %llu
    FormatReal,    // %f %lf %g
    Punct,
};

// Which field is filled depends on the kind: number for Number, text for words, quoted text and
// punctuation, and neither for the format kinds. Escaped text excludes its '#', while AtWord text
// includes the '@'. The position is the offset of the token's first character, used in error
// messages.
struct Token {
    Tok kind = Tok::End;
    QString text;
    Value number;
    int position = 0;
};

// Single forward pass over the text, with m_i as the only cursor. It refers to the caller's
// string, which has to outlive the lexer.
class Lexer {
public:
    explicit Lexer(const QString& s) : m_s(s) {}

    // Returns the complete token list or the first error. A successful list ends with an End
    // token, even for empty input, and the parser relies on that to stay within bounds.
    Result<QList<Token>> run()
    {
        QList<Token> tokens;
        while (true) {
            skipSpace();
            Token t;
            t.position = m_i;
            if (m_i >= m_s.size()) {
                t.kind = Tok::End;
                tokens.append(t);
                return tokens;
            }
            const QChar c = m_s[m_i];
            // Quoted text is taken before format specifiers are looked for, so '%@' in quotes is
            // two plain characters and uses up no argument.
            if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                auto str = readString(c);
                if (!str)
                    return error(QStringLiteral("Unterminated quoted text"), t.position);
                t.kind = Tok::String;
                t.text = *str;
            } else if (c.isDigit() || (c == QLatin1Char('.') && peek(1).isDigit())) {
                // A dot starts a number only when a digit follows: ".5" is a number, while the dot
                // in "owner.name" becomes punctuation.
                auto num = readNumber();
                if (!num)
                    return error(QStringLiteral("Malformed number"), t.position);
                t.kind = Tok::Number;
                t.number = *num;
            } else if (c == QLatin1Char('%')) {
                if (peek(1) == QLatin1Char('%')) {
                    return error(QStringLiteral("A literal percent sign is only allowed inside quoted text"), t.position);
                }
                auto kind = readFormat();
                if (!kind)
                    return error(QStringLiteral("Unknown format specifier"), t.position);
                t.kind = *kind;
            } else if (c == QLatin1Char('#')) {
                ++m_i;
                t.kind = Tok::Escaped;
                t.text = readWord();
                if (t.text.isEmpty())
                    return error(QStringLiteral("Expected a key after '#'"), t.position);
            } else if (c == QLatin1Char('@')) {
                ++m_i;
                t.kind = Tok::AtWord;
                // The '@' stays in the text, so "@count" remains distinct from a key called
                // "count". A size of 1 means no word followed it.
                t.text = QLatin1Char('@') + readWord();
                if (t.text.size() == 1)
                    return error(QStringLiteral("Expected a word after '@'"), t.position);
            } else if (isWordStart(c)) {
                t.kind = Tok::Identifier;
                t.text = readWord();
            } else {
                // The first match wins, so two-character operators must precede their
                // one-character prefixes. With "<" ahead of "<=", the text "<=" would split into
                // "<" and "=".
                static const char* const puncts[] = {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||",
                                                     "=",  "<",  ">",  "!",  "(",  ")",  "{",  "}",  ",",
                                                     ".",  "[",  "]",  "-",  "+"};
                bool found = false;
                for (const char* p : puncts) {
                    const QLatin1StringView pv(p);
                    if (QStringView(m_s).mid(m_i).startsWith(pv)) {
                        t.kind = Tok::Punct;
                        t.text = QString(pv);
                        m_i += pv.size();
                        found = true;
                        break;
                    }
                }
                if (!found)
                    return error(QStringLiteral("Unexpected character '%1'").arg(c), t.position);
            }
            tokens.append(t);
        }
    }

private:
    // Digits are excluded here but allowed in isWordChar(), so "a1" is a word while "1a" goes to
    // readNumber(), which rejects it.
    static bool isWordStart(QChar c) { return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$'); }
    static bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

    Result<QList<Token>> error(const QString& message, int position) const
    {
        // The source text is inserted last because arg() also replaces place markers found in text
        // inserted earlier; a "%2" in the predicate would otherwise be overwritten.
        return StoreError::make(StoreError::InvalidPredicate,
                                QStringLiteral("%1 at position %2 of \"%3\"").arg(message).arg(position).arg(m_s));
    }

    // Gives a null QChar past the end, which matches none of the characters tested for, so callers
    // can look ahead without their own bounds checks.
    QChar peek(int ahead) const { return m_i + ahead < m_s.size() ? m_s[m_i + ahead] : QChar(); }
    void skipSpace()
    {
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
    }
    // Returns empty text without moving if no word character is at the cursor; the '#' and '@'
    // branches turn that into an error.
    QString readWord()
    {
        const int start = m_i;
        while (m_i < m_s.size() && isWordChar(m_s[m_i]))
            ++m_i;
        return m_s.mid(start, m_i - start);
    }

    // Starts on the opening quote and ends just past the closing one. The other quote character
    // may appear unescaped inside. Returns nullopt if the text ends before the closing quote or an
    // escape is malformed.
    std::optional<QString> readString(QChar quote)
    {
        ++m_i;
        QString out;
        while (m_i < m_s.size()) {
            const QChar c = m_s[m_i++];
            if (c == quote)
                return out;
            if (c != QLatin1Char('\\')) {
                out.append(c);
                continue;
            }
            if (m_i >= m_s.size())
                return std::nullopt;
            const QChar e = m_s[m_i++];
            switch (e.unicode()) {
            case 'n':
                out.append(QLatin1Char('\n'));
                break;
            case 't':
                out.append(QLatin1Char('\t'));
                break;
            case 'r':
                out.append(QLatin1Char('\r'));
                break;
            case '0':
                out.append(QChar(0));
                break;
            // Takes exactly four characters as one UTF-16 unit, so a character beyond U+FFFF needs
            // two such escapes, one per surrogate.
            case 'u': {
                if (m_i + 4 > m_s.size())
                    return std::nullopt;
                bool ok = false;
                const uint code = m_s.mid(m_i, 4).toUInt(&ok, 16);
                if (!ok)
                    return std::nullopt;
                out.append(QChar(static_cast<char16_t>(code)));
                m_i += 4;
                break;
            }
            default:
                out.append(e);
            }
        }
        return std::nullopt;
    }

    // Reads an unsigned literal; a sign is a separate token that parseExpression() applies. Whole
    // numbers become integers, and those with a fraction or exponent become decimals.
    std::optional<Value> readNumber()
    {
        const int start = m_i;
        if (peek(0) == QLatin1Char('0') && (peek(1) == QLatin1Char('x') || peek(1) == QLatin1Char('X'))) {
            m_i += 2;
            const int digits = m_i;
            while (m_i < m_s.size() && isxdigit(m_s[m_i].toLatin1()))
                ++m_i;
            bool ok = false;
            // Conversion fails when no digit follows the prefix or the value exceeds
            // 0x7FFFFFFFFFFFFFFF. Unlike decimal digits, hex has no fallback to Decimal.
            const qlonglong v = m_s.mid(digits, m_i - digits).toLongLong(&ok, 16);
            return ok ? std::optional<Value>(Value(v)) : std::nullopt;
        }
        bool fraction = false;
        while (m_i < m_s.size() && m_s[m_i].isDigit())
            ++m_i;
        // The digit after the dot is required, so in "1." the dot is left as a token of its own.
        if (peek(0) == QLatin1Char('.') && peek(1).isDigit()) {
            fraction = true;
            ++m_i;
            while (m_i < m_s.size() && m_s[m_i].isDigit())
                ++m_i;
        }
        // The exponent is accepted only if a digit really follows. The step of 2 then covers
        // either "e-" in "2e-3" or "e3" in "2e3", and the loop takes any remaining digits.
        if ((peek(0) == QLatin1Char('e') || peek(0) == QLatin1Char('E')) &&
            (peek(1).isDigit() || ((peek(1) == QLatin1Char('-') || peek(1) == QLatin1Char('+')) && peek(2).isDigit()))) {
            fraction = true;
            m_i += 2;
            while (m_i < m_s.size() && m_s[m_i].isDigit())
                ++m_i;
        }
        // Keeps a number from running into a word: "12ab" and the incomplete "1e" are malformed
        // instead of becoming a number followed by a key.
        if (m_i < m_s.size() && isWordChar(m_s[m_i]))
            return std::nullopt;
        const QString text = m_s.mid(start, m_i - start);
        // An integer too large for 64 bits falls through to Decimal: 9223372036854775807 stays an
        // integer, 9223372036854775808 does not.
        if (!fraction) {
            bool ok = false;
            const qlonglong v = text.toLongLong(&ok);
            if (ok)
                return Value(v);
        }
        const auto d = ::Decimal::parse(text);
        if (!d)
            return std::nullopt;
        return Value(*d);
    }

    // Moves past the whole specifier on success. Only its class is kept, since the argument brings
    // its own type.
    std::optional<Tok> readFormat()
    {
        ++m_i;  // '%'
        const QChar c = peek(0);
        if (c == QLatin1Char('@')) {
            ++m_i;
            return Tok::FormatObject;
        }
        if (c == QLatin1Char('K')) {
            ++m_i;
            return Tok::FormatKey;
        }
        // Counts length modifiers, which have no effect on the result. For "%lld", j ends at 2,
        // the conversion is 'd', and the cursor moves on by 3.
        int j = 0;
        while (peek(j) == QLatin1Char('l') || peek(j) == QLatin1Char('q') || peek(j) == QLatin1Char('h'))
            ++j;
        const QChar conv = peek(j);
        if (conv == QLatin1Char('d') || conv == QLatin1Char('i') || conv == QLatin1Char('u')) {
            m_i += j + 1;
            return Tok::FormatInteger;
        }
        if (conv == QLatin1Char('f') || conv == QLatin1Char('g') || conv == QLatin1Char('e')) {
            m_i += j + 1;
            return Tok::FormatReal;
        }
        return std::nullopt;
    }

    const QString& m_s;
    int m_i = 0;
};

// ---------------------------------------------------------------------------------------------
// Parser

class Parser {
public:
    // The format and argument list are held by reference, so both must outlive the parser. The
    // tokens must be a list from Lexer::run(), because its closing End token is what keeps cur()
    // valid.
    Parser(const QString& format, QList<Token> tokens, const QList<PropertyValue>& args)
        : m_format(format), m_t(std::move(tokens)), m_args(args)
    {
    }

    // Precedence follows the call chain: parseOr() calls parseAnd(), which calls parseNot(), which
    // calls parsePrimary(), so OR binds loosest. Empty text fails in parseExpression() and does
    // not count as a true predicate.
    Result<PredicatePtr> run()
    {
        auto p = parseOr();
        if (!p)
            return p;
        // A complete predicate followed by more tokens, as in "a = 1 b", is an error; without this
        // test the rest would be dropped silently.
        if (cur().kind != Tok::End)
            return fail(QStringLiteral("Unexpected text"));
        return p;
    }

private:
    const Token& cur() const { return m_t[m_pos]; }
    // Clamped to the last token, so looking past the end yields End.
    const Token& ahead(int n) const { return m_t[std::min<qsizetype>(m_pos + n, m_t.size() - 1)]; }
    void advance()
    {
        // Stays on the closing End token, so repeated calls at the end do no harm.
        if (m_pos < m_t.size() - 1)
            ++m_pos;
    }

    // Matches only Identifier tokens, so neither the quoted 'AND' nor the escaped #and can act as
    // a keyword.
    bool isKeyword(const Token& t, const char* word) const
    {
        return t.kind == Tok::Identifier && t.text.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0;
    }
    bool isPunct(const Token& t, const char* p) const { return t.kind == Tok::Punct && t.text == QLatin1StringView(p); }

    // Reports the position of the token now at the cursor, so whether a caller advances first
    // decides which position the message names.
    Error makeError(const QString& message) const
    {
        return StoreError::make(StoreError::InvalidPredicate, QStringLiteral("%1 at position %2 of \"%3\"")
                                                                  .arg(message)
                                                                  .arg(cur().position)
                                                                  .arg(m_format));
    }
    Result<PredicatePtr> fail(const QString& message) const { return makeError(message); }

    // Collects a whole run of alternatives in one flat node: "a = 1 OR b = 2 OR c = 3" gives one
    // Or with three children, not nested pairs.
    Result<PredicatePtr> parseOr()
    {
        QList<PredicatePtr> parts;
        auto first = parseAnd();
        if (!first)
            return first;
        parts.append(first.value());
        while (isKeyword(cur(), "OR") || isPunct(cur(), "||")) {
            advance();
            auto next = parseAnd();
            if (!next)
                return next;
            parts.append(next.value());
        }
        // A lone part is returned as it is, so a plain comparison passes through here and
        // parseAnd() without gaining a wrapper node.
        return parts.size() == 1 ? parts.first() : Predicate::orPredicate(parts);
    }

    Result<PredicatePtr> parseAnd()
    {
        QList<PredicatePtr> parts;
        auto first = parseNot();
        if (!first)
            return first;
        parts.append(first.value());
        while (isKeyword(cur(), "AND") || isPunct(cur(), "&&")) {
            advance();
            auto next = parseNot();
            if (!next)
                return next;
            parts.append(next.value());
        }
        return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
    }

    // Recurses on itself, so "NOT NOT x = 1" works. It binds tighter than AND: "NOT a = 1 AND b =
    // 2" negates only the first comparison.
    Result<PredicatePtr> parseNot()
    {
        if (isKeyword(cur(), "NOT") || isPunct(cur(), "!")) {
            advance();
            auto inner = parseNot();
            if (!inner)
                return inner;
            return Predicate::notPredicate(inner.value());
        }
        return parsePrimary();
    }

    Result<PredicatePtr> parsePrimary()
    {
        // A parenthesis here opens a nested predicate, not a value, so "(a) = 1" fails at the ')'
        // where an operator is expected.
        if (isPunct(cur(), "(")) {
            advance();
            auto inner = parseOr();
            if (!inner)
                return inner;
            if (!isPunct(cur(), ")"))
                return fail(QStringLiteral("Expected ')'"));
            advance();
            return inner;
        }
        if (isKeyword(cur(), "TRUEPREDICATE")) {
            advance();
            return Predicate::truePredicate();
        }
        if (isKeyword(cur(), "FALSEPREDICATE")) {
            advance();
            return Predicate::falsePredicate();
        }
        return parseComparison();
    }

    // Reads modifier, left side, operator, options in brackets and right side, in that order. The
    // modifier words are consumed first, so a key named "any" has to be written "#any".
    Result<PredicatePtr> parseComparison()
    {
        ComparisonModifier modifier = ComparisonModifier::Direct;
        if (isKeyword(cur(), "ANY") || isKeyword(cur(), "SOME")) {
            modifier = ComparisonModifier::Any;
            advance();
        } else if (isKeyword(cur(), "ALL")) {
            modifier = ComparisonModifier::All;
            advance();
        } else if (isKeyword(cur(), "NONE")) {
            modifier = ComparisonModifier::None;
            advance();
        }
        auto left = parseExpression();
        if (!left)
            return left.error();
        auto op = parseOperator();
        if (!op)
            return fail(QStringLiteral("Expected a comparison operator"));
        ComparisonOptions options;
        if (isPunct(cur(), "[")) {
            advance();
            if (cur().kind != Tok::Identifier)
                return fail(QStringLiteral("Expected comparison options"));
            // Option letters are case-sensitive and may come in any order, as in [cd] or [dc]. An
            // 'l' is accepted but sets no flag.
            for (const QChar c : cur().text) {
                if (c == QLatin1Char('c'))
                    options.caseInsensitive = true;
                else if (c == QLatin1Char('d'))
                    options.diacriticInsensitive = true;
                else if (c == QLatin1Char('n'))
                    options.normalized = true;
                else if (c != QLatin1Char('l'))
                    return fail(QStringLiteral("Unknown comparison option '%1'").arg(c));
            }
            advance();
            if (!isPunct(cur(), "]"))
                return fail(QStringLiteral("Expected ']'"));
            advance();
        }
        auto right = parseExpression();
        if (!right)
            return right.error();
        // The bounds come either from a literal such as {18, 65} or from a two-element list passed
        // as an argument. A key path on the right is rejected, since its element count is unknown
        // while parsing.
        if (*op == ComparisonOperator::Between &&
            !(right->kind() == Expression::Kind::Aggregate && right->elements().size() == 2) &&
            !(right->kind() == Expression::Kind::Constant && right->constantValue().list().size() == 2))
            return fail(QStringLiteral("BETWEEN needs two bounds"));
        return Predicate::comparison(std::move(left.value()), *op, std::move(right.value()), modifier, options);
    }

    // Consumes the token only when it is an operator. Otherwise the cursor stays put, so the
    // caller's error points at the offending token.
    std::optional<ComparisonOperator> parseOperator()
    {
        const Token& t = cur();
        std::optional<ComparisonOperator> op;
        if (t.kind == Tok::Punct) {
            if (t.text == QLatin1StringView("==") || t.text == QLatin1StringView("="))
                op = ComparisonOperator::Equal;
            else if (t.text == QLatin1StringView("!=") || t.text == QLatin1StringView("<>"))
                op = ComparisonOperator::NotEqual;
            else if (t.text == QLatin1StringView("<"))
                op = ComparisonOperator::Less;
            else if (t.text == QLatin1StringView("<=") || t.text == QLatin1StringView("=<"))
                op = ComparisonOperator::LessOrEqual;
            else if (t.text == QLatin1StringView(">"))
                op = ComparisonOperator::Greater;
            else if (t.text == QLatin1StringView(">=") || t.text == QLatin1StringView("=>"))
                op = ComparisonOperator::GreaterOrEqual;
        } else if (t.kind == Tok::Identifier) {
            static const std::pair<const char*, ComparisonOperator> words[] = {
                {"BEGINSWITH", ComparisonOperator::BeginsWith}, {"ENDSWITH", ComparisonOperator::EndsWith},
                {"CONTAINS", ComparisonOperator::Contains},     {"LIKE", ComparisonOperator::Like},
                {"MATCHES", ComparisonOperator::Matches},       {"IN", ComparisonOperator::In},
                {"BETWEEN", ComparisonOperator::Between},
            };
            for (const auto& [word, o] : words)
                if (isKeyword(t, word))
                    op = o;
        }
        if (op)
            advance();
        return op;
    }

    // Arguments are matched by position across all placeholder kinds: "%K == %@" takes the key
    // first and the value second. This depends on expressions being parsed strictly left to right.
    Result<PropertyValue> takeArgument(const char* what)
    {
        if (m_arg >= m_args.size())
            return makeError(QStringLiteral("Missing argument for %1").arg(QLatin1StringView(what)));
        return m_args[m_arg++];
    }

    // Parses one operand: an aggregate, a signed number, a literal, a placeholder, a cast, SELF or
    // a key path. There is no arithmetic; in "a - 1 = 2" the '-' is met where an operator is
    // expected and fails.
    Result<Expression> parseExpression()
    {
        const Token t = cur();
        if (isPunct(t, "{")) {
            advance();
            QList<Expression> elements;
            // "{}" is a valid empty aggregate. A trailing comma is not: after "{1," another
            // element is parsed, and '}' cannot start one.
            if (!isPunct(cur(), "}")) {
                while (true) {
                    auto e = parseExpression();
                    if (!e)
                        return e;
                    elements.append(e.value());
                    if (isPunct(cur(), ",")) {
                        advance();
                        continue;
                    }
                    break;
                }
            }
            if (!isPunct(cur(), "}"))
                return makeError(QStringLiteral("Expected '}'"));
            advance();
            return Expression::aggregate(elements);
        }
        if (isPunct(t, "-") || isPunct(t, "+")) {
            advance();
            if (cur().kind != Tok::Number)
                return makeError(QStringLiteral("Expected a number after the sign"));
            Value n = cur().number;
            advance();
            // Literals come from the lexer without a sign, so negating the integer cannot
            // overflow. The branch keeps integers as integers instead of turning them into
            // decimals.
            if (isPunct(t, "-"))
                n = n.isInteger() ? Value(static_cast<long long>(-n.integerValue())) : Value(-n.decimalValue());
            return Expression::constant(PropertyValue(n));
        }
        switch (t.kind) {
        case Tok::String:
            advance();
            return Expression::constant(PropertyValue(Value(t.text)));
        case Tok::Number:
            advance();
            return Expression::constant(PropertyValue(t.number));
        // The argument becomes a constant as it stands. Its text is never lexed, so quotes or
        // keywords inside it cannot change the predicate's structure.
        case Tok::FormatObject: {
            advance();
            auto arg = takeArgument("%@");
            if (!arg)
                return arg.error();
            return Expression::constant(arg.value());
        }
        case Tok::FormatInteger: {
            advance();
            auto arg = takeArgument("%d");
            if (!arg)
                return arg.error();
            const Value& v = arg->value();
            if (v.isInteger())
                return Expression::constant(arg.value());
            // A boolean is accepted and becomes 1 or 0, so the constant compares as a number.
            if (v.isBool())
                return Expression::constant(PropertyValue(Value(v.boolValue() ? 1 : 0)));
            return makeError(QStringLiteral("The argument for %d is not an integer"));
        }
        case Tok::FormatReal: {
            advance();
            auto arg = takeArgument("%f");
            if (!arg)
                return arg.error();
            if (!arg->value().isNumber())
                return makeError(QStringLiteral("The argument for %f is not a number"));
            return Expression::constant(arg.value());
        }
        case Tok::FormatKey: {
            advance();
            auto arg = takeArgument("%K");
            if (!arg)
                return arg.error();
            const QString path = arg->value().stringValue();
            if (!arg->value().isString() || path.isEmpty())
                return makeError(QStringLiteral("The argument for %K is not a key path"));
            // An argument "owner.name" yields two components, and a following ".x" in the format
            // extends the path. Keywords are not checked, so %K can name a key that would need '#'
            // in the text.
            return continueKeyPath(path.split(QLatin1Char('.')));
        }
        // Both kinds go straight to a key path ahead of the keyword tests below, so "#null" is a
        // key and not the null constant.
        case Tok::Escaped:
        case Tok::AtWord:
            advance();
            return continueKeyPath({t.text});
        case Tok::Identifier:
            break;
        case Tok::End:
        case Tok::Punct:
            return makeError(QStringLiteral("Expected a value or a key"));
        }

        if (isKeyword(t, "TRUE") || isKeyword(t, "YES")) {
            advance();
            return Expression::constant(PropertyValue(Value(true)));
        }
        if (isKeyword(t, "FALSE") || isKeyword(t, "NO")) {
            advance();
            return Expression::constant(PropertyValue(Value(false)));
        }
        if (isKeyword(t, "NULL") || isKeyword(t, "NIL")) {
            advance();
            return Expression::constant(PropertyValue());
        }
        if (isKeyword(t, "SELF")) {
            advance();
            // The dot is left for continueKeyPath(), which starts with no components, so
            // "SELF.name" gives the same path as plain "name".
            if (isPunct(cur(), "."))
                return continueKeyPath({});
            return Expression::self();
        }
        // CAST counts as a function only with '(' right after it; elsewhere it is an ordinary key.
        if (t.text.compare(QLatin1StringView("CAST"), Qt::CaseInsensitive) == 0 && isPunct(ahead(1), "("))
            return parseCast();
        // Catches keywords in a place where no value can start with them, such as the second AND
        // in "a = 1 AND AND b = 2".
        if (isReserved(t.text))
            return makeError(QStringLiteral("Unexpected keyword %1").arg(t.text));
        advance();
        return continueKeyPath({t.text});
    }

    // Appends each ".component" to those given, with the cursor just past the last one. Words
    // after a dot are not checked against the keywords, so "a.in" needs no escape.
    Result<Expression> continueKeyPath(QStringList components)
    {
        while (isPunct(cur(), ".")) {
            advance();
            const Token t = cur();
            if (t.kind == Tok::Identifier || t.kind == Tok::Escaped || t.kind == Tok::AtWord) {
                components.append(t.text);
                advance();
            } else if (t.kind == Tok::FormatKey) {
                advance();
                auto arg = takeArgument("%K");
                if (!arg)
                    return arg.error();
                if (!arg->value().isString() || arg->value().stringValue().isEmpty())
                    return makeError(QStringLiteral("The argument for %K is not a key path"));
                // One argument may add several components: "a.%K" with "b.c" becomes a, b, c.
                components.append(arg->value().stringValue().split(QLatin1Char('.')));
            } else {
                return makeError(QStringLiteral("Expected a key after '.'"));
            }
        }
        if (components.isEmpty())
            return makeError(QStringLiteral("Expected a key"));
        return Expression::keyPath(components);
    }

    // Reads CAST(value, 'type'), with the cursor on CAST and the parenthesis already checked by
    // the caller. The result is folded into a date constant at once, which is why the operand has
    // to be a constant.
    Result<Expression> parseCast()
    {
        advance();  // CAST
        advance();  // (
        auto value = parseExpression();
        if (!value)
            return value;
        if (!isPunct(cur(), ","))
            return makeError(QStringLiteral("Expected ',' in CAST"));
        advance();
        if (cur().kind != Tok::String)
            return makeError(QStringLiteral("Expected a type name in CAST"));
        const QString type = cur().text;
        advance();
        if (!isPunct(cur(), ")"))
            return makeError(QStringLiteral("Expected ')' after CAST"));
        advance();
        if (type != QLatin1StringView("NSDate") || value->kind() != Expression::Kind::Constant)
            return makeError(QStringLiteral("Only constants cast to NSDate are supported"));
        const Value& v = value->constantValue().value();
        QDateTime date;
        // Text is read as ISO 8601, and numbers count seconds from 2001-01-01 00:00 UTC, so
        // CAST(86400, 'NSDate') is 2001-01-02. Decimals are scaled to milliseconds first to keep
        // the fraction: 1.5 adds 1500 ms.
        if (v.isString())
            date = QDateTime::fromString(v.stringValue(), Qt::ISODateWithMs);
        else if (v.isInteger())
            date = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(v.integerValue());
        else if (v.isDecimal())
            date = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)
                       .addMSecs((v.decimalValue() * ::Decimal(1000)).rounded(0, ::Decimal::RoundingMode::Plain)
                                     .toInt64()
                                     .value_or(0));
        if (!date.isValid())
            return makeError(QStringLiteral("Not a date in CAST"));
        // Converted to UTC because the text may carry another offset.
        return Expression::constant(PropertyValue(Value(date.toUTC())));
    }

    const QString& m_format;
    QList<Token> m_t;
    const QList<PropertyValue>& m_args;
    qsizetype m_pos = 0;
    // Index of the next unused argument; it moves independently of m_pos and only in
    // takeArgument().
    qsizetype m_arg = 0;
};

// Gives one spelling per operator, each of which parseOperator() accepts, so "=" and "==" both
// print as "==".
const char* operatorText(ComparisonOperator op)
{
    switch (op) {
    case ComparisonOperator::Equal:
        return "==";
    case ComparisonOperator::NotEqual:
        return "!=";
    case ComparisonOperator::Less:
        return "<";
    case ComparisonOperator::LessOrEqual:
        return "<=";
    case ComparisonOperator::Greater:
        return ">";
    case ComparisonOperator::GreaterOrEqual:
        return ">=";
    case ComparisonOperator::BeginsWith:
        return "BEGINSWITH";
    case ComparisonOperator::EndsWith:
        return "ENDSWITH";
    case ComparisonOperator::Contains:
        return "CONTAINS";
    case ComparisonOperator::Like:
        return "LIKE";
    case ComparisonOperator::Matches:
        return "MATCHES";
    case ComparisonOperator::In:
        return "IN";
    case ComparisonOperator::Between:
        return "BETWEEN";
    }
    return "?";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Predicate construction and text form

Result<PredicatePtr> Predicate::parse(const QString& format, const QList<PropertyValue>& arguments)
{
    auto tokens = Lexer(format).run();
    if (!tokens)
        return tokens.error();
    return Parser(format, std::move(tokens.value()), arguments).run();
}

// For callers that want a predicate in every case: a parse failure comes back as an Invalid
// predicate, so they should test isValid() before relying on it.
PredicatePtr Predicate::withFormat(const QString& format, const QList<PropertyValue>& arguments)
{
    auto parsed = parse(format, arguments);
    if (!parsed)
        return invalid(parsed.error());
    return parsed.value();
}

// Built on the first call and then shared by all callers; C++ makes the initialization of a local
// static thread-safe.
PredicatePtr Predicate::truePredicate()
{
    static const PredicatePtr p = [] {
        auto x = std::make_shared<Predicate>();
        x->m_kind = Kind::True;
        x->computeDescription();
        return x;
    }();
    return p;
}

PredicatePtr Predicate::falsePredicate()
{
    static const PredicatePtr p = [] {
        auto x = std::make_shared<Predicate>();
        x->m_kind = Kind::False;
        x->computeDescription();
        return x;
    }();
    return p;
}


// Null children are skipped. One invalid child makes the whole node invalid, keeping the first
// child's error, so a mistake deep in a tree can be seen at the root.
PredicatePtr Predicate::andPredicate(const QList<PredicatePtr>& subpredicates)
{
    auto p = std::make_shared<Predicate>();
    p->m_kind = Kind::And;
    for (const PredicatePtr& s : subpredicates) {
        if (!s)
            continue;
        p->m_subpredicates.append(s);
        if (!s->isValid() && p->m_kind != Kind::Invalid) {
            p->m_kind = Kind::Invalid;
            p->m_error = s->error();
        }
    }
    // Drops the valid children as well, so an invalid node holds no partial condition that could
    // be mistaken for the full one.
    if (p->m_kind == Kind::Invalid)
        p->m_subpredicates.clear();
    p->computeDescription();
    return p;
}

// Treats null and invalid children as andPredicate() does; even one invalid alternative
// invalidates the node.
PredicatePtr Predicate::orPredicate(const QList<PredicatePtr>& subpredicates)
{
    auto p = std::make_shared<Predicate>();
    p->m_kind = Kind::Or;
    for (const PredicatePtr& s : subpredicates) {
        if (!s)
            continue;
        p->m_subpredicates.append(s);
        if (!s->isValid() && p->m_kind != Kind::Invalid) {
            p->m_kind = Kind::Invalid;
            p->m_error = s->error();
        }
    }
    if (p->m_kind == Kind::Invalid)
        p->m_subpredicates.clear();
    p->computeDescription();
    return p;
}

// A null child gives the false predicate. An invalid one is returned unchanged, so its error
// survives and a Not node holds exactly one valid child.
PredicatePtr Predicate::notPredicate(const PredicatePtr& subpredicate)
{
    if (!subpredicate)
        return falsePredicate();
    if (!subpredicate->isValid())
        return subpredicate;
    auto p = std::make_shared<Predicate>();
    p->m_kind = Kind::Not;
    p->m_subpredicates.append(subpredicate);
    p->computeDescription();
    return p;
}

// Stores the parts as given; the two-bound rule for BETWEEN is enforced in parseComparison(). The
// description is computed last because it reads all five fields.
PredicatePtr Predicate::comparison(Expression left, ComparisonOperator op, Expression right,
                                   ComparisonModifier modifier, ComparisonOptions options)
{
    auto p = std::make_shared<Predicate>();
    p->m_kind = Kind::Comparison;
    p->m_left = std::move(left);
    p->m_right = std::move(right);
    p->m_operator = op;
    p->m_modifier = modifier;
    p->m_options = options;
    p->computeDescription();
    return p;
}

PredicatePtr Predicate::withBlock(Block block, const QString& name)
{
    auto p = std::make_shared<Predicate>();
    p->m_kind = Kind::Block;
    p->m_block = std::move(block);
    // An unnamed block is labelled with its own address, so that two live unnamed blocks differ in
    // text. This counts inside compounds, which are compared by description.
    p->m_description = QStringLiteral("BLOCKPREDICATE(%1)")
                           .arg(name.isEmpty() ? QString::number(reinterpret_cast<quintptr>(p.get()), 16) : name);
    return p;
}

PredicatePtr Predicate::invalid(Error error)
{
    auto p = std::make_shared<Predicate>();
    p->m_kind = Kind::Invalid;
    p->m_error = std::move(error);
    p->m_description = QStringLiteral("INVALIDPREDICATE(%1)").arg(p->m_error.message);
    return p;
}

// Derives the text from the fields, so each factory that uses it must call it after setting them.
// Later changes to a node would leave the text stale.
void Predicate::computeDescription()
{
    auto child = [](const PredicatePtr& s) {
        // Compound children get parentheses to keep the grouping: without them, an Or inside an
        // And would print as "a == 1 AND b == 2 OR c == 3" and read back differently.
        const bool compoundChild = s->kind() == Kind::And || s->kind() == Kind::Or;
        return compoundChild ? QLatin1Char('(') + s->description() + QLatin1Char(')') : s->description();
    };
    switch (m_kind) {
    case Kind::True:
        m_description = QStringLiteral("TRUEPREDICATE");
        return;
    case Kind::False:
        m_description = QStringLiteral("FALSEPREDICATE");
        return;
    case Kind::And:
    case Kind::Or: {
        QStringList parts;
        for (const PredicatePtr& s : m_subpredicates)
            parts.append(child(s));
        // With no children, And means true and Or means false, and the text says so. An empty And
        // therefore equals truePredicate() under operator==, although its kind differs.
        m_description = parts.isEmpty() ? (m_kind == Kind::And ? QStringLiteral("TRUEPREDICATE")
                                                               : QStringLiteral("FALSEPREDICATE"))
                                        : parts.join(m_kind == Kind::And ? QStringLiteral(" AND ")
                                                                          : QStringLiteral(" OR "));
        return;
    }
    case Kind::Not: {
        // notPredicate() is what guarantees this first child. Constants, comparisons and nested
        // Not get their parentheses here and compounds through child(), as in NOT (a == 1); a
        // block stays bare.
        const PredicatePtr& s = m_subpredicates.first();
        m_description = QStringLiteral("NOT ") +
                        (s->kind() == Kind::Comparison || s->kind() == Kind::Not || s->kind() == Kind::True ||
                                 s->kind() == Kind::False
                             ? QLatin1Char('(') + s->description() + QLatin1Char(')')
                             : child(s));
        return;
    }
    case Kind::Comparison: {
        QString text;
        switch (m_modifier) {
        case ComparisonModifier::Direct:
            break;
        case ComparisonModifier::Any:
            text = QStringLiteral("ANY ");
            break;
        case ComparisonModifier::All:
            text = QStringLiteral("ALL ");
            break;
        case ComparisonModifier::None:
            text = QStringLiteral("NONE ");
            break;
        }
        // The letters are written in the fixed order c, d, n, so [dc] and [cd] produce the same
        // text and compare equal.
        QString opts;
        if (m_options.caseInsensitive)
            opts += QLatin1Char('c');
        if (m_options.diacriticInsensitive)
            opts += QLatin1Char('d');
        if (m_options.normalized)
            opts += QLatin1Char('n');
        text += m_left.description() + QLatin1Char(' ') + QLatin1StringView(operatorText(m_operator));
        if (!opts.isEmpty())
            text += QLatin1Char('[') + opts + QLatin1Char(']');
        text += QLatin1Char(' ') + m_right.description();
        m_description = text;
        return;
    }
    // A callable cannot be turned into text, so withBlock() sets the description itself and there
    // is nothing to derive here.
    case Kind::Block:
    case Kind::Invalid:
        return;
    }
}

bool Predicate::operator==(const Predicate& other) const
{
    // Two blocks may share a name yet run different code, so a block equals only itself.
    if (m_kind == Kind::Block || other.m_kind == Kind::Block)
        return this == &other;
    // Compares normalized text: "a = 1" equals "a == 1", and SOME equals ANY. Order still counts,
    // so the same conditions joined by AND in another order are not equal.
    return m_description == other.m_description;
}
