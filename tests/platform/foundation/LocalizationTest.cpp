/*
 * Checks how display texts are looked up in a set of per-language tables shared by the whole
 * process. The fixture swaps in its own tables before each test and puts the old ones back
 * afterwards, so what one test loads or clears can't reach another. Texts enter through direct
 * inserts, JSON bytes or a JSON file, and are read back through the free functions lc and
 * localizedString, which take no table argument and so depend on the shared instance. The two
 * differ on a miss: localizedString reports nothing, while lc hands back the key.
 */
#include "platform/foundation/Localization.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// Fresh shared tables for one test; the previous ones come back afterwards.
class LocalizationTest : public testing::Test {
protected:
    // The order matters: the old tables are saved before they are replaced, and tables() reaches
    // the new instance only once setShared has run.
    void SetUp() override
    {
        m_previous = Localization::shared();
        Localization::setShared(std::make_shared<Localization>());
        tables().setPreferredLanguages({QStringLiteral("de-AT")});
        tables().insert(QStringLiteral("en"), QStringLiteral("documenttype.default"), QStringLiteral("Document"));
        tables().insert(QStringLiteral("en"), QStringLiteral("filter.credit"), QStringLiteral("Credits"));
        // The German table mixes two usable texts with two that must count as missing: an empty
        // one and the not-found marker.
        tables().insert(QStringLiteral("de"), {{QStringLiteral("documenttype.default"), QStringLiteral("Beleg")},
                                               {QStringLiteral("Months"), QStringLiteral("Monate")},
                                               {QStringLiteral("Years"), QString()},
                                               {QStringLiteral("Today"), Localization::notFoundMarker}});
    }
    void TearDown() override { Localization::setShared(m_previous); }

    // Fetches the shared instance anew on each call, so it follows setShared. The reference is
    // valid only while that instance stays installed.
    static Localization& tables() { return *Localization::shared(); }

private:
    std::shared_ptr<Localization> m_previous;
};

}  // namespace

TEST_F(LocalizationTest, LooksUpPreferredLanguagesThenEnglishThenTheKey)
{
    // "de-AT" has no table of its own and falls back on "de".
    EXPECT_EQ(lc(QStringLiteral("documenttype.default")), QStringLiteral("Beleg"));
    EXPECT_EQ(lc(QStringLiteral("Months")), QStringLiteral("Monate"));
    // Not in German: the registered English text.
    EXPECT_EQ(lc(QStringLiteral("filter.credit")), QStringLiteral("Credits"));
    // Nowhere: the key itself, "..." untouched.
    EXPECT_EQ(lc(QStringLiteral("Export...")), QStringLiteral("Export..."));
    EXPECT_EQ(localizedString(QStringLiteral("Export...")), std::nullopt);
    EXPECT_EQ(lc(QString()), QString());

    // "fr_FR" finds nothing and "en-US" leads to the "en" table. "Months" exists only in German,
    // which is no longer preferred, so its key comes back.
    tables().setPreferredLanguages({QStringLiteral("fr_FR"), QStringLiteral("en-US")});
    EXPECT_EQ(lc(QStringLiteral("documenttype.default")), QStringLiteral("Document"));
    EXPECT_EQ(lc(QStringLiteral("Months")), QStringLiteral("Months"));
}

TEST_F(LocalizationTest, EmptyTextsAndTheMarkerAreNoTranslation)
{
    // The key is present in the table, yet the lookup must behave as if it were not. Otherwise the
    // user would see a blank label.
    EXPECT_EQ(localizedString(QStringLiteral("Years")), std::nullopt);
    EXPECT_EQ(lc(QStringLiteral("Years")), QStringLiteral("Years"));
    EXPECT_EQ(localizedString(QStringLiteral("Today")), std::nullopt);
    EXPECT_EQ(lc(QStringLiteral("Today")), QStringLiteral("Today"));
}

TEST_F(LocalizationTest, LoadsTablesFromJSON)
{
    ASSERT_TRUE(tables().loadJSON(QStringLiteral("de"), QByteArrayLiteral("{\"Others\": \"Sonstige\", \"Paid\": \"Bezahlt\"}")).ok());
    EXPECT_EQ(lc(QStringLiteral("Others")), QStringLiteral("Sonstige"));

    // The star is outside ASCII, so this shows that UTF-8 survives the trip from bytes to text.
    ASSERT_TRUE(tables().loadJSON(QStringLiteral("de"), QString::fromUtf8("{\"Starred\": \"Mit Stern ★\"}").toUtf8()).ok());
    EXPECT_EQ(lc(QStringLiteral("Starred")), QString::fromUtf8("Mit Stern ★"));

    // A broken table is refused as a whole: nothing of it is added.
    const auto notText = tables().loadJSON(QStringLiteral("de"), QByteArrayLiteral("{\"Tag\": \"Schlagwort\", \"Count\": 3}"));
    ASSERT_FALSE(notText.ok());
    // The message has to name the offending key, so that a bad entry can be found in a large
    // table.
    EXPECT_TRUE(notText.error().message.contains(QStringLiteral("Count")));
    // "Tag" was valid by itself. Getting the key back instead of "Schlagwort" proves that the load
    // left no partial result.
    EXPECT_EQ(lc(QStringLiteral("Tag")), QStringLiteral("Tag"));
    // Valid JSON, but the top level is an array instead of an object.
    EXPECT_FALSE(tables().loadJSON(QStringLiteral("de"), QByteArrayLiteral("[\"a\"]")).ok());
    EXPECT_FALSE(tables().loadJSON(QStringLiteral("de"), QByteArrayLiteral("{\"a\": ")).ok());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("de.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"Category\": \"Kategorie\"}");
    // Closing flushes the buffered text to disk. Without it loadFile could read an empty file.
    file.close();
    ASSERT_TRUE(tables().loadFile(QStringLiteral("de"), path).ok());
    EXPECT_EQ(lc(QStringLiteral("Category")), QStringLiteral("Kategorie"));

    const auto missing = tables().loadFile(QStringLiteral("de"), dir.filePath(QStringLiteral("none.json")));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message.contains(QStringLiteral("none.json")));
}

TEST_F(LocalizationTest, ClearForgetsEveryTable)
{
    // Drops the English fallback together with the German table, so only the key is left to
    // return.
    tables().clear();
    EXPECT_EQ(lc(QStringLiteral("documenttype.default")), QStringLiteral("documenttype.default"));
}
