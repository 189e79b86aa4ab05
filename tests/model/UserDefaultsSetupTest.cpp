// The defaults set-up: the layout step, the preference registrations, the compression presets,
// the languages and the dump.

#include "model/QBUserDefaultsSetup.h"

#include "ModelFixture.h"
#include "support/LogRecorder.h"
#include "support/TestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBUserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the set-up on defaults kept in a temporary file. Tests compare two views: the defaults
// object, which also answers with registered values, and onDisk, which shows only what was stored.
// A key can have a value in the first and be absent from the second.
class UserDefaultsSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_shared<QBUserDefaults>(file());
        // Registered before the set-up, as the tests expect both registered and stored values
        // afterwards.
        defaults->registerApplicationDefaults(QStringLiteral("3.0"));
    }
    // One test installs its defaults as the process-wide standard instance; clearing it here keeps
    // them from reaching the next test.
    void TearDown() override { QBUserDefaults::setStandard(nullptr); }

    QString file() const { return dir.filePath(QStringLiteral("defaults.plist")); }
    // A missing or unreadable file, or one whose root is no dictionary, counts as empty. A test
    // that expects entries then fails on its own comparison.
    Value::Dictionary onDisk() const
    {
        const Result<Value> read = readPlistFile(file());
        return read && read->isDictionary() ? read->dictionaryValue() : Value::Dictionary();
    }
    // Lines logged at info level, without the level.
    static QStringList infoLines(const LogRecorder& log) { return log.messages(VelLogLevel::Info); }

    QTemporaryDir dir;
    std::shared_ptr<QBUserDefaults> defaults;
};

}  // namespace

TEST_F(UserDefaultsSetupTest, AFirstLaunchStoresTheLayoutAndThePreferencesAndDumpsTwice)
{
    LogRecorder log;
    QBUserDefaultsSetup::setupDefaults(*defaults);

    // These lookups go through the object, so a registered value is enough to answer them. The
    // checks on the file below are stricter.
    EXPECT_TRUE(defaults->objectForKey(QStringLiteral("Beta")).isNull());
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("recoPages")), 3);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("QBPDFDisplayMode")), 1);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("LimitPageSize")), 0);
    const Value::Dictionary stored = onDisk();
    EXPECT_EQ(stored.value(QStringLiteral("AppUserDefaultsVersion")), Value(2));
    EXPECT_EQ(stored.value(QStringLiteral("SidebarVisible")), Value(true));
    EXPECT_EQ(stored.value(QStringLiteral("VisionBest")), Value(true));
    EXPECT_EQ(stored.value(QStringLiteral("VisionLangCorrection")), Value(false));
    EXPECT_EQ(stored.value(QStringLiteral("languages")), Value(QStringLiteral("eng")));
    EXPECT_EQ(stored.value(QStringLiteral("OCREngine")), Value(0));
    EXPECT_EQ(stored.value(QStringLiteral("ScreenshotOrderOut")), Value(false));
    // None of these may be written. LimitPageSize answers 0 above although it is not in the file.
    for (const char* absent : {"VisionLanguage", "SqueezeMode", "SqueezeModeDefinitions", "LimitPageSize"})
        EXPECT_FALSE(stored.contains(QString::fromLatin1(absent))) << absent;

    const QStringList lines = infoLines(log);
    const QStringList keys = {"AppUserDefaultsVersion", "VisionLanguage", "VisionBest", "VisionLangCorrection",
                              "languages", "OCREngine", "SqueezeMode", "InsertNewPagesOnTop", "LimitPageSize",
                              "SaveAsPDFA", "SaveAsPDFLinearized"};
    const qsizetype first = lines.indexOf(QStringLiteral("Setup user defaults"));
    const qsizetype second = lines.indexOf(QStringLiteral("Setup user defaults (after updates)"));
    ASSERT_GE(first, 0);
    // A dump is one heading and eleven keys, twelve lines in all. The second heading must
    // therefore follow the first dump directly, with no other info line between them.
    ASSERT_EQ(second, first + 12);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(lines.at(first + 1 + i).startsWith(QStringLiteral("  %1 = ").arg(keys.at(i)))) << lines.at(first + 1 + i).toStdString();
        EXPECT_TRUE(lines.at(second + 1 + i).startsWith(QStringLiteral("  %1 = ").arg(keys.at(i))));
    }
    // The first dump runs before the layout version is stored and the second one after it, so the
    // same key shows null and then 2.
    EXPECT_EQ(lines.at(first + 1), QStringLiteral("  AppUserDefaultsVersion = (null)"));
    EXPECT_EQ(lines.at(second + 1), QStringLiteral("  AppUserDefaultsVersion = 2"));
}

TEST_F(UserDefaultsSetupTest, AStoredLayoutIsLeftAloneAndAnEmptyLanguageTextStaysEmpty)
{
    // Storing version 2 beforehand marks the layout as done. SidebarVisible is set to false, the
    // opposite of what a first launch stores, so a repeated layout step would be noticed.
    defaults->setInteger(2, QStringLiteral("AppUserDefaultsVersion"));
    defaults->setBool(false, QStringLiteral("SidebarVisible"));
    defaults->setObject(Value(QString()), QStringLiteral("languages"));
    ASSERT_TRUE(defaults->synchronize());
    const Value::Dictionary before = onDisk();

    QBUserDefaultsSetup::setupDefaults(*defaults);
    // The whole file is compared, so the set-up may neither add, change nor remove a stored key
    // here.
    EXPECT_EQ(onDisk(), before);
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("SidebarVisible")));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("VisionBest")));  // registered only
    EXPECT_EQ(defaults->objectForKey(QStringLiteral("languages")), Value(QString()));
    // Removed, the language text falls back to the registered current value, which was empty.
    defaults->setObject(Value(), QStringLiteral("languages"));
    EXPECT_EQ(defaults->objectForKey(QStringLiteral("languages")), Value(QString()));
}

TEST_F(UserDefaultsSetupTest, StoredPresetsGoToTheReaderAndAFailureIsLogged)
{
    struct Case {
        const char* name;
        bool fails;
    };
    // Both rounds use the same defaults object. The presets are stored again at the start of each,
    // and the list and log are new.
    for (const Case c : {Case{"read", false}, Case{"unreadable", true}}) {
        SCOPED_TRACE(c.name);
        defaults->setObject(Value(QByteArray("[]")), QStringLiteral("SqueezeModeDefinitions"));
        QList<QByteArray> handed;
        LogRecorder log;
        // The reader receives the stored bytes unchanged and exactly once. Its error does not stop
        // the set-up; it only ends up in the log.
        QBUserDefaultsSetup::setupDefaults(*defaults, [&](const QByteArray& data) -> Result<void> {
            handed.append(data);
            if (c.fails)
                return Error::withMessage(QStringLiteral("not JSON"));
            return Result<void>::success();
        });
        EXPECT_EQ(handed, QList<QByteArray>{QByteArray("[]")});
        // Compared with c.fails, this checks both directions: the message appears after a failure
        // and is absent after a success.
        EXPECT_EQ(log->contains(QStringLiteral("Squeeze mode read error: not JSON")), c.fails);
        // The presets stay stored even when the reader could not use them.
        EXPECT_EQ(defaults->objectForKey(QStringLiteral("SqueezeModeDefinitions")), Value(QByteArray("[]")));
    }
}

TEST_F(UserDefaultsSetupTest, TheRecognitionLanguagesOfANotificationAreStored)
{
    QBUserDefaults::setStandard(defaults);
    QBUserDefaultsSetup::setupDefaults(*defaults);
    QBUserDefaultsSetup::setupDefaults(*defaults);  // observes once all the same
    int changes = 0;
    // Declared after the counter, the observation is destroyed before it. Its callback refers to
    // that counter.
    QBUserDefaults::Observation observed = defaults->observeKey(QStringLiteral("languages"), [&] { ++changes; });

    NotificationCenter::defaultCenter().post(QBUserDefaultsSetup::languagesDidUpdate, nullptr,
                                             {{Notification::objectValueKey, QStringLiteral("deu+eng")}});
    // The event loop runs until the change has been seen, so the stored text is not read too
    // early.
    ASSERT_TRUE(testsupport::spinUntil([&] { return changes == 1; }));
    EXPECT_EQ(defaults->stringForKey(QStringLiteral("languages")), QStringLiteral("deu+eng"));

    // Without an object the stored value goes and the registered one ("eng") answers.
    NotificationCenter::defaultCenter().post(QBUserDefaultsSetup::languagesDidUpdate);
    // A notification without an object removes the key, which counts as the second change.
    ASSERT_TRUE(testsupport::spinUntil([&] { return changes == 2; }));
    EXPECT_EQ(defaults->stringForKey(QStringLiteral("languages")), QStringLiteral("eng"));
    // Waits a little longer so that a late extra change would still be counted before the final
    // check.
    testsupport::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(changes, 2);
}
