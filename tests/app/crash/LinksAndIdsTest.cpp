// The anonymous user id, the issue links and the release text.

#include "app/crash/VelCrashManager.h"
#include "app/crash/VelRelease.h"
#include "model/QBWebLink.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/VelManager.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

// Every row fills a defaults file of its own, makes it the standard store and asks for the id.
// Afterwards it checks what was written: nothing where an id was found, the id under AppUserID
// where it was taken over or made.
TEST(UserID, TheOlderIdWinsThenTheStoredOneElseANewOneIsKept)
{
    // For updaterID a null string and an empty one differ: null leaves the key out, empty writes
    // an empty value.
    struct Case {
        const char* name;
        QString updaterID;
        QString appUserID;
        QString earlierID;  // what an earlier build kept under "VelUserID"
        QString expected;   // empty: a new id
    };
    const Case cases[] = {
        {"the older id wins and no AppUserID is written", QStringLiteral("old-id"), QString(), QString(), QStringLiteral("old-id")},
        {"the older id wins over the stored one", QStringLiteral("old-id"), QStringLiteral("app-id"), QString(), QStringLiteral("old-id")},
        {"the stored id", QString(), QStringLiteral("app-id"), QString(), QStringLiteral("app-id")},
        {"an empty older id counts as none", QStringLiteral(""), QStringLiteral("app-id"), QString(), QStringLiteral("app-id")},
        {"an earlier build's id is taken over", QString(), QString(), QStringLiteral("vel-id"), QStringLiteral("vel-id")},
        {"none: a new one", QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("defaults.plist"));
        // Backed by a file, so that a second object on the same path can show what really reached
        // the disk.
        auto defaults = std::make_shared<QBUserDefaults>(file);
        // isNull and not isEmpty, or the row with the empty older id would test the same thing as
        // the row without one.
        if (!c.updaterID.isNull())
            defaults->setObject(Value(c.updaterID), QStringLiteral("UpdaterAppID"));
        if (!c.appUserID.isEmpty())
            defaults->setObject(Value(c.appUserID), QStringLiteral("AppUserID"));
        if (!c.earlierID.isEmpty())
            defaults->setObject(Value(c.earlierID), QStringLiteral("VelUserID"));
        // Has to come before the question for the id, since userID() is given no store and works
        // on the standard one.
        QBUserDefaults::setStandard(defaults);
        const QString id = VelManager::userID();
        ASSERT_FALSE(id.isEmpty());
        // The crash reports must carry the same id as the rest of the program, so both ways of
        // asking are compared.
        EXPECT_EQ(VelCrashManager().userID(), id);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(id, c.expected);
        }
        // An earlier build's id does not count as found here: it has to be moved to AppUserID, so
        // that row belongs to the branch that writes.
        const bool found = !c.updaterID.isEmpty() || !c.appUserID.isEmpty();
        if (found) {
            // Nothing is written for an id that is there.
            EXPECT_EQ(defaults->stringForKey(QStringLiteral("AppUserID")), c.appUserID);
        } else {
            // Stored and written: the same id from the file, in a later run.
            EXPECT_EQ(QBUserDefaults(file).stringForKey(QStringLiteral("AppUserID")), id);
            // After the takeover the earlier key is gone, so the id is stored in one place.
            EXPECT_TRUE(QBUserDefaults(file).stringForKey(QStringLiteral("VelUserID")).isEmpty());
            // A fresh store on the same file stands for the next start of the program.
            auto later = std::make_shared<QBUserDefaults>(file);
            EXPECT_EQ(QBWebLink::userID(*later), id);
        }
        // Another store without an id gets another one.
        QBUserDefaults other;
        // Compared for the newly made id alone. An id that were fixed for the machine or the build
        // would come out equal in both stores and fail here.
        if (c.expected.isEmpty()) {
            EXPECT_NE(QBWebLink::userID(other), id);
        }
    }
    // The standard store is shared by the whole test program; later tests must not find this
    // one's.
    QBUserDefaults::setStandard(nullptr);
}

// One manager is used throughout. Its links are empty at first and complete once the settings are
// there, so they have to be put together at each call and not when the manager is made.
TEST(IssueLinks, BugReportsAndFeatureRequestsDecodeToTheirTexts)
{
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->setObject(Value(QStringLiteral("AU-9")), QStringLiteral("AppUserID"));
    QBUserDefaults::setStandard(defaults);
    VelCrashManager manager;
    manager.setRelease(QStringLiteral("1.4"), 10400);
    // Without the tracker's host the links are empty (their menu items are hidden).
    EXPECT_TRUE(manager.urlBugReport().isEmpty());
    defaults->setObject(Value(QStringLiteral("https://issues.example")), QBDeploymentKey::IssueTrackerURL);
    defaults->setObject(Value(QStringLiteral("tavrolin")), VelCrashKey::IssueTrackerAccount);
    defaults->setObject(Value(QStringLiteral("vanteo-linux")), VelCrashKey::IssueTrackerProject);

    // The links are made while the table is filled, so the settings above must be in place before
    // it.
    struct Case {
        QUrl url;
        const char* path;
        const char* labels;
        QString body;
    };
    // The part both bodies share: blank lines to write in, then the release text and the user id
    // in one line.
    const QString info = QStringLiteral("\n\n\nApp Version Info:\nde.tavrolin.Vanteo@1.4+10400 AU-9");
    const Case cases[] = {
        {manager.urlBugReport(), "/tavrolin/vanteo-linux/issues/new", "linux,bug_report",
         QStringLiteral("Please describe how the error can be reproduced:") + info},
        {manager.urlFeatureRequest(), "/tavrolin/vanteo-linux/issues/new", "linux,feature_request",
         QStringLiteral("Please explain your idea to make the app better:") + info},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels);
        EXPECT_EQ(c.url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(c.url.host(), QStringLiteral("issues.example"));
        EXPECT_EQ(c.url.path(), QString::fromLatin1(c.path));
        const QUrlQuery query(c.url);
        // Fully decoded, so the comparison is with the text a reader of the form gets and does not
        // depend on which characters were percent-encoded.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("labels"), QUrl::FullyDecoded), QString::fromLatin1(c.labels));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), c.body);
        // URL-encoded: the line breaks and spaces do not stand in the address as they are.
        EXPECT_FALSE(c.url.toString(QUrl::FullyEncoded).contains(QLatin1Char(' ')));
    }
    // The name set here replaces the project from the settings; the account stays.
    manager.setGithubName(QStringLiteral("other"));
    EXPECT_EQ(manager.urlBugReport().path(), QStringLiteral("/tavrolin/other/issues/new"));
    QBUserDefaults::setStandard(nullptr);
}

TEST(Release, TheReleaseTextNamesTheShortVersionAndTheBuild)
{
    EXPECT_EQ(VelRelease::releaseText(QStringLiteral("1.5b2"), 10502), QStringLiteral("de.tavrolin.Vanteo@1.5b2+10502"));
    // A build number of 0 counts as none, but the plus sign stays, so the text keeps its shape.
    EXPECT_EQ(VelRelease::releaseText(QStringLiteral("1.4"), 0), QStringLiteral("de.tavrolin.Vanteo@1.4+"));
    EXPECT_TRUE(VelRelease::isBeta(QStringLiteral("1.5b2")));
    EXPECT_FALSE(VelRelease::isBeta(QStringLiteral("1.5")));
    // The running program's own build number is not known to the test, so the text is checked up
    // to the plus sign.
    EXPECT_TRUE(VelRelease::releaseText().startsWith(QStringLiteral("de.tavrolin.Vanteo@") + VelRelease::shortVersion() + QLatin1Char('+')));
}
