/*
 * Small helpers around the application are checked here: shared colours, held modifier keys,
 * timers that run a block, and links opened in the browser. The link tests replace the opener with
 * one that records addresses, so nothing leaves the process, and they set the user defaults and
 * application version that the links are built from. These settings are global, so the fixture
 * resets them after each test.
 */
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBBlockTimer.h"
#include "ui/kit/QBColors.h"
#include "ui/kit/QBModifierKeys.h"
#include "ui/kit/QBWebLinks.h"
#include "ui/kit/VelManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <QWidget>

namespace {

TEST(QBColorsTest, EachColourIsMadeOnce)
{
    // Comparing addresses shows that both calls return the same object, not merely equal colours.
    EXPECT_EQ(&QBColors::taxColor(), &QBColors::taxColor());
    EXPECT_EQ(QBColors::amountColor(), QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(QBColors::ibanColor().name(), QStringLiteral("#ff00ff"));
    EXPECT_EQ(QBColors::dateColor().name(), QStringLiteral("#00ff00"));
}

TEST(QBModifierKeysTest, HeldKeysComeFromTheApplicationsModifiers)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The event is sent to the native window so that it passes through the application, which
    // updates its modifier state on the way. Control counts as the command key here and must not
    // also be reported as the control key.
    QTest::keyPress(window.windowHandle(), Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(qbCommandKeyIsDown());
    EXPECT_TRUE(qbShiftKeyIsDown());
    EXPECT_FALSE(qbOptionKeyIsDown());
    EXPECT_FALSE(qbControlKeyIsDown());
    EXPECT_FALSE(qbCapsLockKeyIsDown());
    // Releasing without modifiers clears the state, which would otherwise carry over into later
    // tests.
    QTest::keyRelease(window.windowHandle(), Qt::Key_Control, Qt::NoModifier);
    EXPECT_FALSE(qbCommandKeyIsDown());
}

TEST(QBBlockTimerTest, AnUnscheduledTimerWaitsUntilStarted)
{
    int runs = 0;
    // Intervals are in seconds, so 0.001 is one millisecond and the 50 milliseconds waited below
    // are ample for a timer that had wrongly started. The counter is declared before the timer
    // because the block refers to it.
    std::unique_ptr<QTimer> waiting(timerWithTimeInterval(0.001, [&] { ++runs; }, false));
    QTest::qWait(50);
    EXPECT_EQ(runs, 0);
    waiting->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 5000));

    int repeats = 0;
    std::unique_ptr<QTimer> repeating(scheduledTimerWithTimeInterval(0.001, [&] { ++repeats; }, true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return repeats >= 3; }, 5000));
    repeating->stop();
    // The count is taken after stopping, since more than three runs may have happened by then.
    const int stopped = repeats;
    QTest::qWait(30);
    EXPECT_EQ(repeats, stopped);
}

// The opener captures the fixture itself, so TearDown has to replace it before the object is gone.
class QBWebLinksTest : public testing::Test {
protected:
    void SetUp() override
    {
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        QCoreApplication::setApplicationVersion(QStringLiteral("2.4"));
        QBWebLinks::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        QBWebLinks::setOpener({});
        QBUserDefaults::setStandard(nullptr);
        QCoreApplication::setApplicationVersion(QString());
    }
    QList<QUrl> opened;
};

TEST_F(QBWebLinksTest, LinksGetTheReferralAndTheUserID)
{
    const QString id = VelManager::userID();
    ASSERT_FALSE(id.isEmpty());
    // The id must stay the same between calls, because the expected addresses below are built from
    // it.
    EXPECT_EQ(VelManager::userID(), id);
    const char* const links[] = {
        "https://example.org/help",
        "https://example.org/help#import",
        "https://example.org/help?x=1#a#b",
        "https://example.org/help?ref=old&lang=de",
    };
    for (const char* link : links) {
        opened.clear();
        EXPECT_TRUE(QBWebLinks::qzOpenUrl(QUrl(QString::fromLatin1(link))));
        ASSERT_EQ(opened.size(), 1);
        const QUrl url = opened.first();
        const QUrlQuery query(url);
        // The last value is taken because a link may bring its own "ref", which stays in front of
        // the program's.
        EXPECT_EQ(query.allQueryItemValues(QStringLiteral("ref")).last(), QStringLiteral("billvane-2.4")) << link;
        EXPECT_EQ(query.queryItemValue(QStringLiteral("appid")), id) << link;
    }
    // Parameters go before the fragment, as anything after "#" would belong to it. With a second
    // "#", as in "#a#b", the part from there on is dropped and "#a" remains.
    EXPECT_EQ(QBWebLinks::linkForOpening(QUrl(QStringLiteral("https://example.org/help#import"))),
              QStringLiteral("https://example.org/help?ref=billvane-2.4&appid=%1#import").arg(id));
    EXPECT_EQ(QBWebLinks::linkForOpening(QUrl(QStringLiteral("https://example.org/help?x=1#a#b"))),
              QStringLiteral("https://example.org/help?x=1&ref=billvane-2.4&appid=%1#a").arg(id));
    // The page's own referral reaches the browser, before the program's.
    EXPECT_EQ(QBWebLinks::linkForOpening(QUrl(QStringLiteral("https://example.org/help?ref=old&lang=de"))),
              QStringLiteral("https://example.org/help?ref=old&lang=de&ref=billvane-2.4&appid=%1").arg(id));
}

TEST_F(QBWebLinksTest, HelpNeedsAnAddressAndHelpButtonsHideWithout)
{
    QBUserDefaults::standard()->registerApplicationDefaults();
    EXPECT_EQ(QBWebLinks::helpBase(), QString());
    QWidget window;
    auto* help = new QPushButton(QStringLiteral("?"), &window);
    QBWebLinks::bindHelpButton(help);
    window.show();
    // The window is already shown, so the button is invisible on its own account and not because
    // of its parent.
    EXPECT_FALSE(help->isVisible());
    EXPECT_FALSE(QBWebLinks::openHelp(QStringLiteral("/help"), QStringLiteral("ref=vanteo"), QStringLiteral("import")));
    EXPECT_TRUE(opened.isEmpty());

    // The bound button follows the setting at once, without being bound again. The slash ending
    // the address and the one starting the path are joined into one.
    QBUserDefaults::standard()->setObject(Value(QStringLiteral("https://help.example.org/")), QBWebLinks::helpBaseKey);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(QBWebLinks::openHelp(QStringLiteral("/help"), QStringLiteral("ref=vanteo"), QStringLiteral("import")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(),
              QStringLiteral("https://help.example.org/help?ref=vanteo&ref=billvane-2.4&appid=%1#import").arg(VelManager::userID()));

    // An empty value counts as no address, so the button hides again.
    QBUserDefaults::standard()->setObject(Value(), QBWebLinks::helpBaseKey);
    EXPECT_FALSE(help->isVisible());
}

}  // namespace
