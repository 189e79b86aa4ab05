// What the program installs as its user defaults when it starts.

#include "app/cli/QBAppStartup.h"
#include "platform/foundation/QBUserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The defaults file goes into subfolders that the fresh temporary directory does not hold yet, so
// nothing but the registered defaults can supply the values read below.
TEST(AppUserDefaults, TheProgramInstallsItsFileWithTheRegisteredDefaults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("config/vanteo/defaults.plist"));
    const std::shared_ptr<QBUserDefaults> defaults = QBAppStartup::installUserDefaults(file);
    EXPECT_EQ(QBUserDefaults::standard(), defaults);
    EXPECT_EQ(defaults->path(), file);
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("showPayment")));
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("recoPages")), 3);
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("showReference")));
    // Dropping the installed object makes standard() answer with a different one. That one still
    // returns true for showPayment, so the registered defaults hold without this file.
    QBUserDefaults::setStandard(nullptr);
    EXPECT_NE(QBUserDefaults::standard(), defaults);
    EXPECT_TRUE(QBUserDefaults::standard()->boolForKey(QStringLiteral("showPayment")));
}
