/*
 * Checks three sides of QBView: turning hex text into a colour, taking settings through Qt's
 * dynamic properties, and painting a background cut to rounded corners. The property checks run on
 * one view and build on each other, since borders and alpha set earlier are still in force later.
 * The drawing checks render into transparent images, so a pixel's alpha tells whether the view
 * painted there.
 */
#include "ui/kit/QBView.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

TEST(QBViewHexColors, TextsGiveColoursBlackOrNone)
{
    struct Case {
        const char* text;
        QColor expected;
    };
    const QColor abc = QColor::fromRgbF(0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 0.5f);
    // Three digits are doubled, abc giving aabbcc. Four digits or none give black at the requested
    // alpha, while six characters that are no hex digits give an invalid colour.
    const Case cases[] = {
        {"#abc", abc},
        {"  abc  ", abc},
        {"aabbcc", abc},
        {"#AABBCC", abc},
        {"#abcd", QColor::fromRgbF(0, 0, 0, 0.5f)},
        {"", QColor::fromRgbF(0, 0, 0, 0.5f)},
        {"zzzzzz", QColor()},
        {"##abc", QColor::fromRgbF(0, 0, 0, 0.5f)},
    };
    for (const Case& c : cases) {
        const QColor color = QBView::colorFromHexString(QString::fromLatin1(c.text), 0.5);
        EXPECT_EQ(color.isValid(), c.expected.isValid()) << c.text;
        if (c.expected.isValid()) {
            // QColor keeps 16 bits per channel; rgba() rounds to 8, so tiny differences from the
            // float arithmetic do not count.
            EXPECT_EQ(color.rgba(), c.expected.rgba()) << c.text;
        }
    }
    EXPECT_EQ(QBView::normalizeColorHexString(QStringLiteral("#abc")), QStringLiteral("aabbcc"));
    EXPECT_FALSE(QBView::normalizeColorHexString(QStringLiteral("abcd")).has_value());
}

TEST(QBViewInterfaceKeys, DynamicPropertiesSetTheViewsSettings)
{
    QBView view;
    // Keys match in either case, the list is split at commas with the spaces trimmed, and the
    // unknown word "middle" is skipped.
    view.setProperty("BORDER", QStringLiteral(" top , left,middle "));
    EXPECT_TRUE(view.borderTop());
    EXPECT_TRUE(view.borderLeft());
    EXPECT_FALSE(view.borderRight());
    EXPECT_FALSE(view.borderBottom());
    // Flags are never cleared.
    view.setProperty("border", QStringLiteral("bottom"));
    EXPECT_TRUE(view.borderTop());
    EXPECT_TRUE(view.borderBottom());

    view.setProperty("CornerRadius", QStringLiteral("4.5"));
    EXPECT_DOUBLE_EQ(view.cornerRadius(), 4.5);
    view.setProperty("opaque", true);
    EXPECT_TRUE(view.isOpaque());
    // Giving a prefix switches localizing on by itself, so the flag can be turned off again only
    // after it.
    view.setProperty("prefix", QStringLiteral("inspector."));
    EXPECT_TRUE(view.localizeFlag());
    EXPECT_EQ(view.localizationPrefix(), QStringLiteral("inspector."));
    view.setProperty("localize", QStringLiteral("NO"));
    EXPECT_FALSE(view.localizeFlag());

    // A text colour takes the view's alpha; a colour is taken as it is.
    view.setProperty("alpha", 0.5);
    // "bg", "backgroundColor" and "color" are keys of one and the same background colour.
    view.setProperty("bg", QStringLiteral("#f00"));
    EXPECT_EQ(view.backgroundColor().rgba(), QColor::fromRgbF(1, 0, 0, 0.5f).rgba());
    view.setProperty("backgroundColor", QColor(Qt::blue));
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::blue));
    // A value of another kind changes nothing; an unknown key stays Qt's.
    view.setProperty("color", 12);
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::blue));
    view.setProperty("somethingElse", 7);
    EXPECT_EQ(view.property("somethingElse").toInt(), 7);
}

TEST(QBViewDrawing, FillsItsBackgroundInsideTheRoundedClip)
{
    // Children, so that no window background is painted under them.
    QWidget window;
    QBView view(&window);
    view.resize(40, 40);
    view.setProperty("color", QStringLiteral("00ff00"));
    view.setProperty("corner", 10);
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(20, 20), QColor(0, 255, 0));
    // With radius 10 the corner's arc is centred at (10, 10); the middle of pixel (0, 0) is about
    // 13.4 away and so lies outside.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);

    QBView plain(&window);
    plain.resize(10, 10);
    QImage empty(10, 10, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    plain.render(&empty, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(empty.pixelColor(5, 5).alpha(), 0);
}

}  // namespace
