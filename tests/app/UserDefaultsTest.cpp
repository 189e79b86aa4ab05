// The program's persistent user defaults: a property list in the configuration folder.

#include "app/cli/QBAppStartup.h"
#include "app/cli/QBAppUserDefaults.h"
#include "platform/foundation/Plist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { QBUserDefaults::setStandard(nullptr); }

    QString file() const { return m_dir.filePath(QStringLiteral("config/vanteo/defaults.plist")); }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(UserDefaultsTest, ValuesWrittenAreReadBackByTheNextRunAndRegisteredOnesAreNot)
{
    const QDateTime when = QDateTime(QDate(2025, 3, 10), QTime(14, 30), QTimeZone::utc());
    {
        QBAppUserDefaults defaults(file());
        defaults.registerDefaults({{QStringLiteral("showPayment"), Value(true)}});
        defaults.setObject(Value(QStringLiteral("file:///home/me/Tax.billvane")), QStringLiteral("QBPrefLastOpenDocumentURL"));
        defaults.setBool(true, QStringLiteral("SyncIgnoreTimeInterval"));
        defaults.setObject(Value(7), QStringLiteral("recoPages"));
        defaults.setObject(Value(when), QStringLiteral("LastReminder"));
        defaults.setObject(Value(Value::Array{Value("eng"), Value("deu")}), QStringLiteral("languages"));
        defaults.setObject(Value(QStringLiteral("gone")), QStringLiteral("Removed"));
        defaults.setObject(Value(), QStringLiteral("Removed"));
        ASSERT_TRUE(defaults.synchronize());
    }
    const Result<Value> onDisk = readPlistFile(file());
    ASSERT_TRUE(onDisk.ok());
    EXPECT_FALSE(onDisk->contains(QStringLiteral("showPayment")));
    EXPECT_FALSE(onDisk->contains(QStringLiteral("Removed")));

    QBAppUserDefaults again(file());
    EXPECT_EQ(again.objectForKey(QStringLiteral("QBPrefLastOpenDocumentURL")).stringValue(), QStringLiteral("file:///home/me/Tax.billvane"));
    EXPECT_TRUE(again.boolForKey(QStringLiteral("SyncIgnoreTimeInterval")));
    EXPECT_EQ(again.objectForKey(QStringLiteral("recoPages")).integerValue(), 7);
    EXPECT_EQ(again.objectForKey(QStringLiteral("LastReminder")).dateValue(), when);
    EXPECT_EQ(again.objectForKey(QStringLiteral("languages")).size(), 2);
    EXPECT_TRUE(again.objectForKey(QStringLiteral("Removed")).isNull());
    EXPECT_FALSE(again.boolForKey(QStringLiteral("showPayment")));
}

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredOnesAndTheApplicationRegistersItsDefaults)
{
    const std::shared_ptr<QBAppUserDefaults> defaults = QBAppStartup::installUserDefaults(file());
    EXPECT_EQ(QBUserDefaults::standard(), defaults);
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("showPayment")));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("recoCurrency")));
    EXPECT_EQ(defaults->objectForKey(QStringLiteral("recoPages")).integerValue(), 3);
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("showReference")));

    defaults->setBool(false, QStringLiteral("showPayment"));
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("showPayment")));
    defaults->setObject(Value(), QStringLiteral("showPayment"));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("showPayment")));
}

TEST_F(UserDefaultsTest, TwoProgramsWritingKeepEachOthersChanges)
{
    QBAppUserDefaults window(file());
    QBAppUserDefaults command(file());
    window.setBool(true, QStringLiteral("showTitle"));
    ASSERT_TRUE(window.synchronize());
    command.setObject(Value(QStringLiteral("file:///b")), QStringLiteral("QBPrefLastOpenDocumentURL"));
    ASSERT_TRUE(command.synchronize());
    // The later writer read the file again, so it now also answers what the other one wrote.
    EXPECT_TRUE(command.boolForKey(QStringLiteral("showTitle")));

    QBAppUserDefaults next(file());
    EXPECT_TRUE(next.boolForKey(QStringLiteral("showTitle")));
    EXPECT_EQ(next.objectForKey(QStringLiteral("QBPrefLastOpenDocumentURL")).stringValue(), QStringLiteral("file:///b"));
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideNotLost)
{
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile broken(file());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<plist><dict><key>x</key>");
    broken.close();

    QBAppUserDefaults defaults(file());
    EXPECT_TRUE(defaults.objectForKey(QStringLiteral("x")).isNull());
    QFile aside(file() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("<plist><dict><key>x</key>"));

    defaults.setBool(true, QStringLiteral("showTitle"));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(QBAppUserDefaults(file()).boolForKey(QStringLiteral("showTitle")));
}
