// Amount arithmetic on Decimal against the same work on double: summing amounts, the tax of each
// amount at its rate rounded to cents, and the tax contained in a gross amount (a division).
// N = 1,000,000 amounts by default, 10,000,000 with --full.

#include "BenchSupport.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

volatile double g_sinkDouble;
volatile std::int64_t g_sinkInteger;

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t n = bench::fullRun(argc, argv) ? 10'000'000 : 1'000'000;

    // Receipt amounts between 0.01 and 9,999.99 and the usual VAT rates.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> cents(1, 999'999);
    const int ratePercents[] = {19, 7, 0, 16, 5, 19, 19, 7};
    std::vector<Decimal> amounts, rates, factors;
    std::vector<double> amountsD, ratesD, factorsD;
    std::vector<std::int64_t> exactCents;
    amounts.reserve(n);
    amountsD.reserve(n);
    exactCents.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t c = cents(random);
        exactCents.push_back(c);
        amounts.push_back(decimalNumberWithAmountInteger(c));
        amountsD.push_back(static_cast<double>(c) / 100.0);
    }
    for (int r : ratePercents) {
        rates.push_back(Decimal(r));
        ratesD.push_back(r);
        factors.push_back(Decimal(r).scaledByPowerOf10(-2));
        factorsD.push_back(r / 100.0);
    }
    const std::size_t rateCount = rates.size();

    // Sum of all amounts.
    Decimal sum;
    const double sumDecimal = bench::seconds([&] {
        for (const Decimal& a : amounts)
            sum += a;
    });
    double sumD = 0;
    const double sumDouble = bench::seconds([&] {
        for (double a : amountsD)
            sumD += a;
    });
    g_sinkDouble = sumD;
    std::int64_t exactSum = 0;
    for (std::int64_t c : exactCents)
        exactSum += c;
    if (amountIntegerValue(sum) != exactSum) {
        std::fprintf(stderr, "decimal sum is wrong: %s\n", qPrintable(sum.toString()));
        return 1;
    }

    // Tax of each amount at its rate, rounded to cents, summed.
    Decimal taxSum;
    const double taxDecimal = bench::seconds([&] {
        for (std::size_t i = 0; i < n; ++i)
            taxSum += (amounts[i] * factors[i % rateCount]).rounded(2, Decimal::RoundingMode::Plain);
    });
    double taxSumD = 0;
    const double taxDouble = bench::seconds([&] {
        for (std::size_t i = 0; i < n; ++i)
            taxSumD += std::round(amountsD[i] * factorsD[i % rateCount] * 100.0) / 100.0;
    });
    g_sinkDouble = taxSumD;
    g_sinkInteger = amountIntegerValue(taxSum).value_or(0);

    // Tax contained in each gross amount: gross × rate ÷ (100 + rate), rounded to cents.
    Decimal vatSum;
    const double vatDecimal = bench::seconds([&] {
        for (std::size_t i = 0; i < n; ++i)
            vatSum += twoDigits(taxFromGrossWithRate(amounts[i], rates[i % rateCount]));
    });
    double vatSumD = 0;
    const double vatDouble = bench::seconds([&] {
        for (std::size_t i = 0; i < n; ++i) {
            const double r = ratesD[i % rateCount];
            vatSumD += std::round(amountsD[i] * r / (100.0 + r) * 100.0) / 100.0;
        }
    });
    g_sinkDouble = vatSumD;
    g_sinkInteger = amountIntegerValue(vatSum).value_or(0);

    std::printf("amounts: %zu\n", n);
    bench::figure("decimal sum", sumDecimal * 1e3, "ms");
    bench::figure("double sum", sumDouble * 1e3, "ms");
    bench::ratio("decimal sum", sumDecimal, sumDouble);
    bench::figure("decimal tax", taxDecimal * 1e3, "ms");
    bench::figure("double tax", taxDouble * 1e3, "ms");
    bench::ratio("decimal tax", taxDecimal, taxDouble);
    bench::figure("decimal vat division", vatDecimal * 1e3, "ms");
    bench::figure("double vat division", vatDouble * 1e3, "ms");
    bench::ratio("decimal vat division", vatDecimal, vatDouble);
    bench::figure("decimal tax per amount", taxDecimal / static_cast<double>(n) * 1e9, "ns");
    bench::figure("decimal vat division per amount", vatDecimal / static_cast<double>(n) * 1e9, "ns");
    return 0;
}
