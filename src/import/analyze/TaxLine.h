#pragma once

#include "platform/foundation/Decimal.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// One VAT line hypothesis of a receipt: is the found amount `value` the net or the gross of a
// line at a given rate whose other amounts also stand on the receipt? The test fills gross, net
// and tax of the line and counts in `weight` how many of net and tax were found.
//
// All arithmetic is exact decimal: each formula divides first, multiplies, and rounds only the
// final product to cents (halves away from zero), so 100.00 at 19 % gives exactly 119.00. There
// is no tolerance beyond that rounding: a computed amount one cent away from every found amount
// does not match.
class TaxLine {
public:
    // The gross when `value` is the net: value ÷ 100 × (100 + rate).
    Decimal grossForTax(const Decimal& rate) const;
    // The net when `value` is the gross: value ÷ (100 + rate) × 100.
    Decimal netForTax(const Decimal& rate) const;
    // The tax when `value` is the net: value ÷ 100 × rate.
    Decimal grossTaxAmountForTax(const Decimal& rate) const;
    // The tax contained in `value` when it is the gross: value ÷ (100 + rate) × rate.
    Decimal netTaxAmountForTax(const Decimal& rate) const;

    // Tests the hypothesis for `rate` (in percent) against all amounts found on the receipt and
    // fills the line. The first of these that finds its result among `values` decides:
    //   1. the gross for `value` as net;  2. the net for `value` as gross;
    //   3. the tax for `value` as net;    4. the tax contained in `value` as gross.
    // The line holds when its gross is not zero: then `amount` = gross − net, `percentage` =
    // rate, and `weight` grows by one when `values` holds the net and by one when it holds the
    // tax. Fields set by a matching step stay set when the line does not hold.
    bool testAgainstValues(const QList<Decimal>& values, const Decimal& rate);

    bool mode() const { return m_mode; }  // true: `value` was taken as the net
    void setMode(bool mode) { m_mode = mode; }
    const std::optional<Decimal>& gross() const { return m_gross; }
    void setGross(std::optional<Decimal> gross) { m_gross = std::move(gross); }
    const std::optional<Decimal>& percentage() const { return m_percentage; }
    void setPercentage(std::optional<Decimal> percentage) { m_percentage = std::move(percentage); }
    const std::optional<Decimal>& net() const { return m_net; }
    void setNet(std::optional<Decimal> net) { m_net = std::move(net); }
    // The tax of the line: gross − net.
    const std::optional<Decimal>& amount() const { return m_amount; }
    void setAmount(std::optional<Decimal> amount) { m_amount = std::move(amount); }
    // The found amount under test; set before the test.
    const std::optional<Decimal>& value() const { return m_value; }
    void setValue(std::optional<Decimal> value) { m_value = std::move(value); }
    std::int64_t weight() const { return m_weight; }
    void setWeight(std::int64_t weight) { m_weight = weight; }

    // Equal when net, gross and tax are each numerically equal (19 equals 19.00); a missing
    // value on either side makes lines unequal. Rate, mode, value and weight do not count.
    bool operator==(const TaxLine& other) const;

    // "net + tax = gross", e.g. "10 + 1.9 = 11.9".
    QString description() const;

private:
    bool m_mode = false;
    std::optional<Decimal> m_gross;
    std::optional<Decimal> m_percentage;
    std::optional<Decimal> m_net;
    std::optional<Decimal> m_amount;
    std::optional<Decimal> m_value;
    std::int64_t m_weight = 0;
};
