/*
 * Checks the free functions that place, pack and search widgets, without showing a window. Tables
 * and hand-computed sums pin down how fractions become whole pixels, how gaps and margins add up,
 * and how hidden views are passed over. The tree test covers search order and the removal of
 * subviews, which detaches them and leaves their deletion to the caller.
 */
#include "ui/kit/QBViewGeometry.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <cmath>

namespace {

TEST(QBViewGeometry, SettersRoundToWholePixels)
{
    struct Case {
        void (*set)(QWidget*, double);
        double value;
        int (QWidget::*read)() const;
        int expected;
    };
    // Sizes round up, so 10.2 gives 11 and 7.01 gives 8. Positions round to the nearest pixel with
    // halves going away from zero: 10.4 gives 10, 10.5 gives 11 and -10.5 gives -11.
    const Case cases[] = {
        {setWidth, 10.2, &QWidget::width, 11},
        {setWidth, 10.5, &QWidget::width, 11},
        {setHeight, 7.01, &QWidget::height, 8},
        {setLeft, 10.5, &QWidget::x, 11},
        {setLeft, -10.5, &QWidget::x, -11},
        {setLeft, 10.4, &QWidget::x, 10},
        {setY, -2.5, &QWidget::y, -3},
    };
    for (const Case& c : cases) {
        QWidget view;
        view.setGeometry(3, 4, 20, 30);
        c.set(&view, c.value);
        EXPECT_EQ((view.*c.read)(), c.expected) << c.value;
    }
    QWidget view;
    view.setGeometry(3, 4, 20, 30);
    // Moves the view and keeps its width: 50.5 - 20 = 30.5, which rounds to 31.
    setRight(&view, 50.5);
    EXPECT_EQ(view.geometry(), QRect(31, 4, 20, 30));
    // A view that already fits is not enlarged. In the next call the width is the limit: 10 / 20
    // halves both sides, giving 10 by 15.
    setSizeWithAspectFit(&view, QSize(100, 100));
    EXPECT_EQ(view.size(), QSize(20, 30));
    setSizeWithAspectFit(&view, QSize(10, 100));
    EXPECT_EQ(view.size(), QSize(10, 15));
}

TEST(QBViewGeometry, PackingStacksVisibleHeights)
{
    // The second list marks hidden views. The height of 20.4 counts as 20, so the second view
    // starts at 20 + 5 = 25 and the total is 25 + 30 = 55.
    const QBVerticalPacking two = packVertically({20.4, 30}, {false, false}, 5);
    EXPECT_DOUBLE_EQ(two.height, 55);
    ASSERT_EQ(two.ys.size(), 2);
    EXPECT_DOUBLE_EQ(two.ys.at(0), 0);
    EXPECT_DOUBLE_EQ(two.ys.at(1), 25);

    // No visible view: bottom minus gap plus top.
    const QBVerticalPacking none = packVertically({12, 40}, {true, true}, 5, 8, 3);
    EXPECT_DOUBLE_EQ(none.height, 6);
    // A hidden view gets NaN as its position. NaN does not equal itself, so it has to be tested
    // with isnan().
    EXPECT_TRUE(std::isnan(none.ys.at(0)));

    // Margins: `bottom` above the first, `top` below the last.
    const QBVerticalPacking margins = packVertically({10, 10, 10}, {false, true, false}, 2, 4, 6);
    // The last argument, 6, is the margin before the first view. The hidden view takes neither
    // height nor gap: 6 + 10 + 2 = 18 for the third, and 18 + 10 + 4 = 32 in all.
    EXPECT_DOUBLE_EQ(margins.ys.at(0), 6);
    EXPECT_DOUBLE_EQ(margins.ys.at(2), 18);
    EXPECT_DOUBLE_EQ(margins.height, 32);
}

TEST(QBViewGeometry, WidgetsPackThroughTheFunction)
{
    QWidget container;
    auto* first = new QWidget(&container);
    first->setGeometry(7, 100, 50, 20);
    auto* hidden = new QWidget(&container);
    hidden->setGeometry(1, 2, 3, 4);
    // The container is never shown, so isVisible() is false for all three children. The packing
    // has to go by the explicit hide() instead, or it would skip the other two as well.
    hidden->hide();
    auto* last = new QWidget(&container);
    last->setGeometry(9, 0, 40, 30);

    EXPECT_DOUBLE_EQ(packVertically(&container, 5), 55);
    EXPECT_EQ(container.height(), 55);
    // The order is that of the children, not of their old positions: the first started at y 100
    // and still ends on top. Positions and sizes across the packing direction stay as they were.
    EXPECT_EQ(first->geometry(), QRect(7, 0, 50, 20));
    EXPECT_EQ(last->geometry(), QRect(9, 25, 40, 30));
    EXPECT_EQ(hidden->geometry(), QRect(1, 2, 3, 4));

    // The returned value counts a gap after the last view, 10 + 50 + 4 + 40 + 4 = 108, while the
    // container's width of 104 does not.
    EXPECT_DOUBLE_EQ(packHorizontally(&container, 4, 10), 108);
    EXPECT_EQ(first->x(), 10);
    EXPECT_EQ(last->x(), 64);
    EXPECT_EQ(container.width(), 104);

    QWidget empty;
    empty.resize(30, 30);
    // With nothing to pack the start offset of 3 comes back. Less the gap of 5 that would be a
    // width of -2, and the container ends at 0.
    EXPECT_DOUBLE_EQ(packHorizontally(&empty, 5, 3), 3);
    EXPECT_EQ(empty.width(), 0);
    EXPECT_DOUBLE_EQ(packVertically(&empty, 5), 0);
    EXPECT_EQ(empty.height(), 0);
}

TEST(QBViewGeometry, TreeSearchesAndRemoval)
{
    QWidget root;
    auto* child = new QWidget(&root);
    auto* grandchild = new QLabel(child);
    auto* second = new QLabel(&root);
    // The search goes depth first: the label inside the first child is found before the one
    // directly under the root.
    EXPECT_EQ(descendantOrSelfWithClass<QLabel>(&root), grandchild);
    EXPECT_EQ(descendantOrSelfWithClass<QLabel>(second), second);
    EXPECT_EQ(ancestorOrSelfWithClass<QLabel>(grandchild), grandchild);
    EXPECT_EQ(findSubViewByClassName(&root, QStringLiteral("QLabel")), grandchild);
    // The class name has to match in full; a prefix finds nothing.
    EXPECT_EQ(findSubViewByClassName(&root, QStringLiteral("QLab")), nullptr);
    // One line per widget, in the same depth-first order, with one tab for each level below the
    // root.
    EXPECT_EQ(showSubviews(&root), QStringLiteral("QWidget\n\tQWidget\n\t\tQLabel\n\tQLabel\n"));

    QPointer<QWidget> kept = child;
    removeAllSubviews(&root);
    EXPECT_TRUE(subviews(&root).isEmpty());
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept->parentWidget(), nullptr);
    // Deletes the grandchild along with it, since removal detached only the root's direct
    // children.
    delete child;
    delete second;

    QLineEdit field;
    field.setPlaceholderText(QStringLiteral("old"));
    // A null string is accepted and clears the old placeholder.
    setDynamicPlaceholderString(&field, QString());
    EXPECT_EQ(field.placeholderText(), QString());
}

}  // namespace
