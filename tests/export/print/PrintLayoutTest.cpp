/*
 * Checks how print rows are spread over pages and how columns and cells are laid out, with a
 * ScriptedSection giving row heights and page breaks. Some tests fill a single ZPPrintPageView
 * directly and look at the rows it hands back, others let the document's view run to the end and
 * count pages. The rule behind most of them is that each page has to make progress: a row is
 * placed or dropped, so that layout comes to an end. Heights and margins are in points, chosen so
 * that sums land on or just past a limit.
 */
#include "PrintFixture.h"

#include "model/QBValueTransformer.h"

#include <QBuffer>
#include <QImage>

namespace {

// Upper-cases texts: shows whether a value went through the column's transformer.
class UpperTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override { return Value(value.description().toUpper()); }
};

// Gives each test a document with one section on a 595 by 842 page and one column "a". The section
// is shared, so a test can change it after the document has received it; page() passes it as a raw
// pointer, which stays valid while the fixture holds it.
class PrintLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        section = std::make_shared<ScriptedSection>();
        section->setPageSize(QSizeF(595, 842));
        section->setColumns({ZPPrintColumn::columnWithIdentifier(QStringLiteral("a"))});
        document.setSections({section});
    }
    // A page made by hand, outside the document's own view, so a test can call addValues and
    // inspect what comes back.
    ZPPrintPageView page() { return ZPPrintPageView(&document, section.get(), 0, QRectF(QPointF(0, 0), section->pageSize())); }
    // Rows whose height the section gives: "h" in each row.
    void heightsFromRows()
    {
        // Reads the height from the row itself. A row without "h" gets no answer, which leaves the
        // height to the layout.
        section->height = [](ZPPrintRowView& r) -> std::optional<double> {
            if (r.values.contains(QStringLiteral("h")))
                return r.values.value(QStringLiteral("h")).realValue();
            return std::nullopt;
        };
    }
    static QList<Value::Dictionary> rowsOfHeights(const QList<double>& heights)
    {
        QList<Value::Dictionary> rows;
        // "a" carries the row's place in the list as text, and "h" the height that heightsFromRows
        // picks up.
        for (int i = 0; i < heights.size(); ++i)
            rows.append(row({{"a", Value(QString::number(i))}, {"h", Value(heights[i])}}));
        return rows;
    }

    ZPPrintDocument document;
    std::shared_ptr<ScriptedSection> section;
};

}  // namespace

TEST_F(PrintLayoutTest, FillsPagesAsFarAsRowsFit)
{
    // Inner height 802 with 20-point margins: 842 - 40.
    heightsFromRows();
    struct Case {
        const char* name;
        bool header;
        QList<double> heights;
        int placed;          // rows on the page
        int rest;            // rows handed back
        QList<int> rejected;
    };
    // The limit is 802: 402 + 400 fills it exactly and fits, 402 + 401 is one too many, so the
    // second row is handed back. A dropped row uses no space: after 100 and the dropped 900, a row
    // of 702 still ends at 802. With a header the first height belongs to it: 500 + 400 does not
    // fit, so the header gives way, and 400 + 300 are placed.
    const QList<Case> cases{
        {"nothing", false, {}, 0, 0, {}},
        {"all fit", false, {100, 100, 100}, 3, 0, {}},
        {"exactly to the bottom", false, {402, 400}, 2, 0, {}},
        {"one point over", false, {402, 401}, 1, 1, {}},
        {"too tall is dropped, the next at the same y", false, {100, 900, 702}, 2, 0, {1}},
        {"header row and the rows below", true, {100, 100, 100}, 3, 0, {}},
        // The header row and the first data row do not fit together: the row is placed
        // without the header row rather than cut or pushed on without end.
        {"header and first row too tall together", true, {500, 400, 300}, 2, 0, {}},
        {"a row taller than the page is dropped", true, {20, 2000, 30}, 2, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The section is reused for each case and goes on appending to this list, so it has to be
        // emptied first.
        section->rejected.clear();
        QList<Value::Dictionary> rows = rowsOfHeights(c.heights);
        if (c.header) {
            // Takes the first height out of the data and makes it the header, so "placed" counts
            // the header too where it is kept. A rejected row's index counts it as well: after a
            // header of 20 at index 0, the row of 2000 is index 1.
            section->header = rows.takeFirst();
            section->header->insert(QStringLiteral("type"), Value("header"));
        } else {
            section->header.reset();
        }
        ZPPrintPageView p = page();
        const QList<Value::Dictionary> rest = p.addValues(rows);
        EXPECT_EQ(p.rows().size(), c.placed);
        EXPECT_EQ(rest.size(), c.rest);
        // As std::vector: Qt 6.4 compares two empty lists with memcmp on a null pointer.
        EXPECT_EQ(std::vector<int>(section->rejected.cbegin(), section->rejected.cend()),
                  std::vector<int>(c.rejected.cbegin(), c.rejected.cend()));
        // The bottom margin starts at 822; the tiny allowance is for floating-point sums.
        for (const auto& r : p.rows())
            EXPECT_LE(r->frame.bottom(), 842 - 20 + 1e-9);
    }
}

TEST_F(PrintLayoutTest, EveryPageTakesADataRow)
{
    heightsFromRows();
    // A 500-point header row above 400-point rows on a 782-point inner height (title margin).
    section->setPageMargins(ZPPrintMargins::marginsWithTop(40, 20, 20, 20));
    // The header would take 500 of 782, and 500 + 400 is too much, so each page leaves it out. Two
    // rows of 400 do not fit either, so each page holds one. With the row of 2000 dropped, four
    // rows make three pages.
    section->header = row({{"type", Value("header")}, {"a", Value("Head")}, {"h", Value(500.0)}});
    section->setValues(rowsOfHeights({400, 400, 2000, 400}));
    ZPPrintDocumentView* view = renderFully(document);
    ASSERT_EQ(view->pages().size(), 3);
    for (const auto& p : view->pages()) {
        ASSERT_EQ(p->rows().size(), 1);
        EXPECT_FALSE(p->rows().first()->isHeader);
        // The data row starts right at the top margin, so the header that was left out has not
        // kept its space.
        EXPECT_DOUBLE_EQ(p->rows().first()->frame.top(), 40);
    }
    EXPECT_EQ(section->rejected, QList<int>{2});  // on the second page, after the header row and one row

    // A break asked for after the header row is ignored: the page still takes its data row.
    ZPPrintDocument second;
    auto breaking = std::make_shared<ScriptedSection>();
    breaking->setColumns({ZPPrintColumn::columnWithIdentifier(QStringLiteral("a"))});
    breaking->header = row({{"type", Value("header")}, {"a", Value("Head")}});
    // Asks for a break after each row. It takes effect after the first data row, which gives two
    // pages for two rows; obeyed after the header, it would leave pages with no data at all.
    breaking->breakAfter = [](const Value::Dictionary&) { return true; };
    breaking->setValues({row({{"a", Value("1")}}), row({{"a", Value("2")}})});
    second.setSections({breaking});
    ZPPrintDocumentView* secondView = renderFully(second);
    ASSERT_EQ(secondView->pages().size(), 2);
    for (const auto& p : secondView->pages())
        EXPECT_EQ(p->rows().size(), 2);  // the header row and one data row
}

TEST_F(PrintLayoutTest, BreaksBeforeRowsButNeverBeforeTheFirst)
{
    // Gives the same answer each time it is asked about row "b", also when that row comes first on
    // the next page. Were it obeyed there, the row would be handed on from page to page without
    // end.
    section->breakBefore = [](const Value::Dictionary& v) { return v.value(QStringLiteral("a")).stringValue() == "b"; };
    ZPPrintPageView p = page();
    const QList<Value::Dictionary> rest = p.addValues({row({{"a", Value("a")}}), row({{"a", Value("b")}})});
    EXPECT_EQ(p.rows().size(), 1);
    ASSERT_EQ(rest.size(), 1);
    ZPPrintPageView next = page();
    EXPECT_TRUE(next.addValues(rest).isEmpty());
    EXPECT_EQ(next.rows().size(), 1);
}

TEST_F(PrintLayoutTest, LaysColumnsOut)
{
    section->setPageMargins(ZPPrintMargins::marginsWithTop(20, 20, 40, 40));  // inner width 535
    ZPPrintPageView p = page();
    p.setMargins(section->pageMargins());
    // The two fixed columns take 140 of 535, and the three without a width share the remaining
    // 395, about 131.67 each.
    const QList<ZPPrintColumn> columns = p.setupColumns(
        {ZPPrintColumn::columnWithIdentifier("f1", 70), ZPPrintColumn::columnWithIdentifier("f2", 70),
         ZPPrintColumn::columnWithIdentifier("a"), ZPPrintColumn::columnWithIdentifier("b"),
         ZPPrintColumn::columnWithIdentifier("c")});
    // Positions are cut down to whole points while widths keep their fraction: 140 + 131.67 =
    // 271.67 gives 271, and 140 + 263.33 = 403.33 gives 403.
    const QList<double> xs{0, 70, 140, 271, 403};
    ASSERT_EQ(columns.size(), 5);
    double total = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(columns[i].x, xs[i]) << i;
        total += columns[i].width;
    }
    EXPECT_NEAR(columns[2].width, 395.0 / 3, 1e-4);
    EXPECT_NEAR(total, 535, 1e-3);
}

TEST_F(PrintLayoutTest, BuildsCells)
{
    // Twice as wide as high, so scaling into a 100-point column has to give 100 by 50. The picture
    // reaches the row as encoded PNG bytes, the form in which a cell value carries it.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    ZPPrintPageView p = page();
    p.setMargins(ZPPrintMargins::margins(20));
    auto upper = std::make_shared<UpperTransformer>();
    // With zero cell margins the full 100 points are left for content, which keeps the picture's
    // expected size easy to follow.
    ZPPrintColumn text = ZPPrintColumn::columnWithIdentifier("text", 100, std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(0)));
    text.valueTransformer = upper;
    // Margins of 2 on both sides leave 14 - 4 = 10 points, too narrow for a cell to be built.
    ZPPrintColumn narrow = ZPPrintColumn::columnWithIdentifier("narrow", 14, std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(2)));
    ZPPrintColumn picture = ZPPrintColumn::columnWithIdentifier("picture", 100, std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(0)));
    ZPPrintColumn number = ZPPrintColumn::columnWithIdentifier("number", 100, std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(0)));
    ZPPrintColumn missing = ZPPrintColumn::columnWithIdentifier("missing", 100, std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(0)));
    const QList<ZPPrintColumn> columns = p.setupColumns({text, narrow, picture, number, missing});
    const Value::Dictionary values = row({{"text", Value("title")}, {"narrow", Value("x")}, {"picture", Value(png)},
                                          {"number", Value(42)}, {"missing", Value()}});

    // The same values are built twice, as header and as data. The column's transformer applies to
    // data rows only, so "title" stays as it is here and turns into "TITLE" below.
    const auto header = p.rowViewForValues(values, columns, true);
    EXPECT_EQ(header->textForColumnIdentifier("text"), QStringLiteral("title"));  // a header title stays
    const auto data = p.rowViewForValues(values, columns, false);
    EXPECT_EQ(data->textForColumnIdentifier("text"), QStringLiteral("TITLE"));
    EXPECT_EQ(data->textForColumnIdentifier("number"), QStringLiteral("42"));
    EXPECT_FALSE(data->cells.contains("narrow"));   // content width 10
    EXPECT_FALSE(data->cells.contains("missing"));  // null
    ASSERT_TRUE(data->cells.contains("picture"));
    const auto& imageView = std::get<ZPPrintImageView>(data->cells["picture"]);
    EXPECT_EQ(imageView.frame.size(), QSizeF(100, 50));
    // The tallest cell sets the row's height, so the row is no lower than the 50-point picture.
    EXPECT_GE(data->frame.height(), 50);
    // Rows are whole points and at least ten high.
    const auto small = p.rowViewForValues(row({}), columns, false);
    EXPECT_DOUBLE_EQ(small->frame.height(), 10);
    // Rounding to whole points changes nothing, so the frame already lies on them.
    EXPECT_EQ(data->frame, zpIntegralRect(data->frame));
}
