/*
 * These tests drive the process-wide QBGlobal object and its static helpers: currency lists, the
 * current currency, decimal places, date periods, folders and change signals. Most of what it
 * reports comes from lookups installed elsewhere, so a test that needs a library holds an
 * OpenLibrary for its scope, and its destructor clears those lookups again. The shared object
 * outlives each test, so signal handlers that capture locals are disconnected before the test
 * ends.
 */
#include "model/QBGlobal.h"

#include "LibraryAccessFixture.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Localization.h"

#include <gtest/gtest.h>

#include <thread>

using modeltest::OpenLibrary;

namespace {

// Keeps the order of the items, since the tests check positions as well as membership.
QStringList names(const Value::Array& items)
{
    QStringList list;
    for (const Value& item : items)
        list.append(item.value(QStringLiteral("name")).stringValue());
    return list;
}

// The context owns the new document. There is no explicit save, so the currency list has to
// reflect changes still pending in the context.
void addDocument(ManagedObjectContext* moc, const QString& currency, bool confirmed, bool archived)
{
    DocumentEntity* d = DocumentEntity::makeWithMOC(moc);
    d->setCurrencyCode(currency);
    d->setConfirmed(confirmed);
    d->setArchived(archived);
}

}  // namespace

TEST(Global, OneSharedObject)
{
    EXPECT_EQ(&QBGlobal::sharedObject(), &QBGlobal::sharedObject());
    EXPECT_TRUE(QBGlobal::sharedObject().yes());
    EXPECT_FALSE(QBGlobal::sharedObject().no());
    EXPECT_FALSE(QBGlobal::sharedObject().debug());
}

TEST(Global, CurrenciesWithoutALibraryStartWithTheSeparator)
{
    // An empty lookup means no library is open, whatever ran before in this process.
    QBLibraryAccess::setOpenLibrariesLookup({});
    EXPECT_FALSE(QBGlobal::sharedObject().currentCurrencyCode().has_value());
    const QStringList list = names(QBGlobal::sharedObject().supportedCurrencies());
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.first(), QStringLiteral("---"));
    // The separator plus 321 known codes. The same count appears in the next test, so a change to
    // the code table touches both.
    EXPECT_EQ(list.size(), 1 + 321);
}

TEST(Global, UsedCurrenciesComeFromConfirmedLiveDocuments)
{
    OpenLibrary open(QStringLiteral("EUR"));
    addDocument(open.moc(), QStringLiteral("USD"), true, false);
    addDocument(open.moc(), QStringLiteral("CHF"), true, false);
    addDocument(open.moc(), QStringLiteral("USD"), true, false);
    addDocument(open.moc(), QStringLiteral("EUR"), true, false);
    addDocument(open.moc(), QStringLiteral("GBP"), true, true);   // archived
    addDocument(open.moc(), QStringLiteral("JPY"), false, false); // not confirmed

    const QStringList list = names(QBGlobal::sharedObject().supportedCurrencies());
    ASSERT_GE(list.size(), 4);
    // EUR leads as the library's default and is not repeated for its document. The other used
    // codes follow sorted and without duplicates: USD, CHF, USD becomes CHF, USD. GBP and JPY are
    // filtered out, and the separator ends the group.
    EXPECT_EQ(list.mid(0, 4), QStringList({QStringLiteral("EUR"), QStringLiteral("CHF"), QStringLiteral("USD"),
                                           QStringLiteral("---")}));
    const QStringList all = list.mid(4);
    // Still 321, so codes listed above the separator also stay in the full list.
    EXPECT_EQ(all.size(), 321);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.first(), QStringLiteral("ADP"));
    EXPECT_TRUE(all.contains(QStringLiteral("BTC")) && all.contains(QStringLiteral("DOGE")));
}

TEST(Global, SettingTheCurrencyGoesToTheLibraryAndIsAnnounced)
{
    OpenLibrary open(QStringLiteral("EUR"));
    int changes = 0;
    // Without a context object the handler runs directly in the emitting thread, so the count is
    // final once the setter returns.
    auto connection = QObject::connect(&QBGlobal::sharedObject(), &QBGlobal::currentCurrencyCodeChanged, [&] { ++changes; });
    QBGlobal::sharedObject().setCurrentCurrencyCode(QStringLiteral("CHF"));
    QObject::disconnect(connection);
    EXPECT_EQ(changes, 1);
    // Reads the library's settings directly, to prove the value was stored there and not just held
    // by the shared object.
    EXPECT_EQ(open.library->settings()->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")),
              Value(QStringLiteral("CHF")));
    EXPECT_EQ(QBGlobal::sharedObject().currentCurrencyCode(), QStringLiteral("CHF"));
}

TEST(Global, DecimalPlaces)
{
    // Codes without a special rule, including an unknown one and an empty one, fall back to 2.
    const struct {
        const char* code;
        int places;
    } cases[] = {{"JPY", 0}, {"KWD", 3}, {"CLF", 4}, {"UYW", 4}, {"EUR", 2}, {"XYZ", 2}, {"", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(QBGlobal::specialDecimalPlacesForCurrency(QString::fromLatin1(c.code)), c.places) << c.code;
}

TEST(Global, PeriodTitlesAndFilters)
{
    const QDateTime may15 = dateWithYear(2025, 5, 15).addSecs(10 * 3600);
    // The second argument is the period length in months. May has zero-based month index 4, so 4 /
    // 4 = 1 gives the 2nd trimester, 4 / 6 = 0 the 1st semester and 4 / 3 = 1 the second quarter
    // name.
    EXPECT_EQ(QBGlobal::titleForDate(may15, 4), lc(QStringLiteral("2nd trimester")) + QStringLiteral(" 2025"));
    EXPECT_EQ(QBGlobal::titleForDate(may15, 6), lc(QStringLiteral("1st semester")) + QStringLiteral(" 2025"));
    EXPECT_EQ(QBGlobal::titleForDate(may15, 3), QBGlobal::datePeriodNames().value(3).at(1) + QStringLiteral(" 2025"));
    EXPECT_EQ(QBGlobal::datePeriodNames().value(1).size(), 12);

    OpenLibrary open;
    // Evaluates the filter in memory on a fresh document; a result without a value counts as no
    // match.
    auto inPeriod = [&](const QDateTime& date) {
        DocumentEntity* d = DocumentEntity::makeWithMOC(open.moc());
        d->setDate(date);
        return QBGlobal::predicateForDate(may15, 3)->evaluate(d).valueOr(false);
    };
    EXPECT_TRUE(inPeriod(dateWithYear(2025, 4, 1)));
    // The last day still matches at 23:00, so the period's end is not the start of June 30.
    EXPECT_TRUE(inPeriod(dateWithYear(2025, 6, 30).addSecs(23 * 3600)));
    EXPECT_FALSE(inPeriod(dateWithYear(2025, 7, 1)));
    EXPECT_FALSE(inPeriod(dateWithYear(2025, 3, 31)));

    // With payment dates significant the filter runs over paymentDate.
    open.defaultsOn.insert(QStringLiteral("PaymentDateSignificant"));
    // January lies outside the quarter and May 2 inside, so a match can come only from the payment
    // date.
    DocumentEntity* paid = DocumentEntity::makeWithMOC(open.moc());
    paid->setDate(dateWithYear(2025, 1, 1));
    paid->setPaymentDate(dateWithYear(2025, 5, 2));
    EXPECT_TRUE(QBGlobal::predicateForDate(may15, 3)->evaluate(paid).valueOr(false));
}

TEST(Global, FoldersAndPaper)
{
    // For a home inside an app container, the path is cut back to the Library folder above
    // Containers, keeping the trailing slash.
    EXPECT_EQ(QBGlobal::userLibraryFolderForHome(QStringLiteral("/home/anna/Library/Containers/app.id/Data")).toLocalFile(),
              QStringLiteral("/home/anna/Library/"));
    EXPECT_TRUE(QBGlobal::userLibraryFolderForHome(QStringLiteral("/home/anna")).isLocalFile());
    const QRectF paper = QBGlobal::defaultPaperSize();
    EXPECT_EQ(paper.topLeft(), QPointF(0, 0));
    EXPECT_GT(paper.width(), 500);
    EXPECT_EQ(QBGlobal::supportedUTFileTypes().first(), QStringLiteral("com.adobe.pdf"));
}

TEST(Global, CurrencyListChangesAreAnnouncedOnTheMainQueue)
{
    int announced = 0;
    auto connection =
        QObject::connect(&QBGlobal::sharedObject(), &QBGlobal::supportedCurrenciesChanged, [&] { ++announced; });
    // Joining first makes the zero check meaningful: a signal emitted on the worker would already
    // have been counted. The announcement then has to arrive while the test waits.
    std::thread([] { QBGlobal::sharedObject().doUpdateSupportedCurrencies(); }).join();
    EXPECT_EQ(announced, 0) << "not on the calling thread";
    EXPECT_TRUE(testsupport::spinUntil([&] { return announced == 1; }));
    QObject::disconnect(connection);
}
