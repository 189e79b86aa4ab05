// Compression presets: the built-in list, their JSON form and the strict reader of stored lists.
#include "pdf/SmartPDFSqueezeMode.h"

#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

TEST(SmartPDFSqueezeModeTest, BuiltInPresets)
{
    // The default presets are shared by the whole process, so the list found here is kept and set
    // again on the last line.
    const SmartPDFSqueezeMode::List saved = SmartPDFSqueezeMode::defaultPresets();
    SmartPDFSqueezeMode::setDefaultPresets(SmartPDFSqueezeMode::builtInPresets());
    const SmartPDFSqueezeMode::List presets = SmartPDFSqueezeMode::defaultPresets();
    // The indexes below, up to 2, depend on this count, so a wrong one has to end the test here.
    ASSERT_EQ(presets.size(), 3);
    struct Expected {
        const char* id;
        const char* title;
        int dpi;
        int quality;
    };
    // The order counts, as entries are compared by position: from the smallest files to the best
    // pictures, with resolution and quality rising together.
    const Expected expected[] = {{"strong", "Strong Compression", 72, 25},
                                 {"medium", "Medium Compression", 144, 50},
                                 {"low", "Low Compression", 300, 75}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(presets[i]->id(), QString::fromLatin1(expected[i].id));
        EXPECT_EQ(presets[i]->title(), QString::fromLatin1(expected[i].title));
        EXPECT_EQ(presets[i]->dpi(), expected[i].dpi);
        EXPECT_EQ(presets[i]->quality(), expected[i].quality);
        EXPECT_EQ(presets[i]->colors(), SmartPDFSqueezeColors::colors);
        EXPECT_EQ(presets[i]->method(), SmartPDFSqueezeMethod::best);
    }
    // Without a list of its own, the look-up searches the default presets and hands back the very
    // object held there, not an equal copy. Ids match by exact case, so "Strong" finds nothing.
    EXPECT_EQ(SmartPDFSqueezeMode::preset(QStringLiteral("low")), presets[2]);
    EXPECT_FALSE(SmartPDFSqueezeMode::preset(QStringLiteral("Strong")));

    // The bytes are compared as a whole, which fixes the alphabetical order of the keys, the
    // absence of spaces and the numbers written without a fraction.
    const Result<QByteArray> json = writeJson(presets[1]->toJson());
    EXPECT_EQ(json.value(),
              QByteArray(R"({"colors":"colors","dpi":144,"id":"medium","method":"best","quality":50,"title":"Medium Compression"})"));
    SmartPDFSqueezeMode::setDefaultPresets(saved);
}

TEST(SmartPDFSqueezeModeTest, StoredListsReadAsAWhole)
{
    // 150.0 is a whole number in spite of its decimal point and reads as 150, whereas 72.5 in the
    // refused lists below does not pass.
    const QByteArray good = R"([{"id":"fax","title":"Fax","dpi":200,"quality":40,"colors":"blackAndWhite","method":"original"},
                               {"id":"grey","title":"Grey","dpi":150.0,"quality":60,"colors":"graytones","method":"best"}])";
    const Result<SmartPDFSqueezeMode::List> list = SmartPDFSqueezeMode::listFromJson(good);
    ASSERT_TRUE(list) << list.error().message.toStdString();
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ((*list)[0]->colors(), SmartPDFSqueezeColors::blackAndWhite);
    EXPECT_EQ((*list)[0]->method(), SmartPDFSqueezeMethod::original);
    EXPECT_EQ((*list)[1]->dpi(), 150);
    // What is written reads back.
    const Result<std::shared_ptr<SmartPDFSqueezeMode>> again = SmartPDFSqueezeMode::fromJson((*list)[0]->toJson());
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->title(), QStringLiteral("Fax"));
    EXPECT_EQ((*again)->quality(), 40);

    // Each text breaks one rule. In the first, the second entry lacks its quality and the good
    // entry before it does not rescue the list. The others have an unknown or wrongly cased name,
    // a fractional, quoted or too large dpi (1e12 does not fit a 32-bit int), an id or title of
    // the wrong type, an object in place of the list, an entry that is no object, and text that is
    // not JSON.
    const char* bad[] = {
        R"([{"id":"a","title":"A","dpi":72,"quality":25,"colors":"colors","method":"best"},
            {"id":"b","title":"B","dpi":72,"colors":"colors","method":"best"}])",
        R"([{"id":"a","title":"A","dpi":72,"quality":25,"colors":"rainbow","method":"best"}])",
        R"([{"id":"a","title":"A","dpi":72,"quality":25,"colors":"colors","method":"Best"}])",
        R"([{"id":"a","title":"A","dpi":72.5,"quality":25,"colors":"colors","method":"best"}])",
        R"([{"id":"a","title":"A","dpi":"72","quality":25,"colors":"colors","method":"best"}])",
        R"([{"id":7,"title":"A","dpi":72,"quality":25,"colors":"colors","method":"best"}])",
        R"([{"id":"a","title":null,"dpi":72,"quality":25,"colors":"colors","method":"best"}])",
        R"([{"id":"a","title":"A","dpi":1e12,"quality":25,"colors":"colors","method":"best"}])",
        R"({"id":"a","title":"A","dpi":72,"quality":25,"colors":"colors","method":"best"})",
        R"([1])",
        "not json",
    };
    for (const char* json : bad)
        EXPECT_FALSE(SmartPDFSqueezeMode::listFromJson(json)) << json;
}

TEST(SmartPDFSqueezeModeTest, EqualityAndLookUp)
{
    const auto first = std::make_shared<SmartPDFSqueezeMode>(72, 25, SmartPDFSqueezeColors::colors,
                                                             SmartPDFSqueezeMethod::best, QStringLiteral("x"), QStringLiteral("One"));
    const auto second = std::make_shared<SmartPDFSqueezeMode>(300, 90, SmartPDFSqueezeColors::graytones,
                                                              SmartPDFSqueezeMethod::original, QStringLiteral("x"), QStringLiteral("Two"));
    // The two share the id "x" and differ in all other values, so equality goes by the id alone.
    EXPECT_TRUE(*first == *second);
    // With a repeated id the earlier entry wins. Pointers are compared here, which tells the two
    // apart although they count as equal.
    EXPECT_EQ(SmartPDFSqueezeMode::preset(QStringLiteral("x"), {first, second}), first);
    EXPECT_FALSE(SmartPDFSqueezeMode::preset(QStringLiteral("X"), {first, second}));
    second->setDpi(100);
    second->setTitle(QStringLiteral("Changed"));
    EXPECT_EQ(second->dpi(), 100);
    EXPECT_EQ(second->title(), QStringLiteral("Changed"));

    // Each mode has to survive the way to its raw value and back.
    for (SmartPDFSqueezePresetModes mode :
         {SmartPDFSqueezePresetModes::strong, SmartPDFSqueezePresetModes::medium, SmartPDFSqueezePresetModes::low})
        EXPECT_EQ(squeezePresetMode(rawValue(mode)), mode);
    // Names are matched by exact case here too; the stored form is "colors".
    EXPECT_FALSE(squeezeColors(QStringLiteral("Colors")));
    EXPECT_FALSE(squeezeMethod(QString()));
}
