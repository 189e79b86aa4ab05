/*
 * Checks how VelManager settles on a user id, given a function that returns the defaults store.
 * Each case fills a new store with an older id, a current id, both or neither and asks for the id.
 * Where none is stored, the new id must also survive in the store, in its file and for a second
 * manager.
 */
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(VelManager, TheUserIDIsTheStoredOneOrANewOneKeptFromThenOn)
{
    struct Case {
        const char* name;
        QString updaterID;
        QString appUserID;
        QString expected;  // empty: a new id
    };
    // The older id, under UpdaterAppID, goes before AppUserID, but only if it has text.
    const Case cases[] = {
        {"the older id wins", QStringLiteral("old-id"), QStringLiteral("app-id"), QStringLiteral("old-id")},
        {"the stored id", QString(), QStringLiteral("app-id"), QStringLiteral("app-id")},
        {"an empty older id counts as none", QStringLiteral(""), QStringLiteral("app-id"), QStringLiteral("app-id")},
        {"none: a new one", QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("defaults.plist"));
        auto defaults = std::make_shared<QBUserDefaults>(file);
        // Tests for null, not empty, so that the third case really stores an empty older id.
        if (!c.updaterID.isNull())
            defaults->setObject(Value(c.updaterID), QStringLiteral("UpdaterAppID"));
        if (!c.appUserID.isEmpty())
            defaults->setObject(Value(c.appUserID), QStringLiteral("AppUserID"));
        VelManager manager([defaults] { return defaults; });
        const QString id = manager.userID();
        ASSERT_FALSE(id.isEmpty());
        // Stored ids are done after the comparison; the checks below concern a newly made id.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(id, c.expected);
            continue;
        }
        // Made once, stored and written: the same id now, in a later run, and from the file.
        EXPECT_EQ(manager.userID(), id);
        EXPECT_EQ(defaults->stringForKey(QStringLiteral("AppUserID")), id);
        // A second store opened on the same file proves that the id reached the disk and not just
        // memory.
        EXPECT_EQ(QBUserDefaults(file).stringForKey(QStringLiteral("AppUserID")), id);
        VelManager later([defaults] { return defaults; });
        EXPECT_EQ(later.userID(), id);
        // Another store without an id gets another one.
        auto other = std::make_shared<QBUserDefaults>();
        EXPECT_NE(VelManager([other] { return other; }).userID(), id);
    }
}
