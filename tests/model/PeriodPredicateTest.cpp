/*
 * Checks which dates fall inside a period predicate made from a year, a month and a length in
 * months. Each test evaluates predicates against one real document whose dates are rewritten for
 * every check. The user time zone and the defaults lookup are global state, so they are set before
 * the predicates are made and reset after each test.
 */
#include "ModelFixture.h"

#include "model/DocumentEntity.h"
#include "model/QBModelDefaults.h"
#include "model/QBPeriodPredicate.h"
#include "platform/foundation/Dates.h"

#include <QSet>
#include <QTimeZone>

namespace {

using modeltest::ModelFixture;

// Documents dated at the given local times, evaluated in a zone far from UTC.
class PeriodPredicateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // In November this zone is 13 hours ahead of UTC, so local midnight on 1 November is 11:00
        // UTC on 31 October. Bounds computed in UTC would fail the edge cases.
        setUserTimeZone(QTimeZone(QByteArray("Pacific/Auckland")));
        f.open();
        document = DocumentEntity::makeWithMOC(f.moc.get());
    }
    void TearDown() override
    {
        setUserTimeZone(QTimeZone());
        QBModelDefaults::setBoolLookup({});
    }

    static QDateTime local(int year, int month, int day, int hour, int minute, int second)
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), userTimeZone());
    }

    // Both dates are set on every call. Leaving out the payment date passes an invalid one, so
    // none remains from an earlier check.
    bool holds(const PredicatePtr& predicate, const QDateTime& date, const QDateTime& paymentDate = {})
    {
        document->setDate(date);
        document->setPaymentDate(paymentDate);
        const Result<bool> result = predicate->evaluate(document);
        EXPECT_TRUE(result.ok());
        return result.ok() && result.value();
    }

    ModelFixture f;
    DocumentEntity* document = nullptr;
};

TEST_F(PeriodPredicateTest, PeriodsEndAtTheNextPeriodsFirstInstant)
{
    struct Case {
        PredicatePtr predicate;
        QDateTime date;
        bool inside;
    };
    // Three months from November 2024 run up to, but not including, 1 February 2025, across the
    // turn of the year. Lengths of 0 and -1 count as one month, like leaving the length out.
    const PredicatePtr quarter = predicateWithYear(2024, 11, 3);
    const PredicatePtr none = predicateWithYear(2024, 11, 0);
    const PredicatePtr negative = predicateWithYear(2024, 11, -1);
    const PredicatePtr month = predicateWithYear(2024, 11);
    const PredicatePtr year = predicateWithYear(2025);
    const Case cases[] = {
        {quarter, local(2024, 10, 31, 23, 59, 59), false},
        {quarter, local(2024, 11, 1, 0, 0, 0), true},
        {quarter, local(2025, 1, 31, 23, 59, 59), true},
        {quarter, local(2025, 2, 1, 0, 0, 0), false},
        {none, local(2024, 11, 30, 23, 59, 59), true},
        {none, local(2024, 12, 1, 0, 0, 0), false},
        {negative, local(2024, 11, 30, 23, 59, 59), true},
        {negative, local(2024, 12, 1, 0, 0, 0), false},
        {month, local(2024, 11, 15, 12, 0, 0), true},
        {month, local(2024, 12, 1, 0, 0, 0), false},
        {year, local(2024, 12, 31, 23, 59, 59), false},
        {year, local(2025, 1, 1, 0, 0, 0), true},
        {year, local(2025, 12, 31, 23, 59, 59), true},
        {year, local(2026, 1, 1, 0, 0, 0), false},
    };
    int i = 0;
    for (const Case& c : cases)
        EXPECT_EQ(holds(c.predicate, c.date), c.inside) << "case " << i++ << " " << c.date.toString(Qt::ISODate).toStdString();
}

TEST_F(PeriodPredicateTest, ThePaymentDateCountsForPredicatesMadeWhileTheSettingIsOn)
{
    const QDateTime november = local(2024, 11, 10, 9, 0, 0);
    const QDateTime december = local(2024, 12, 10, 9, 0, 0);
    const PredicatePtr byDate = predicateWithYear(2024, 11);
    // The setting is read when a predicate is made, not when it is evaluated. byDate, made
    // earlier, keeps using the document date, while byPayment uses the payment date.
    QBModelDefaults::setBoolLookup([](const QString& key) { return key == QStringLiteral("PaymentDateSignificant"); });
    const PredicatePtr byPayment = predicateWithYear(2024, 11);

    EXPECT_TRUE(holds(byDate, november, december));
    EXPECT_FALSE(holds(byPayment, november, december));
    EXPECT_TRUE(holds(byPayment, december, november));
    EXPECT_FALSE(holds(byDate, december, november));

    // Combining keeps each side's own date: "and" needs both dates in November, "or" is content
    // with the payment date alone.
    EXPECT_TRUE(holds(andPredicate(byDate, byPayment), november, november));
    EXPECT_FALSE(holds(andPredicate(byDate, byPayment), november, december));
    EXPECT_TRUE(holds(orPredicate(byDate, byPayment), december, november));
}

}  // namespace
