// The search language: each text gives the predicate the language defines (compared by text form
// with one built here from the format strings) and finds the documents it should, in memory and
// through the store's SQL alike.
#include "WindowFixture.h"

#include "ui/window/QBDataSearchPredicate.h"

#include <functional>

using namespace windowtest;

namespace {

// Search values travel as arguments and are never pasted into the format, so a value like %K stays
// plain text here. EXPECT_TRUE records a format that does not parse but does not stop: the
// predicate is still returned and compared.
PredicatePtr fmt(const QString& format, const QList<PropertyValue>& args = {})
{
    PredicatePtr p = Predicate::withFormat(format, args);
    EXPECT_TRUE(p->isValid()) << format.toStdString();
    return p;
}

// The seven contains tests and the tag prefix test of a value.
PredicatePtr text(const QString& v)
{
    // The order of these clauses matters. The cases compare description() strings, so the same
    // eight tests in another order would fail even though they match the same documents.
    return fmt(QStringLiteral("(content CONTAINS[cd] %@) OR (notes CONTAINS[cd] %@) OR (title CONTAINS[cd] %@) OR "
                              "(name CONTAINS[cd] %@) OR (currencyCode CONTAINS[cd] %@) OR "
                              "(category.title CONTAINS[cd] %@) OR (sender.title CONTAINS[cd] %@) OR "
                              "(ANY tags.title BEGINSWITH[cd] %@)"),
               {v, v, v, v, v, v, v, v});
}

// QString::arg puts the operator into both %1 places before the format is parsed and leaves the
// two %@ for the arguments. amount(">", "40") becomes gross > 40 or amount > 40, each guarded so
// that a missing or zero value does not match.
PredicatePtr amount(const QString& op, const char* number)
{
    // The number comes as text so that 49.90 becomes an exact Decimal without passing through a
    // binary double.
    const Decimal n = Decimal::fromString(QString::fromLatin1(number));
    return fmt(QStringLiteral("(gross <> nil AND gross <> 0 AND gross %1 %@) OR "
                              "(amount <> nil AND amount <> 0 AND amount %1 %@)")
                   .arg(op),
               {n, n});
}

PredicatePtr credit(const PredicatePtr& amountCondition)
{
    return Predicate::andPredicate({fmt(QStringLiteral("credit == TRUE")), amountCondition});
}
PredicatePtr debit(const PredicatePtr& amountCondition)
{
    // "<> TRUE" also takes in documents whose credit was never set. That is why >-100 is expected
    // to find Big, Dollar and Office, on which SetUp sets no credit.
    return Predicate::andPredicate({fmt(QStringLiteral("credit <> TRUE")), amountCondition});
}
PredicatePtr anyOf(QList<PredicatePtr> list) { return Predicate::orPredicate(list); }
PredicatePtr allOf(QList<PredicatePtr> list) { return Predicate::andPredicate(list); }
PredicatePtr no(const PredicatePtr& p) { return Predicate::notPredicate(p); }
PredicatePtr field(const char* keyPath, const QString& v)
{
    // The key path goes in through %K, which makes it a name to look up, while %@ keeps the
    // searched text a literal.
    return fmt(QStringLiteral("(%K BEGINSWITH[cd] %@)"), {QString::fromLatin1(keyPath), v});
}
PredicatePtr tagPrefix(const QString& v) { return fmt(QStringLiteral("(ANY tags.title BEGINSWITH[cd] %@)"), {v}); }

// The predicate is built by a function and not stored ready-made, so it is made inside the loop
// under the trace of its search text, and a bad format is reported with the case it belongs to.
// Titles are compared as ordered lists and therefore stand in alphabetical order.
struct SearchCase {
    const char* search;
    // Must hold a callable even when no restriction is expected: the loop calls it
    // unconditionally, and an empty std::function would throw.
    std::function<PredicatePtr()> expected;  // nothing: no restriction
    QStringList titles;
};

// The titles of the eight documents made in SetUp, sorted. A document added there must be added
// here too, and to the cases it matches.
const QStringList everyTitle = {"Big", "Debit100", "Dollar", "Empty", "Hotel Adler", "Office", "Refund", "Taxi"};

// removeAll keeps the order of what is left, so allBut({"Taxi"}) gives the other seven titles
// still sorted and ready for comparison.
QStringList allBut(std::initializer_list<const char*> left)
{
    QStringList titles = everyTitle;
    for (const char* t : left)
        titles.removeAll(QString::fromUtf8(t));
    return titles;
}

const std::function<PredicatePtr()> nothing = [] { return PredicatePtr(); };

}  // namespace

class SearchLanguageTest : public WindowTest {
protected:
    // Gives the documents traits that tell the cases apart: Refund and Debit100 share the sum 100
    // and differ in credit, Dollar has a gross and an amount, and Empty gets nothing beyond its
    // title. Changing a value here can change the expected titles of several cases.
    void SetUp() override
    {
        WindowTest::SetUp();
        auto* travel = category(QStringLiteral("Travel"));
        auto* office = category(QStringLiteral("Office"));
        auto* tTravel = tag(QStringLiteral("travel"));
        auto* tPrivate = tag(QStringLiteral("private"));
        // A tag of several words, so that tag:"new york" has to carry the blank into the prefix it
        // looks for.
        auto* tNewYork = tag(QStringLiteral("new york trip"));

        auto* a = document(QStringLiteral("Hotel Adler"));
        // The Ü here and the ü in Müller Taxi let the searches UBERNACHTUNG and muller show that
        // matching ignores both case and diacritics.
        a->setContent(QStringLiteral("Hotel Adler Übernachtung"));
        a->setGross(Decimal::fromString(u"49.90"));
        a->setSender(sender(QStringLiteral("Hotel Adler")));
        a->setCategory(travel);
        a->setTags({tTravel});

        auto* b = document(QStringLiteral("Taxi"));
        b->setContent(QStringLiteral("Taxi Fahrt"));
        b->setGross(Decimal::fromString(u"23.50"));
        b->setSender(sender(QStringLiteral("Müller Taxi")));
        b->setCategory(travel);
        b->setTags({tTravel, tPrivate});

        auto* c = document(QStringLiteral("Office"));
        c->setContent(QStringLiteral("office supplies paper"));
        c->setGross(Decimal(120));
        c->setSender(sender(QStringLiteral("Papier GmbH")));
        c->setCategory(office);

        auto* d = document(QStringLiteral("Refund"));
        d->setContent(QStringLiteral("Gutschrift"));
        d->setGross(Decimal(100));
        d->setCredit(true);
        d->setSender(sender(QStringLiteral("Telekom")));
        // The search 2023 must reach this document through the text tests, by its name, and Dollar
        // through the amount test, by its gross of 2023.
        d->setName(QStringLiteral("invoice2023"));

        document(QStringLiteral("Empty"));

        auto* f = document(QStringLiteral("Dollar"));
        f->setGross(Decimal(2023));
        f->setCurrencyCode(QStringLiteral("USD"));
        f->setAmount(Decimal(1850));
        // The search 12:30 must not find this text: the language turns it into the amount 30
        // alone, which no document here has.
        f->setContent(QStringLiteral("meeting 12:30"));
        f->setTags({tNewYork});

        auto* g = document(QStringLiteral("Debit100"));
        g->setGross(Decimal(100));
        g->setCredit(false);

        auto* h = document(QStringLiteral("Big"));
        // Found by 1.234,56 and by 1,234.56, so either sign may serve as the decimal one when both
        // occur.
        h->setGross(Decimal::fromString(u"1234.56"));
        h->setContent(QStringLiteral("Summe"));
        // titlesFetched asks the store through SQL, so the documents have to be saved before a
        // case runs.
        save();
    }
};

TEST_F(SearchLanguageTest, EachTextGivesItsPredicateAndFindsItsDocuments)
{
    // A sign means different things by what follows: -100 asks for a debit of 100, -hotel negates
    // the word. Plain numbers test amount and text together, but with an operator or sign the
    // amount alone. Zero gets no amount test; as text it is found in Debit100, 12:30 and
    // invoice2023. A lone dot is a decimal point, so 1.000 reads as 1, while 1'000 reads as 1000.
    const SearchCase cases[] = {
        // The worked examples.
        {"hotel", [] { return text("hotel"); }, {"Hotel Adler"}},
        {"hotel taxi", [] { return allOf({text("hotel"), text("taxi")}); }, {}},
        {"-hotel", [] { return no(text("hotel")); }, allBut({"Hotel Adler"})},
        {"49,90", [] { return anyOf({amount("==", "49.90"), text("49,90")}); }, {"Hotel Adler"}},
        {">100", [] { return amount(">", "100"); }, {"Big", "Dollar", "Office"}},
        {"+100", [] { return credit(amount("==", "100")); }, {"Refund"}},
        {"-100", [] { return debit(amount("==", "100")); }, {"Debit100"}},
        {">-100", [] { return debit(amount(">", "100")); }, {"Big", "Dollar", "Office"}},
        {"\"office supplies\"", [] { return text("office supplies"); }, {"Office"}},
        {"#travel", [] { return tagPrefix("travel"); }, {"Hotel Adler", "Taxi"}},
        {"@hotel", [] { return field("sender.title", "hotel"); }, {"Hotel Adler"}},
        {"$office", [] { return field("category.title", "office"); }, {"Office"}},
        {"cat:off", [] { return field("category.title", "off"); }, {"Office"}},
        {"p:tele", [] { return field("sender.title", "tele"); }, {"Refund"}},
        {"contact:tele", [] { return field("sender.title", "tele"); }, {"Refund"}},
        {"tag:\"new york\"", [] { return tagPrefix("new york"); }, {"Dollar"}},
        {"-#private", [] { return no(tagPrefix("private")); }, allBut({"Taxi"})},
        {"2023", [] { return anyOf({amount("==", "2023"), text("2023")}); }, {"Dollar", "Refund"}},
        {"hotel >40", [] { return allOf({text("hotel"), amount(">", "40")}); }, {"Hotel Adler"}},
        {"/paid", nothing, everyTitle},
        {"x:foo", nothing, everyTitle},
        // The edge cases.
        {"", nothing, everyTitle},
        {"   ", nothing, everyTitle},
        {"0", [] { return text("0"); }, {"Debit100", "Dollar", "Refund"}},
        {"1.000", [] { return anyOf({amount("==", "1"), text("1.000")}); }, {}},
        {"1.234,56", [] { return anyOf({amount("==", "1234.56"), text("1.234,56")}); }, {"Big"}},
        {"1,234.56", [] { return anyOf({amount("==", "1234.56"), text("1,234.56")}); }, {"Big"}},
        {"1'000", [] { return anyOf({amount("==", "1000"), text("1'000")}); }, {}},
        {"invoice2023", [] { return anyOf({amount("==", "2023"), text("invoice2023")}); }, {"Dollar", "Refund"}},
        {">abc", [] { return text("abc"); }, {}},
        {"=>50", [] { return amount("==", "50"); }, {}},
        {"-<50", [] { return debit(amount("==", "50")); }, {}},
        {"12:30", [] { return amount("==", "30"); }, {}},
        {"foo 50EUR", [] { return allOf({text("foo"), anyOf({amount("==", "50"), text("50")}), text("EUR")}); }, {}},
        {"50EUR", [] { return anyOf({amount("==", "50"), text("50EUR")}); }, {}},
        {"-50EUR", [] { return debit(amount("==", "50")); }, {}},
        {"\"office supplies", [] { return allOf({text("office"), text("supplies")}); }, {"Office"}},
        {">", [] { return text(""); }, {}},
        {"-", [] { return no(text("")); }, everyTitle},
        {"hotel -", [] { return allOf({text("hotel"), no(text(""))}); }, {"Hotel Adler"}},
        {"\"\"", [] { return text(""); }, {}},
        {"#50", [] { return anyOf({amount("==", "50"), tagPrefix("50")}); }, {}},
        {"Tag:Trav", [] { return tagPrefix("Trav"); }, {"Hotel Adler", "Taxi"}},
        {"muller", [] { return text("muller"); }, {"Taxi"}},
        {"UBERNACHTUNG", [] { return text("UBERNACHTUNG"); }, {"Hotel Adler"}},
        // Decided here: a lone double quote is an empty phrase; "tag:" contributes nothing.
        {"\"", [] { return text(""); }, {}},
        {"tag:", nothing, everyTitle},
        {"hotel tag:", [] { return text("hotel"); }, {"Hotel Adler"}},
        // Mended: a signed word whose first digit follows a letter is a word.
        {"-invoice2023", [] { return no(text("invoice2023")); }, allBut({"Refund"})},
        {"+invoice2023", [] { return text("invoice2023"); }, {"Refund"}},
        {">abc1", [] { return text("abc1"); }, {}},
        // Outside text stays a value.
        {"%K", [] { return text("%K"); }, {}},
        {"x\" OR 1==1", [] {
             // The quote and the operators gain no meaning in the predicate. The text falls into
             // four tokens joined by AND: x" and OR are searched as words, 1 as amount or text,
             // and ==1 as an amount comparison.
             return allOf({text("x\""), text("OR"), anyOf({amount("==", "1"), text("1")}), amount("==", "1")});
         }, {}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.search);
        // A new object for each case, so nothing from one search can carry over into the next.
        const PredicatePtr actual = QBDataSearchPredicate().predicateFromSearchString(QString::fromUtf8(c.search));
        const PredicatePtr expected = c.expected();
        if (!expected) {
            // The streamed message is evaluated only when the check fails, and then actual is not
            // null, so the dereference is sound in the passing case too.
            EXPECT_EQ(actual, nullptr) << actual->description().toStdString();
        } else {
            // Leaves the whole test on failure, because the next line dereferences actual. The
            // cases after it then do not run.
            ASSERT_NE(actual, nullptr);
            // Comparing the pointers would compare addresses, so the text form stands in for
            // equality.
            EXPECT_EQ(actual->description(), expected->description());
        }
        EXPECT_EQ(titlesMatching(actual), c.titles);
        // The same predicate must give the same result in SQL as in memory. Negation is the
        // delicate part: -hotel has to keep Empty, whose content and sender SetUp leaves unset,
        // although SQL comparisons with NULL are neither true nor false.
        EXPECT_EQ(titlesFetched(actual), c.titles);
    }
}

// After a blank, a number ends where its digits end, so "foo 50EUR" gives three tokens, while
// "50EUR" at the start stays whole. Runs of blanks and newlines separate without leaving empty
// tokens, and a quote that is never closed does not hold its words together.
TEST(SearchTokens, NumbersAfterABlankAreTokensOfTheirOwn)
{
    const struct {
        const char* text;
        QStringList tokens;
    } cases[] = {
        {"foo 50EUR", {"foo", "50", "EUR"}},
        {"50EUR", {"50EUR"}},
        {"hotel  >50\n-#x", {"hotel", ">50", "-#x"}},
        {"tag:\"new york\" b", {"tag:\"new york\"", "b"}},
        {"\"a b", {"\"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QBSearchPredicate::tokensOfString(QString::fromUtf8(c.text)), c.tokens) << c.text;
}

TEST(SearchBase, TheBaseClassAsksToBeOverriddenAndRestrictsNothing)
{
    QBSearchPredicate base;
    QString value = QStringLiteral("x");
    EXPECT_TRUE(base.attributeNamesForDomain(std::nullopt, value).value().isEmpty());
    EXPECT_EQ(base.predicateForOption(QStringLiteral("paid")), nullptr);
    EXPECT_FALSE(base.isSpotlight());
    // The base class knows no attributes to search, so a plain word yields no condition. The null
    // result means no restriction, as in the cases above.
    EXPECT_EQ(base.predicateFromSearchString(QStringLiteral("hotel")), nullptr);
}
