#include "import/analyze/QBReceiptParserBank.h"

#include "platform/foundation/QBRegex.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelAssert.h"

#include <QHash>

#include <cstdint>

namespace {

// The countries of the IBAN registry: country code, total length, and the structure of the
// account part (the characters after the country code and the check digits) as blocks of a type
// letter and a two-digit count: F digits, U upper-case letters, A letters or digits. In every row
// the length is 4 plus the sum of the counts.
struct CountryRow {
    const char* country;
    int length;
    const char* structure;
};

constexpr CountryRow countryRows[] = {
    {"AD", 24, "F04F04A12"},       {"AE", 23, "F03F16"},          {"AL", 28, "F08A16"},
    {"AT", 20, "F05F11"},          {"AZ", 28, "U04A20"},          {"BA", 20, "F03F03F08F02"},
    {"BE", 16, "F03F07F02"},       {"BG", 22, "U04F04F02A08"},    {"BH", 22, "U04A14"},
    {"BR", 29, "F08F05F10U01A01"}, {"CH", 21, "F05A12"},          {"CR", 21, "F03F14"},
    {"CY", 28, "F03F05A16"},       {"CZ", 24, "F04F06F10"},       {"DE", 22, "F08F10"},
    {"DK", 18, "F04F09F01"},       {"DO", 28, "U04F20"},          {"EE", 20, "F02F02F11F01"},
    {"ES", 24, "F04F04F01F01F10"}, {"FI", 18, "F06F07F01"},       {"FO", 18, "F04F09F01"},
    {"FR", 27, "F05F05A11F02"},    {"GB", 22, "U04F06F08"},       {"GE", 22, "U02F16"},
    {"GI", 23, "U04A15"},          {"GL", 18, "F04F09F01"},       {"GR", 27, "F03F04A16"},
    {"GT", 28, "A04A20"},          {"HR", 21, "F07F10"},          {"HU", 28, "F03F04F01F15F01"},
    {"IE", 22, "U04F06F08"},       {"IL", 23, "F03F03F13"},       {"IS", 26, "F04F02F06F10"},
    {"IT", 27, "U01F05F05A12"},    {"KW", 30, "U04A22"},          {"KZ", 20, "F03A13"},
    {"LB", 28, "F04A20"},          {"LC", 32, "U04F24"},          {"LI", 21, "F05A12"},
    {"LT", 20, "F05F11"},          {"LU", 20, "F03A13"},          {"LV", 21, "U04A13"},
    {"MC", 27, "F05F05A11F02"},    {"MD", 24, "U02A18"},          {"ME", 22, "F03F13F02"},
    {"MK", 19, "F03A10F02"},       {"MR", 27, "F05F05F11F02"},    {"MT", 31, "U04F05A18"},
    {"MU", 30, "U04F02F02F12F03U03"}, {"NL", 18, "U04F10"},       {"NO", 15, "F04F06F01"},
    {"PK", 24, "U04A16"},          {"PL", 28, "F08F16"},          {"PS", 29, "U04A21"},
    {"PT", 25, "F04F04F11F02"},    {"RO", 24, "U04A16"},          {"RS", 22, "F03F13F02"},
    {"SA", 24, "F02A18"},          {"SE", 24, "F03F16F01"},       {"SI", 19, "F05F08F02"},
    {"SK", 24, "F04F06F10"},       {"SM", 27, "U01F05F05A12"},    {"ST", 25, "F08F11F02"},
    {"TL", 23, "F03F14F02"},       {"TN", 24, "F02F03F13F02"},    {"TR", 26, "F05F01A16"},
    {"VG", 24, "U04F16"},          {"XK", 20, "F04F10F02"},       {"AO", 25, "F21"},
    {"BF", 27, "F23"},             {"BI", 16, "F12"},             {"BJ", 28, "F24"},
    {"CI", 28, "U01F23"},          {"CM", 27, "F23"},             {"CV", 25, "F21"},
    {"DZ", 24, "F20"},             {"IR", 26, "F22"},             {"JO", 30, "A04F22"},
    {"MG", 27, "F23"},             {"ML", 28, "U01F23"},          {"MZ", 25, "F21"},
    {"QA", 29, "U04A21"},          {"SN", 28, "U01F23"},          {"UA", 29, "F25"},
};

// The account part's structure, one character class per position: 'F', 'U' or 'A'.
struct Country {
    int length = 0;
    QByteArray classes;
};

QByteArray expandStructure(const char* structure)
{
    QByteArray classes;
    for (const char* block = structure; block[0] && block[1] && block[2]; block += 3) {
        const int count = (block[1] - '0') * 10 + (block[2] - '0');
        classes.append(QByteArray(count, block[0]));
    }
    return classes;
}

const QHash<QByteArray, Country>& countries()
{
    static const QHash<QByteArray, Country> table = [] {
        QHash<QByteArray, Country> built;
        for (const CountryRow& row : countryRows) {
            Country country{row.length, expandStructure(row.structure)};
            VEL_ASSERT(country.length == 4 + country.classes.size());
            built.insert(QByteArray(row.country), country);
        }
        return built;
    }();
    return table;
}

// Per country, in table order: the country letters, two digits, then one class per position of
// the account part, with any white space (line breaks included) between every two characters.
// Without boundaries: a match may start right after a letter or digit and stop before further
// ones. Case-insensitive, so "[A-Z]" takes lower-case letters too.
//
// The countries are grouped by their first letter ("D\s*(?:E...|K...|O...|Z...)|A\s*(?:D...|...)").
// At any position at most one country can match (no two share both letters), so the matches are
// those of one alternative per country; but the engine tries one group per position instead of
// 84 alternatives, which makes the search of a page some fifty times faster.
QString ibanPattern()
{
    QList<QChar> firstLetters;
    QHash<QChar, QStringList> rests;
    for (const CountryRow& row : countryRows) {
        QStringList elements{QString(QLatin1Char(row.country[1])), QStringLiteral("\\d"), QStringLiteral("\\d")};
        for (const char c : expandStructure(row.structure)) {
            switch (c) {
            case 'F':
                elements.append(QStringLiteral("[0-9]"));
                break;
            case 'U':
                elements.append(QStringLiteral("[A-Z]"));
                break;
            case 'A':
                elements.append(QStringLiteral("[0-9A-Za-z]"));
                break;
            }
        }
        const QChar first = QLatin1Char(row.country[0]);
        if (!rests.contains(first))
            firstLetters.append(first);
        rests[first].append(elements.join(u'_'));
    }
    QStringList alternatives;
    for (const QChar first : std::as_const(firstLetters))
        alternatives.append(QString(first) + QStringLiteral("_(?:") + rests.value(first).join(u'|') + u')');
    return alternatives.join(u'|').replace(u'_', QStringLiteral("\\s*"));
}

const QBRegex& ibanExpression()
{
    static const QBRegex expression = [] {
        QBRegex compiled(ibanPattern());
        VEL_ASSERT(compiled.regex());
        return compiled;
    }();
    return expression;
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The IBAN rearranged (first four characters moved to the end, letters as 10 to 35) modulo 97,
// taken piece by piece: the remainder so far (at most two digits) and up to seven more digits
// always fit in 32 bits.
int mod97(const QByteArray& electronic)
{
    const QByteArray rearranged = electronic.mid(4) + electronic.left(4);
    std::uint32_t remainder = 0;
    for (const char c : rearranged) {
        if (isAsciiDigit(c))
            remainder = (remainder * 10 + std::uint32_t(c - '0')) % 97;
        else  // an upper-case letter: two digits
            remainder = (remainder * 100 + std::uint32_t(c - 'A' + 10)) % 97;
    }
    return int(remainder);
}

}  // namespace

bool QBReceiptParserBank::validateIBAN(const QString& text)
{
    // The longest IBAN has 34 characters; a text with many more letters and digits than that can
    // never be one, however it is written.
    QByteArray electronic;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            electronic.append(char(u - u'a' + 'A'));
        else if ((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
            electronic.append(char(u));
        else
            continue;
        if (electronic.size() > 34)
            return false;
    }
    if (electronic.size() < 4)
        return false;
    const auto row = countries().constFind(electronic.left(2));
    if (row == countries().constEnd())
        return false;
    const Country& country = row.value();
    if (electronic.size() != country.length)
        return false;
    for (qsizetype i = 0; i < country.classes.size(); ++i) {
        const char c = electronic[4 + i];
        switch (country.classes[i]) {
        case 'F':
            if (!isAsciiDigit(c))
                return false;
            break;
        case 'U':
            if (!isAsciiUpper(c))
                return false;
            break;
        case 'A':
            break;  // the electronic form holds only letters and digits
        }
    }
    return mod97(electronic) == 1;
}

QList<QBReceiptParserBank::Finding> QBReceiptParserBank::findBankInfoInText(const QString& text,
                                                                            const Block& block) const
{
    QList<Finding> found;
    ibanExpression().enumerateMatchesInString(text, [&](const QBRegexMatch& match, bool&) {
        const TextRange range = match.match().range();
        const QString candidate = stripAllBlanks(match.stringValue());
        if (block)
            block(text, range, candidate);
        if (validateIBAN(candidate))
            found.append(Finding{candidate, range});
    });
    return found;
}

Value::Dictionary QBReceiptParserBank::Finding::dictionary() const
{
    return Value::Dictionary{
        {QStringLiteral("iban"), iban},
        {QStringLiteral("account"), QStringLiteral("")},
        {QStringLiteral("bnc"), QStringLiteral("")},
        {QStringLiteral("valid"), 1},
        {QStringLiteral("range"), QStringLiteral("{%1, %2}").arg(range.location).arg(range.length)},
    };
}
