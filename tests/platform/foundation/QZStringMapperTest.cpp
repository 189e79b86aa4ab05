/*
 * Checks a two-way name table built from pairs of an internal and an external name. A name found
 * on the side being searched is translated, and another one comes back unchanged.
 */
#include "platform/foundation/QZStringMapper.h"

#include <gtest/gtest.h>

TEST(QZStringMapperTest, MapsBothWaysAndPassesUnknownNamesUnchanged)
{
    const QZStringMapper mapper({{"inbox", "star"}, {"rotation", "deleted"}});
    struct Case {
        QString internalName, external;
    };
    for (const Case& c : {Case{"inbox", "star"}, Case{"rotation", "deleted"}}) {
        EXPECT_EQ(mapper.toExternal(c.internalName), c.external);
        EXPECT_EQ(mapper.toInternal(c.external), c.internalName);
    }
    EXPECT_EQ(mapper.toExternal("title"), QStringLiteral("title"));
    EXPECT_EQ(mapper.toInternal("title"), QStringLiteral("title"));
    // Exact and case-sensitive; each direction looks only at its own side.
    EXPECT_EQ(mapper.toExternal("Inbox"), QStringLiteral("Inbox"));
    EXPECT_EQ(mapper.toExternal("star"), QStringLiteral("star"));
    EXPECT_EQ(mapper.toInternal("inbox"), QStringLiteral("inbox"));
}

TEST(QZStringMapperTest, TheLaterPairWinsForARepeatedName)
{
    // The directions are settled separately. "a" goes to "x" and then to "y", while "y" leads back
    // to "a" and then to "b". So "a" becomes "y" but "y" becomes "b", and "x" still leads back to
    // "a".
    const QZStringMapper mapper({{"a", "x"}, {"a", "y"}, {"b", "y"}});
    EXPECT_EQ(mapper.toExternal("a"), QStringLiteral("y"));
    EXPECT_EQ(mapper.toInternal("x"), QStringLiteral("a"));
    EXPECT_EQ(mapper.toInternal("y"), QStringLiteral("b"));
}
