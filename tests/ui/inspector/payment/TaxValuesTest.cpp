/*
 * Drives the tax pane of the payment inspector against real documents. A test sets the permitted
 * rates, builds a receipt and shows it, then reads the pane's verdict or works its buttons and
 * fields and checks what reached the document. The rates come before the receipt is shown, and the
 * pane is fetched after that. Edits made through the pane are followed by processPendingChanges()
 * and spin(), so that model and fields agree before they are compared.
 */
#include "PaymentFixture.h"

#include "model/QBAmountTransformer.h"
#include "model/TaxValueEntity.h"
#include "ui/kit/QBBinding.h"
#include "ui/inspector/QBInfoTaxValues.h"

#include <QAbstractButton>
#include <QLabel>

using namespace paymenttest;

namespace {

struct Detail {
    const char* percent;
    const char* amount;
};

}  // namespace

class TaxValuesTest : public PaymentTest {
protected:
    // Builds a receipt with the given detail amounts. A null gross leaves the one from
    // makeReceipt() alone, while a null tax clears the total, which is not the same as a total of
    // "0". The total is set after the details, so the document ends with exactly the tax passed
    // in, whatever booking the details did to it.
    DocumentEntity* makeTaxed(const char* gross, const char* tax, const std::vector<Detail>& details)
    {
        DocumentEntity* doc = makeReceipt();
        if (gross)
            doc->setGross(dec(gross));
        for (const Detail& detail : details)
            DocumentEntityAmounts::setPlainTaxForRate(doc, dec(detail.amount), dec(detail.percent));
        doc->setTax(tax ? std::optional<Decimal>(dec(tax)) : std::nullopt);
        moc->processPendingChanges();
        return doc;
    }

    QBInfoTaxValues* taxPane() { return pane<QBInfoTaxValues>(); }
};

// Runs a table of rates, gross, total and details through the pane and compares verdict, hint,
// color and tooltip for each row.
TEST_F(TaxValuesTest, PlausibilityRules)
{
    struct Case {
        const char* name;
        std::vector<const char*> rates;
        const char* gross;
        const char* tax;
        std::vector<Detail> details;
        const char* hint;  // nullptr: plausible
    };
    // The limits are the tax contained in the gross: gross * rate / (100 + rate), rounded to the
    // cent. So 119.00 at 19% allows 19.00, 107.00 at 7% allows 7.00, and 10.00 at 19% gives
    // 1.5966, hence 1.60. The 19.24 of the detail cases is 15.97 + 3.27; a total above it is
    // accepted, one below it is not. With a gross of 100.00 the 7% limit is 6.54, which a detail
    // of 6.60 exceeds.
    const std::vector<Case> cases{
        {"no details, tax 0", {"7", "19"}, "119.00", "0", {}, nullptr},
        {"no details, no tax", {"7", "19"}, "119.00", nullptr, {}, nullptr},
        {"no details, tax 10", {"7", "19"}, "119.00", "10", {}, "Detailed tax info is missing!"},
        {"details within 19.25", {"7", "19"}, nullptr, "19.25", {{"19", "15.97"}, {"7", "3.27"}}, nullptr},
        {"details equal 19.24", {"7", "19"}, nullptr, "19.24", {{"19", "15.97"}, {"7", "3.27"}}, nullptr},
        {"details above 19.23", {"7", "19"}, nullptr, "19.23", {{"19", "15.97"}, {"7", "3.27"}},
         "Sum of details (19.24) is bigger than the sum entered!"},
        {"19.01 at 19% of 119.00", {"7", "19"}, "119.00", "19.01", {{"19", "19.01"}},
         "Sum (19.01) is bigger than the tax value of the biggest tax rate (19.00)!"},
        {"16% is no rate", {"7", "19"}, "116.00", "16.00", {{"16", "16.00"}},
         "Detail with invalid rate (16) has been found!"},
        {"7.01 at 7% of 107.00", {"7", "19"}, "107.00", "7.01", {{"7", "7.01"}},
         "Sum (7.01) is bigger than the tax value of the tax rate of 7% (7.00)!"},
        // Three rates: 1.5966 at 19% rounds to the cent the detail books, and no further.
        {"three rates, a cent of rounding", {"0", "7", "19"}, "10.00", "1.60", {{"19", "1.60"}}, nullptr},
        {"three rates, a cent beyond rounding", {"0", "7", "19"}, "10.00", "1.61", {{"19", "1.61"}},
         "Sum (1.61) is bigger than the tax value of the biggest tax rate (1.60)!"},
        {"three rates, two details", {"0", "7", "19"}, "226.00", "26.00", {{"19", "19.00"}, {"7", "7.00"}}, nullptr},
        {"three rates, 7% a cent over", {"0", "7", "19"}, "107.00", "7.01", {{"7", "7.01"}, {"0", "0.00"}},
         "Sum (7.01) is bigger than the tax value of the tax rate of 7% (7.00)!"},
        {"equal rates written apart", {"7.0", "19.00"}, "119.00", "19.00", {{"19", "19.00"}}, nullptr},
        // Two failing details: the lower rate is named first, on every run.
        {"two failing details", {"7", "19"}, "100.00", "7.60", {{"16", "1.00"}, {"7", "6.60"}},
         "Sum (6.60) is bigger than the tax value of the tax rate of 7% (6.54)!"},
        {"two unknown rates", {"7", "19"}, "100.00", "2.00", {{"16", "1.00"}, {"5", "1.00"}},
         "Detail with invalid rate (5) has been found!"},
    };
    // Amounts in the hints are written as the amount fields write them.
    const QLocale previous;
    // A default-constructed QLocale takes the default in force at that moment, so the copy above
    // has to be made before this call replaces it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases) {
        // Names the table row in every failure message below, since all rows share the same
        // assertions.
        SCOPED_TRACE(c.name);
        QStringList rates;
        for (const char* rate : c.rates)
            rates << QString::fromLatin1(rate);
        setRates(rates);
        DocumentEntity* doc = makeTaxed(c.gross, c.tax, c.details);
        show(doc);
        QBInfoTaxValues* p = taxPane();
        ASSERT_NE(p, nullptr);
        const bool plausible = p->isPlausible();
        EXPECT_EQ(plausible, c.hint == nullptr);
        EXPECT_EQ(p->plausibleHint(), c.hint ? QString::fromUtf8(c.hint) : QString());
        EXPECT_EQ(p->plausibleColor().isValid(), c.hint != nullptr);
        // The verdict shows on the total: red, with the reason as its tooltip.
        EXPECT_EQ(p->textField()->toolTip(), c.hint ? QString::fromUtf8(c.hint) : QString());
        // Compares two truth values, so a plausible row also proves that the total is not red.
        EXPECT_EQ(p->textField()->palette().color(QPalette::Text) == QColor(Qt::red), c.hint != nullptr);
        // Takes the document out of the inspector before the next row changes the rates.
        show(nullptr);
    }
    QLocale::setDefault(previous);
}

// Details and rates are matched by value, not by spelling: 19 and 19.00 must share a key, while 7
// and 7.5 must not. No key may hold a dot, the character that separates the steps of a binding's
// key path.
TEST_F(TaxValuesTest, RateKeysAreEqualForEqualRates)
{
    EXPECT_EQ(QBInfoTaxValues::key(dec("19")), QBInfoTaxValues::key(dec("19.00")));
    EXPECT_NE(QBInfoTaxValues::key(dec("7")), QBInfoTaxValues::key(dec("7.5")));
    for (const char* rate : {"19", "7.5", "0", "-3.25", "19.00"})
        EXPECT_FALSE(QBInfoTaxValues::key(dec(rate)).contains(QLatin1Char('.'))) << rate;
}

// A click on a rate's button replaces all details with one at that rate, computed from the gross:
// 119.00 * 19 / 119 = 19.00. The 3.00 and 7.00 booked before are gone, and the total goes from
// 10.00 to 19.00.
TEST_F(TaxValuesTest, QuickSetBooksTheWholeTaxAtTheRate)
{
    setRates({QStringLiteral("7"), QStringLiteral("19")});
    DocumentEntity* doc = makeTaxed("119.00", "10.00", {{"7", "3.00"}, {"19", "7.00"}});
    show(doc);
    QBInfoTaxValues* p = taxPane();
    ASSERT_EQ(p->rows().size(), 2);
    // Rows are indexed in the order of the rates, so 1 is the 19% row.
    QTest::mouseClick(p->rateButton(1), Qt::LeftButton);
    moc->processPendingChanges();
    spin();
    EXPECT_EQ(doc->taxValues().size(), 1);
    EXPECT_EQ(DocumentEntityAmounts::taxForRate(doc, dec("19")), dec("19.00"));
    EXPECT_FALSE(DocumentEntityAmounts::taxForRate(doc, dec("7")).has_value());
    EXPECT_EQ(doc->tax(), dec("19.00"));
    // The expected text comes from the transformer instead of a literal, so the check holds in
    // whatever locale the test runs.
    EXPECT_EQ(p->amountField(1)->text(), QBAmountTransformer().transformedValue(Value(dec("19.00"))).stringValue());
    EXPECT_EQ(p->amountField(0)->text(), QString());
}

// Covers the way from the rows to the total: 7.00 + 19.00 gives 26.00, and emptying the first row
// leaves 19.00.
TEST_F(TaxValuesTest, TypingAndClearingARowChangeTheTotal)
{
    setRates({QStringLiteral("7"), QStringLiteral("19")});
    DocumentEntity* doc = makeTaxed("226.00", nullptr, {});
    show(doc);
    QBInfoTaxValues* p = taxPane();
    QBTextField* seven = p->amountField(0);
    QBTextField* nineteen = p->amountField(1);
    const QString sevenText = QBAmountTransformer().transformedValue(Value(dec("7.00"))).stringValue();
    const QString nineteenText = QBAmountTransformer().transformedValue(Value(dec("19.00"))).stringValue();

    seven->setFocus();
    inspectortest::typeText(seven, sevenText);
    nineteen->setFocus();
    inspectortest::typeText(nineteen, nineteenText);
    // Moving the focus away ends the editing of the 19% row; without it the last typed amount
    // would still be an open edit.
    p->textField()->setFocus();
    moc->processPendingChanges();
    spin();
    EXPECT_EQ(doc->tax(), dec("26.00"));
    EXPECT_EQ(doc->taxValues().size(), 2);

    // Clearing the 7% row deletes its tax value and lowers the total.
    seven->setFocus();
    seven->selectAll();
    QTest::keyClick(seven, Qt::Key_Backspace);
    p->textField()->setFocus();
    moc->processPendingChanges();
    spin();
    // An emptied row means no tax value at all, not one of zero, hence one remaining entry below.
    EXPECT_FALSE(DocumentEntityAmounts::taxForRate(doc, dec("7")).has_value());
    EXPECT_EQ(doc->tax(), dec("19.00"));
    EXPECT_EQ(doc->taxValues().size(), 1);
}

// The pane's height is the rows' total height plus a fixed 63, and that 63 is all that remains
// when there are no rates.
TEST_F(TaxValuesTest, PaneHeightFollowsTheRates)
{
    setRates({QStringLiteral("0"), QStringLiteral("7"), QStringLiteral("19")});
    show(makeReceipt());
    QBInfoTaxValues* p = taxPane();
    ASSERT_EQ(p->rows().size(), 3);
    const int withRows = p->view()->height();
    EXPECT_FALSE(p->sumLabel()->isHidden());
    EXPECT_EQ(p->rateButton(2)->text(), QStringLiteral("19%"));
    EXPECT_EQ(withRows, 3 * p->rows().first()->height() + 63);
    // The rows run top down in the order of the rates.
    EXPECT_LT(p->rows()[0]->y(), p->rows()[1]->y());

    setRates({});
    // Stores an explicit empty array under the rates key before the receipt is shown.
    settings()->setObject(Value(Value::Array{}), QBBillvaneSettings::ratesKey);
    show(makeReceipt());
    // Fetched anew, because p was obtained before the rates changed and another receipt was shown.
    p = taxPane();
    if (!p->rates().isEmpty())
        GTEST_SKIP() << "the country's own rates stand in for an empty list here";
    EXPECT_TRUE(p->rows().isEmpty());
    EXPECT_EQ(p->view()->height(), 63);
    EXPECT_TRUE(p->sumLabel()->isHidden());
}

// Focusing the total must post a notification whose field is bound to a key path ending in "tax",
// which lets a listener tell which value is being edited.
TEST_F(TaxValuesTest, FocusingTheTotalNamesTheTaxValue)
{
    setRates({QStringLiteral("7"), QStringLiteral("19")});
    show(makeReceipt());
    QStringList keyPaths;
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_didActivateTextField"), nullptr,
                                                    [&](const Notification& n) {
        // The notification carries its object as a const void pointer, so both the constness and
        // the type are cast back before the binding is looked up.
        auto* field = static_cast<QObject*>(const_cast<void*>(n.object));
        if (auto info = QBBinding::infoForBinding(field, QStringLiteral("value")))
            keyPaths << info->keyPath;
    });
    taxPane()->textField()->setFocus();
    spin();
    // The observer writes to a local list by reference. It is removed before the first ASSERT,
    // which could leave the test early and end that list's life.
    NotificationCenter::defaultCenter().removeObservers(this);
    ASSERT_FALSE(keyPaths.isEmpty());
    EXPECT_EQ(keyPaths.last().section(QLatin1Char('.'), -1), QStringLiteral("tax"));
}
