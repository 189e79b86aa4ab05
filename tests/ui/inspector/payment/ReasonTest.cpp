/*
 * Pins the text rules of QBInfoBank for reasons, names and BICs through its static functions, so
 * no library, window or fixture is needed. Each test runs a table of inputs, with SCOPED_TRACE
 * naming the row that fails.
 */
#include "ui/inspector/QBInfoBank.h"

#include <gtest/gtest.h>

TEST(ReasonTest, NormalisationKeepsTheSepaSet)
{
    struct Case {
        const char* name;
        QString reason;
        std::optional<QString> normalized;
    };
    const QString decomposed = QStringLiteral("Gru\u0308n Stra\u00dfe");  // u + combining diaeresis
    const std::vector<Case> cases{
        {"umlauts, slash, ampersand, full stop, en dash", QStringLiteral("Müller/Söhne & Co. 12 \u2013 Öl"),
         QStringLiteral("Müller/Söhne & Co. 12   Öl")},
        {"line breaks and tabs", QStringLiteral("a\nb\tc"), QStringLiteral("a b c")},
        {"other accented capitals", QStringLiteral("ØÅé"), QStringLiteral("  é")},
        {"only characters outside", QStringLiteral("\u2013\u20ac\u00d8"), std::nullopt},
        {"only blanks", QStringLiteral("   "), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"decomposed letters", decomposed, QStringLiteral("Grün Straße")},
        {"the whole set", QStringLiteral("aZ09 .,;:'+-/()?*[]{}´~!#%&<>÷=@_$£`\"àÑß"),
         QStringLiteral("aZ09 .,;:'+-/()?*[]{}´~!#%&<>÷=@_$£`\"àÑß")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QBInfoBank::normalizeReason(c.reason), c.normalized);
    }
}

TEST(ReasonTest, SplittingIntoFourLines)
{
    const QString a35(35, QLatin1Char('a'));
    struct Case {
        const char* name;
        std::optional<QString> reason;
        QStringList lines;
    };
    // A piece of a single character is dropped: 36 characters lose the last one, 37 keep "bc", and
    // the line "x" disappears so that "Kunde 2" moves up. Text beyond four pieces of 35 is lost.
    const std::vector<Case> cases{
        {"nothing", std::nullopt, {"", "", "", ""}},
        {"empty", QString(), {"", "", "", ""}},
        {"36 characters", a35 + QLatin1Char('b'), {a35, "", "", ""}},
        {"37 characters", a35 + QStringLiteral("bc"), {a35, "bc", "", ""}},
        {"200 characters", QString(200, QLatin1Char('x')),
         {QString(35, QLatin1Char('x')), QString(35, QLatin1Char('x')), QString(35, QLatin1Char('x')),
          QString(35, QLatin1Char('x'))}},
        {"lines of their own", QStringLiteral("Rechnung 1\nx\nKunde 2"), {"Rechnung 1", "Kunde 2", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = QBInfoBank::splitReasonInto4Lines(c.reason);
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines.mid(0, 4), c.lines);
    }
    // 140 characters in four pieces of 35: the fifth piece is never made.
    EXPECT_EQ(QBInfoBank::splitReasonInto4Lines(QString(200, QLatin1Char('x'))).size(), 4);
}

TEST(ReasonTest, NamesFitBothSchemas)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // The first row loses its leading blank, made from Ø, before the cut to 70: 30 + 2 + 38
    // characters. Cutting first would leave only 37 of the letter B.
    const std::vector<Case> cases{
        {"80 with Ø, en dash and tab", QStringLiteral("Ø") + QString(30, QLatin1Char('A')) + QStringLiteral("\u2013\t") +
                                           QString(47, QLatin1Char('B')),
         QString(30, QLatin1Char('A')) + QStringLiteral("  ") + QString(38, QLatin1Char('B'))},
        {"ends trimmed", QStringLiteral("  Bäcker  "), QStringLiteral("Bäcker")},
        {"nothing left", QStringLiteral("\u2013"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QBInfoBank::sepaName(c.text), c.expected);
    }
    bool valid = false;
    EXPECT_EQ(QBInfoBank::sepaBic(QStringLiteral("deut de ff"), &valid), QStringLiteral("DEUTDEFF"));
    EXPECT_TRUE(valid);
    // A BIC of the wrong length is still returned; only the flag tells that it cannot be used.
    EXPECT_EQ(QBInfoBank::sepaBic(QStringLiteral("DEUT"), &valid), QStringLiteral("DEUT"));
    EXPECT_FALSE(valid);
    // No BIC at all is allowed. The flag was false from the call before, so the check after this
    // one proves that it is set here too.
    EXPECT_FALSE(QBInfoBank::sepaBic(QStringLiteral(" "), &valid).has_value());
    EXPECT_TRUE(valid);
}
