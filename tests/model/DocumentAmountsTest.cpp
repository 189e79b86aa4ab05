/*
 * Checks the money rules a document follows: cleaning of currency codes, net from gross and tax,
 * tax values per rate, conversion into the library's currency, display texts, and when an exchange
 * rate is requested. Apart from the test of declared dependencies, the tests work on a library
 * opened with EUR as its currency and start from a newly made document. Values go in through the
 * helper's setters or the entity's own, and come back as optional decimals, where an empty
 * optional means unknown or not applicable. Two inputs steer many results: the stored exchange
 * rate, without which a foreign amount stays unknown, and the credit flag, which decides the sign.
 */
#include "model/DocumentEntityAmounts.h"

#include "LibraryAccessFixture.h"

#include "model/DocumentEntityAccessors.h"
#include "model/DocumentTypeEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

using A = DocumentEntityAmounts;
using modeltest::OpenLibrary;
using modeltest::ScopedLocale;

namespace {

// Amounts are written as text, so a value such as 15.97 reaches Decimal without passing through a
// binary double. The text must be Latin-1.
Decimal dec(const char* text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

// A new fixture object is built for each test, so documents and edits don't carry over. The en_US
// locale fixes the separators the display texts are compared with.
struct AmountsTest : ::testing::Test {
    OpenLibrary open{QStringLiteral("EUR")};
    ScopedLocale locale{QStringLiteral("en_US")};

    // Both values go through the helper's setters, so the currency is cleaned here too. A null
    // gross stores no amount, which differs from an amount of zero.
    DocumentEntity* receipt(const char* currency, const char* gross)
    {
        DocumentEntity* d = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(open.moc());
        A::setCurrencyCode(d, QString::fromLatin1(currency));
        A::setGross(d, gross ? std::optional<Decimal>(dec(gross)) : std::nullopt);
        return d;
    }
};

}  // namespace

TEST_F(AmountsTest, CurrencyCodesAreCleanedAndDefaulted)
{
    LogRecorder log;
    DocumentEntity* d = receipt("EUR", nullptr);
    // The last column says whether the log must report a fallback. Changing the case isn't one:
    // "usd" becomes "USD" silently, and the unknown "xyz" is kept as "XYZ". A symbol or a
    // colloquial name is mapped and logged, while a null text takes the library's EUR without a
    // message.
    const struct {
        QString given;
        const char* stored;
        bool fallback;
    } cases[] = {
        {QStringLiteral("€"), "EUR", true},  {QStringLiteral("usd"), "USD", false}, {QStringLiteral("sfr"), "CHF", true},
        {QStringLiteral("$"), "USD", true},  {QStringLiteral("Euros"), "EUR", true}, {QStringLiteral("xyz"), "XYZ", false},
        {QString(), "EUR", false},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so a message left by an earlier one can't satisfy the check
        // below.
        log->clear();
        A::setCurrencyCode(d, c.given);
        EXPECT_EQ(d->currencyCode(), QString::fromLatin1(c.stored)) << c.given.toStdString();
        // Comparing with the expected flag also proves that no message appears where no fallback
        // was needed.
        EXPECT_EQ(log->contains(QStringLiteral("Using fallback for currency code. Sample: ") + c.given), c.fallback)
            << c.given.toStdString();
    }
}

TEST_F(AmountsTest, NetFromGrossAndTax)
{
    DocumentEntity* d = receipt("EUR", "100");
    // Without a tax the net equals the gross, so a missing tax doesn't make the net unknown.
    EXPECT_EQ(A::net(d), Decimal(100));
    A::setTax(d, Decimal(0));
    EXPECT_FALSE(d->tax().has_value()) << "a tax of zero is stored as none";
    EXPECT_EQ(A::net(d), Decimal(100));
    A::setTax(d, dec("15.97"));
    // 100 - 15.97 = 84.03.
    EXPECT_EQ(A::net(d), dec("84.03"));
    // The tax of 15.97 is still stored here, yet a zero gross yields no net at all, neither 0 nor
    // -15.97. A missing gross gives the same result.
    A::setGross(d, Decimal(0));
    EXPECT_FALSE(A::net(d).has_value());
    A::setGross(d, std::nullopt);
    EXPECT_FALSE(A::net(d).has_value());
}

TEST_F(AmountsTest, TaxValuesPerRateSumToTheTax)
{
    DocumentEntity* d = receipt("EUR", "226");
    A::setTaxForRate(d, dec("15.97"), Decimal(19));
    A::setTaxForRate(d, dec("1.40"), Decimal(7));
    EXPECT_EQ(d->taxValues().size(), 2);
    // The total follows from the two rates: 15.97 + 1.40 = 17.37. setTaxForRate() updates it, so
    // no separate call to setTax() is needed.
    EXPECT_EQ(d->tax(), dec("17.37"));
    EXPECT_EQ(A::taxForRate(d, Decimal(19)), dec("15.97"));
    // The third argument asks for the signed value. A new document has its credit flag set to
    // false, so it counts as a debit.
    EXPECT_EQ(A::taxForRate(d, Decimal(19), true), dec("-15.97")) << "a debit's signed tax is negative";
    EXPECT_FALSE(A::taxForRate(d, Decimal(16)).has_value());

    // Earlier edits are settled before counting, so a difference afterwards can come only from the
    // next call.
    open.moc()->processPendingChanges();
    const qsizetype updatedBefore = open.moc()->updatedObjects().size();
    // 1.4 and 1.40 differ in their digits but not in value, so the document must not be marked as
    // changed.
    A::setTaxForRate(d, dec("1.4"), Decimal(7));
    EXPECT_EQ(open.moc()->updatedObjects().size(), updatedBefore) << "an equal amount changes nothing";

    // A zero amount removes the value of that rate instead of storing a zero, and the total drops
    // from 17.37 to 1.40. An empty amount does the same for the remaining rate.
    A::setTaxForRate(d, Decimal(0), Decimal(19));
    EXPECT_EQ(d->taxValues().size(), 1);
    EXPECT_EQ(d->tax(), dec("1.40"));
    A::setTaxForRate(d, std::nullopt, Decimal(7));
    EXPECT_TRUE(d->taxValues().isEmpty());
    EXPECT_FALSE(d->tax().has_value()) << "a sum of zero leaves the tax empty";
}

TEST_F(AmountsTest, EveryTaxValueOfARateTakesTheNewAmount)
{
    DocumentEntity* d = receipt("EUR", "100");
    // The values are attached directly to the entity so that two of them share the rate of 19. The
    // call below must set both to 5, which makes the total 5 + 5 = 10.
    for (int i = 0; i < 2; ++i) {
        TaxValueEntity* v = TaxValueEntity::makeWithMOC(open.moc());
        v->setPercent(Decimal(19));
        v->setAmount(Decimal(1));
        d->addTaxValuesObject(v);
    }
    A::setTaxForRate(d, Decimal(5), Decimal(19));
    for (TaxValueEntity* v : d->taxValues())
        EXPECT_EQ(v->amount(), Decimal(5));
    EXPECT_EQ(d->tax(), Decimal(10));
    A::removeAllTaxValues(d);
    EXPECT_TRUE(d->taxValues().isEmpty());
    EXPECT_EQ(d->tax(), Decimal(10)) << "removing the values leaves the total";
}

TEST_F(AmountsTest, HandComputedReceiptsToTheCent)
{
    struct Case {
        const char* name;
        const char* currency;
        bool credit;
        const char* gross;
        QList<std::pair<const char*, const char*>> taxes;  // rate, amount
        const char* rate;                                  // nullptr: none stored
        const char* amount;                                // stored default-currency amount
        // These are the expected results. A null pointer here means that the helper must return no
        // value, as for the tax of the half-cent case.
        const char *net, *netNormalized, *taxNormalized, *amountNormalized, *signedAmountNormalized;
    };
    const Case cases[] = {
        // Two VAT rates in the default currency: 119 + 107 gross, 19 + 7 tax.
        {"two rates, debit", "EUR", false, "226", {{"19", "19"}, {"7", "7"}}, nullptr, nullptr,
         "200", "200", "26", "226", "-226"},
        {"two rates, credit", "EUR", true, "226", {{"19", "19"}, {"7", "7"}}, nullptr, nullptr,
         "200", "200", "26", "226", "226"},
        // USD in a EUR library: (100 - 15.97) x 0.9235 = 77.601705, normalised tax 92.35 - 77.60.
        {"foreign debit", "USD", false, "100", {{"19", "15.97"}}, "0.9235", "92.35",
         "84.03", "77.60", "14.75", "92.35", "-92.35"},
        // CHF credit: 232.13 x 1.065 = 247.21845; 266.25 - 247.22 = 19.03.
        {"foreign credit", "CHF", true, "250", {{"8.1", "17.87"}}, "1.065", "266.25",
         "232.13", "247.22", "19.03", "266.25", "266.25"},
        // A half cent rounds away from zero: 10.01 x 0.5 = 5.005 gives 5.01; no tax difference left.
        {"half cent", "USD", false, "10.01", {}, "0.5", "5.01", "10.01", "5.01", nullptr, "5.01", "-5.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEntity* d = receipt(c.currency, c.gross);
        d->setCredit(c.credit);
        for (const auto& [rate, amount] : c.taxes)
            A::setTaxForRate(d, dec(amount), dec(rate));
        // Rate and converted amount are stored separately, and the table supplies both: 100 x
        // 0.9235 = 92.35 and 250 x 1.065 = 266.25. Default-currency cases leave both out, and
        // their normalised values must still come out.
        if (c.rate)
            d->setExchangeRate(dec(c.rate));
        if (c.amount)
            d->setAmount(dec(c.amount));
        // The value is compared first, then its text with two decimals. A failing ASSERT leaves
        // only this lambda, so the remaining amounts of the case are still checked.
        auto expect = [](const std::optional<Decimal>& actual, const char* expected, const char* what) {
            if (!expected) {
                EXPECT_FALSE(actual.has_value()) << what;
                return;
            }
            ASSERT_TRUE(actual.has_value()) << what;
            EXPECT_EQ(*actual, dec(expected)) << what << ": " << actual->toString().toStdString();
            EXPECT_EQ(actual->toFixed(2), dec(expected).toFixed(2)) << what;
        };
        expect(A::net(d), c.net, "net");
        expect(A::netNormalized(d), c.netNormalized, "netNormalized");
        expect(A::taxNormalized(d), c.taxNormalized, "taxNormalized");
        expect(A::amountNormalized(d), c.amountNormalized, "amountNormalized");
        expect(A::signedAmountNormalized(d), c.signedAmountNormalized, "signedAmountNormalized");
        // The temporary QByteArray lives until the end of this full expression, so the pointer
        // from constData() stays valid during the call.
        expect(A::signedGross(d), c.credit ? c.gross : (QByteArray("-") + c.gross).constData(), "signedGross");
        // Rounding must not lose a cent: the foreign debit gives 77.60 + 14.75 = 92.35. The
        // half-cent case is skipped because it has no normalised tax.
        if (A::taxNormalized(d) && A::netNormalized(d)) {
            EXPECT_EQ(*A::taxNormalized(d) + *A::netNormalized(d), *A::amountNormalized(d)) << "net + tax = amount";
        }
    }
}

TEST_F(AmountsTest, AnUnknownExchangeRateLeavesTheDefaultCurrencyAmountUnknown)
{
    DocumentEntity* d = receipt("USD", "100");
    A::setTax(d, dec("15.97"));
    d->setAmount(dec("100"));  // a stale amount without a rate must not be taken as the conversion
    EXPECT_FALSE(A::exchangeRateNormalized(d).has_value()) << "never a rate of 1";
    EXPECT_FALSE(A::amountNormalized(d).has_value());
    EXPECT_FALSE(A::netNormalized(d).has_value());
    EXPECT_FALSE(A::taxNormalized(d).has_value());
    EXPECT_FALSE(A::signedAmountNormalized(d).has_value());
    EXPECT_EQ(A::amountWithCurrencyString(d), QString(""));
    // The gross stays visible in its own currency and the unknown conversion is shown as question
    // marks, while amountWithCurrencyString() above has nothing to show.
    EXPECT_EQ(A::grossWithAllCurrenciesString(d), QStringLiteral("USD 100.00 → ???"));

    d->setExchangeRate(dec("0.9235"));
    d->setAmount(dec("92.35"));
    EXPECT_EQ(A::grossWithAllCurrenciesString(d), QStringLiteral("USD 100.00 → EUR 92.35"));
    // A receipt in the library's currency has a rate of 1 although none was stored.
    EXPECT_EQ(A::exchangeRateNormalized(receipt("EUR", "5")), Decimal(1));
}

TEST_F(AmountsTest, PlainDocumentsHaveNoMoneyValues)
{
    DocumentEntity* d = receipt("EUR", "10");
    // The flag is set after a gross of 10 was stored, so the empty results below come from the
    // kind of document and not from a missing amount.
    DocumentEntityAccessors::setQzIsDocument(d, true);
    EXPECT_FALSE(A::net(d).has_value());
    EXPECT_FALSE(A::signedGross(d).has_value());
    EXPECT_FALSE(A::amountNormalized(d).has_value());
    // isNull() is used because QString treats a null and an empty text as equal when comparing.
    EXPECT_TRUE(A::grossString(d).isNull());
    EXPECT_TRUE(A::currencyString(d).isNull());
    EXPECT_TRUE(A::grossWithAllCurrenciesString(d).isNull());
}

TEST_F(AmountsTest, DisplayTexts)
{
    DocumentEntity* d = receipt("EUR", "1234.5");
    A::setTax(d, dec("197.10"));
    EXPECT_EQ(A::grossString(d), QStringLiteral("1,234.50"));
    EXPECT_EQ(A::netString(d), QStringLiteral("1,037.40"));
    EXPECT_EQ(A::taxWithCurrencyString(d), QStringLiteral("EUR 197.10"));
    EXPECT_EQ(A::amountWithCurrencyString(d), QStringLiteral("EUR 1,234.50"));
    EXPECT_EQ(A::grossWithAllCurrenciesString(d), QStringLiteral("EUR 1,234.50"));
    // As the three calls show, the first flag applies the sign of a debit, the second appends the
    // currency, and the third asks for text. With none of them set, the result stays a decimal.
    // The currency follows the number here, whereas the texts above put it in front.
    EXPECT_EQ(A::numberForKeyPath(d, QStringLiteral("gross"), true, true, false), Value(QStringLiteral("-1,234.50 EUR")));
    EXPECT_EQ(A::numberForKeyPath(d, QStringLiteral("tax"), false, false, false), Value(dec("197.10")));
    EXPECT_EQ(A::numberForKeyPath(d, QStringLiteral("net"), true, false, true), Value(QStringLiteral("-1,037.40")));
    // A key that names no amount gives a null value.
    EXPECT_TRUE(A::numberForKeyPath(d, QStringLiteral("title"), false, false, false).isNull());
    d->setCurrencyCode(QString(""));
    EXPECT_EQ(A::currencyString(d), QStringLiteral("???"));
    A::setGross(d, std::nullopt);
    EXPECT_EQ(A::grossWithCurrencyString(d), QString(""));

    // This inner locale ends before the fixture's own, so the two are undone in reverse order.
    // Currency and gross are set again because the steps above emptied them.
    ScopedLocale german(QStringLiteral("de_DE"));
    A::setCurrencyCode(d, QStringLiteral("EUR"));
    A::setGross(d, dec("1234.5"));
    EXPECT_EQ(A::grossWithCurrencyString(d), QStringLiteral("EUR 1.234,50"));
}

TEST_F(AmountsTest, TypedAmountsAndDays)
{
    DocumentEntity* d = receipt("EUR", nullptr);
    // A dictionary sets amount and currency together, and the currency is cleaned as usual. A bare
    // decimal changes the gross, and a text that is no number clears it, so bad input doesn't
    // leave the old amount behind.
    A::setGrossMagic(d, Value(Value::Dictionary{{QStringLiteral("value"), Value(dec("12.50"))},
                                                {QStringLiteral("currencyCode"), Value(QStringLiteral("usd"))}}));
    EXPECT_EQ(d->gross(), dec("12.50"));
    EXPECT_EQ(d->currencyCode(), QStringLiteral("USD"));
    EXPECT_EQ(A::grossMagic(d), Value(dec("12.50")));
    A::setGrossMagic(d, Value(dec("3")));
    EXPECT_EQ(d->gross(), Decimal(3));
    A::setGrossMagic(d, Value(QStringLiteral("junk")));
    EXPECT_FALSE(d->gross().has_value());

    // The input is at 15:00. The expected value comes from the same day helper, so the check ties
    // dayDate() to that helper and not to a fixed time.
    const QDateTime afternoon = dateWithYear(2025, 4, 3).addSecs(15 * 3600);
    A::setDayDate(d, afternoon);
    EXPECT_EQ(A::dayDate(d), dayBillvane(afternoon));
}

TEST_F(AmountsTest, ExchangeRatesAreAskedForOnlyForSavedIdleForeignReceipts)
{
    // A reference to the library's counter, so each check below reads its current state.
    auto& requests = open.library->recordingExchange.requests;
    DocumentEntity* foreign = receipt("USD", "100");
    DocumentEntity* local = receipt("EUR", "100");
    DocumentEntity* busy = receipt("USD", "100");
    busy->setBusy(true);
    EXPECT_EQ(requests, 0) << "a new document is not asked for";
    // Saving marks the border: the amounts set in receipt() caused no request, while the same
    // setter does from here on.
    ASSERT_TRUE(open.moc()->save().ok());

    // Gross and date each cause one request on the saved foreign receipt, which takes the counter
    // from 0 to 1 and then to 2.
    A::setGross(foreign, Decimal(120));
    EXPECT_EQ(requests, 1);
    A::setDate(foreign, dateWithYear(2025, 4, 3));
    EXPECT_EQ(requests, 2);
    A::setGross(local, Decimal(120));
    A::setGross(busy, Decimal(120));
    A::setTax(foreign, Decimal(5));
    EXPECT_EQ(requests, 2) << "default currency, busy documents and tax changes ask for nothing";
}

TEST(DocumentAmounts, DeclaredDependencies)
{
    // The net list is compared whole and in order. For the amount keys only the presence of
    // certain entries is checked, so further dependencies may be added there.
    EXPECT_EQ(A::keyPathsForValuesAffectingValueForKey(QStringLiteral("net")),
              QStringList({QStringLiteral("gross"), QStringLiteral("tax")}));
    const QStringList amount = A::keyPathsForValuesAffectingValueForKey(QStringLiteral("amountWithCurrencyString"));
    for (const char* key : {"amountNormalized", "currencyCode", "documentType"})
        EXPECT_TRUE(amount.contains(QString::fromLatin1(key))) << key;
    EXPECT_TRUE(A::keyPathsForValuesAffectingValueForKey(QStringLiteral("amountNormalized")).contains(QStringLiteral("exchangeRate")));
    EXPECT_EQ(A::keyPathsForValuesAffectingValueForKey(QStringLiteral("dayDate")), QStringList({QStringLiteral("date")}));
    EXPECT_TRUE(A::keyPathsForValuesAffectingValueForKey(QStringLiteral("gross")).isEmpty());
    // Not-a-number turns into an empty optional, so it can't travel on into sums or texts.
    EXPECT_FALSE(qzNegative(Decimal::notANumber()).has_value());
    EXPECT_EQ(qzNegative(dec("2.5")), dec("-2.5"));
    EXPECT_FALSE(qzValue(Decimal::notANumber()).has_value());
}

// The entity's own setters (and key-value setting, which sync and scripts use) take the same
// way as the amount helpers, so no caller can bypass the currency and tax rules.
TEST_F(AmountsTest, EntitySettersFollowTheAmountRules)
{
    DocumentEntity* d = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(open.moc());
    EXPECT_EQ(d->currencyCode(), QStringLiteral("EUR"));  // the library's currency at insert
    EXPECT_EQ(d->credit(), std::optional<bool>(false));

    d->setCurrencyCode(QStringLiteral("usd"));
    EXPECT_EQ(d->currencyCode(), QStringLiteral("USD"));
    // Setting a null value by key doesn't clear the currency but brings back the library's
    // default.
    ASSERT_TRUE(d->setValueForKey(QStringLiteral("currencyCode"), PropertyValue(Value())).ok());
    EXPECT_EQ(d->currencyCode(), QStringLiteral("EUR"));

    d->setTax(dec("0.00"));
    EXPECT_FALSE(d->tax().has_value());
    d->setTax(dec("1.90"));
    EXPECT_EQ(d->tax(), dec("1.9"));

    d->setGross(dec("11.90"));
    EXPECT_EQ(d->gross(), dec("11.9"));
    // A value of the wrong type is still refused.
    EXPECT_FALSE(d->setValueForKey(QStringLiteral("gross"), PropertyValue(QStringLiteral("eleven"))).ok());
    // The refused text must also leave the stored amount as it was.
    EXPECT_EQ(d->gross(), dec("11.9"));
}
