/*
 * Runs the receipt finders over one sample page on eight threads at once and compares each
 * thread's report with one made afterwards on a single thread. The report joins the finders'
 * results, most with their position in the text, so a lost, extra or shifted match changes the
 * string.
 */
#include "import/analyze/LookAlikes.h"
#include "import/analyze/QBClassifier.h"
#include "import/analyze/QBReceiptParserAmount.h"
#include "import/analyze/QBReceiptParserBank.h"
#include "import/analyze/QBReceiptParserCurrency.h"
#include "import/analyze/QBReceiptParserDate.h"
#include "import/analyze/QBReceiptParserTerm.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <thread>
#include <vector>

namespace {

// Everything the finders report for a page, as one text.
QString report(const QString& page)
{
    QStringList lines;
    // Each call creates its own finder object, so threads can share only what lies behind the
    // objects.
    for (const auto& f : QBReceiptParserCurrency().findInText(page, false, QStringLiteral("EUR")))
        lines << QStringLiteral("currency %1 %2").arg(f.currencyCode).arg(f.range.location);
    for (const auto& f : QBReceiptParserTerm().findInText(page, false))
        lines << QStringLiteral("gross %1 %2").arg(f.info.key).arg(f.range.location);
    for (const auto& f : QBReceiptParserTerm().findTaxTermsInText(page, false))
        lines << QStringLiteral("tax %1 %2").arg(f.info.key).arg(f.range.location);
    // Look-alike characters are normalized in a copy, for the date finder alone. The other finders
    // read the page as it came.
    QString forDates = page;
    for (const char* target : {"'", "-", "."})
        normalizeLike(forDates, QString::fromLatin1(target));
    for (const auto& f : QBReceiptParserDate().findDatesInText(forDates, false))
        lines << QStringLiteral("date %1 %2").arg(f.date.toString(Qt::ISODate)).arg(f.range.location);
    for (const auto& f : QBReceiptParserBank().findBankInfoInText(page))
        lines << QStringLiteral("iban %1 %2").arg(f.iban).arg(f.range.location);
    for (const auto& f : QBReceiptParserAmount().findAmountInText(page))
        lines << QStringLiteral("amount %1 %2").arg(f.amountInteger).arg(f.range.location);
    lines << QBClassifier::tokenStringForPosition(page);
    return lines.join(u'\n');
}

// The import runs one parser per operation, several at once: the shared tables and expressions
// are only read, so every thread gets what a single thread gets, also while they are first built.
TEST(Finders, RunOnSeveralThreadsAtOnce)
{
    const QString page = QString::fromUtf8(
        "B\u00E4ckerei M\u00FCller GmbH\nHauptstr. 12\nDatum: 03.04.2023\n2 x Brezel 1,70\n"
        "Summe EUR 11,90\nMwSt 19% 1,90\nIBAN DE89 3704 0044 0532 0130 00\n");
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int run = 0; run < 20; ++run)
                results[i] = report(page);
        });
    for (std::thread& t : threads)
        t.join();
    // Computed only after the threads have finished, so this call cannot build the shared tables
    // for them.
    const QString expected = report(page);
    // The IBAN is reported without its spaces, but its position, 103, refers to the original page.
    // Likewise 11,90 becomes 1190 at position 78.
    EXPECT_TRUE(expected.contains(QStringLiteral("iban DE89370400440532013000 103")));
    EXPECT_TRUE(expected.contains(QStringLiteral("amount 1190 78")));
    for (const QString& result : results)
        EXPECT_EQ(result, expected);
}

}  // namespace
