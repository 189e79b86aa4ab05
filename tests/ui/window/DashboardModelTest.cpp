// The dashboard's model: sums, periods, group lists, tags and tax texts of plain copies of
// documents, and the copies the reader makes of stored documents off the main thread.
#include "WindowFixture.h"

#include "model/DocumentEntityAmounts.h"
#include "model/DocumentTypeEntity.h"
#include "model/LibraryModel.h"
#include "model/WorkspaceRelatedEntity.h"
#include "platform/foundation/Json.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/window/QBDashboardModel.h"
#include "ui/window/QBDashboardReader.h"

#include <QHash>
#include <QLocale>

#include <gtest/gtest.h>

#include <thread>

namespace {

using windowtest::day;

// Amounts are written as text to stay exact, since 0.1 has no exact double. The parse result is
// dereferenced unchecked, so pass only text that is a valid number.
Decimal dec(const char* text)
{
    return *Decimal::parse(QString::fromLatin1(text));
}

// An object ID of the library's document entity that no store holds: only compared and hashed.
ObjectID fakeID(std::int64_t key)
{
    // Static, so that the entity these IDs are built from lives until the program ends and is the
    // same for every fake ID.
    static const auto model = libraryManagedObjectModel();
    return ObjectID(model->entityNamed(QStringLiteral("DocumentEntity")), key, 7);
}

// A receipt in euros of `gross` (tax `tax`) on `date`.
QBDashboardDocument receipt(const char* gross, bool credit, const QDateTime& date, const char* tax = nullptr)
{
    // Counts on across tests, so no two receipts made here share an ID.
    static std::int64_t next = 1;
    QBDashboardDocument d;
    d.id = fakeID(next++);
    d.credit = credit;
    d.date = date;
    d.currencyCode = QStringLiteral("EUR");
    d.inDefaultCurrency = true;
    d.rate = Decimal(1);
    d.amountNormalized = dec(gross);
    // A missing tax stays empty, which is not the same as a tax of zero. With a rate of 1 the
    // normalised values equal the plain ones: gross 119 with tax 19 gives net 100, and without a
    // tax net equals gross.
    d.tax = tax ? std::optional<Decimal>(dec(tax)) : std::nullopt;
    d.taxNormalized = d.tax;
    d.net = d.tax ? dec(gross) - *d.tax : dec(gross);
    d.netNormalized = d.net;
    return d;
}

QBDashboardSettings settings()
{
    QBDashboardSettings s;
    s.locale = QStringLiteral("de_DE");
    s.currency = QStringLiteral("EUR");
    // The first name is blank so that month numbers 1 to 12 can serve as indexes directly.
    s.monthNames = {QString(""), "Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    s.months = QStringLiteral("Monate");
    s.years = QStringLiteral("Jahre");
    s.profit = QStringLiteral("Gewinn:");
    s.others = QStringLiteral("Sonstige");
    s.unassigned = QStringLiteral("Nicht zugeordnet");
    return s;
}

// Collects one field from a list of entries in list order, so that a single comparison checks the
// order, the length and the texts.
QStringList texts(const Value& array, const QString& key)
{
    QStringList out;
    for (const Value& v : array.arrayValue())
        out.append(v.dictionaryValue().value(key).stringValue());
    return out;
}

// Comparing JSON text pins both the kind of value and its exact digits: a sum that went through
// double could show 0.30000000000000004 instead of 0.3.
QString json(const Value& value)
{
    return toJSONString(value).value();
}

class DashboardModelTest : public ::testing::Test {
protected:
    // The expected sums use German separators, as in 1.017,07. The default locale is process-wide,
    // so TearDown returns it to the system's for later tests.
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(DashboardModelTest, PlainDocumentsOnlyGiveAnEmptyModelWithOneEmptyBarAndZeroTags)
{
    QBDashboardDocument plain = receipt("10", true, day(2024, 3, 1));
    // This flag takes the document out of the dashboard: its amount of 10 appears in neither the
    // count nor the sums below.
    plain.receipt = false;
    const QList<QBDashboardTag> tags{{fakeID(900), QStringLiteral("b-Reise")}, {fakeID(901), QStringLiteral("A-Büro")}};
    const Value::Dictionary model = QBDashboardModel(settings()).calculateValuesWithTitle("Alle", {plain}, tags);

    // The number of keys is pinned as well, so adding or dropping a key of the model means
    // changing this test on purpose.
    EXPECT_EQ(model.size(), 14);
    // The fallbacks -1 and "x" are values the model would not give here, so a missing key cannot
    // pass for a real zero or an empty text.
    EXPECT_EQ(model.value("count").integerValue(-1), 0);
    EXPECT_EQ(model.value("minDate").stringValue("x"), QString());
    EXPECT_EQ(model.value("maxDate").stringValue("x"), QString());
    EXPECT_EQ(model.value("tax").stringValue("x"), QString());
    const Value::Dictionary chart = model.value("barChart").dictionaryValue();
    EXPECT_EQ(chart.value("title").stringValue(), "Monate");
    EXPECT_EQ(json(chart.value("labels")), R"([""])");
    // Without dates there is no range to divide, yet the chart keeps one bar with a blank label
    // and zero sums.
    ASSERT_EQ(chart.value("items").arrayValue().size(), 1);
    EXPECT_EQ(json(chart.value("items").arrayValue().first()),
              R"({"creditSum":"0,00","creditValue":0,"debitSum":"0,00","debitValue":0,"revenueTitle":"Gewinn: 0,00","revenueValue":0})");
    for (const char* side : {"credit", "debit"}) {
        const Value::Dictionary summary = model.value(side).dictionaryValue();
        EXPECT_TRUE(summary.value("category").arrayValue().isEmpty()) << side;
        EXPECT_TRUE(summary.value("sender").arrayValue().isEmpty()) << side;
        EXPECT_EQ(summary.value("count").integerValue(-1), 0) << side;
    }
    // Every tag of the library, sorted without regard to case, all zero.
    const Value tagList = model.value("tags");
    EXPECT_EQ(texts(tagList, "title"), QStringList({"A-Büro", "b-Reise"}));
    for (const Value& tag : tagList.arrayValue()) {
        EXPECT_EQ(tag.dictionaryValue().size(), 7);
        EXPECT_EQ(json(tag.dictionaryValue().value("value")), "0");
    }
}

TEST_F(DashboardModelTest, SpansUnder400DaysGiveMonthsAndLongerOnesYears)
{
    struct Case {
        QDateTime first;
        QDateTime last;
        const char* title;
        const char* labels;
    };
    // From 1 November 2023 to 1 November 2024 is 366 days because of the leap day, and 33 more
    // lead to 4 December: 399, still months. One day later makes 400 and switches to years. The
    // third case hands over the later date first, so the range must come from the smallest and
    // largest date, not from the order of the documents.
    const Case cases[] = {
        // 399 days: months, named without year, so they repeat across the year's end.
        {day(2023, 11, 1), day(2024, 12, 4), "Monate",
         R"(["Nov","Dez","Jan","Feb","Mär","Apr","Mai","Jun","Jul","Aug","Sep","Okt","Nov","Dez"])"},
        {day(2023, 11, 1), day(2024, 12, 5), "Jahre", "[2023,2024]"},
        {day(2024, 5, 31), day(2024, 5, 1), "Monate", R"(["Mai"])"},
        {day(2020, 1, 1), day(2023, 1, 1), "Jahre", "[2020,2021,2022,2023]"},
    };
    for (const Case& c : cases) {
        // One end of the range is a credit and the other a debit, so both sides have to be looked
        // at to find it.
        const Value::Dictionary model = QBDashboardModel(settings()).calculateValuesWithTitle(
            "", {receipt("1", true, c.first), receipt("2", false, c.last)}, {});
        const Value::Dictionary chart = model.value("barChart").dictionaryValue();
        EXPECT_EQ(chart.value("title").stringValue(), c.title) << c.labels;
        EXPECT_EQ(json(chart.value("labels")), c.labels);
        // Labels and bars are parallel lists: the bar at an index belongs to the label at that
        // index.
        EXPECT_EQ(chart.value("items").arrayValue().size(), chart.value("labels").arrayValue().size());
    }
}

TEST_F(DashboardModelTest, EveryPeriodGetsABarWithExactSums)
{
    // The 22-digit amount is beyond what a double can hold exactly. The documents at 23:00 on 31
    // January and at midnight on 1 March sit at the edges of their months and must not slip into
    // February.
    const QList<QBDashboardDocument> docs{
        receipt("0.10", true, day(2024, 1, 5)),
        receipt("0.20", true, day(2024, 1, 31, 23)),
        receipt("99999999999999999999.99", false, day(2024, 1, 20)),
        receipt("5", false, day(2024, 3, 1, 0)),
    };
    const Value::Dictionary model = QBDashboardModel(settings()).calculateValuesWithTitle("Q1", docs, {});
    const Value::Array items = model.value("barChart").dictionaryValue().value("items").arrayValue();
    ASSERT_EQ(items.size(), 3);  // February has no document and still a bar
    EXPECT_EQ(json(items.at(0).dictionaryValue().value("creditValue")), "0.3");
    EXPECT_EQ(json(items.at(0).dictionaryValue().value("debitValue")), "99999999999999999999.99");
    // 0.30 of credits less 99999999999999999999.99 of debits. The small credit survives in the
    // last digits, which shows that nothing was rounded on the way.
    EXPECT_EQ(json(items.at(0).dictionaryValue().value("revenueValue")), "-99999999999999999999.69");
    EXPECT_EQ(items.at(0).dictionaryValue().value("revenueTitle").stringValue(), "Gewinn: -99.999.999.999.999.999.999,69");
    EXPECT_EQ(json(items.at(1).dictionaryValue().value("creditValue")), "0");
    EXPECT_EQ(json(items.at(2).dictionaryValue().value("debitValue")), "5");
    // Signed totals: credits positive, debits negative.
    EXPECT_EQ(model.value("gross").stringValue(), "-100.000.000.000.000.000.004,69");
    EXPECT_EQ(model.value("title").stringValue(), "Q1");
    EXPECT_EQ(model.value("count").integerValue(), 4);
}

TEST_F(DashboardModelTest, GroupListsFoldFromElevenEntriesAndAddTheUnassignedShare)
{
    struct Case {
        int groups;
        bool withoutCategory;
        QStringList modes;
    };
    const QStringList plain10(10, QString());
    QStringList folded = QStringList(9, QString());
    // Eleven groups give twelve entries: nine ordinary ones, the "others" sum, and then the two
    // groups folded into it, marked "next" so that they remain available.
    folded << "others" << "next" << "next";
    const Case cases[] = {
        {10, false, plain10},
        {11, false, folded},
        {10, true, plain10 + QStringList{"unassigned"}},
    };
    for (const Case& c : cases) {
        QList<QBDashboardDocument> docs;
        for (int i = 0; i < c.groups; ++i) {
            // Group i is worth i + 1, so each position in the sorted list can be told by its
            // value. The temporary byte array lives until the call returns, which is long enough
            // because receipt() parses the text at once.
            QBDashboardDocument d = receipt(QByteArray::number(i + 1).constData(), false, day(2024, 2, 1));
            d.category = fakeID(500 + i);
            d.categoryTitle = QStringLiteral("Kategorie %1").arg(i + 1);
            docs.append(d);
        }
        // The unassigned share does not count towards the limit: ten categories and this document
        // make eleven entries, and still nothing is folded.
        if (c.withoutCategory)
            docs.append(receipt("7.5", false, day(2024, 2, 2)));
        // The second argument chooses the side: false takes the debits, which is what these
        // documents are.
        const Value::Dictionary debit = QBDashboardModel(settings()).prepareItems(docs, false);
        const Value::Array list = debit.value("category").arrayValue();
        EXPECT_EQ(texts(list, "mode"), c.modes) << c.groups;
        if (c.groups == 11) {
            // Sorted by value; the first nine stay, the rest are folded into "others".
            EXPECT_EQ(list.at(8).dictionaryValue().value("title").stringValue(), "Kategorie 9");
            EXPECT_EQ(list.at(9).dictionaryValue().value("title").stringValue(), "Sonstige");
            // The two groups beyond the ninth are worth 10 and 11, together 21.
            EXPECT_EQ(json(list.at(9).dictionaryValue().value("value")), "21");
            EXPECT_EQ(list.at(9).dictionaryValue().value("sum").stringValue(), "21,00");
            EXPECT_EQ(list.at(10).dictionaryValue().value("title").stringValue(), "Kategorie 10");
        }
        if (c.withoutCategory) {
            EXPECT_EQ(list.last().dictionaryValue().value("title").stringValue(), "Nicht zugeordnet");
            EXPECT_EQ(json(list.last().dictionaryValue().value("value")), "7.5");
        }
        // Each document has a contact of none: only the unassigned share.
        EXPECT_EQ(texts(debit.value("sender"), "mode"), QStringList({"unassigned"}));
    }
}

TEST_F(DashboardModelTest, TaxTextsArePerCurrencyWithTheDefaultFirst)
{
    QBDashboardDocument usd = receipt("100", true, day(2024, 4, 1), "16");
    usd.currencyCode = QStringLiteral("USD");
    usd.inDefaultCurrency = false;
    // The two franc documents carry the same tax on opposite sides, so their currency comes to
    // zero.
    QBDashboardDocument chfIn = receipt("50", true, day(2024, 4, 2), "3.85");
    chfIn.currencyCode = QStringLiteral("CHF");
    QBDashboardDocument chfOut = receipt("50", false, day(2024, 4, 3), "3.85");
    chfOut.currencyCode = QStringLiteral("CHF");
    const QBDashboardDocument eurIn = receipt("119", true, day(2024, 4, 4), "19");
    const QBDashboardDocument eurOut = receipt("107", false, day(2024, 4, 5), "7");
    const QBDashboardModel model(settings());

    // Credit tax counts up and debit tax down: 19 - 7 = 12. With nothing but the default currency
    // the text carries no currency code.
    EXPECT_EQ(model.calculateTaxesForItems({eurIn, eurOut}, false), "12,00");
    // With true as the second argument the tax of a debit is shown without its minus sign.
    EXPECT_EQ(model.calculateTaxesForItems({eurOut}, true), "7,00");
    // As soon as another currency takes part, each sum gets its code and a line break. Euros come
    // first although the dollar document was handed over first, and francs are dropped because
    // 3.85 - 3.85 is zero.
    EXPECT_EQ(model.calculateTaxesForItems({usd, chfIn, chfOut, eurIn, eurOut}, false), "12,00 EUR<br>16,00 USD<br>");
    EXPECT_EQ(model.calculateTaxesForItems({usd}, false), "16,00 USD<br>");
    // When the one currency present cancels out, the whole text is empty and not "0,00".
    EXPECT_EQ(model.calculateTaxesForItems({chfIn, chfOut}, false), "");
    // The summaries show tax positive on both sides.
    const Value::Dictionary whole = model.calculateValuesWithTitle("", {eurIn, eurOut}, {});
    EXPECT_EQ(whole.value("credit").dictionaryValue().value("tax").stringValue(), "19,00");
    EXPECT_EQ(whole.value("debit").dictionaryValue().value("tax").stringValue(), "7,00");
    // The overall tax is signed and nets the two sides, 19 - 7, unlike the two summaries above.
    EXPECT_EQ(whole.value("tax").stringValue(), "12,00");
}

TEST_F(DashboardModelTest, NetAmountsChangeChartGroupsAndTagsButNotTheTotals)
{
    QBDashboardDocument a = receipt("119", true, day(2024, 6, 1), "19");
    a.category = fakeID(600);
    a.categoryTitle = QStringLiteral("Beratung");
    a.tags = {fakeID(700)};
    const QList<QBDashboardTag> tags{{fakeID(700), QStringLiteral("Projekt")}};
    QBDashboardSettings net = settings();
    // The setting decides which amount flows into bars, groups and tags: 119 gross or 100 net. The
    // totals have separate keys for gross and net, so there is nothing for it to choose there.
    net.amountsNet = true;
    const Value::Dictionary gross = QBDashboardModel(settings()).calculateValuesWithTitle("", {a}, tags);
    const Value::Dictionary netted = QBDashboardModel(net).calculateValuesWithTitle("", {a}, tags);

    // There is one document and thus one bar, so the first bar holds the whole credit.
    const auto bar = [](const Value::Dictionary& m) {
        return json(m.value("barChart").dictionaryValue().value("items").arrayValue().first().dictionaryValue().value("creditValue"));
    };
    EXPECT_EQ(bar(gross), "119");
    EXPECT_EQ(bar(netted), "100");
    EXPECT_EQ(texts(netted.value("credit").dictionaryValue().value("category"), "sum"), QStringList({"100,00"}));
    EXPECT_EQ(texts(netted.value("tags"), "creditSum"), QStringList({"100,00"}));
    for (const Value::Dictionary* m : {&gross, &netted}) {
        EXPECT_EQ(m->value("gross").stringValue(), "119,00");
        EXPECT_EQ(m->value("net").stringValue(), "100,00");
        const Value::Dictionary credit = m->value("credit").dictionaryValue();
        EXPECT_EQ(json(credit.value("grossValue")), "119");
        EXPECT_EQ(json(credit.value("netValue")), "100");
    }
}

TEST_F(DashboardModelTest, WithPaymentDatesADocumentWithoutOneWidensTheRangeButFallsIntoNoBar)
{
    QBDashboardDocument paid = receipt("10", true, day(2024, 1, 10));
    // The payment falls two months after the document's own date, so the two dates lead to
    // different bars and a mix-up would show.
    paid.paymentDate = day(2024, 3, 15);
    const QBDashboardDocument unpaid = receipt("20", true, day(2024, 1, 20));
    QBDashboardSettings s = settings();
    s.paymentDateSignificant = true;
    const Value::Dictionary model = QBDashboardModel(s).calculateValuesWithTitle("", {paid, unpaid}, {});

    // The range starts at 20 January, the unpaid document's own date, which stands in for the
    // missing payment date. The paid document's 10 January plays no part, as its payment date
    // replaces it.
    EXPECT_EQ(model.value("minDate").stringValue(), QBDashboardModel::dateText(day(2024, 1, 20)));
    EXPECT_EQ(model.value("maxDate").stringValue(), QBDashboardModel::dateText(day(2024, 3, 15)));
    const Value::Dictionary chart = model.value("barChart").dictionaryValue();
    EXPECT_EQ(json(chart.value("labels")), R"(["Jan","Feb","Mär"])");
    QStringList credits;
    for (const Value& item : chart.value("items").arrayValue())
        credits.append(json(item.dictionaryValue().value("creditValue")));
    // January has a bar because of the unpaid document but does not contain its 20; the paid 10
    // appears in March, the month of its payment.
    EXPECT_EQ(credits, QStringList({"0", "0", "10"}));
    // The totals still hold both.
    EXPECT_EQ(model.value("gross").stringValue(), "30,00");
}

TEST_F(DashboardModelTest, TagsCountEachCarrierOnceWithCreditMinusDebit)
{
    // This receipt carries two tags and counts in full for each, so the sums of the tags may
    // exceed the sum of the documents.
    QBDashboardDocument in = receipt("100", true, day(2024, 6, 1));
    in.tags = {fakeID(800), fakeID(801)};
    QBDashboardDocument out = receipt("30.5", false, day(2024, 6, 2));
    out.tags = {fakeID(800)};
    const QList<QBDashboardTag> tags{{fakeID(801), QString()}, {fakeID(800), QStringLiteral("reise")}};
    const Value::Array entries = QBDashboardModel(settings()).calculateTags({in, out}, tags);
    ASSERT_EQ(entries.size(), 2);
    // A tag without title is "?", which sorts first.
    EXPECT_EQ(texts(entries, "title"), QStringList({"?", "reise"}));
    const Value::Dictionary reise = entries.at(1).dictionaryValue();
    // Both documents carry this tag: 100 credited less 30.5 debited leaves 69.5, while the two
    // sides are also reported separately below.
    EXPECT_EQ(json(reise.value("value")), "69.5");
    EXPECT_EQ(reise.value("creditSum").stringValue(), "100,00");
    EXPECT_EQ(reise.value("debitSum").stringValue(), "30,50");
    EXPECT_EQ(reise.value("sum").stringValue(), "69,50");
}

// Stored documents, read the way the render queue reads them.
class DashboardReaderTest : public windowtest::WindowTest {
protected:
    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        // The documents' own normalised values need to know the library's default currency. It is
        // set to the same EUR that the tests hand to the reader, because otherwise the two sides
        // of the comparisons would convert differently. The lookup is process-wide and is taken
        // out again in TearDown.
        WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
    }
    void TearDown() override
    {
        WorkspaceRelatedEntity::setDefaultCurrencyLookup({});
        QLocale::setDefault(QLocale::system());
        windowtest::WindowTest::TearDown();
    }
    // Arguments left out leave the attribute unset, which differs from passing "0". `amount` is
    // the value already converted to the default currency and `rate` the factor that leads there,
    // as in 110 dollars at 0.9 giving 99.
    DocumentEntity* money(const QString& title, const char* gross, const QString& currency, const char* rate = nullptr,
                          const char* amount = nullptr, const char* tax = nullptr)
    {
        DocumentEntity* d = document(title);
        d->setCurrencyCode(currency);
        d->setGross(dec(gross));
        if (tax)
            d->setTax(dec(tax));
        if (rate)
            d->setExchangeRate(dec(rate));
        if (amount)
            d->setAmount(dec(amount));
        d->setCredit(true);
        return d;
    }
};

TEST_F(DashboardReaderTest, CopiesAgreeWithTheDocumentsOwnNormalisedValues)
{
    // The franc case is chosen so that stored amount and product differ: 33.33 * 1.0555 is
    // 35.179815, but 35.18 is stored. A copy that picks another source than the document does
    // would therefore be noticed. The yen case has neither a rate nor an amount to convert with.
    QList<DocumentEntity*> docs{
        money("euro", "119", "EUR", nullptr, nullptr, "19"),
        money("dollar", "110", "USD", "0.9", "99", "10"),
        money("yen without rate", "1000", "JPY"),
        money("zero tax", "50", "EUR", nullptr, nullptr, "0"),
        money("franc odd rate", "33.33", "CHF", "1.0555", "35.18", "2.33"),
    };
    save();
    for (DocumentEntity* d : docs) {
        // The copy is taken from the live object, and the document's own calculation serves as the
        // reference. A change to the rules for conversion or net amounts has to reach both.
        const QBDashboardDocument copy = QBDashboardDocument::from(d, QStringLiteral("EUR"));
        EXPECT_EQ(copy.amountNormalized, DocumentEntityAmounts::amountNormalized(d)) << d->title().toStdString();
        EXPECT_EQ(copy.netNormalized, DocumentEntityAmounts::netNormalized(d)) << d->title().toStdString();
        EXPECT_EQ(copy.taxNormalized, DocumentEntityAmounts::taxNormalized(d)) << d->title().toStdString();
        EXPECT_EQ(copy.rate, DocumentEntityAmounts::exchangeRateNormalized(d)) << d->title().toStdString();
        EXPECT_EQ(copy.net, DocumentEntityAmounts::net(d)) << d->title().toStdString();
    }
}

TEST_F(DashboardReaderTest, ReadsSavedDocumentsInBatchesOffTheMainThread)
{
    CategoryEntity* office = category(QStringLiteral("Büro"));
    SenderEntity* shop = sender(QStringLiteral("Laden"));
    TagEntity* trip = tag(QStringLiteral("Reise"));
    QList<ObjectID> ids;
    // Two full batches and a partial one, so both the seams between batches and a short last batch
    // are covered.
    const int count = int(QBDashboardReader::batchSize) * 2 + 7;
    for (int i = 0; i < count; ++i) {
        DocumentEntity* d = money(QStringLiteral("d%1").arg(i), "1.01", "EUR");
        // Odd numbers get the category and even ones none, and every third document, beginning
        // with the first, gets the tag. The counts expected further down follow from this.
        d->setCategory(i % 2 ? office : nullptr);
        d->setSender(shop);
        if (i % 3 == 0)
            d->addTagsObject(trip);
        // Prepending makes the handed order the reverse of the order of creation, so rows returned
        // simply as they were stored would fail. The IDs are taken before the save and must still
        // name the documents after it.
        ids.prepend(d->objectID());
    }
    save();
    // Unsaved changes stay unseen: the reader sees what is stored.
    DocumentEntity* unsaved = money(QStringLiteral("unsaved"), "5", "EUR");
    // Being last in the list, it would add one to the size and become the last document if the
    // reader saw it.
    ids.append(unsaved->objectID());

    QBDashboardData data;
    const auto coordinator = moc->persistentStoreCoordinator();
    // The thread gets the coordinator and not the context, which the main thread goes on using.
    // The result is read after join(), which makes the thread's writes visible here.
    std::thread reader([&] { data = QBDashboardReader::read(coordinator, ids, QStringLiteral("EUR"), false); });
    reader.join();

    ASSERT_EQ(data.documents.size(), count);
    EXPECT_EQ(data.documents.first().id, ids.first());  // in the order handed over
    EXPECT_EQ(data.documents.last().id, ids.at(count - 1));
    ASSERT_EQ(data.tags.size(), 1);
    EXPECT_EQ(data.tags.first().title, "Reise");
    int tagged = 0;
    int filed = 0;
    for (const QBDashboardDocument& d : data.documents) {
        tagged += d.tags.contains(trip->objectID()) ? 1 : 0;
        filed += d.categoryTitle == u"Büro" ? 1 : 0;
        EXPECT_EQ(d.senderTitle, "Laden");
    }
    // Division rounded up, because number 0 is tagged too: of 1007 documents, 0, 3, 6 and so on up
    // to 1005 make 336.
    EXPECT_EQ(tagged, (count + 2) / 3);
    // Rounded down, because the odd numbers start at 1: 503 of 1007.
    EXPECT_EQ(filed, count / 2);

    const Value::Dictionary model = QBDashboardModel(settings()).calculateValuesWithTitle("", data.documents, data.tags);
    // 1007 documents at 1.01 each make 1017.07. This text thus depends on a batch size of 500 and
    // has to change together with it.
    EXPECT_EQ(model.value("gross").stringValue(), "1.017,07");

    // A few of them: fetched by their IDs, with the same values.
    const QList<ObjectID> few{ids.at(3), ids.at(0)};
    QBDashboardData some;
    std::thread again([&] { some = QBDashboardReader::read(coordinator, few, QStringLiteral("EUR"), false); });
    again.join();
    // Both selected documents come back in the order asked for, so the second one here is the
    // first of the full read, and the two are compared with each other.
    ASSERT_EQ(some.documents.size(), 2);
    EXPECT_EQ(some.documents.at(0).id, few.at(0));
    EXPECT_EQ(some.documents.at(1).tags, data.documents.at(0).tags);
    EXPECT_EQ(some.documents.at(1).categoryTitle, data.documents.at(0).categoryTitle);
    EXPECT_EQ(some.documents.at(1).amountNormalized, dec("1.01"));
    // Half of the documents have no category, which gives the one ordinary entry for the office
    // and the unassigned share after it.
    EXPECT_EQ(texts(model.value("credit").dictionaryValue().value("category"), "mode"),
              QStringList({"", "unassigned"}));
}

TEST_F(DashboardReaderTest, TaxValuesComeWithTheirDocumentsWhenAskedFor)
{
    DocumentEntity* a = money("a", "119", "EUR", nullptr, nullptr, "19");
    // The amount comes first and the percentage second. In this document both are 19, since 19
    // percent of 100 net is 19.
    DocumentEntityAmounts::setTaxForRate(a, dec("19"), Decimal(19));
    DocumentEntity* b = money("b", "107", "EUR", nullptr, nullptr, "7");
    DocumentEntityAmounts::setTaxForRate(b, dec("7"), Decimal(7));
    // Stored with a tax value of its own but not asked for. The sizes checked below would not hold
    // if its value were handed to one of the other two.
    DocumentEntity* other = money("not handed", "10", "EUR", nullptr, nullptr, "1.6");
    DocumentEntityAmounts::setTaxForRate(other, dec("1.6"), Decimal(19));
    save();
    const auto coordinator = moc->persistentStoreCoordinator();
    const QBDashboardData with = QBDashboardReader::read(coordinator, {a->objectID(), b->objectID()}, "EUR", true);
    ASSERT_EQ(with.documents.size(), 2);
    ASSERT_EQ(with.documents.at(0).taxValues.size(), 1);
    EXPECT_EQ(with.documents.at(0).taxValues.first().percent, Decimal(19));
    EXPECT_EQ(with.documents.at(0).taxValues.first().amount, Decimal(19));
    ASSERT_EQ(with.documents.at(1).taxValues.size(), 1);
    EXPECT_EQ(with.documents.at(1).taxValues.first().percent, Decimal(7));
    const QBDashboardData without = QBDashboardReader::read(coordinator, {a->objectID()}, "EUR", false);
    // Without the flag the list stays empty even though a tax value is stored for this document.
    EXPECT_TRUE(without.documents.first().taxValues.isEmpty());
}

// The reader's copies, made of plain stored columns, against the copies of the document objects.
TEST_F(DashboardReaderTest, CopiesOfStoredColumnsEqualCopiesOfTheObjects)
{
    CategoryEntity* office = category(QStringLiteral("Büro"));
    // A category without a title tests that the link is kept while the missing title stays
    // missing.
    CategoryEntity* untitled = category(QString());
    SenderEntity* shop = sender(QStringLiteral("Laden & Söhne"));
    TagEntity* trip = tag(QStringLiteral("Reise"));
    TagEntity* car = tag(QStringLiteral("Auto"));
    auto* type = moc->insertNewObject<DocumentTypeEntity>();
    type->setTitle(QStringLiteral("Vertrag"));

    // The positions matter: the lines below address documents by index, and the selection "few"
    // takes exactly the first eight, from "euro" to "contract". A new special case belongs among
    // those eight, with that count raised to match.
    QList<DocumentEntity*> docs{
        money("euro", "119", "EUR", nullptr, nullptr, "19"),
        money("dollar", "110", "USD", "0.9", "99", "10"),
        money("yen without rate", "1000", "JPY"),
        money("zero gross", "0", "EUR", nullptr, nullptr, "0"),
        money("franc odd rate", "-33.33", "CHF", "1.0555", "-35.18", "-2.33"),
        money("no currency", "12.5", QString()),
    };
    // This is number 6, with no date, no amounts and, further down, no credit flag either, so it
    // covers the columns that may be empty.
    docs.append(document(QStringLiteral("no amounts"), QDateTime()));
    DocumentEntity* contract = money("contract", "500", "EUR");
    contract->setDocumentType(type);
    docs.append(contract);
    docs[0]->setCategory(office);
    docs[0]->setSender(shop);
    docs[0]->addTagsObject(trip);
    docs[0]->addTagsObject(car);
    docs[1]->setCategory(untitled);
    docs[1]->setCredit(false);
    docs[1]->setPaymentDate(day(2024, 6, 1));
    docs[2]->addTagsObject(car);
    docs[4]->setSender(shop);
    docs[6]->setCredit(std::nullopt);
    // Filler, so that reading them all takes the pass over the whole table.
    for (int i = 0; i < int(QBDashboardReader::batchSize); ++i)
        docs.append(money("filler", "1.25", "EUR"));
    save();
    // A document deleted after the hand-over is left out.
    DocumentEntity* gone = money("gone", "1", "EUR");
    save();
    // Taken before the deletion, because the object must not be used afterwards. The document was
    // saved first, so this is the ID of a row that really existed.
    const ObjectID goneID = gone->objectID();
    ASSERT_TRUE(moc->deleteObject(gone).ok());
    save();

    // Compares field by field, so that a failure names the field that differs; the traces set in
    // the loops add the selection and the title.
    const auto expectSame = [](const QBDashboardDocument& a, const QBDashboardDocument& b) {
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.receipt, b.receipt);
        EXPECT_EQ(a.credit, b.credit);
        EXPECT_EQ(a.date, b.date);
        // QDateTime's == compares the moment alone, so a date read back in UTC instead of local
        // time would pass without this check.
        EXPECT_EQ(a.date.timeSpec(), b.date.timeSpec());
        EXPECT_EQ(a.paymentDate, b.paymentDate);
        EXPECT_EQ(a.currencyCode, b.currencyCode);
        EXPECT_EQ(a.inDefaultCurrency, b.inDefaultCurrency);
        EXPECT_EQ(a.tax, b.tax);
        EXPECT_EQ(a.net, b.net);
        EXPECT_EQ(a.rate, b.rate);
        EXPECT_EQ(a.amountNormalized, b.amountNormalized);
        EXPECT_EQ(a.netNormalized, b.netNormalized);
        EXPECT_EQ(a.taxNormalized, b.taxNormalized);
        EXPECT_EQ(a.category, b.category);
        EXPECT_EQ(a.categoryTitle, b.categoryTitle);
        // A null QString equals an empty one under ==, so whether a title is missing has to be
        // compared separately.
        EXPECT_EQ(a.categoryTitle.isNull(), b.categoryTitle.isNull());
        EXPECT_EQ(a.sender, b.sender);
        EXPECT_EQ(a.senderTitle, b.senderTitle);
        // The order of the tags is left open, hence the sets. The sizes are compared as well,
        // because a set would hide a tag listed twice.
        EXPECT_EQ(QSet<ObjectID>(a.tags.begin(), a.tags.end()), QSet<ObjectID>(b.tags.begin(), b.tags.end()));
        EXPECT_EQ(a.tags.size(), b.tags.size());
    };
    const auto coordinator = moc->persistentStoreCoordinator();
    struct Selection {
        const char* name;
        qsizetype count;
    };
    // A few by their IDs, and all of them in one pass.
    for (const Selection& selection : {Selection{"few", 8}, Selection{"all", docs.size()}}) {
        SCOPED_TRACE(selection.name);
        QList<ObjectID> ids;
        for (qsizetype i = 0; i < selection.count; ++i)
            ids.prepend(docs.at(i)->objectID());
        // Placed second, between documents that exist, so leaving it out must not shift or drop
        // its neighbours.
        ids.insert(1, goneID);
        QBDashboardData data;
        std::thread reader([&] { data = QBDashboardReader::read(coordinator, ids, QStringLiteral("EUR"), false); });
        reader.join();
        ASSERT_EQ(data.documents.size(), selection.count);
        for (qsizetype i = 0; i < selection.count; ++i) {
            // The IDs were prepended, so result i belongs to document count - 1 - i. With eight
            // documents, result 0 is number 7, "contract", and result 7 is number 0, "euro".
            const DocumentEntity* d = docs.at(selection.count - 1 - i);
            SCOPED_TRACE(d->title().toStdString());
            expectSame(data.documents.at(i), QBDashboardDocument::from(d, QStringLiteral("EUR")));
        }
        ASSERT_EQ(data.tags.size(), 2);
        // "Reise" comes before "Auto", so the reader does not sort tags by title; that is done
        // later, by the model.
        EXPECT_EQ(data.tags.at(0).id, trip->objectID());
        EXPECT_EQ(data.tags.at(1).title, "Auto");
    }
}


// Handed IDs find their stored documents whichever way the reader matches them: IDs of the
// library's documents alone, with an ID twice (its last place counts), and with IDs of no
// store or far beyond the library's keys; the tax values and tags follow their documents.
TEST_F(DashboardReaderTest, HandedIDsFindTheirDocumentsInTheirOrder)
{
    TagEntity* trip = tag(QStringLiteral("Reise"));
    QList<DocumentEntity*> docs;
    QHash<ObjectID, DocumentEntity*> byID;
    // Forty more than one batch, so that a full read has to go on past the first batch.
    for (int i = 0; i < int(QBDashboardReader::batchSize) + 40; ++i) {
        DocumentEntity* d = money(QStringLiteral("d%1").arg(i), "10.00", "EUR", nullptr, nullptr, i % 2 ? "1.60" : nullptr);
        // Replaces the 10.00 with a value of its own for each document, 0.25, 1.25, 2.25 and so
        // on, so an amount attached to the wrong document is noticed.
        d->setGross(Decimal(i) + dec("0.25"));
        // Odd documents have a tax and a stored tax value, even ones neither, so neighbours in the
        // list differ in this too.
        if (i % 2)
            DocumentEntityAmounts::setTaxForRate(d, dec("1.60"), Decimal(19));
        if (i % 3 == 0)
            d->addTagsObject(trip);
        docs.append(d);
    }
    save();
    // The lookup is filled after the save, with the IDs the documents have once stored. It later
    // tells real IDs from made-up ones.
    for (DocumentEntity* d : docs)
        byID.insert(d->objectID(), d);

    // In reverse order of creation, so the order of the result has to come from the request.
    QList<ObjectID> all;
    for (const DocumentEntity* d : docs)
        all.prepend(d->objectID());
    struct Selection {
        const char* name;
        QList<ObjectID> ids;
    };
    const QList<Selection> selections = {
        {"all", all},
        {"all, one twice", QList<ObjectID>(all) << all.at(5)},
        {"all and strangers", QList<ObjectID>{fakeID(3)} + all + QList<ObjectID>{fakeID(1'000'000'000)}},
        {"few, one twice", {all.at(9), all.at(2), all.at(9), all.at(4)}},
        {"few and a far key", {all.at(7), fakeID(1'000'000'000), all.at(1)}},
    };
    const auto coordinator = moc->persistentStoreCoordinator();
    for (const Selection& selection : selections) {
        SCOPED_TRACE(selection.name);
        // Expected: each ID that names a document, at its last place.
        QList<ObjectID> expected;
        // An ID counts where no equal one follows. For the selection 9, 2, 9, 4 the first 9 is
        // passed over, which leaves 2, 9, 4; made-up IDs are not in the lookup and fall away.
        for (qsizetype i = 0; i < selection.ids.size(); ++i)
            if (byID.contains(selection.ids.at(i)) && selection.ids.lastIndexOf(selection.ids.at(i)) == i)
                expected.append(selection.ids.at(i));
        QBDashboardData data;
        std::thread reader([&] { data = QBDashboardReader::read(coordinator, selection.ids, QStringLiteral("EUR"), true); });
        reader.join();
        ASSERT_EQ(data.documents.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QBDashboardDocument& got = data.documents.at(i);
            const DocumentEntity* d = byID.value(expected.at(i));
            ASSERT_EQ(got.id, expected.at(i)) << i;
            // Euro is the default currency and no rate is set, so the normalised amount must equal
            // the gross amount unchanged.
            EXPECT_EQ(got.amountNormalized, d->gross()) << i;
            EXPECT_EQ(got.tags.size(), d->tags().size()) << i;
            // Fatal on purpose: the amount check below takes the first tax value, which must not
            // be done on an empty list.
            ASSERT_EQ(got.taxValues.size(), d->tax() ? 1 : 0) << i;
            if (d->tax()) {
                EXPECT_EQ(got.taxValues.first().amount, dec("1.60")) << i;
            }
        }
    }
}

}  // namespace
