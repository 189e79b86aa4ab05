/*
 * Implements exact decimal arithmetic on a value stored as sign, a mantissa below 10^38 and a
 * power-of-ten exponent, plus its reading, writing and conversion. The public operators forward to
 * DecimalArithmetic, whose kernels work in 64, 128 or 256 bits depending on operand size and
 * finish in make() or makeSmall(). Those two round to 38 digits, strip trailing zeros and turn an
 * exponent out of range into NaN. The resulting single form per value is what hash() and the
 * shortcuts in compareMagnitude() rely on. Text input is gathered by parsePlain(), and locale text
 * is first rewritten into that plain form; output goes through format().
 */
#include "platform/foundation/Decimal.h"

#include <QLocale>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// Fills the table by repeated multiplication. 10^19 is the largest power below 2^64, so the
// multiplication after the last entry wraps; that is defined for unsigned types and the wrapped
// value is not stored.
constexpr std::array<u64, 20> makePow10_64()
{
    std::array<u64, 20> t{};
    u64 v = 1;
    for (auto& e : t) {
        e = v;
        v *= 10;
    }
    return t;
}
// The same for 128 bits: 10^38 is the last power below 2^128, and the wrapped product after it is
// discarded.
constexpr std::array<u128, 39> makePow10_128()
{
    std::array<u128, 39> t{};
    u128 v = 1;
    for (auto& e : t) {
        e = v;
        v *= 10;
    }
    return t;
}
constexpr auto kPow10_64 = makePow10_64();
constexpr auto kPow10 = makePow10_128();  // 10^0 .. 10^38
constexpr u128 kTen38 = kPow10[38];
constexpr u128 kTen37 = kPow10[37];

constexpr bool fits64(u128 v) { return (v >> 64) == 0; }

// (hi:lo) / d where hi < d; the quotient fits in 64 bits.
inline u64 div128by64(u64 hi, u64 lo, u64 d, u64& rem)
{
#if defined(__x86_64__)
    // The divq instruction raises a processor fault when the quotient does not fit in 64 bits, so
    // hi < d is a hard precondition here and not just a matter of a wrong result.
    u64 q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    rem = r;
    return q;
#else
    const u128 n = (static_cast<u128>(hi) << 64) | lo;
    rem = static_cast<u64>(n % d);
    return static_cast<u64>(n / d);
#endif
}

// v / d and v % d for a 64-bit divisor, in two hardware divisions (measured faster here than
// division by a precomputed reciprocal).
inline u128 divmod128(u128 v, u64 d, u64& rem)
{
    const u64 hi = static_cast<u64>(v >> 64);
    const u64 lo = static_cast<u64>(v);
    if (hi == 0) {
        rem = lo % d;
        return lo / d;
    }
    const u64 qhi = hi / d;
    // The upper half is divided first; its remainder is below d, which meets the precondition of
    // div128by64() for the lower half.
    const u64 qlo = div128by64(hi % d, lo, d, rem);
    return (static_cast<u128>(qhi) << 64) | qlo;
}

// Counts decimal digits from the bit length: 1233 / 4096 approximates log10(2), and one table
// comparison corrects the estimate. For 999 and 1000 the bit length is 10 and t is 3; 999 is below
// 10^3 and gives 3, 1000 is not and gives 4. Zero counts as 0 digits.
inline int digits64(u64 v)
{
    const int bits = 64 - std::countl_zero(v | 1);
    const int t = (bits * 1233) >> 12;
    return t + (v >= kPow10_64[t] ? 1 : 0);
}

// The same estimate for values of 65 to 128 bits. At 128 bits t is 38, the last index of kPow10.
inline int digits128(u128 v)
{
    if (fits64(v))
        return digits64(static_cast<u64>(v));
    const int bits = 128 - std::countl_zero(static_cast<u64>(v >> 64));
    const int t = (bits * 1233) >> 12;
    return t + (v >= kPow10[t] ? 1 : 0);
}

// A 256-bit unsigned integer for the intermediate results of multiplication, division and
// additions across a wide exponent gap.
struct U256 {
    // The value is hi * 2^128 + lo. limb(0) is the least significant 64-bit piece and limb(3) the
    // most significant.
    u128 lo = 0;
    u128 hi = 0;

    bool isZero() const { return lo == 0 && hi == 0; }
    friend bool operator<(const U256& a, const U256& b)
    {
        return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
    }
    friend bool operator>=(const U256& a, const U256& b) { return !(a < b); }
    u64 limb(int i) const
    {
        switch (i) {
        case 0: return static_cast<u64>(lo);
        case 1: return static_cast<u64>(lo >> 64);
        case 2: return static_cast<u64>(hi);
        case 3: return static_cast<u64>(hi >> 64);
        }
        return 0;
    }
    static U256 fromLimbs(const u64 (&l)[4])
    {
        U256 r;
        r.lo = (static_cast<u128>(l[1]) << 64) | l[0];
        r.hi = (static_cast<u128>(l[3]) << 64) | l[2];
        return r;
    }
};

// Unsigned addition wraps, so a low half smaller than one of its operands signals the carry into
// the high half. A sum of 2^256 or more would lose its top bit, so callers keep operands small
// enough.
inline U256 addWide(const U256& a, const U256& b)
{
    U256 r;
    r.lo = a.lo + b.lo;
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
    return r;
}

// a - b for a >= b.
inline U256 subWide(const U256& a, const U256& b)
{
    U256 r;
    r.lo = a.lo - b.lo;
    r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
    return r;
}

// The full 256-bit product by schoolbook multiplication of 64-bit halves. The middle column adds
// three values below 2^64, so it cannot overflow 128 bits, and its upper part is carried into
// r.hi.
inline U256 mul128(u128 a, u128 b)
{
    const u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
    const u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
    const u128 p00 = static_cast<u128>(a0) * b0;
    const u128 p01 = static_cast<u128>(a0) * b1;
    const u128 p10 = static_cast<u128>(a1) * b0;
    const u128 p11 = static_cast<u128>(a1) * b1;
    // middle column: high half of p00 plus the low halves of the cross products
    const u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
    U256 r;
    r.lo = (mid << 64) | static_cast<u64>(p00);
    r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return r;
}

// a * b for a 256-bit a and a 128-bit b whose product fits.
inline U256 mul(const U256& a, u128 b)
{
    U256 low = mul128(a.lo, b);
    U256 high = mul128(a.hi, b);  // only its low half matters when the product fits
    low.hi += high.lo;
    return low;
}

// Computes 10^n one factor at a time, passing the carry from limb to limb. It is evaluated at
// compile time for the table below; n must stay at or below 77, since 10^78 exceeds 2^256.
constexpr U256 pow10_256(int n)
{
    U256 r;
    r.lo = 1;
    for (int i = 0; i < n; ++i) {
        // r *= 10 with 64-bit limbs
        u64 l[4] = {static_cast<u64>(r.lo), static_cast<u64>(r.lo >> 64), static_cast<u64>(r.hi),
                    static_cast<u64>(r.hi >> 64)};
        u64 carry = 0;
        for (auto& x : l) {
            const u128 p = static_cast<u128>(x) * 10 + carry;
            x = static_cast<u64>(p);
            carry = static_cast<u64>(p >> 64);
        }
        r.lo = (static_cast<u128>(l[1]) << 64) | l[0];
        r.hi = (static_cast<u128>(l[3]) << 64) | l[2];
    }
    return r;
}

// 78 entries are enough for digits256(): a 256-bit length gives the estimate 77, the last index.
constexpr std::array<U256, 78> makePow10_256()
{
    std::array<U256, 78> t{};
    for (int i = 0; i < 78; ++i)
        t[i] = pow10_256(i);
    return t;
}
constexpr auto kPow10_256 = makePow10_256();  // 10^0 .. 10^77

// The digit estimate of digits64() for 256 bits. In the second branch of the bit count v.hi is
// non-zero but its upper limb is zero, so the leading bit lies in limb 2 and the count starts from
// 192.
inline int digits256(const U256& v)
{
    if (v.hi == 0)
        return digits128(v.lo);
    const u64 top = static_cast<u64>(v.hi >> 64);
    const int bits = top ? 256 - std::countl_zero(top)
                         : 192 - std::countl_zero(static_cast<u64>(v.hi));
    const int t = (bits * 1233) >> 12;
    return t + (v >= kPow10_256[t] ? 1 : 0);
}

// v / d, with the remainder, for a 64-bit divisor.
inline U256 divmod(const U256& v, u64 d, u64& rem)
{
    // Short division from the top limb down. The running remainder r is below d before each step,
    // so the precondition of div128by64() holds throughout. Leading zero limbs are skipped to save
    // divisions.
    u64 q[4] = {0, 0, 0, 0};
    u64 r = 0;
    int top = 3;
    while (top > 0 && v.limb(top) == 0)
        --top;
    for (int i = top; i >= 0; --i)
        q[i] = div128by64(r, v.limb(i), d, r);
    rem = r;
    return U256::fromLimbs(q);
}

// u / v for a divisor of two 64-bit limbs (the upper one non-zero), with the remainder. Long
// division on 64-bit digits with a normalised divisor (Knuth's algorithm D).
U256 divideWide(const U256& u, u128 v, u128& remainder)
{
    // The divisor is shifted left until its top bit is set, and the dividend by the same amount,
    // which keeps the quotient unchanged and makes the digit estimates below nearly exact. The
    // shift can push bits out of the dividend's top limb, hence the fifth limb in un. A shift by
    // 64 is undefined, so s == 0 is handled separately.
    const u64 v1 = static_cast<u64>(v >> 64), v0 = static_cast<u64>(v);
    const int s = std::countl_zero(v1);
    const u64 vn1 = s ? (v1 << s) | (v0 >> (64 - s)) : v1;
    const u64 vn0 = v0 << s;
    u64 un[5];
    un[4] = s ? u.limb(3) >> (64 - s) : 0;
    for (int i = 3; i > 0; --i)
        un[i] = s ? (u.limb(i) << s) | (u.limb(i - 1) >> (64 - s)) : u.limb(i);
    un[0] = u.limb(0) << s;

    u64 q[4] = {0, 0, 0, 0};
    // Five dividend limbs against two divisor limbs leave three quotient digits, so q[3] stays
    // zero.
    for (int j = 2; j >= 0; --j) {
        const u128 num = (static_cast<u128>(un[j + 2]) << 64) | un[j + 1];
        u128 qhat = num / vn1;
        u128 rhat = num % vn1;
        // Corrects the estimate taken from the top divisor limb alone. The width test comes first
        // so that qhat * vn0 is evaluated just when qhat fits in 64 bits and the product cannot
        // overflow. Once rhat exceeds 64 bits the second test can no longer hold, so the loop
        // ends.
        while ((qhat >> 64) != 0 ||
               qhat * vn0 > ((rhat << 64) | un[j])) {
            --qhat;
            rhat += vn1;
            if ((rhat >> 64) != 0)
                break;
        }
        // multiply and subtract
        using i128 = __int128;
        // Signed arithmetic lets a borrow show as a negative t; k carries the high half of the
        // product plus that borrow into the next limb.
        i128 k = 0;
        i128 t;
        const u64 vn[2] = {vn0, vn1};
        for (int i = 0; i < 2; ++i) {
            const u128 p = qhat * vn[i];
            t = static_cast<i128>(un[i + j]) - k - static_cast<i128>(static_cast<u64>(p));
            un[i + j] = static_cast<u64>(t);
            k = static_cast<i128>(p >> 64) - (t >> 64);
        }
        t = static_cast<i128>(un[j + 2]) - k;
        un[j + 2] = static_cast<u64>(t);
        q[j] = static_cast<u64>(qhat);
        // A negative result means the digit was still one too large: it is lowered and the divisor
        // added back once, with the final carry cancelling the borrow.
        if (t < 0) {
            --q[j];
            u128 c = 0;
            for (int i = 0; i < 2; ++i) {
                const u128 sum = static_cast<u128>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<u64>(sum);
                c = sum >> 64;
            }
            un[j + 2] += static_cast<u64>(c);
        }
    }
    // What is left in the two low limbs is the remainder scaled by the normalising shift, so it is
    // shifted back.
    const u128 normalised = (static_cast<u128>(un[1]) << 64) | un[0];
    remainder = normalised >> s;
    return U256::fromLimbs(q);
}

// Drops the lowest k digits of v: the quotient v / 10^k, the first dropped digit and whether any
// digit after it is non-zero.
struct Shifted128 {
    u128 quotient;
    unsigned digit;
    bool sticky;
};

// Removes k - 1 digits first and the last one separately, because that last one is the rounding
// digit. For v = 12345 and k = 3, dividing by 100 gives 123 with rest 45, so the quotient is 12,
// the digit 3 and sticky is true.
inline Shifted128 shiftRight(u128 v, int k)
{
    if (k <= 0)
        return {v, 0, false};
    if (k >= 39)  // v < 10^38: every digit goes, and the first dropped one is a leading zero
        return {0, 0, v != 0};
    int left = k - 1;
    if (fits64(v) && left <= 19) {
        const u64 x = static_cast<u64>(v);
        const u64 div = kPow10_64[left];
        const u64 q1 = x / div;
        return {q1 / 10, static_cast<unsigned>(q1 % 10), x % div != 0};
    }
    bool sticky = false;
    // Larger shifts go in chunks of up to 19 digits, the largest power of ten that fits a 64-bit
    // divisor. Remainders of the chunks are merged into sticky; losing one would turn a value just
    // above a half into a tie.
    while (left > 0) {
        const int c = std::min(left, 19);
        u64 rem;
        v = divmod128(v, kPow10_64[c], rem);
        sticky |= rem != 0;
        left -= c;
    }
    u64 digit;
    v = divmod128(v, 10, digit);
    return {v, static_cast<unsigned>(digit), sticky};
}

struct Shifted256 {
    U256 quotient;
    unsigned digit;
    bool sticky;
};

// The 256-bit counterpart of the function above, always working in chunks. A 256-bit value has at
// most 78 digits, so from k = 79 on the first dropped digit is a leading zero and sticky just
// tells whether v was non-zero.
Shifted256 shiftRight(U256 v, int k)
{
    if (k <= 0)
        return {v, 0, false};
    if (k - 1 > 77)
        return {U256{}, 0, !v.isZero()};
    bool sticky = false;
    int left = k - 1;
    while (left > 0) {
        const int c = std::min(left, 19);
        u64 rem;
        v = divmod(v, kPow10_64[c], rem);
        sticky |= rem != 0;
        left -= c;
    }
    u64 digit;
    v = divmod(v, 10, digit);
    return {v, static_cast<unsigned>(digit), sticky};
}

// Whether dropping digits (the first dropped one `digit`, further non-zero ones when `sticky`)
// rounds the kept part up by one unit; `keptOdd` tells whether its last digit is odd.
inline bool bankersUp(unsigned digit, bool sticky, bool keptOdd)
{
    // A tie goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4, while 2.51 has sticky set
    // and becomes 3.
    return digit > 5 || (digit == 5 && (sticky || keptOdd));
}

// The same for each rounding mode, for a value of the given sign (the kept part is a magnitude).
inline bool roundsUp(Decimal::RoundingMode mode, bool negative, unsigned digit, bool sticky,
                     bool keptOdd)
{
    switch (mode) {
    // Works on the magnitude, so halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    case Decimal::RoundingMode::Plain: return digit >= 5;
    // Down means towards negative infinity, not towards zero: -2.1 becomes -3 and 2.9 becomes 2.
    // Up is the mirror image.
    case Decimal::RoundingMode::Down: return negative && (digit != 0 || sticky);
    case Decimal::RoundingMode::Up: return !negative && (digit != 0 || sticky);
    case Decimal::RoundingMode::Bankers: return bankersUp(digit, sticky, keptOdd);
    }
    return digit >= 5;  // a mode number that no enumerator names rounds like Plain
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool isBlank(char16_t c)
{
    return QChar::isSpace(c);
}

// Writes the digits of v (v < 10^38) to `out`, answering their count.
int writeDigits(u128 v, char* out)
{
    // Zero fits here and is written as the single character "0", so the count is at least 1. The
    // buffer needs room for 38 characters and gets no terminator.
    if (fits64(v)) {
        const auto r = std::to_chars(out, out + 20, static_cast<u64>(v));
        return static_cast<int>(r.ptr - out);
    }
    u64 low;
    // Since v is below 10^38, the part above the lowest 19 digits is below 10^19 and fits in 64
    // bits.
    const u64 high = static_cast<u64>(divmod128(v, kPow10_64[19], low));
    const auto r = std::to_chars(out, out + 20, high);
    char* p = r.ptr;
    // The lower part is written at its full width of 19 digits, from the right, so that its
    // leading zeros are kept between the two parts.
    for (int i = 18; i >= 0; --i) {
        p[i] = static_cast<char>('0' + low % 10);
        low /= 10;
    }
    return static_cast<int>(p + 19 - out);
}

}  // namespace

// The arithmetic kernels; a friend of Decimal so they can build values field by field.
struct DecimalArithmetic {
    // The compound assignments store the fields one by one, straight from the result: copying
    // the whole value through memory right after its halves were written stalls the
    // processor's store forwarding, and running sums are exactly that pattern.
    [[gnu::always_inline]] static inline void assign(Decimal& target, const Decimal& value)
    {
        target.m_mantissa = value.m_mantissa;
        target.m_exponent = value.m_exponent;
        target.m_negative = value.m_negative;
        target.m_nan = value.m_nan;
    }

    // Stores the fields unchecked. The caller must pass a mantissa below 10^38 already in normal
    // form and an exponent within range, as the cast to 16 bits would silently cut a larger one.
    static Decimal raw(bool negative, u128 mantissa, int exponent)
    {
        Decimal d;
        d.m_mantissa = mantissa;
        d.m_exponent = static_cast<std::int16_t>(exponent);
        d.m_negative = negative;
        return d;
    }

    // sign * m * 10^exp for any m below 2^128 (at most 39 digits, the 39th rounded off bankers'
    // style) and any exponent within +-100000; normalised, NaN out of range.
    static Decimal make(bool negative, u128 m, int exp)
    {
        // A 39-digit m is below 2^128, about 3.4 * 10^38, so dropping one digit leaves a value
        // well below 10^38 even after rounding up.
        if (m >= kTen38) {
            u64 digit;
            m = divmod128(m, 10, digit);
            if (bankersUp(static_cast<unsigned>(digit), false, m & 1))
                ++m;
            ++exp;
        }
        if (m == 0)
            return Decimal();
        // Trailing zeros move into the exponent so that equal values get equal fields: 1500 with
        // exponent -2 becomes 15 with exponent 0. Stripping stops at the largest exponent, where a
        // mantissa may keep its zeros.
        if (fits64(m)) {
            u64 x = static_cast<u64>(m);
            while (exp < Decimal::maxExponent && x % 10 == 0) {
                x /= 10;
                ++exp;
            }
            m = x;
        } else {
            // 2^64 = 6 (mod 10): the last digit without a 128-bit division
            while (exp < Decimal::maxExponent &&
                   (static_cast<u64>(m) % 10 + static_cast<u64>(m >> 64) % 10 * 6) % 10 == 0) {
                u64 digit;
                m = divmod128(m, 10, digit);
                ++exp;
            }
        }
        // An exponent slightly too large can still be stored by moving zeros back into the
        // mantissa while it stays below 10^38. If that room runs out, the result is NaN.
        if (exp > Decimal::maxExponent) {
            while (exp > Decimal::maxExponent && m < kTen37) {
                m *= 10;
                --exp;
            }
            if (exp > Decimal::maxExponent)
                return Decimal::notANumber();
        }
        // A value too small for the exponent range becomes NaN; it is not flushed to zero.
        if (exp < Decimal::minExponent)
            return Decimal::notANumber();
        return raw(negative, m, exp);
    }

    // make() for the common case of a result below 2^64 with its exponent already in range.
    [[gnu::always_inline]] static inline Decimal makeSmall(bool negative, u128 m, int exp)
    {
        // The inline path just strips zeros; it does no rounding and no range repair, so anything
        // needing those is handed to make().
        if (!fits64(m) || exp < Decimal::minExponent || exp > Decimal::maxExponent)
            return make(negative, m, exp);
        u64 x = static_cast<u64>(m);
        if (x == 0)
            return Decimal();
        while (exp < Decimal::maxExponent && x % 10 == 0) {
            x /= 10;
            ++exp;
        }
        return raw(negative, x, exp);
    }

    // sign * (v + f) * 10^exp where 0 < f < 1 when `sticky`; rounded to 38 digits bankers' style.
    // A sticky value always carries more than 38 digits, so the rounding digit is exact.
    static Decimal make(bool negative, const U256& v, int exp, bool sticky)
    {
        if (v.hi == 0 && !sticky)
            return make(negative, v.lo, exp);
        const int n = digits256(v);
        // The number of digits beyond the 38 that can be kept.
        const int k = n - Decimal::maxDigits;
        if (k <= 0)
            return make(negative, v.lo, exp);  // not reached with sticky set
        const Shifted256 s = shiftRight(v, k);
        u128 q = s.quotient.lo;
        // Both sources of lost digits count for the tie test: those dropped by this shift and
        // those the caller had already lost. Ignoring the caller's would round an apparent tie the
        // wrong way.
        if (bankersUp(s.digit, s.sticky || sticky, q & 1))
            ++q;
        // Rounding up may have produced 10^38 exactly; make() brings it back to a shorter mantissa
        // without a second rounding error, as the digit it drops is zero.
        return make(negative, q, exp + k);
    }

    // The common case inline (amounts: both mantissas below 2^64, exponents close, the result
    // exact); everything else in addGeneral().
    [[gnu::always_inline]] static inline Decimal add(const Decimal& a, const Decimal& b,
                                                     bool subtract)
    {
        // Subtraction is addition with the sign of b flipped, so the rest deals with signs alone.
        const bool bNeg = b.m_negative != subtract;
        if (!a.m_nan && !b.m_nan && fits64(a.m_mantissa) && fits64(b.m_mantissa)) {
            const int d = a.m_exponent - b.m_exponent;
            // One unsigned comparison tests -18 <= d <= 18, since a smaller d wraps to a huge
            // number. Within that range an aligned mantissa is below 2^64 * 10^18, less than
            // 2^124, so neither the products nor their sum overflow.
            if (static_cast<unsigned>(d + 18) <= 36) {
                const u128 x = static_cast<u128>(static_cast<u64>(a.m_mantissa)) *
                               kPow10_64[d > 0 ? d : 0];
                const u128 y = static_cast<u128>(static_cast<u64>(b.m_mantissa)) *
                               kPow10_64[d < 0 ? -d : 0];
                // The operand with the larger exponent is scaled down to the smaller one. For 1.5
                // + 0.25 the mantissas are 15 and 25 with d = 1, giving 150 + 25 = 175 at exponent
                // -2.
                const int exp = d > 0 ? b.m_exponent : a.m_exponent;
                if (a.m_negative == bNeg)
                    return makeSmall(bNeg, x + y, exp);
                // With opposite signs the smaller magnitude is taken from the larger, which
                // supplies the sign. Equal magnitudes give a zero mantissa, for which makeSmall()
                // answers the unsigned zero.
                if (x >= y)
                    return makeSmall(a.m_negative, x - y, exp);
                return makeSmall(bNeg, y - x, exp);
            }
        }
        return addGeneral(a, b, bNeg);
    }

    // Handles NaN, wide mantissas and distant exponents in three stages: exact in 128 bits, exact
    // in 256 bits, or 76 digits of the larger operand plus a sticky remainder. It takes the
    // effective sign of b, so it is unaware of subtraction.
    [[gnu::noinline]] static Decimal addGeneral(const Decimal& a, const Decimal& b, bool bNeg)
    {
        if (a.m_nan || b.m_nan)
            return Decimal::notANumber();
        // Zeros leave early because the later stages rely on non-zero mantissas: the digit count
        // of A, and the assumption that a B shifted away completely still leaves a non-zero rest.
        if (b.m_mantissa == 0)
            return a;
        if (a.m_mantissa == 0)
            return raw(bNeg, b.m_mantissa, b.m_exponent);

        // A: the operand with the larger exponent
        const bool swap = a.m_exponent < b.m_exponent;
        const u128 mA = swap ? b.m_mantissa : a.m_mantissa;
        const u128 mB = swap ? a.m_mantissa : b.m_mantissa;
        const bool negA = swap ? bNeg : a.m_negative;
        const bool negB = swap ? a.m_negative : bNeg;
        const int eA = swap ? b.m_exponent : a.m_exponent;
        const int eB = swap ? a.m_exponent : b.m_exponent;
        const int d = eA - eB;

        // The test on d comes first because it keeps the table index from going negative. The sum
        // of two values below 10^38 stays below 2^128, and make() rounds a possible 39th digit.
        if (d <= 38 && mA < kPow10[Decimal::maxDigits - d]) {
            // exact in 128 bits: both aligned mantissas are below 10^38
            const u128 alignedA = d == 0 ? mA : mA * kPow10[d];
            if (negA == negB)
                return make(negA, alignedA + mB, eB);
            if (alignedA >= mB)
                return make(negA, alignedA - mB, eB);
            return make(negB, mB - alignedA, eB);
        }

        const int nA = digits128(mA);
        // A is widened to at most 76 digits, which leaves headroom for a carry below 2^256. If the
        // whole gap d fits in that, the sum is exact and is rounded just once, in make().
        const int s = std::min(d, 76 - nA);
        const U256 alignedA = mul(kPow10_256[s], mA);
        if (s == d) {
            const U256 bigB{mB, 0};
            if (negA == negB)
                return make(negA, addWide(alignedA, bigB), eB, false);
            if (bigB < alignedA)
                return make(negA, subWide(alignedA, bigB), eB, false);
            return make(negB, subWide(bigB, alignedA), eB, false);
        }
        // B reaches below the 76 digits kept of A: only its upper digits count, the rest is a
        // sticky remainder. A's magnitude dominates, so the sign is A's.
        const int k = d - s;
        u128 shiftedB;
        bool sticky;
        // B has at most 38 digits, so a larger shift removes it entirely; being non-zero, it still
        // counts as a sticky rest.
        if (k > 38) {
            shiftedB = 0;
            sticky = true;
        } else {
            shiftedB = mB / kPow10[k];
            sticky = mB % kPow10[k] != 0;
        }
        const U256 bigB{shiftedB, 0};
        if (negA == negB)
            return make(negA, addWide(alignedA, bigB), eA - s, sticky);
        U256 diff = subWide(alignedA, bigB);
        // The rest of B must be subtracted too. Taking one unit more turns the missing part into a
        // positive fraction again: 1000 - 2.3 is 1000 - 2 - 1 = 997 plus a fraction of 0.7, which
        // is the form make() expects.
        if (sticky)
            diff = subWide(diff, U256{1, 0});
        return make(negA, diff, eA - s, sticky);
    }

    // Multiplies the mantissas and adds the exponents. A zero operand leaves before the sign is
    // formed, so 0 * -5 is the plain zero.
    static Decimal multiply(const Decimal& a, const Decimal& b)
    {
        if (a.m_nan || b.m_nan)
            return Decimal::notANumber();
        if (a.m_mantissa == 0 || b.m_mantissa == 0)
            return Decimal();
        const bool negative = a.m_negative != b.m_negative;
        const int exp = a.m_exponent + b.m_exponent;
        if (fits64(a.m_mantissa) && fits64(b.m_mantissa)) {
            // The product of two 64-bit values fits in 128 bits, so this path needs no wide
            // arithmetic; makeSmall() passes larger products on for rounding.
            const u128 p = static_cast<u128>(static_cast<u64>(a.m_mantissa)) *
                           static_cast<u64>(b.m_mantissa);
            return makeSmall(negative, p, exp);
        }
        return make(negative, mul128(a.m_mantissa, b.m_mantissa), exp, false);
    }

    static Decimal divide(const Decimal& a, const Decimal& b)
    {
        // Division by zero gives NaN for every dividend, zero included.
        if (a.m_nan || b.m_nan || b.m_mantissa == 0)
            return Decimal::notANumber();
        if (a.m_mantissa == 0)
            return Decimal();
        const bool negative = a.m_negative != b.m_negative;
        const u128 ma = a.m_mantissa, mb = b.m_mantissa;
        const int na = digits128(ma), nb = digits128(mb);
        // Scale the dividend so that the quotient has exactly 38 digits; the remainder against
        // half the divisor then decides the rounding.
        const bool aSmaller = na <= nb ? ma * kPow10[nb - na] < mb : ma < mb * kPow10[na - nb];
        // The extra digit is needed when the leading digits of a are below those of b. For 1 / 3
        // that makes s = 38, and 10^38 / 3 is 38 threes with exponent -38; for 2 / 1 it is 37, and
        // 2 * 10^37 also has 38 digits. s lies between 0 and 75, and the dividend has at most 76
        // digits.
        const int s = Decimal::maxDigits - 1 + nb - na + (aSmaller ? 1 : 0);
        const U256 dividend = mul(kPow10_256[s], ma);
        const int exp = a.m_exponent - b.m_exponent - s;
        u128 q;
        int half;  // remainder against half the divisor
        bool inexact;
        if (fits64(mb)) {
            const u64 divisor = static_cast<u64>(mb);
            u64 rem;
            q = divmod(dividend, divisor, rem).lo;
            inexact = rem != 0;
            // Comparing rem with divisor - rem decides which side of one half the rest lies on
            // without doubling rem, which could overflow 64 bits.
            half = rem < divisor - rem ? -1 : (rem == divisor - rem ? 0 : 1);
        } else {
            u128 rem;
            // This branch is reached when mb needs more than 64 bits, which gives divideWide() the
            // non-zero upper limb it requires.
            q = divideWide(dividend, mb, rem).lo;
            inexact = rem != 0;
            half = rem < mb - rem ? -1 : (rem == mb - rem ? 0 : 1);
        }
        // An exact half goes to the even quotient. A carry to 10^38 is brought back into range by
        // make().
        if (inexact && (half > 0 || (half == 0 && (q & 1))))
            ++q;
        return make(negative, q, exp);
    }

    // Expects two non-zero numbers; compare() has sorted out NaN, zero and signs before.
    static int compareMagnitude(const Decimal& a, const Decimal& b)
    {
        if (a.m_exponent == b.m_exponent)
            return a.m_mantissa < b.m_mantissa ? -1 : (a.m_mantissa > b.m_mantissa ? 1 : 0);
        const int na = digits128(a.m_mantissa), nb = digits128(b.m_mantissa);
        // Digit count plus exponent gives the position of the leading digit, which settles most
        // unequal pairs without scaling. For 1.5 and 2 both are 1, so 2 is aligned to 20 and
        // compared with 15.
        const int adjA = na + a.m_exponent, adjB = nb + b.m_exponent;
        if (adjA != adjB)
            return adjA < adjB ? -1 : 1;
        // Same order of magnitude: aligning the one with the larger exponent stays below 10^38.
        u128 x = a.m_mantissa, y = b.m_mantissa;
        if (a.m_exponent > b.m_exponent)
            x *= kPow10[a.m_exponent - b.m_exponent];
        else
            y *= kPow10[b.m_exponent - a.m_exponent];
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    // The plain form over ASCII-compatible characters; nothing on any stray character.
    template <typename Char>
    static std::optional<Decimal> parsePlain(const Char* p, const Char* end)
    {
        while (p < end && isBlank(*p))
            ++p;
        while (end > p && isBlank(end[-1]))
            --end;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        u128 m = 0;
        int significant = 0;
        long long exp = 0;
        unsigned roundDigit = 0;
        bool sticky = false;
        int dropped = 0;
        bool sawDigit = false;
        // Takes in one digit. Leading zeros do not use up the 38 significant places, but in the
        // fraction they still lower the exponent: "0.05" ends as 5 with exponent -2. Once 38
        // digits are held, further integer digits raise the exponent instead, and dropped digits
        // go to roundDigit first and then to sticky.
        auto take = [&](unsigned digit, bool fraction) {
            sawDigit = true;
            if (significant < Decimal::maxDigits) {
                if (fraction)
                    --exp;
                if (m == 0 && digit == 0)
                    return;
                m = m * 10 + digit;
                ++significant;
                return;
            }
            if (!fraction)
                ++exp;
            if (dropped++ == 0)
                roundDigit = digit;
            else
                sticky |= digit != 0;
        };
        while (p < end && *p >= '0' && *p <= '9')
            take(static_cast<unsigned>(*p++ - '0'), false);
        if (p < end && *p == '.') {
            ++p;
            while (p < end && *p >= '0' && *p <= '9')
                take(static_cast<unsigned>(*p++ - '0'), true);
        }
        // A digit on either side of the point is enough, so "5." and ".5" are read, while "." or a
        // lone sign is not.
        if (!sawDigit)
            return std::nullopt;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            bool expNegative = false;
            if (p < end && (*p == '+' || *p == '-')) {
                expNegative = *p == '-';
                ++p;
            }
            if (p == end || *p < '0' || *p > '9')
                return std::nullopt;
            long long e = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                // Stops growing e after seven digits but still consumes the rest, so an endless
                // exponent cannot overflow and is turned down by the range check below.
                if (e < 1000000)
                    e = e * 10 + (*p - '0');
                ++p;
            }
            exp += expNegative ? -e : e;
        }
        if (p != end)
            return std::nullopt;
        // Zero is answered before the range check, so "0e999999" is zero, and "-0" loses its sign.
        if (m == 0)
            return Decimal();
        if (bankersUp(roundDigit, sticky, m & 1))
            ++m;
        // Keeps the narrowing to int below lossless and the value well within what make() accepts.
        // A number out of range gives nothing here, where arithmetic would give NaN.
        if (exp > 1000 || exp < -1000)
            return std::nullopt;
        const Decimal d = make(negative, m, static_cast<int>(exp));
        if (d.m_nan)
            return std::nullopt;
        return d;
    }
};

Decimal::Decimal(std::int64_t value)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the smallest 64-bit value, whose magnitude 2^63
    // has no signed counterpart.
    const u64 magnitude = negative ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
    *this = DecimalArithmetic::make(negative, magnitude, 0);
}

Decimal Decimal::fromParts(bool negative, unsigned __int128 mantissa, int exponent)
{
    if (mantissa == 0)
        return Decimal();
    // The clamp keeps make() from overflowing the int while it adjusts the exponent. The limit is
    // far beyond the 16-bit exponent a Decimal stores, so a clamped value still ends as NaN.
    const int clamped = std::clamp(exponent, -100000, 100000);
    return DecimalArithmetic::make(negative, mantissa, clamped);
}

Decimal Decimal::notANumber()
{
    Decimal d;
    d.m_nan = true;
    return d;
}

std::optional<Decimal> Decimal::parse(QStringView text)
{
    const char16_t* p = text.utf16();
    return DecimalArithmetic::parsePlain(p, p + text.size());
}

Decimal Decimal::fromString(QStringView text)
{
    // Unreadable text becomes NaN, so the "NaN" written by toString() also comes back as NaN,
    // whereas parse() answers nothing for it.
    return parse(text).value_or(notANumber());
}

namespace {

// The parts of a locale's number form that reading and writing amounts need.
struct LocaleForm {
    QString decimal;
    QString group;
    QString minus;
    QString plus;
    char16_t zero = u'0';  // the locale's zero digit when it is a single character
    int primary = 3;       // size of the group next to the decimal separator
    int secondary = 3;     // size of the groups further left
    int minimumGrouping = 1;  // integer digits beyond `primary` before grouping starts
};

// Finds the grouping rules by formatting sample numbers and measuring the pieces. "1,234,567,890"
// gives sizes 3 and 3; an Indian "1,23,45,67,890" gives 3 next to the decimal separator and 2
// further left.
LocaleForm localeForm(const QLocale& locale)
{
    LocaleForm f;
    f.decimal = locale.decimalPoint();
    f.group = locale.groupSeparator();
    f.minus = locale.negativeSign();
    f.plus = locale.positiveSign();
    const QString zero = locale.zeroDigit();
    // A zero digit of more than one UTF-16 unit does not fit the field, so such a locale keeps the
    // ASCII zero.
    if (zero.size() == 1)
        f.zero = zero.at(0).unicode();
    if (f.group.isEmpty())
        return f;
    QLocale grouped = locale;
    // The caller's locale may be set to omit separators, which would hide the grouping from the
    // samples, so the option is cleared on a copy.
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    const QStringList parts = grouped.toString(qlonglong(1234567890)).split(f.group);
    if (parts.size() >= 2) {
        f.primary = int(parts.last().size());
        f.secondary = parts.size() >= 3 ? int(parts.at(parts.size() - 2).size()) : f.primary;
    }
    // Some locales write four digits without a separator and start grouping at five.
    if (!grouped.toString(qlonglong(1234)).contains(f.group))
        f.minimumGrouping = 2;
    return f;
}

// An empty string matches nothing here. Otherwise a missing sign or separator would match at each
// position without advancing the reader.
bool startsWith(QStringView text, qsizetype at, QStringView what)
{
    return !what.isEmpty() && text.mid(at).startsWith(what);
}

}  // namespace

// Rewrites the text into the plain ASCII form in `plain` and lets parsePlain() do the numeric
// work, so rounding and range rules are the same for both. Signs, grouping and separators are
// checked here.
std::optional<Decimal> Decimal::parseLocale(QStringView text, const QLocale& locale)
{
    const LocaleForm f = localeForm(locale);
    text = text.trimmed();
    // Group separators a user types in place of the locale's typographic one.
    QVarLengthArray<QString, 4> groups;
    if (!f.group.isEmpty())
        groups.append(f.group);
    // If the locale's separator belongs to the family, the other members are accepted as well; a
    // locale that groups with a comma gains no alternatives.
    auto addAlternatives = [&](std::initializer_list<char16_t> family) {
        const bool member = std::any_of(family.begin(), family.end(),
                                        [&](char16_t c) { return f.group == QChar(c); });
        if (member)
            for (char16_t c : family)
                if (f.group != QChar(c))
                    groups.append(QString(QChar(c)));
    };
    addAlternatives({u'\'', u'\u2019'});
    addAlternatives({u' ', u'\u00a0', u'\u202f'});

    QVarLengthArray<char16_t, 96> plain;
    qsizetype i = 0;
    // The locale's own sign is tried first because it can be longer than one character; the ASCII
    // hyphen and the mathematical minus are accepted as fallbacks. A plus is skipped without being
    // copied.
    if (startsWith(text, i, f.minus)) {
        plain.append(u'-');
        i += f.minus.size();
    } else if (i < text.size() && (text[i] == u'-' || text[i] == QChar(0x2212))) {
        plain.append(u'-');
        ++i;
    } else if (startsWith(text, i, f.plus)) {
        i += f.plus.size();
    } else if (i < text.size() && text[i] == u'+') {
        ++i;
    }
    // The value of the digit at a position, ASCII or native to the locale, or -1 past the end or
    // for another character.
    auto digitAt = [&](qsizetype at) -> int {
        if (at >= text.size())
            return -1;
        const char16_t c = text[at].unicode();
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (f.zero != u'0' && c >= f.zero && c <= f.zero + 9)
            return c - f.zero;
        return -1;
    };

    QVarLengthArray<int, 8> groupSizes;
    int run = 0;
    bool anyDigit = false;
    while (i < text.size()) {
        const int digit = digitAt(i);
        if (digit >= 0) {
            plain.append(static_cast<char16_t>(u'0' + digit));
            ++run;
            ++i;
            anyDigit = true;
            continue;
        }
        qsizetype separator = 0;
        for (const QString& g : groups)
            if (startsWith(text, i, g) && (separator == 0 || g.size() > separator))
                separator = g.size();
        // A separator counts just between two digits. A leading, trailing or doubled one ends the
        // loop and is then rejected by the check that the whole text was used.
        if (separator == 0 || run == 0 || digitAt(i + separator) < 0)
            break;
        groupSizes.append(run);
        run = 0;
        i += separator;
    }
    // Once a separator occurs, the group sizes must fit the locale. With groups of three,
    // "1,234,567" gives 1, 3, 3 and passes, while "1,5" gives 1, 1 and is turned down instead of
    // being read as 15. Text without separators skips this check.
    if (!groupSizes.isEmpty()) {
        groupSizes.append(run);
        const qsizetype last = groupSizes.size() - 1;
        if (groupSizes[last] != f.primary)
            return std::nullopt;
        for (qsizetype g = 1; g < last; ++g)
            if (groupSizes[g] != f.secondary)
                return std::nullopt;
        // The leftmost group may be shorter than the others but not longer than the locale allows,
        // so "1234,567" fails where grouping starts at four digits.
        if (groupSizes[0] > std::max(f.primary, f.secondary) + f.minimumGrouping - 1)
            return std::nullopt;
    }
    if (startsWith(text, i, f.decimal)) {
        i += f.decimal.size();
        plain.append(u'.');
        for (int digit; (digit = digitAt(i)) >= 0; ++i) {
            plain.append(static_cast<char16_t>(u'0' + digit));
            anyDigit = true;
        }
    }
    // Leftover characters make the reading fail, which includes exponents such as "1e5", currency
    // signs and separators inside the fraction.
    if (i != text.size() || !anyDigit)
        return std::nullopt;
    return DecimalArithmetic::parsePlain(plain.constData(), plain.constData() + plain.size());
}

Decimal Decimal::fromDouble(double value)
{
    if (!std::isfinite(value))
        return notANumber();
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back as the same double, so
    // 0.1 becomes exactly 0.1 and not its long binary expansion. A double outside the exponent
    // range ends as NaN.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return DecimalArithmetic::parsePlain(static_cast<const char*>(buffer), r.ptr)
        .value_or(notANumber());
}

// NaN answers 0 just like zero, so a caller that must tell them apart has to test for NaN first,
// as compare() does.
int Decimal::sign() const
{
    if (m_nan || m_mantissa == 0)
        return 0;
    return m_negative ? -1 : 1;
}

namespace {

// Holds views, not strings, so the texts assigned to it must outlive the call to format(). The
// defaults describe the plain form that toString() writes.
struct LocaleNumberForm {
    QStringView point = u".";
    QStringView group;  // empty: no grouping
    QStringView minus = u"-";
    char16_t zero = u'0';
    int primary = 3;
    int secondary = 3;
    int minimumGrouping = 1;
    int minFraction = 0;
};

// The text of a value that is already rounded to the fraction digits wanted.
QString format(bool nan, bool negative, u128 mantissa, int exponent, const LocaleNumberForm& form)
{
    if (nan)
        return QStringLiteral("NaN");
    char digits[48];
    const int n = writeDigits(mantissa, digits);
    // Splits the digit string at the point. 12345 with exponent -2 has 2 fraction and 3 integer
    // digits, "123.45"; 5 with exponent -3 has no integer digits and two leading zeros in the
    // fraction, "0.005".
    const int fraction = exponent < 0 ? -exponent : 0;
    const int intDigits = exponent >= 0 ? n + exponent : std::max(0, n + exponent);

    QString out;
    out.reserve(intDigits + std::max(fraction, form.minFraction) + 8);
    if (negative && mantissa != 0)
        out += form.minus;
    auto digitAt = [&](int i) -> char16_t {  // digit i of the full digit string
        // Positions past the stored digits are zeros, which writes out a positive exponent: 12
        // with exponent 3 becomes "12000".
        const int d = i < n ? digits[i] - '0' : 0;
        return static_cast<char16_t>(form.zero + d);
    };
    if (intDigits == 0) {
        out += QChar(form.zero);
    } else {
        const bool grouped = !form.group.isEmpty() && form.primary > 0 &&
                             intDigits >= form.primary + form.minimumGrouping;
        for (int i = 0; i < intDigits; ++i) {
            if (grouped && i > 0) {
                // Counts the digits from here to the point. With groups of 3 and then 2, seven
                // digits get separators where 5 and 3 remain, "12,34,567"; the test i > 0 keeps
                // one from appearing in front.
                const int fromRight = intDigits - i;
                const bool boundary =
                    fromRight == form.primary ||
                    (fromRight > form.primary && form.secondary > 0 &&
                     (fromRight - form.primary) % form.secondary == 0);
                if (boundary)
                    out += form.group;
            }
            out += QChar(digitAt(i));
        }
    }
    const int shown = std::max(fraction, form.minFraction);
    if (shown > 0) {
        out += form.point;
        // fraction digits: leading zeros when the value is below 10^-n, then the digits
        const int leadingZeros = std::max(0, fraction - n);
        for (int i = 0; i < leadingZeros; ++i)
            out += QChar(form.zero);
        // Takes the last digits of the mantissa, at most as many as there are, after the leading
        // zeros have filled the places above them.
        for (int i = n - std::min(fraction, n); i < n; ++i)
            out += QChar(digitAt(i));
        for (int i = fraction; i < shown; ++i)
            out += QChar(form.zero);
    }
    return out;
}

}  // namespace

QString Decimal::toString() const
{
    return format(m_nan, m_negative, m_mantissa, m_exponent, LocaleNumberForm{});
}

// Rounds half away from zero, then pads: 2.5 with 2 places is "2.50". Negative places round left
// of the point and show no fraction, so 1234.5 with -2 is "1200".
QString Decimal::toFixed(int places) const
{
    const Decimal r = rounded(places, RoundingMode::Plain);
    LocaleNumberForm form;
    form.minFraction = std::max(places, 0);
    return format(r.m_nan, r.m_negative, r.m_mantissa, r.m_exponent, form);
}

QString Decimal::toLocaleString(const QLocale& locale, int minFraction, int maxFraction,
                                bool grouping) const
{
    if (m_nan)
        return QStringLiteral("NaN");
    const LocaleForm f = localeForm(locale);
    // The maximum is fixed first because the clamp of the minimum needs a valid upper bound; a
    // minimum above the maximum is lowered to it.
    maxFraction = std::max(maxFraction, 0);
    minFraction = std::clamp(minFraction, 0, maxFraction);
    const Decimal r = rounded(maxFraction, RoundingMode::Plain);
    LocaleNumberForm form;
    // The form refers to strings owned by f, which stays alive until format() has returned.
    form.point = f.decimal;
    form.minus = f.minus;
    form.zero = f.zero;
    if (grouping)
        form.group = f.group;
    form.primary = f.primary;
    form.secondary = f.secondary;
    form.minimumGrouping = f.minimumGrouping;
    form.minFraction = minFraction;
    return format(r.m_nan, r.m_negative, r.m_mantissa, r.m_exponent, form);
}

double Decimal::toDouble() const
{
    if (m_nan)
        return std::numeric_limits<double>::quiet_NaN();
    if (m_mantissa == 0)
        return 0.0;
    // Both factors exact in a double: one correctly rounded operation.
    static constexpr double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Integers below 2^53 and powers of ten up to 10^22 are exact doubles, so the single
    // multiplication or division is the one place where rounding happens.
    if (m_mantissa < (u128(1) << 53) && m_exponent >= -22 && m_exponent <= 22) {
        const double m = static_cast<double>(static_cast<u64>(m_mantissa));
        const double v = m_exponent >= 0 ? m * exact[m_exponent] : m / exact[-m_exponent];
        return m_negative ? -v : v;
    }
    // Other values go through text, since from_chars rounds correctly; multiplying by an inexact
    // power of ten would round twice. Sign, 38 digits, "e" and the exponent fit well within the
    // buffer.
    char buffer[64];
    char* p = buffer;
    if (m_negative)
        *p++ = '-';
    p += writeDigits(m_mantissa, p);
    *p++ = 'e';
    p = std::to_chars(p, buffer + sizeof buffer, static_cast<int>(m_exponent)).ptr;
    double v = 0;
    std::from_chars(buffer, p, v);  // every Decimal lies well inside the range of double
    return v;
}

// Cuts the fraction off towards zero, so -2.7 gives -2, and answers nothing for NaN or a value
// outside the 64-bit range.
std::optional<std::int64_t> Decimal::toInt64() const
{
    if (m_nan)
        return std::nullopt;
    u128 magnitude;
    if (m_exponent >= 0) {
        // A non-zero value with such an exponent is at least 10^20, beyond 64 bits. The next test
        // keeps the product below 10^38 so that it cannot wrap into a seemingly valid number.
        if (m_exponent > 19 && m_mantissa != 0)
            return std::nullopt;
        if (m_mantissa >= kPow10[Decimal::maxDigits - m_exponent])
            return std::nullopt;
        magnitude = m_mantissa * kPow10[m_exponent];
    } else {
        const int k = -m_exponent;
        magnitude = k > 38 ? 0 : m_mantissa / kPow10[k];
    }
    constexpr u128 limit = u128(1) << 63;
    // The negative side reaches one further: a magnitude of 2^63 is accepted here and rejected for
    // positive values. The unsigned negation avoids signed overflow for it.
    if (m_negative) {
        if (magnitude > limit)
            return std::nullopt;
        return static_cast<std::int64_t>(0 - static_cast<u64>(magnitude));
    }
    if (magnitude >= limit)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

Decimal Decimal::operator-() const
{
    // Zero is returned unchanged so that no negative zero arises, which would break the single
    // form that hash() depends on.
    if (m_nan || m_mantissa == 0)
        return *this;
    Decimal d = *this;
    d.m_negative = !m_negative;
    return d;
}

Decimal Decimal::abs() const
{
    Decimal d = *this;
    d.m_negative = false;
    return d;
}

Decimal operator+(const Decimal& a, const Decimal& b)
{
    return DecimalArithmetic::add(a, b, false);
}

Decimal operator-(const Decimal& a, const Decimal& b)
{
    return DecimalArithmetic::add(a, b, true);
}

Decimal operator*(const Decimal& a, const Decimal& b)
{
    return DecimalArithmetic::multiply(a, b);
}

Decimal operator/(const Decimal& a, const Decimal& b)
{
    return DecimalArithmetic::divide(a, b);
}

Decimal& Decimal::operator+=(const Decimal& o)
{
    // The result is complete before the target is written, so x += x and the like work on
    // unchanged operands.
    DecimalArithmetic::assign(*this, DecimalArithmetic::add(*this, o, false));
    return *this;
}

Decimal& Decimal::operator-=(const Decimal& o)
{
    DecimalArithmetic::assign(*this, DecimalArithmetic::add(*this, o, true));
    return *this;
}

Decimal& Decimal::operator*=(const Decimal& o)
{
    DecimalArithmetic::assign(*this, DecimalArithmetic::multiply(*this, o));
    return *this;
}

Decimal& Decimal::operator/=(const Decimal& o)
{
    DecimalArithmetic::assign(*this, DecimalArithmetic::divide(*this, o));
    return *this;
}

// Drops the digits below the wanted place and rounds by mode. For 12.345 to 2 places, 12345 splits
// into 1234 and the digit 5: Plain gives 12.35, Bankers keeps the even 12.34. Negative places
// round to tens, hundreds and so on.
Decimal Decimal::rounded(int places, RoundingMode mode) const
{
    if (m_nan || m_mantissa == 0)
        return *this;
    // The exponent of the last digit kept; clamped so that far-out places cannot overflow.
    const int target = static_cast<int>(std::clamp(-static_cast<long long>(places), -1000LL, 1000LL));
    // The value has no digits below the target place, so it is already rounded in every mode.
    if (m_exponent >= target)
        return *this;
    const Shifted128 s = shiftRight(m_mantissa, target - m_exponent);
    u128 q = s.quotient;
    if (roundsUp(mode, m_negative, s.digit, s.sticky, q & 1))
        ++q;
    // A value rounded away entirely loses its sign: -0.001 to 2 places is the plain zero.
    if (q == 0)
        return Decimal();
    // Rounding up can leave one unit at a far-out place. Beyond this limit the 38 digits of the
    // mantissa cannot absorb the excess exponent.
    if (target > maxExponent + maxDigits)
        return notANumber();
    return DecimalArithmetic::makeSmall(m_negative, q, target);
}

Decimal Decimal::scaledByPowerOf10(int power) const
{
    if (m_nan || m_mantissa == 0)
        return *this;
    // The sum is formed in 64 bits because the power may be near the limits of int. Values
    // slightly out of range still go to make(), which may shift up to 37 digits between mantissa
    // and exponent to fit them.
    const long long exp = static_cast<long long>(m_exponent) + power;
    if (exp > maxExponent + maxDigits || exp < minExponent - maxDigits)
        return notANumber();
    return DecimalArithmetic::make(m_negative, m_mantissa, static_cast<int>(exp));
}

// Gives a total order: NaN equals NaN and sorts below the numbers. Differing signs decide next,
// and for two negative values the comparison of magnitudes is reversed.
int Decimal::compare(const Decimal& a, const Decimal& b)
{
    if (a.m_nan || b.m_nan)
        return a.m_nan == b.m_nan ? 0 : (a.m_nan ? -1 : 1);
    const int sa = a.sign(), sb = b.sign();
    if (sa != sb)
        return sa < sb ? -1 : 1;
    if (sa == 0)
        return 0;
    const int magnitude = DecimalArithmetic::compareMagnitude(a, b);
    return sa > 0 ? magnitude : -magnitude;
}

std::size_t Decimal::hash() const
{
    if (m_nan)
        return 0x7ff8a5a5c3c3e1e1ULL;
    // Every value has a single normalised form, so hashing the fields agrees with ==.
    u64 h = static_cast<u64>(m_mantissa) * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<u64>(m_mantissa >> 64) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
    // The exponent is cast to unsigned 16 bits so that a negative one does not spread into the
    // upper bits, and is shifted by one to give the sign a bit of its own.
    h ^= (static_cast<u64>(static_cast<std::uint16_t>(m_exponent)) << 1 | (m_negative ? 1 : 0)) *
         0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}
