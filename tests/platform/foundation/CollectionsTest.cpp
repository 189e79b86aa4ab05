/*
 * Checks the generic collection helpers on QList, QSet and std::vector with small literal inputs,
 * from mapping and grouping to slicing and counting. The tests share no state and can run in any
 * order. Where order matters the expected values pin it, and static_asserts pin the container
 * type, so a helper that returned another kind of collection would stop the build instead of
 * failing at run time.
 */
#include "platform/foundation/Collections.h"

#include "platform/foundation/Strings.h"

#include <gtest/gtest.h>

#include <QMap>

#include <memory>
#include <optional>
#include <vector>

namespace {

struct Category {
    QString title;
};

// The category is borrowed and compared by address, so the Category objects must outlive the
// documents; null stands for no category.
struct Document {
    QString name;
    int amount;
    const Category* category;
};

}  // namespace

TEST(CollectionsMap, LeavesOutNothingResultsAndKeepsTheKindOfCollection)
{
    const QList<QString> texts = {"12", "x", "7", "", "30"};
    // "x" and the empty text fail toInt and drop out, while the other three keep their input
    // order.
    const auto numbers = qbMap(texts, [](const QString& t) -> std::optional<int> {
        bool ok = false;
        const int n = t.toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    });
    // The variable is const and decltype keeps that, so the const has to come off before the types
    // can match.
    static_assert(std::is_same_v<std::remove_const_t<decltype(numbers)>, QList<int>>);
    EXPECT_EQ(numbers, QList<int>({12, 7, 30}));

    const std::vector<int> values = {1, 2, 3};
    const auto doubled = qbMap(values, [](int v) { return v * 2; });
    static_assert(std::is_same_v<std::remove_const_t<decltype(doubled)>, std::vector<int>>);
    EXPECT_EQ(doubled, std::vector<int>({2, 4, 6}));

    // A set gives a set: equal results fold into one.
    const QSet<int> set = {1, 2, 3, 4};
    // 1 and 3 give 1, 2 and 4 give 0, so four elements become two.
    const auto parity = qbMap(set, [](int v) { return v % 2; });
    static_assert(std::is_same_v<std::remove_const_t<decltype(parity)>, QSet<int>>);
    EXPECT_EQ(parity, QSet<int>({0, 1}));

    EXPECT_TRUE(qbMap(QList<int>(), [](int v) { return v; }).isEmpty());
}

TEST(CollectionsFilter, FilterAndAny)
{
    const QList<int> values = {5, -2, 0, 8, -1};
    EXPECT_EQ(qbFilter(values, [](int v) { return v > 0; }), QList<int>({5, 8}));
    EXPECT_EQ(qbFilter(QSet<int>({1, 2, 3}), [](int v) { return v != 2; }), QSet<int>({1, 3}));
    EXPECT_TRUE(qbAny(values, [](int v) { return v == 0; }));
    EXPECT_FALSE(qbAny(values, [](int v) { return v > 10; }));
    // Even a predicate that accepts everything gives false here, because there is no element to
    // accept.
    EXPECT_FALSE(qbAny(QList<int>(), [](int) { return true; }));
}

TEST(CollectionsGroupBy, NoKeyNoGroupAndGroupsInFirstSeenOrder)
{
    const Category rent{"Rent"};
    const Category travel{"Travel"};
    const QList<Document> documents = {
        {"a", 10, &travel}, {"b", 20, nullptr}, {"c", 30, &rent}, {"d", 40, &travel}, {"e", 50, nullptr},
    };
    // Travel comes first because document "a" uses it, although Rent is declared earlier. "b" and
    // "e" have a null key and land in no group.
    const auto groups = qbGroupBy(documents, [](const Document& d) { return d.category; });
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].key, &travel);
    EXPECT_EQ(qbMap(groups[0].elements, [](const Document& d) { return d.name; }), QStringList({"a", "d"}));
    EXPECT_EQ(groups[1].key, &rent);
    EXPECT_EQ(qbMap(groups[1].elements, [](const Document& d) { return d.name; }), QStringList({"c"}));

    // Keys given as optional values: an empty text is a key, nothing is not.
    const QStringList words = {"apple", "", "avocado", "banana", "-"};
    const auto byInitial = qbGroupBy(words, [](const QString& w) -> std::optional<QString> {
        if (w == QStringLiteral("-"))
            return std::nullopt;
        return w.left(1);
    });
    ASSERT_EQ(byInitial.size(), 3);
    EXPECT_EQ(byInitial[0].key, QStringLiteral("a"));
    EXPECT_EQ(byInitial[0].elements, QStringList({"apple", "avocado"}));
    EXPECT_EQ(byInitial[1].key, QString());
    EXPECT_EQ(byInitial[2].elements, QStringList({"banana"}));
}

TEST(CollectionsSort, SortByIsStableInBothDirections)
{
    const QList<Document> documents = {{"a", 30, nullptr}, {"b", -10, nullptr}, {"c", 30, nullptr}, {"d", 5, nullptr}};
    const auto names = [](const QList<Document>& list) {
        return qbMap(list, [](const Document& d) { return d.name; });
    };
    // "a" and "c" tie at 30 and keep their input order. The descending sort keeps it too, so it
    // cannot be done by reversing the ascending result, which would put "c" before "a".
    EXPECT_EQ(names(qbSortBy(documents, [](const Document& d) { return d.amount; })),
              QStringList({"b", "d", "a", "c"}));
    EXPECT_EQ(names(qbSortBy(documents, [](const Document& d) { return d.amount; }, false)),
              QStringList({"a", "c", "d", "b"}));

    EXPECT_EQ(sorted(QSet<int>({3, 1, 2})), QList<int>({1, 2, 3}));
    EXPECT_EQ(sorted(std::vector<QString>({"b", "a"})), std::vector<QString>({"a", "b"}));
    EXPECT_EQ(set(QList<int>({1, 1, 2})), QSet<int>({1, 2}));
}

TEST(CollectionsPositions, AtAndSliceFrom)
{
    const QList<int> values = {10, 20, 30};
    EXPECT_EQ(at(values, 0), 10);
    EXPECT_EQ(at(values, 2), 30);
    EXPECT_EQ(at(values, 3), std::nullopt);
    // A negative position is out of range here; it does not count from the end as it does in
    // sliceFrom.
    EXPECT_EQ(at(values, -1), std::nullopt);
    EXPECT_EQ(at(std::vector<int>(), 0), std::nullopt);

    // The same rule as texts: the letters of "abcdef" as a list.
    const QStringList letters = {"a", "b", "c", "d", "e", "f"};
    struct Case {
        qsizetype start, end;
        const char* expected;
    };
    // An end of 0 means up to the end, and negative values count back from the end: {1, -1} takes
    // positions 1 to 4, "bcde". An end that works out as 0, as in {0, -6}, gives nothing, and so
    // does an end before the start.
    const Case cases[] = {
        {0, 0, "abcdef"}, {2, 0, "cdef"}, {0, 3, "abc"},  {1, -1, "bcde"}, {-2, 0, "ef"},
        {0, 10, "abcdef"}, {4, 2, ""},    {6, 0, ""},     {10, 0, ""},     {0, -6, ""},
    };
    for (const Case& c : cases) {
        const QStringList slice = sliceFrom(letters, c.start, c.end);
        EXPECT_EQ(join(slice, QString()), QString::fromLatin1(c.expected)) << c.start << ", " << c.end;
        const auto text = sliceFrom(QStringLiteral("abcdef"), c.start, c.end);
        // The text form returns an optional; value_or makes a missing result and an empty one look
        // alike, so this check does not tell them apart.
        EXPECT_EQ(text.value_or(QString()), QString::fromLatin1(c.expected)) << c.start << ", " << c.end;
    }

    // Folding the tail of a ranking: the entries from the tenth on.
    QList<int> ranking;
    for (int i = 1; i <= 12; ++i)
        ranking.append(i);
    EXPECT_EQ(sliceFrom(ranking, 9, 0), QList<int>({10, 11, 12}));
    EXPECT_EQ(sliceFrom(ranking, 0, 10).size(), 10);
    EXPECT_EQ(sliceFrom(QList<int>({1, 2, 3}), 0, 10), QList<int>({1, 2, 3}));
    // Leaving out the end reads to the end; -2 on three elements starts at position 1.
    EXPECT_EQ(sliceFrom(std::vector<int>({1, 2, 3}), -2), std::vector<int>({2, 3}));
}

TEST(CollectionsJoin, JoinAndCounters)
{
    EXPECT_EQ(join(std::vector<QString>({"a", "b"}), QStringLiteral(", ")), QStringLiteral("a, b"));
    EXPECT_EQ(join(QStringList({"x"}), QStringLiteral(", ")), QStringLiteral("x"));
    EXPECT_EQ(join(std::vector<QString>(), QStringLiteral(", ")), QString());

    QMap<QString, int> counters;
    incrementCounterForKey(counters, QStringLiteral("EUR"));
    incrementCounterForKey(counters, QStringLiteral("EUR"));
    incrementCounterForKey(counters, QStringLiteral("USD"));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // type and the braces.
    EXPECT_EQ(counters, (QMap<QString, int>({{"EUR", 2}, {"USD", 1}})));
}
