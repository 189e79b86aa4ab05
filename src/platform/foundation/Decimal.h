#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

class QLocale;

// An exact decimal number: up to 38 significant decimal digits times a power of ten, with a
// sign, and a "not a number" value. Amounts live in this type from the moment they are read
// until they are written; they never pass through binary floating point on the way.
//
// The value is sign * mantissa * 10^exponent. Results are kept normalised (no trailing zero
// digits in the mantissa beyond what the value needs), so equal values compare equal whatever
// scale they were written with; the printed form therefore drops trailing fraction zeros
// ("1.50" reads back as 1.5). A result that would need more than 38 digits is rounded to 38
// (bankers' rounding); one whose exponent leaves the range [-128, 127] becomes NaN. That holds
// at both ends: a value too large to hold (above 10^165) and a value whose last digit lies
// below 10^-128 (such as 1e-130) are NaN, never silently infinite or zero. Any NaN operand
// makes the result NaN, and so does a division by zero.
//
// Arithmetic is exact up to the final rounding to 38 digits and never allocates.
class Decimal {
public:
    // Rounding modes, numbered as the stored settings and scripts number them.
    enum class RoundingMode : int {
        Plain = 0,    // halves away from zero
        Down = 1,     // towards negative infinity
        Up = 2,       // towards positive infinity
        Bankers = 3,  // halves to the even neighbour
    };

    static constexpr int maxDigits = 38;
    static constexpr int minExponent = -128;
    static constexpr int maxExponent = 127;

    constexpr Decimal() = default;  // zero
    Decimal(int value) : Decimal(static_cast<std::int64_t>(value)) {}
    Decimal(std::int64_t value);
    Decimal(long long value) : Decimal(static_cast<std::int64_t>(value)) {}

    // sign * mantissa * 10^exponent; more than 38 digits are rounded away.
    static Decimal fromParts(bool negative, unsigned __int128 mantissa, int exponent);
    static Decimal notANumber();
    static Decimal zero() { return Decimal(); }
    static Decimal one() { return Decimal(1); }

    // The plain form: optional sign, digits with an optional "." and fraction, optional
    // exponent ("e" or "E", signed). Surrounding white space is allowed; anything else answers
    // nothing. "1.", ".5", "-0.00" and "1e-3" are accepted; more than 38 significant digits are
    // rounded (bankers'). A number outside the range (see above) answers nothing, as does "NaN".
    static std::optional<Decimal> parse(QStringView text);
    // Like parse(), but NaN where the text is not a number (the behaviour callers of the
    // platform's decimal-from-string relied on).
    static Decimal fromString(QStringView text);
    // The locale form: the locale's decimal and group separators, an optional sign; group
    // separators are accepted only between digits of the integer part, in the locale's group
    // sizes (so "1.5" in German is not read as 15, it answers nothing). Where the locale groups
    // with an apostrophe or a (narrow) no-break space, the typed ASCII apostrophe or blank is
    // accepted too. Digits are ASCII or the locale's own.
    static std::optional<Decimal> parseLocale(QStringView text, const QLocale& locale);
    // The shortest decimal text that reads back as the same double (for numbers that come from
    // scripts or the UI as doubles); NaN for infinities and NaN.
    static Decimal fromDouble(double value);

    bool isNaN() const { return m_nan; }
    bool isZero() const { return !m_nan && m_mantissa == 0; }
    bool isNegative() const { return !m_nan && m_negative && m_mantissa != 0; }
    // -1, 0 or 1; 0 for NaN.
    int sign() const;

    unsigned __int128 mantissa() const { return m_mantissa; }
    int exponent() const { return m_exponent; }
    // Digits after the decimal point in the plain form (0 for integers).
    int scale() const { return m_exponent < 0 ? -m_exponent : 0; }

    // Plain text: "-1234.5", "0.001", "100", "NaN". Never an exponent, never a group separator.
    QString toString() const;
    // Plain text with exactly `places` fraction digits (rounded Plain), e.g. toFixed(2) "12.50".
    QString toFixed(int places) const;
    // The locale's decimal separator, digits and minus sign (and its group separators in its
    // group sizes when `grouping`), with at least `minFraction` and at most `maxFraction`
    // fraction digits (rounded Plain). parseLocale() reads it back.
    QString toLocaleString(const QLocale& locale, int minFraction = 0, int maxFraction = 38,
                           bool grouping = true) const;

    double toDouble() const;
    // Truncated towards zero; nothing when NaN or out of range.
    std::optional<std::int64_t> toInt64() const;

    Decimal operator-() const;
    Decimal abs() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    // Division by zero gives NaN; inexact quotients are rounded to 38 significant digits.
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& o);
    Decimal& operator-=(const Decimal& o);
    Decimal& operator*=(const Decimal& o);
    Decimal& operator/=(const Decimal& o);

    // Rounds to `places` digits after the decimal point (negative places round to tens,
    // hundreds, ...). A value with no more digits than that is returned as it is.
    Decimal rounded(int places, RoundingMode mode) const;
    // Multiplies by 10^power exactly; NaN when the result leaves the exponent range.
    Decimal scaledByPowerOf10(int power) const;

    // Values compare by magnitude; NaN equals only NaN and orders below every number, so sorting
    // is total and NaN never equals a number.
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b)
    {
        return compare(a, b) <=> 0;
    }
    static int compare(const Decimal& a, const Decimal& b);

    // A hash consistent with ==.
    std::size_t hash() const;

private:
    friend struct DecimalArithmetic;

    unsigned __int128 m_mantissa = 0;
    std::int16_t m_exponent = 0;
    bool m_negative = false;
    bool m_nan = false;
};

inline std::size_t qHash(const Decimal& d, std::size_t seed = 0) { return d.hash() ^ seed; }

template <>
struct std::hash<Decimal> {
    std::size_t operator()(const Decimal& d) const noexcept { return d.hash(); }
};
