// The found-content records and their JSON form: what is written, what reads back, and what a
// strict reader refuses.
#include "pdf/SmartFoundCoding.h"
#include "pdf/SmartFoundDocument.h"
#include "support/LogRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds found-content records in memory, writes them as JSON, reads them back and compares the
// result field by field, where an absent field and an empty one count as different. The sample
// page and the comparison helpers serve the round-trip tests, while the remaining tests check
// exact output texts, a table of refused inputs, or the geometry conversions. Failures are
// observed in two ways: page and document calls return an empty optional or "{}" and leave a
// warning that a LogRecorder catches, while the found_coding functions return a Result that
// carries the error. A recorder has to exist before the call whose messages it should catch.
SmartFoundItem item(const QString& text, double x, double y, double w, double h)
{
    // Fields not named here keep their defaults, so the font is absent until a test sets it.
    return SmartFoundItem{.box = SmartFoundBox{x, y, w, h}, .text = text};
}

// The two items differ on purpose: the first has just a box and a text, the second also cf, bl and
// a font. One round trip thus covers set and unset optionals side by side.
SmartFoundPage samplePage()
{
    SmartFoundPage page;
    // The height comes first in this aggregate: 842 is h and 595 is w, the reverse of QSizeF's
    // order.
    page.size = SmartFoundSize{842, 595};
    page.items = QList<SmartFoundItem>{item(QStringLiteral("Total:"), 72, 130, 30.5, 11.1),
                                       item(QStringLiteral("12,50"), 105.25, 130, 28, 11.1)};
    // The list itself is optional, so it must be assigned before this access; last() is the
    // "12,50" item.
    page.items->last().cf = 0.5;
    page.items->last().bl = 3;
    page.items->last().font = SmartFoundFont{.name = QStringLiteral("Helvetica"), .size = 12, .bold = true};
    page.fonts = QList<SmartFoundFont>{SmartFoundFont{.name = QStringLiteral("Courier"), .mono = true}};
    page.dpi = 300;
    return page;
}

// An ASSERT in a void helper leaves just the helper, so the calling test goes on after a mismatch
// here. The numbers are compared exactly, which requires the JSON to carry enough digits for a
// value such as 11.1 to come back as the same double.
void expectSameBox(const std::optional<SmartFoundBox>& a, const std::optional<SmartFoundBox>& b)
{
    ASSERT_EQ(a.has_value(), b.has_value());
    // Both sides are known to agree on presence here, so one test is enough before the two are
    // dereferenced.
    if (!a)
        return;
    EXPECT_EQ(a->x, b->x);
    EXPECT_EQ(a->y, b->y);
    EXPECT_EQ(a->w, b->w);
    EXPECT_EQ(a->h, b->h);
}

// Presence is asserted before contents throughout, because reading an absent optional would be
// undefined. Item fonts are compared by name, size, bold and mono, the page's own font list by its
// length.
void expectSamePage(const SmartFoundPage& a, const SmartFoundPage& b)
{
    ASSERT_EQ(a.size.has_value(), b.size.has_value());
    if (a.size) {
        EXPECT_EQ(a.size->h, b.size->h);
        EXPECT_EQ(a.size->w, b.size->w);
    }
    EXPECT_EQ(a.dpi, b.dpi);
    ASSERT_EQ(a.items.has_value(), b.items.has_value());
    if (a.items) {
        // Equal lengths must be established first, since the loop indexes both lists with a's
        // count.
        ASSERT_EQ(a.items->size(), b.items->size());
        for (qsizetype i = 0; i < a.items->size(); ++i) {
            const SmartFoundItem& x = (*a.items)[i];
            const SmartFoundItem& y = (*b.items)[i];
            EXPECT_EQ(x.text, y.text);
            EXPECT_EQ(x.cf, y.cf);
            EXPECT_EQ(x.bl, y.bl);
            expectSameBox(x.box, y.box);
            ASSERT_EQ(x.font.has_value(), y.font.has_value());
            if (x.font) {
                EXPECT_EQ(x.font->name, y.font->name);
                EXPECT_EQ(x.font->size, y.font->size);
                EXPECT_EQ(x.font->bold, y.font->bold);
                EXPECT_EQ(x.font->mono, y.font->mono);
            }
        }
    }
    ASSERT_EQ(a.fonts.has_value(), b.fonts.has_value());
    if (a.fonts) {
        EXPECT_EQ(a.fonts->size(), b.fonts->size());
    }
}

}  // namespace

TEST(SmartFoundContentTest, PagesAndDocumentsReadBackAsWritten)
{
    // Both layouts have to read back to the same values, although their texts differ in whitespace
    // and in how slashes are escaped.
    for (const bool pretty : {false, true}) {
        const SmartFoundPage page = samplePage();
        const std::optional<QByteArray> data = page.toData(pretty);
        ASSERT_TRUE(data);
        const std::optional<SmartFoundPage> back = SmartFoundPage::from(*data);
        ASSERT_TRUE(back);
        expectSamePage(page, *back);

        // The second page has no field set, so it also shows that an empty object keeps its place
        // in the list and gains nothing when read.
        SmartFoundDocument document{.author = QStringLiteral("A/B"), .creator = QString(), .source = QStringLiteral("pdf"),
                                    .pages = QList<SmartFoundPage>{page, SmartFoundPage()}};
        const std::optional<SmartFoundDocument> again = SmartFoundDocument::from(*document.toData(pretty));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->author, QStringLiteral("A/B"));
        // An absent optional does not equal a QString, so this proves that the field was written.
        // Null and empty strings are equal in Qt, so either may come back.
        EXPECT_EQ(again->creator, QString());
        EXPECT_EQ(again->source, QStringLiteral("pdf"));
        ASSERT_EQ(again->pages->size(), 2);
        expectSamePage((*again->pages)[0], page);
        expectSamePage((*again->pages)[1], SmartFoundPage());
    }
}

TEST(SmartFoundContentTest, AbsentAndEmptyFieldsStayApart)
{
    SmartFoundPage withoutItems{.size = SmartFoundSize{842, 595}};
    SmartFoundPage withNoItems{.size = SmartFoundSize{842, 595}, .items = QList<SmartFoundItem>()};
    // The whole text is compared: two spaces per level, no newline at the end, whole numbers
    // without a fraction, and no key for the absent items, fonts and dpi.
    EXPECT_EQ(withoutItems.toString(true), QStringLiteral("{\n  \"size\": {\n    \"h\": 842,\n    \"w\": 595\n  }\n}"));
    EXPECT_TRUE(withNoItems.toString().contains(QStringLiteral("\"items\":[]")));
    // Without an "items" key the list stays absent after reading, whereas "[]" below yields a list
    // that is present and empty.
    EXPECT_FALSE(SmartFoundPage::from(withoutItems.toData().value())->items.has_value());
    const std::optional<SmartFoundPage> empty = SmartFoundPage::from(withNoItems.toData().value());
    ASSERT_TRUE(empty->items.has_value());
    EXPECT_TRUE(empty->items->isEmpty());

    // Empty texts are written, not left out, and a document without pages has an empty list.
    SmartFoundDocument document{.author = QString(""), .creator = QString(""), .source = QStringLiteral("pdf"),
                                .pages = QList<SmartFoundPage>()};
    // The keys come out alphabetically, with pages before source, although the struct declares
    // source before pages.
    EXPECT_EQ(document.toString(), QStringLiteral(R"({"author":"","creator":"","pages":[],"source":"pdf"})"));
    // With no field set this is a successful result, yet it has the same text that toString()
    // gives after a failed encoding.
    EXPECT_EQ(SmartFoundDocument().toString(), QStringLiteral("{}"));
}

TEST(SmartFoundContentTest, PrettyOutputSortsKeysAndCompactOutputEscapesSlashes)
{
    // The font is present but has no field set, so its key still appears and can take part in the
    // order check.
    SmartFoundPage page{.items = QList<SmartFoundItem>{SmartFoundItem{
                            .box = SmartFoundBox{1, 2, 3, 4}, .font = SmartFoundFont{}, .text = QStringLiteral("a/b"),
                            .bl = 1, .cf = 0.25}}};
    const QString pretty = page.toString(true);
    const QStringList boxKeys{QStringLiteral("\"h\""), QStringLiteral("\"w\""), QStringLiteral("\"x\""), QStringLiteral("\"y\"")};
    const QStringList itemKeys{QStringLiteral("\"bl\""), QStringLiteral("\"box\""), QStringLiteral("\"cf\""),
                               QStringLiteral("\"font\""), QStringLiteral("\"text\"")};
    // Comparing neighbours proves the whole order. The box is built as x, y, w, h but must be
    // written as h, w, x, y.
    for (const QStringList& keys : {boxKeys, itemKeys})
        for (qsizetype i = 1; i < keys.size(); ++i)
            EXPECT_LT(pretty.indexOf(keys[i - 1]), pretty.indexOf(keys[i])) << keys[i].toStdString();
    EXPECT_TRUE(pretty.contains(QStringLiteral("\"a/b\"")));
    EXPECT_TRUE(pretty.contains(QStringLiteral("\n  ")));

    const QString compact = page.toString(false);
    // The text searched for is "a\/b" in quotes. JSON reads "\/" and "/" as the same character,
    // which is why the compact form still decodes to a/b below.
    EXPECT_TRUE(compact.contains(QStringLiteral("\"a\\/b\"")));
    EXPECT_FALSE(compact.contains(QLatin1Char('\n')));
    EXPECT_EQ(SmartFoundPage::from(compact.toUtf8())->items->first().text, QStringLiteral("a/b"));
}

TEST(SmartFoundContentTest, CompactOutputIsWrittenAsTheGeneralWriterWritesIt)
{
    // Texts with every kind of character and numbers of every form, written both ways.
    SmartFoundPage page = samplePage();
    // The texts cover quotes and backslashes, control characters with a short escape and one
    // without (0x01), non-ASCII letters with a surrogate pair, a high surrogate standing alone, a
    // null string and a slash after "<".
    const QString texts[] = {QStringLiteral("a\"b\\c/d"), QStringLiteral("tab\there\nline\r\b\f\x01"),
                             QStringLiteral("Müller €12 😀"), QString(QChar(0xD800)) + QStringLiteral("x"),
                             QString(), QStringLiteral("</script>")};
    // The numbers cover a fraction, negative zero and magnitudes at which writers tend to switch
    // to exponents, so both writers must agree on the form as well as the value.
    for (const QString& text : texts)
        page.items->append(SmartFoundItem{.box = SmartFoundBox{0.1, -0.0, 1e21, 842}, .text = text, .cf = 1e-7});
    // This lands on the "</script>" item. It mixes true and false flags, so a false value must be
    // written by both writers and not dropped by one of them.
    page.items->last().font = SmartFoundFont{.name = QStringLiteral("X"), .size = 9.5, .bold = false, .caps = true,
                                             .italic = false, .mono = true, .serif = false, .underline = true};
    const SmartFoundDocument document{.author = QStringLiteral("A/B"), .creator = QStringLiteral("\"C\""),
                                      .source = QStringLiteral("pdf"), .pages = QList<SmartFoundPage>{page, SmartFoundPage()}};
    // The record goes straight to bytes here, while the next line first turns it into the general
    // form with encode(). The two paths must agree byte for byte, so a change to one needs the
    // same change in the other.
    const Result<QByteArray> direct = found_coding::write(document, false);
    const Result<QByteArray> general = found_coding::write(found_coding::encode(document), false);
    ASSERT_TRUE(direct && general);
    EXPECT_EQ(direct.value(), general.value());
    EXPECT_EQ(found_coding::write(page, false).value(), found_coding::write(found_coding::encode(page), false).value());
    const std::optional<SmartFoundDocument> back = SmartFoundDocument::from(direct.value());
    ASSERT_TRUE(back);
    // The sample page brings two items of its own, so the first text stands at index 2 and the
    // third, "Müller", at index 4.
    EXPECT_EQ((*back->pages)[0].items->at(2).text, QStringLiteral("a\"b\\c/d"));
    EXPECT_EQ((*back->pages)[0].items->at(4).text, QStringLiteral("Müller €12 😀"));
}

// JSON has no notation for NaN or infinity, so one such value makes the whole page fail instead of
// being left out or replaced.
TEST(SmartFoundContentTest, NumbersThatAreNotFiniteFailTheWholeEncoding)
{
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        // A fresh recorder per value keeps the warning for NaN from satisfying the check for
        // infinity.
        LogRecorder log;
        SmartFoundPage page = samplePage();
        page.items->first().cf = bad;
        EXPECT_FALSE(page.toData(true));
        EXPECT_FALSE(page.toData(false));
        EXPECT_EQ(page.toString(true), QStringLiteral("{}"));
        EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Thrown error: ")));

        // The failure passes upwards: one bad number in one item leaves nothing of the document.
        SmartFoundDocument document{.pages = QList<SmartFoundPage>{page}};
        EXPECT_EQ(document.toString(), QStringLiteral("{}"));
    }
}

TEST(SmartFoundContentTest, DecodingIsStrictAboutTypes)
{
    struct Case {
        const char* json;
        bool decodes;
    };
    // Numbers may have any JSON form, so 5.95e2 is fine, but a quoted number, a boolean or a
    // container in place of a number is refused. Null counts as absent and unknown keys are
    // skipped. A fault deep inside, such as the second item's text being 5, refuses the page even
    // though the first item is good.
    const Case cases[] = {
        {R"({"size":{"h":842,"w":595}})", true},
        {R"({"size":{"h":842.5,"w":5.95e2}})", true},
        {R"({"size":{"h":"842","w":595}})", false},
        {R"({"size":{"h":true}})", false},
        {R"({"size":[842,595]})", false},
        {R"({"items":[{"text":"a","box":{"x":1,"y":2,"w":3,"h":4}},{"text":5}]})", false},
        {R"({"items":[{"box":{"x":"1"}}]})", false},
        {R"({"items":{"text":"a"}})", false},
        {R"({"items":[{"font":{"bold":1}}]})", false},
        {R"({"items":[{"font":{"bold":false,"name":"Helvetica"}}]})", true},
        {R"({"fonts":[{"size":"12"}]})", false},
        {R"({"dpi":null,"items":null,"other":[1,2,"x"]})", true},
        {R"({"dpi":"300"})", false},
        {R"([{"size":{}}])", false},
        {R"("page")", false},
        {R"({"size":{"h":842)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        const std::optional<SmartFoundPage> page = SmartFoundPage::from(QByteArray(c.json));
        EXPECT_EQ(page.has_value(), c.decodes) << c.json;
        // The warning must appear exactly when decoding fails, so an accepted input that logs it
        // is an error too.
        EXPECT_EQ(log.contains(VelLogLevel::Warning, QStringLiteral("Thrown error: ")), !c.decodes) << c.json;
    }

    // A document fails as a whole when one page of it fails.
    LogRecorder quiet;
    EXPECT_FALSE(SmartFoundDocument::from(R"({"source":"pdf","pages":[{"size":{"h":1,"w":1}},{"dpi":[]}]})"));
    EXPECT_FALSE(SmartFoundDocument::from(R"({"author":7})"));
    const std::optional<SmartFoundDocument> ok = SmartFoundDocument::from(R"({"author":"","pages":[{}]})");
    ASSERT_TRUE(ok);
    // This also proves presence: the empty author was given and is kept, while the creator that
    // was not given stays absent.
    EXPECT_EQ(ok->author, QString());
    EXPECT_FALSE(ok->creator.has_value());
    EXPECT_EQ(ok->pages->size(), 1);

    // The error names where the wrong value stands.
    const Result<SmartFoundDocument> failed
        = found_coding::read<SmartFoundDocument>(R"({"pages":[{},{"items":[{"box":{"y":"2"}}]}]})");
    ASSERT_FALSE(failed);
    // Indexes in the path count from zero, so the second page's first item reads
    // pages[1].items[0].
    EXPECT_TRUE(failed.error().message.contains(QStringLiteral("pages[1].items[0].box.y"))) << failed.error().message.toStdString();
}

TEST(SmartFoundContentTest, FeaturesAndExtractionsFollowTheSameRules)
{
    SmartFoundExtraction extraction{.features = QList<SmartFoundFeature>{SmartFoundFeature{
                                        .box = SmartFoundBox{1, 2, 3, 4}, .score = 0.9, .string = QStringLiteral("12,50"),
                                        .type = QStringLiteral("amount")}},
                                    .text = QStringLiteral("Total 12,50")};
    // Extractions are written through encode() and read with found_coding::read, so errors arrive
    // in the Result and no recorder is needed.
    const Result<QByteArray> json = found_coding::write(found_coding::encode(extraction), true);
    ASSERT_TRUE(json);
    const Result<SmartFoundExtraction> back = found_coding::read<SmartFoundExtraction>(json.value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, QStringLiteral("Total 12,50"));
    EXPECT_EQ(back->features->first().score, 0.9);
    EXPECT_EQ(back->features->first().box->h, 4);
    EXPECT_FALSE(found_coding::read<SmartFoundExtraction>(R"({"features":[{"score":"high"}]})"));
}

TEST(SmartFoundContentTest, BoxesAndSizesFromRectangles)
{
    const QRectF rect(10, 20, 30, 40);
    struct Case {
        bool flipped;
        std::optional<QSizeF> size;
        double y;
    };
    // Flipping measures y from the opposite edge: height − y − rect height, so 100 − 20 − 40 = 40.
    // Without a size the height counts as 0, giving −60. Unflipped, the size has no influence and
    // y stays 20.
    for (const Case& c : {Case{true, QSizeF(50, 100), 40}, Case{true, std::nullopt, -60}, Case{false, QSizeF(50, 100), 20}}) {
        const SmartFoundBox box = SmartFoundBox::from(rect, c.flipped, c.size);
        EXPECT_EQ(box.x, 10);
        EXPECT_EQ(box.y, c.y);
        EXPECT_EQ(box.w, 30);
        EXPECT_EQ(box.h, 40);
    }
    EXPECT_EQ(SmartFoundBox::from(rect, false).rect(), rect);
    // A rectangle needs all four values, so a missing h gives none. The extra parentheses keep the
    // macro from splitting its argument at the commas inside the braces.
    EXPECT_FALSE((SmartFoundBox{1, 2, 3, std::nullopt}.rect()));
    // QSizeF takes the width first, so 842, its second value, must end up in h.
    EXPECT_EQ(SmartFoundSize::from(QSizeF(595, 842)).h, 842);
    EXPECT_EQ(SmartFoundSize::from(QSizeF(595, 842)).size(), QSizeF(595, 842));
    EXPECT_FALSE((SmartFoundSize{842, std::nullopt}.size()));
}
