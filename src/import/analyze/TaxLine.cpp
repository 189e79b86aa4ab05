/*
 * Tests whether a found amount fits a tax rate as net or as gross by computing a counterpart and
 * looking for it among the found amounts. The amount is set first; the test then tries four
 * formulas, the later three only while no gross is set, and derives the tax and a weight from the
 * outcome.
 */
#include "import/analyze/TaxLine.h"

#include "platform/foundation/Numbers.h"

#include <algorithm>

namespace {

const Decimal hundred(100);

// Whether the amounts hold `x`. A result that could not be computed (NaN, from a rate of −100
// or a missing value) is held by none.
bool holds(const QList<Decimal>& values, const Decimal& x)
{
    if (x.isNaN())
        return false;
    // NaN entries are passed over explicitly, so the outcome does not rest on how they compare.
    return std::any_of(values.cbegin(), values.cend(), [&](const Decimal& v) { return !v.isNaN() && v == x; });
}

QString descriptionOf(const std::optional<Decimal>& d)
{
    return d ? d->toString() : QStringLiteral("(null)");
}

}  // namespace

Decimal TaxLine::grossForTax(const Decimal& rate) const
{
    const Decimal value = m_value.value_or(Decimal::notANumber());
    return twoDigits(qb_decimalNumberByDividingBy(value, hundred) * (hundred + rate));
}

Decimal TaxLine::netForTax(const Decimal& rate) const
{
    const Decimal value = m_value.value_or(Decimal::notANumber());
    // At 19 %, 11.90 ÷ 119 is 0.1, and times 100 that is a net of 10.00.
    return twoDigits(qb_decimalNumberByDividingBy(value, hundred + rate) * hundred);
}

Decimal TaxLine::grossTaxAmountForTax(const Decimal& rate) const
{
    const Decimal value = m_value.value_or(Decimal::notANumber());
    return twoDigits(qb_decimalNumberByDividingBy(value, hundred) * rate);
}

Decimal TaxLine::netTaxAmountForTax(const Decimal& rate) const
{
    const Decimal value = m_value.value_or(Decimal::notANumber());
    return twoDigits(qb_decimalNumberByDividingBy(value, hundred + rate) * rate);
}

bool TaxLine::testAgainstValues(const QList<Decimal>& values, const Decimal& rate)
{
    if (!m_value || m_value->isNaN() || rate.isNaN())
        return false;
    const Decimal value = *m_value;

    // At a rate of 0 the computed gross is the amount itself, so a two-decimal amount matches as
    // soon as the list contains it.
    if (const Decimal g = grossForTax(rate); holds(values, g)) {
        m_gross = g;
        m_net = value;
        m_mode = true;
    }
    if (!m_gross) {
        if (const Decimal n = netForTax(rate); holds(values, n)) {
            m_gross = value;
            m_net = n;
            m_mode = false;
        }
    }
    // From here on only the tax has to stand in the list, and the missing side is calculated:
    // 10.00 at 19 % with 1.90 found gives a gross of 11.90.
    if (!m_gross) {
        if (const Decimal t = grossTaxAmountForTax(rate); holds(values, t)) {
            m_gross = value + t;
            m_net = value;
            m_mode = true;
        }
    }
    if (!m_gross) {
        if (const Decimal t = netTaxAmountForTax(rate); holds(values, t)) {
            m_gross = value;
            m_net = value - t;
            m_mode = false;
        }
    }

    // An amount of 0 yields 0 at any rate and would match a 0 in the list, which says nothing
    // about the rate.
    if (!m_gross || m_gross->isZero())
        return false;
    m_amount = *m_gross - *m_net;
    m_percentage = rate;
    // The weight is added to what is there. 10.00 at 19 % against 10.00, 1.90 and 11.90 adds two,
    // one for the net and one for the tax.
    if (holds(values, *m_net))
        ++m_weight;
    if (holds(values, *m_amount))
        ++m_weight;
    return true;
}

bool TaxLine::operator==(const TaxLine& other) const
{
    // NaN counts as unequal, so a line with a missing or NaN figure does not even equal itself.
    const auto same = [](const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
        return a && b && !a->isNaN() && !b->isNaN() && *a == *b;
    };
    return same(m_net, other.m_net) && same(m_gross, other.m_gross) && same(m_amount, other.m_amount);
}

QString TaxLine::description() const
{
    return descriptionOf(m_net) + QStringLiteral(" + ") + descriptionOf(m_amount) + QStringLiteral(" = ") +
           descriptionOf(m_gross);
}
