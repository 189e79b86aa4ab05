/*
 * Checks the building blocks under the print layout: text measurement, margins, columns, the
 * turning of column arrays into rows, and the choice of paper. The font checks matter beyond their
 * own test, since heights and line breaks depend on the face that is measured. Paper lookup asks
 * an installed catalogue and falls back to the default locale without one. Both are process-wide
 * state, so the paper test lets its catalogue go out of scope before the locale checks and puts
 * the locale back afterwards.
 */
#include "PrintFixture.h"

#include "export/print/QBReportLayout.h"
#include "export/print/ZPPrintText.h"

#include <QFontInfo>

// The pinned font: every measurement of the kit's tests assumes it, so a machine that gives
// Helvetica another face fails here rather than somewhere far away.
TEST(PrintFont, HelveticaIsNimbusSans)
{
    const std::optional<QString> matched =
        runTool(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family}"), QStringLiteral("Helvetica")});
    ASSERT_TRUE(matched) << "fc-match did not run";
    EXPECT_TRUE(matched->contains(QLatin1String("Nimbus Sans"))) << "fontconfig gives Helvetica as " << matched->toStdString();
    // Qt does its own font matching, so fontconfig's answer alone does not prove which face the
    // layout gets.
    for (const QFont& font : {ZPPrintText::helvetica(8), QBReportLayout::baseFont()})
        EXPECT_TRUE(QFontInfo(font).family().startsWith(QLatin1String("Nimbus Sans"))) << QFontInfo(font).family().toStdString();
    // Hinting can snap glyph widths to the pixel grid, and text measured at one resolution could
    // then wrap differently at another.
    EXPECT_EQ(ZPPrintText::helvetica(8).hintingPreference(), QFont::PreferNoHinting);
}

TEST(PrintFont, MeasuresTheEmptyTextAsOneLine)
{
    const QFont font = ZPPrintText::helvetica(8);
    const double empty = ZPPrintText::height(QString(), font, 100);
    EXPECT_GT(empty, 8);
    EXPECT_LE(empty, 12);
    // A cell without text must still take the height of one line, or its row would collapse.
    EXPECT_DOUBLE_EQ(ZPPrintText::height(QStringLiteral("x"), font, 100), empty);
    // Wrapped to the width: more lines, taller.
    const double wrapped = ZPPrintText::height(QStringLiteral("one two three four five six seven eight"), font, 40);
    // The eight words need at least three lines at this width. The 0.01 absorbs rounding: with a
    // line of 10 points the text would have to reach 29.99.
    EXPECT_GE(wrapped, 3 * empty - 0.01);
}

TEST(PrintModel, MarginsAndColumns)
{
    // There are 72 points to 25.4 millimetres, so 10 / 25.4 * 72 gives 28.346.
    const ZPPrintMargins mm = ZPPrintMargins::marginsInMillimeters(10);
    for (double side : {mm.left, mm.top, mm.bottom, mm.right})
        EXPECT_NEAR(side, 28.34645669291339, 1e-12);
    const ZPPrintMargins sides = ZPPrintMargins::marginsWithTop(1, 2, 3, 4);
    // The factory takes its arguments in another order than the members are declared in: 1, 2, 3,
    // 4 end up as 4, 1, 3, 2.
    EXPECT_EQ(sides, (ZPPrintMargins{4, 1, 3, 2}));
    EXPECT_DOUBLE_EQ(ZPPrintMargins::marginsInInches(1).left, 72);

    ZPPrintDocumentSection section;
    const auto a = section.columnMargins();
    const auto b = section.columnMargins();
    // This compares pointers, not contents: two calls give two separate objects, so changing the
    // margins of one column leaves its neighbour alone.
    EXPECT_NE(a, b);
    EXPECT_EQ(*a, ZPPrintMargins::margins(2));
    section.setColumns({ZPPrintColumn::columnWithIdentifier(QStringLiteral("a")),
                        ZPPrintColumn::columnWithIdentifier(QStringLiteral("b"))});
    ASSERT_EQ(section.columns().size(), 2);
    EXPECT_NE(section.columns()[0].margins, section.columns()[1].margins);

    ZPPrintColumn column = ZPPrintColumn::columnWithIdentifier(QStringLiteral("c"), 70);
    column.margins = std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(5));
    column.x = 33;
    const ZPPrintColumn copy = column.copy();
    // The copy drops the position, 33 going back to 0, but shares the margins object itself: a
    // change made through one column's pointer shows in the other.
    EXPECT_EQ(copy.x, 0);
    EXPECT_EQ(copy.margins, column.margins);
    EXPECT_EQ(copy.width, 70);
    EXPECT_EQ(copy.textAlignment, 0);
    EXPECT_EQ(copy.imageScaling, 3u);
}

TEST(PrintModel, RowsFromColumns)
{
    struct Case {
        const char* name;
        Value::Dictionary columns;
        QList<Value::Dictionary> rows;
    };
    // The index in an array is the row number, and the longest array sets the number of rows. A
    // shorter array leaves its key out of the later rows, so the second row here has no "b" at
    // all.
    const QList<Case> cases{
        {"uneven arrays",
         row({{"a", Value(Value::Array{Value(1), Value(2)})}, {"b", Value(Value::Array{Value("x")})}}),
         {row({{"a", Value(1)}, {"b", Value("x")}}), row({{"a", Value(2)}})}},
        {"no arrays", row({{"a", Value(1)}, {"b", Value("x")}}), {}},
        {"empty arrays", row({{"a", Value(Value::Array{})}}), {}},
        {"arrays beside a plain value", row({{"a", Value(Value::Array{Value(1)})}, {"b", Value("ignored")}}),
         {row({{"a", Value(1)}})}},
    };
    for (const Case& c : cases) {
        ZPPrintDocumentSection section;
        section.setValuesDictionary(c.columns);
        EXPECT_EQ(section.values(), c.rows) << c.name;
    }
}

TEST(PrintModel, PapersNormaliseAndComeFromTheCatalogue)
{
    ZPPrintPaper paper;
    // The shorter side becomes the width whatever the order given, and the landscape size follows
    // by swapping the two.
    paper.setSize(QSizeF(842, 595));
    EXPECT_EQ(paper.size(), QSizeF(595, 842));
    EXPECT_EQ(paper.landscapeSize(), QSizeF(842, 595));
    // An explicit landscape size is kept as given, even though 1 by 2 is taller than wide.
    paper.setLandscapeSize(QSizeF(1, 2));
    EXPECT_EQ(paper.landscapeSize(), QSizeF(1, 2));

    {
        FixedPapers papers;
        EXPECT_EQ(ZPPrintPaper::defaultPaper().name, QStringLiteral("iso-a4"));
        EXPECT_EQ(ZPPrintPaper::defaultPaper().size(), QSizeF(595, 842));
        EXPECT_TRUE(ZPPrintPaper::paperSizesAndNamesForPrinter(QStringLiteral("office")));
        // Printer names match without regard to case, while an unknown printer gives no value
        // instead of an empty set.
        EXPECT_TRUE(ZPPrintPaper::paperSizesAndNamesForPrinter(QStringLiteral("OFFICE"))->contains(QStringLiteral("na-letter")));
        EXPECT_FALSE(ZPPrintPaper::paperSizesAndNamesForPrinter(QStringLiteral("Basement")));
        ASSERT_TRUE(ZPPrintPaper::paperNamed(QStringLiteral("na-letter")));
        EXPECT_EQ(ZPPrintPaper::paperNamed(QStringLiteral("na-letter"))->size(), QSizeF(612, 792));
        EXPECT_FALSE(ZPPrintPaper::paperNamed(QStringLiteral("a3")));
        // A newly installed catalogue takes effect at once, even for the default paper that was
        // already asked for above.
        ZPPrintPaperCatalogue::install(std::make_shared<ZPPrintFixedPaperCatalogue>(QStringLiteral("na-letter")));
        EXPECT_EQ(ZPPrintPaper::defaultPaper().size(), QSizeF(612, 792));
    }
    // Without a catalogue: the locale's paper.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(ZPPrintPaper::defaultPaper().size(), QSizeF(612, 792));
    // Canada measures in metric units but prints on Letter, so the measurement system alone cannot
    // decide the paper.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::Canada));
    EXPECT_EQ(ZPPrintPaper::defaultPaper().size(), QSizeF(612, 792));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ZPPrintPaper::defaultPaper().size(), QSizeF(595, 842));
    QLocale::setDefault(previous);
    EXPECT_FALSE(ZPPrintPaper::papers());
}
