/*
 * These tests cover a two-pane splitter with limits for each side, and a variant whose second pane
 * can be collapsed and restored. Limits are stored as given, and effective ones are worked out
 * from them and the current size. They act on the divider, whether it is set by code or dragged
 * with the mouse, and never become minimum sizes of the panes. Widths are measured after the
 * window is exposed, when the layout is in force, and the divider itself takes one pixel, so two
 * panes in 1,000 share 999.
 */
#include "ui/kit/QBSplitViewCollapsable.h"

#include "platform/foundation/VelLog.h"

#include <gtest/gtest.h>

#include <mutex>

#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace {

// A split view of two plain panes, 1,000 wide unless told otherwise.
template <typename View = QBSplitView>
struct Split {
    explicit Split(int width = 1000)
    {
        // The splitter becomes the parent of the panes and deletes them with itself.
        view.addWidget(new QWidget);
        view.addWidget(new QWidget);
        view.resize(width, 300);
    }
    int first() const { return view.widget(0)->width(); }
    int second() const { return view.widget(1)->width(); }
    View view;
};

TEST(SplitView, EffectiveLimitsFallBackOnTheOtherSidesStoredLimits)
{
    struct Case {
        double minLeft, maxLeft, minRight, maxRight;
        double expectMinLeft, expectMaxLeft, expectMinRight, expectMaxRight;
    };
    // A limit of 0 is unset and is derived as the size minus the opposite limit stored for the
    // other side. With a minimum of 150 on the left, the right maximum is 1000 - 150 = 850, while
    // the right minimum is 1000 - 0 = 1000. Stored values are used, not effective ones, so a
    // minimum may exceed its maximum. The last row gives 1000 - 2000, which is raised to 0, while
    // the stored 2000 is returned as it is.
    const Case cases[] = {
        {150, 0, 0, 0, 150, 1000, 1000, 850},
        {0, 0, 0, 300, 700, 1000, 1000, 300},
        {100, 0, 200, 0, 100, 800, 200, 900},
        {0, 600, 0, 0, 1000, 600, 400, 1000},
        {0, 0, 0, 0, 1000, 1000, 1000, 1000},
        {0, 0, 0, 2000, 0, 1000, 1000, 2000},
    };
    for (const Case& c : cases) {
        QBSplitView view;
        view.resize(1000, 300);
        view.setMinLeft(c.minLeft);
        view.setMaxLeft(c.maxLeft);
        view.setMinRight(c.minRight);
        view.setMaxRight(c.maxRight);
        EXPECT_EQ(view.minLeft(), c.expectMinLeft) << c.minLeft << " " << c.maxLeft << " " << c.minRight << " " << c.maxRight;
        EXPECT_EQ(view.maxLeft(), c.expectMaxLeft) << c.minLeft << " " << c.maxLeft << " " << c.minRight << " " << c.maxRight;
        EXPECT_EQ(view.minRight(), c.expectMinRight) << c.minLeft << " " << c.maxLeft << " " << c.minRight << " " << c.maxRight;
        EXPECT_EQ(view.maxRight(), c.expectMaxRight) << c.minLeft << " " << c.maxLeft << " " << c.minRight << " " << c.maxRight;
    }
    // One above the other: the same limits along the height.
    QBSplitView vertical(Qt::Vertical);
    vertical.resize(300, 600);
    vertical.setMinLeft(150);
    EXPECT_EQ(vertical.maxRight(), 450);
}

TEST(SplitView, InterfaceKeysSetTheLimitsWithoutRegardToCase)
{
    QBSplitView view;
    // Top stands for the left side and bottom for the right one, so either spelling sets the same
    // limit. Numbers may also come as text, and "YES" counts as true.
    view.setProperty("MinLeft", 150);
    view.setProperty("maxtop", QStringLiteral("700"));
    view.setProperty("MINBOTTOM", 120.5);
    view.setProperty("maxRight", 900);
    view.setProperty("fixbottom", QStringLiteral("YES"));
    view.setProperty("somethingElse", 3);
    EXPECT_EQ(view.storedMinLeft(), 150);
    EXPECT_EQ(view.storedMaxLeft(), 700);
    EXPECT_EQ(view.storedMinRight(), 120.5);
    EXPECT_EQ(view.storedMaxRight(), 900);
    EXPECT_TRUE(view.fixRight());
    // A key of no setting stays a plain dynamic property.
    EXPECT_EQ(view.property("somethingElse").toInt(), 3);
    view.setProperty("fixRight", false);
    EXPECT_FALSE(view.fixRight());
}

TEST(SplitView, TheDividerIsClampedButThePanesKeepNoMinimum)
{
    Split split;
    split.view.setMinLeft(150);
    split.view.setMaxLeft(700);
    split.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split.view));
    // 50 is raised to the minimum of 150, which leaves 1000 - 150 - 1 = 849 for the second pane;
    // 900 is lowered to 700.
    split.view.setDividerPosition(50);
    EXPECT_EQ(split.first(), 150);
    EXPECT_EQ(split.second(), 1000 - 150 - 1);
    split.view.setDividerPosition(900);
    EXPECT_EQ(split.first(), 700);

    // Dragging the divider goes through the same limits.
    QSplitterHandle* handle = split.view.handle(1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(split.first() + split.second(), 999) << "a divider of 1 pixel";
    QWindow* window = split.view.windowHandle();
    // The split view is the top-level widget, so the geometry of the handle can serve directly as
    // window coordinates for the mouse events.
    const QPoint at = handle->geometry().center();
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseMove(window, QPoint(40, at.y()));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(40, at.y()));
    EXPECT_EQ(split.first(), 150);
    // The first drag moved the handle, so its centre has to be read again or the press would miss
    // it.
    const QPoint moved = split.view.handle(1)->geometry().center();
    QTest::mousePress(window, Qt::LeftButton, {}, moved);
    QTest::mouseMove(window, QPoint(400, moved.y()));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(400, moved.y()));
    EXPECT_EQ(split.first(), 400);

    // The limits are no minimum sizes: the view still shrinks below them.
    EXPECT_EQ(split.view.widget(0)->minimumWidth(), 0);
    EXPECT_EQ(split.view.widget(0)->maximumWidth(), QWIDGETSIZE_MAX);
    split.view.resize(100, 300);
    EXPECT_EQ(split.view.width(), 100);
    EXPECT_LE(split.first() + split.second(), 100);
}

TEST(SplitView, FixRightGivesEveryChangeToTheFirstPane)
{
    Split fixed(600);
    fixed.view.setMinLeft(100);
    fixed.view.setMinRight(100);
    fixed.view.setFixRight(true);
    fixed.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixed.view));
    // 399 + 200 plus the divider fill the 600 exactly, so nothing is redistributed yet. At 800 the
    // first pane gets 800 - 200 - 1 = 599, and at 700 it gets 499.
    fixed.view.setSizes({399, 200});
    fixed.view.resize(800, 300);
    EXPECT_EQ(fixed.second(), 200);
    EXPECT_EQ(fixed.first(), 599);
    fixed.view.resize(700, 300);
    EXPECT_EQ(fixed.second(), 200);
    EXPECT_EQ(fixed.first(), 499);

    // Without it the first pane keeps its width and the second takes the change.
    Split plain(600);
    plain.view.setMinLeft(100);
    plain.view.setMinRight(100);
    plain.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.view));
    plain.view.setSizes({399, 200});
    plain.view.resize(800, 300);
    EXPECT_EQ(plain.first(), 399);
    EXPECT_EQ(plain.second(), 400);
}

TEST(SplitView, ASecondPaneWiderThanTheViewLeavesTheFirstEmpty)
{
    Split split(600);
    split.view.setFixRight(true);
    split.view.setMinRight(800);
    split.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split.view));
    // The second pane asks for 800 of 500, which would leave the first a negative width; it ends
    // at 0.
    split.view.resize(500, 300);
    EXPECT_EQ(split.first(), 0);
}

TEST(SplitView, CollapsingAndRestoringKeepTheDividerWithinTheSecondPanesMinimum)
{
    Split<QBSplitViewCollapsable> split;
    split.view.setMinRight(200);
    QPushButton toggle;
    QWidget group;
    split.view.setToggleButton(&toggle);
    split.view.setToggleGroupView(&group);
    split.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split.view));

    struct Case {
        int divider;
        int restored;
    };
    // Back where it was, but never so far that the second pane gets narrower than 200.
    const Case cases[] = {{600, 600}, {900, 800}, {300, 300}};
    for (const Case& c : cases) {
        split.view.setSizes({c.divider, 1000 - c.divider - 1});
        ASSERT_FALSE(split.view.isCollapsed());
        // Collapsing is done by the method and restoring by the button, so both routes must act on
        // the same state. The button is checked and the group shown exactly while the pane is
        // collapsed.
        split.view.doToggleCollapse();
        EXPECT_TRUE(split.view.isCollapsed()) << c.divider;
        EXPECT_EQ(split.second(), 0) << c.divider;
        EXPECT_TRUE(toggle.isChecked()) << c.divider;
        EXPECT_FALSE(group.isHidden()) << c.divider;
        // Collapsed stays collapsed through a resize.
        split.view.resize(1100, 300);
        EXPECT_TRUE(split.view.isCollapsed()) << c.divider;
        split.view.resize(1000, 300);
        toggle.click();
        EXPECT_FALSE(split.view.isCollapsed()) << c.divider;
        EXPECT_EQ(split.first(), c.restored) << c.divider;
        EXPECT_FALSE(toggle.isChecked()) << c.divider;
        EXPECT_TRUE(group.isHidden()) << c.divider;
    }
}

TEST(SplitView, RestoringAViewThatStartedCollapsedUsesTheSecondPanesMinimum)
{
    Split<QBSplitViewCollapsable> split;
    split.view.setMinRight(250);
    split.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split.view));
    // The pane is closed through the sizes and not by the toggle, so no earlier position was
    // remembered. Restoring then falls back to 1000 - 250 = 750 and remembers that.
    split.view.setSizes({999, 0});
    ASSERT_TRUE(split.view.isCollapsed());
    split.view.doToggleCollapse();
    EXPECT_EQ(split.first(), 750);
    EXPECT_EQ(split.view.lastDividerPosition(), 750);
}

// The warnings logged between its making and stop().
class Warnings {
public:
    Warnings() { VelLog::sharedObject()->addLogHandler(m_entries); }
    // Stopping early is allowed: the destructor then asks for the removal of the same handler a
    // second time.
    ~Warnings() { stop(); }
    void stop() { VelLog::sharedObject()->removeLogHandler(m_entries); }
    QStringList texts()
    {
        // The list is copied under the lock, because messages may be logged from another thread
        // meanwhile.
        std::lock_guard lock(m_entries->mutex);
        return m_entries->texts;
    }

private:
    struct Entries : VelLogHandler {
        void logLevel(VelLogLevel level, const char*, const char*, unsigned, const QString&, const QString& message) override
        {
            std::lock_guard lock(mutex);
            if (level == VelLogLevel::Warning)
                texts.append(message);
        }
        std::mutex mutex;
        QStringList texts;
    };
    // Held by a shared pointer because it is handed to the log, and created before the constructor
    // body registers it.
    std::shared_ptr<Entries> m_entries = std::make_shared<Entries>();
};

TEST(SplitView, ThreePanesAreLaidOutByTheFirstTwo)
{
    // Made before the view, so that warnings from adding panes and from the first layout are
    // caught too.
    Warnings warnings;
    QBSplitView view;
    view.addWidget(new QWidget);
    view.addWidget(new QWidget);
    view.addWidget(new QWidget);
    view.setMinLeft(100);
    view.setMinRight(100);
    view.resize(600, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setDividerPosition(200);
    // Two dividers of one pixel leave 598: the first pane takes 200, the second 398 and the third
    // nothing.
    EXPECT_EQ(view.widget(0)->width(), 200);
    EXPECT_EQ(view.widget(1)->width(), 398);
    EXPECT_EQ(view.sizes().value(2), 0);
    warnings.stop();
    const QStringList logged = warnings.texts();
    // Several steps above lay out the view, yet the wrong number of panes is reported once.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("We need exactly 2 subviews, not more not less\n\n\tExpr:  ")));
    EXPECT_TRUE(logged.first().contains(QStringLiteral("Stack: (")));

    QBSplitView lonely;
    lonely.addWidget(new QWidget);
    lonely.resize(300, 100);
    lonely.show();
    // With a single pane there is no divider to move, so both calls must leave it at the full
    // width. This view is made after the recorder stopped, so its messages are not counted.
    lonely.setDividerPosition(100);
    lonely.updateSplitview();
    EXPECT_EQ(lonely.widget(0)->width(), 300);
}

} // namespace
