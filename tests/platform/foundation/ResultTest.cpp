/*
 * Checks that a result holds either a value or an error, that valueOr uses its fallback only for
 * an error, and that an error made from a message alone gets code 0 and a default domain.
 */
#include "platform/foundation/Result.h"

#include <gtest/gtest.h>

TEST(Result, CarriesValueOrError)
{
    Result<int> good(42);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 42);
    EXPECT_EQ(good.valueOr(7), 42);

    Result<int> bad(Error::withMessage(QStringLiteral("no number")));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().domain, QStringLiteral("com.ostreda.error"));
    EXPECT_EQ(bad.error().code, 0);
    EXPECT_EQ(bad.error().message, QStringLiteral("no number"));
    EXPECT_EQ(bad.valueOr(7), 7);

    Result<void> done;
    EXPECT_TRUE(done.ok());
    Result<void> failed(Error::withMessage(QStringLiteral("x"), 101));
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, 101);
}
