/*
 * Checks that the parser defaults take their values from replaceable lookups keyed by name, and
 * that a page count below 1 falls back to 3.
 */
#include "import/analyze/QBReceiptParserDefaults.h"

#include "model/QBModelDefaults.h"

#include <gtest/gtest.h>

#include <QSet>

TEST(QBReceiptParserDefaultsTest, ReadsTheDefaultsStore)
{
    EXPECT_EQ(QBReceiptParserDefaults::current().pagesToRead(), 3);

    const QSet<QString> on{QStringLiteral("recoCurrency"), QStringLiteral("DateFormatMDY")};
    QBModelDefaults::setBoolLookup([on](const QString& key) { return on.contains(key); });
    QBReceiptParserDefaults::setIntegerLookup(
        [](const QString& key) { return key == QLatin1String("recoPages") ? 7 : 0; });
    const QBReceiptParserDefaults read = QBReceiptParserDefaults::current();
    // The lookups outlive this test, so both are emptied before the expectations; read already
    // holds its values and is not affected.
    QBModelDefaults::setBoolLookup({});
    QBReceiptParserDefaults::setIntegerLookup({});

    EXPECT_EQ(read.recoPages, 7);
    EXPECT_EQ(read.pagesToRead(), 7);
    EXPECT_TRUE(read.recoCurrency);
    EXPECT_FALSE(read.recoPlainNumbers);
    EXPECT_TRUE(read.dateFormatMDY);
    for (std::int64_t pages : {0, -1, -100})
        EXPECT_EQ((QBReceiptParserDefaults{pages}).pagesToRead(), 3);
}
