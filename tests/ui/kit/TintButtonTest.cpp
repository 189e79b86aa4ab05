/*
 * Renders buttons into images and compares single pixels to check their geometry, their colours in
 * each state and the tinting of icons. givePalette() supplies known colours and render() captures
 * the button, so most tests need no visible window; the mouse test shows one to deliver real
 * clicks. The fixed coordinates depend on buttons of 100 by 30 pixels.
 */
#include "ui/kit/QBTintButton.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace {

const QColor tint(0x20, 0x60, 0xd0);
const QColor disabledText(0x99, 0x99, 0x99);

// What the button paints, on a transparent image (nothing of a parent's background).
QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared first. Pixels the button leaves alone
    // then stay transparent, which the geometry test relies on.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void givePalette(QWidget& button)
{
    QPalette palette = button.palette();
    // Without a colour group this applies to all groups, the disabled one included, so a disabled
    // button could still reach the tint.
    palette.setColor(QPalette::Highlight, tint);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    button.setPalette(palette);
}

class InvertedTintButton : public QBTintButton {
public:
    using QBTintButton::QBTintButton;
    bool isInverted() const override { return true; }
};

// QRect's right() and bottom() are inclusive, hence the <= in both loops: QRect(30, 6, 40, 18)
// covers columns 30 to 69 and rows 6 to 23. An empty area gives false.
bool anyPixel(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixelColor(x, y)))
                return true;
    return false;
}

TEST(TintButton, FaceAndBorderLieOnTheInsetRectangle)
{
    QBTintButton button;
    givePalette(button);
    button.resize(100, 30);
    // The face leaves 2 pixels free at the left, right and bottom and 1 at the top, so it covers
    // columns 2 to 97 and rows 1 to 27. The cases below probe both sides of these limits.
    EXPECT_EQ(QBTintButton::faceRect({100, 30}), QRectF(2, 1, 96, 27));
    const QImage image = render(button);
    struct Case {
        QPoint at;
        QColor expected;
    };
    const Case cases[] = {
        // Outside the face: left, right, above, below.
        {{1, 15}, Qt::transparent},
        {{98, 15}, Qt::transparent},
        {{50, 0}, Qt::transparent},
        {{50, 28}, Qt::transparent},
        // The 1-pixel border on each side.
        {{2, 15}, tint},
        {{97, 15}, tint},
        {{50, 1}, tint},
        {{50, 27}, tint},
        // The white face inside it.
        {{3, 15}, Qt::white},
        {{96, 15}, Qt::white},
        {{50, 2}, Qt::white},
        {{50, 26}, Qt::white},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image.pixelColor(c.at).rgba(), c.expected.rgba())
            << c.at.x() << "," << c.at.y() << " is " << image.pixelColor(c.at).name(QColor::HexArgb).toStdString();
    }
    // Rounded corners: the corner pixel of the rectangle is not fully covered.
    EXPECT_LT(image.pixelColor(2, 1).alpha(), 255);
}

TEST(TintButton, PressedDisabledAndInvertedLooks)
{
    QBTintButton button(QStringLiteral("OK"));
    givePalette(button);
    button.resize(100, 30);
    const QRect title(30, 6, 40, 18);
    const auto isTint = [](const QColor& c) { return c.rgba() == tint.rgba(); };
    // Glyph edges are blended with the face, so the title is matched with a tolerance. For the
    // tint (32, 96, 208) red must be below 72 and blue between 169 and 247; a pixel blended
    // halfway to white has a red of about 143 and does not count.
    const auto nearTint = [](const QColor& c) {
        return c.alpha() == 255 && std::abs(c.red() - tint.red()) < 40 && std::abs(c.blue() - tint.blue()) < 40 &&
               c.blue() > c.red() + 60;
    };
    const auto isWhite = [](const QColor& c) { return c.rgba() == QColor(Qt::white).rgba(); };

    QImage normal = render(button);
    // This point lies on the face, left of the title area, so no glyph disturbs the exact
    // comparison.
    EXPECT_EQ(normal.pixelColor(10, 15).rgba(), QColor(Qt::white).rgba());
    EXPECT_TRUE(anyPixel(normal, title, nearTint)) << "the title is drawn in the tint";

    button.setDown(true);
    QImage pressed = render(button);
    EXPECT_EQ(pressed.pixelColor(10, 15).rgba(), tint.rgba());
    EXPECT_EQ(pressed.pixelColor(2, 15).rgba(), tint.rgba());
    EXPECT_TRUE(anyPixel(pressed, title, isWhite)) << "the title turns white";
    button.setDown(false);
    EXPECT_EQ(render(button).pixelColor(10, 15).rgba(), QColor(Qt::white).rgba());

    button.setEnabled(false);
    QImage disabled = render(button);
    EXPECT_EQ(disabled.pixelColor(2, 15).rgba(), disabledText.rgba());
    EXPECT_EQ(disabled.pixelColor(50, 1).rgba(), disabledText.rgba());
    // The left border column, rows 3 to 26, leaving out the rounded corners.
    EXPECT_FALSE(anyPixel(disabled, QRect(2, 3, 1, 24), isTint)) << "no part of the border keeps the tint";

    InvertedTintButton inverted;
    givePalette(inverted);
    inverted.resize(100, 30);
    // The inverted look swaps the two states: tinted at rest, white while pressed.
    EXPECT_EQ(render(inverted).pixelColor(10, 15).rgba(), tint.rgba());
    inverted.setDown(true);
    EXPECT_EQ(render(inverted).pixelColor(10, 15).rgba(), QColor(Qt::white).rgba());
}

TEST(TintButton, TheMouseTurnsThePressedLookOnAndOff)
{
    QWidget window;
    window.resize(200, 80);
    auto* button = new QBTintButton(QStringLiteral("OK"), &window);
    givePalette(*button);
    button->setGeometry(10, 10, 100, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    // The button sits at (10, 10), so this window point is (10, 15) inside it, the same pixel that
    // is read below. The button is rendered before the release to catch the pressed look.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 25));
    EXPECT_EQ(render(*button).pixelColor(10, 15).rgba(), tint.rgba());
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 25));
    EXPECT_EQ(render(*button).pixelColor(10, 15).rgba(), QColor(Qt::white).rgba());
    EXPECT_EQ(clicks.count(), 1);
}

TEST(TintButton, ImagesTakeTheTintAndTurnWhiteWhenPressed)
{
    QImage shape(16, 16, QImage::Format_ARGB32_Premultiplied);
    // Solid black, so a tinted or white pixel can come only from recolouring the image, not from
    // its own colour.
    shape.fill(Qt::black);
    QBTintButton button;
    givePalette(button);
    button.setIcon(QIcon(QPixmap::fromImage(shape)));
    button.setIconSize({16, 16});
    button.resize(100, 30);
    // The middle of the face: 2 + 96 / 2 = 50 across and, rounded down, 1 + 27 / 2 = 14 down.
    EXPECT_EQ(render(button).pixelColor(50, 14).rgba(), tint.rgba());
    button.setDown(true);
    EXPECT_EQ(render(button).pixelColor(50, 14).rgba(), QColor(Qt::white).rgba());
}

} // namespace
