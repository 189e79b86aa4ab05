/*
 * Derives a font's numeric weight from the style words in its name and from the force-bold flag,
 * and pins the weights on both sides of the limit used to call text bold.
 */
#include "import/analyze/QBFontManager.h"

#include <gtest/gtest.h>

TEST(QBFontManagerTest, WeightFromStyleWordsAndForceBold)
{
    struct Case {
        const char* name;
        int flags;
        int weight;
    };
    // A name without a known style word gets 5. The force-bold flag lifts a lighter font to 9 but
    // does not lower a heavier one: Lato-Black stays at 11.
    const QList<Case> cases{
        {"Helvetica", 0, 5},
        {"Helvetica-Bold", 0, 9},
        {"Helvetica-BoldOblique", 0, 9},
        {"ABCDEF+DejaVuSans-Bold", 0, 9},
        {"Arial,Bold", 0, 9},
        {"ArialMT", 0, 5},
        {"Roboto-SemiBold", 0, 8},
        {"Futura-DemiBold", 0, 8},
        {"OpenSans-ExtraBold", 0, 10},
        {"Lato-Black", 0, 11},
        {"Inter-Medium", 0, 6},
        {"SourceSansPro-Light", 0, 3},
        {"Roboto-Thin", 0, 1},
        {"Times-Roman", 0, 5},
        // The family part does not count: "Boldini" is a family name here.
        {"Boldini-Regular", 0, 5},
        {"Helvetica", QBPDFFont::forceBoldFlag, 9},
        {"Lato-Black", QBPDFFont::forceBoldFlag, 11},
        {"", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int weight = QBFontManager::weightOfFont(QBPDFFont{QString::fromLatin1(c.name), 10, c.flags});
        EXPECT_EQ(weight, c.weight);
    }
    // The parser's bold test: above 7.
    EXPECT_GT(QBFontManager::weightOfFontName(QStringLiteral("X-SemiBold")), 7);
    // Medium gives 6 and SemiBold 8, so the limit of 7 parts them.
    EXPECT_LE(QBFontManager::weightOfFontName(QStringLiteral("X-Medium")), 7);
}
