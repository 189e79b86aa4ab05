/*
 * Installs the import services, then asks the model's static functions for an IBAN check, a
 * currency and a date, and expects real answers from each.
 */
#include "import/QBImportServices.h"

#include "model/QBParserServices.h"

#include <gtest/gtest.h>

// The model reaches the finders only once the import layer has installed them.
TEST(QBImportServices, InstallsTheFindersTheModelAsksFor)
{
    installImportServices();

    EXPECT_EQ(QBParserServices::isValidIban(QStringLiteral("DE89370400440532013000")), std::optional<bool>(true));
    // One changed last digit breaks the mod 97 check, and the answer is a definite false, not an
    // empty optional.
    EXPECT_EQ(QBParserServices::isValidIban(QStringLiteral("DE89370400440532013001")), std::optional<bool>(false));
    EXPECT_EQ(QBParserServices::findCurrency(QStringLiteral("Total 12,50 EUR"), QStringLiteral("USD")),
              QStringLiteral("EUR"));
    EXPECT_TRUE(QBParserServices::findCurrency(QStringLiteral("no money here"), QString()).isEmpty());

    const auto date = QBParserServices::findDate(QStringLiteral("Rechnung vom 31.12.2023"), false);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->date(), QDate(2023, 12, 31));
    // February has no 31st.
    EXPECT_FALSE(QBParserServices::findDate(QStringLiteral("31.02.2023"), false).has_value());
}
