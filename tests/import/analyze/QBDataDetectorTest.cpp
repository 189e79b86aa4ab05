/*
 * Runs the detector over short texts and compares its matches, in order, by type and by the text
 * that each match's range cuts out of the input. The cases settle where a link ends, that a mail
 * address counts as a link, and which ISO dates are accepted.
 */
#include "import/analyze/QBDataDetector.h"

#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

TEST(QBDataDetectorTest, FindsLinksMailAddressesAndIsoDates)
{
    using Type = QBDataDetector::Type;
    struct Expected {
        Type type;
        QString text;
    };
    struct Case {
        QString text;
        QList<Expected> matches;
    };
    // A match stops before a sentence's full stop, a closing bracket or an exclamation mark.
    // 2024-02-30 is no calendar day, and a digit directly before the year rules a date out, so
    // neither gives a match.
    const QList<Case> cases{
        {QStringLiteral("Besuchen Sie www.Example.de/Beleg."), {{Type::Link, QStringLiteral("www.Example.de/Beleg")}}},
        {QStringLiteral("(https://shop.example.com/a?b=1), http://x.org"),
         {{Type::Link, QStringLiteral("https://shop.example.com/a?b=1")}, {Type::Link, QStringLiteral("http://x.org")}}},
        {QStringLiteral("Fragen an info@example.de!"), {{Type::Link, QStringLiteral("info@example.de")}}},
        {QStringLiteral("Stand 2024-03-14T10:15:00Z und 2024-02-30"), {{Type::Date, QStringLiteral("2024-03-14T10:15:00Z")}}},
        {QStringLiteral("Nr. 12024-03-14"), {}},
        {QStringLiteral("nothing here"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QList<QBDataDetector::Match> found = QBDataDetector().matchesInString(c.text);
        ASSERT_EQ(found.size(), c.matches.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].type, c.matches[i].type);
            EXPECT_EQ(c.text.mid(found[i].range.location, found[i].range.length), c.matches[i].text);
        }
    }
    const QList<QBDataDetector::Match> date = QBDataDetector().matchesInString(QStringLiteral("am 2024-03-14"));
    ASSERT_EQ(date.size(), 1);
    EXPECT_EQ(date.first().date, dateWithYear(2024, 3, 14));
}
