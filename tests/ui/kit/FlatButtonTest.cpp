/*
 * Clicks a FlatButton in a real window and reads its colours back from grabbed pixels. The fixture
 * places the button at a fixed spot on a window that counts presses, and helpers turn button
 * coordinates into window coordinates and sample the face and the border. Where colours are read
 * right after a state change, the animation durations are set to 0; otherwise the test waits for
 * the animation to end. The last test compares icon and title frames with computed positions
 * instead of pixels.
 */
#include "ui/kit/FlatButton.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace {

// A window that counts the presses that reach it.
class Backdrop : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

class FlatButtonTest : public testing::Test {
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        button = new FlatButton(&window);
        button->setGeometry(20, 20, 100, 30);
        window.show();
        // A failed assertion in SetUp() makes googletest skip the test body, so no test runs
        // without a native window to send events to.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The face colour a little inside the border.
    QColor face() { return button->grab().toImage().pixelColor(50, 15); }
    // Column 0 at half height lies in the left border, which is 1 pixel wide by default.
    QColor border() { return button->grab().toImage().pixelColor(0, 15); }
    QWindow* handle() { return window.windowHandle(); }
    // Adds the button's offset of (20, 20), so the default point (50, 15), its centre, becomes
    // (70, 35) in the window.
    QPoint inButton(int x = 50, int y = 15) const { return QPoint(20 + x, 20 + y); }
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

    Backdrop window;
    FlatButton* button = nullptr;
};

TEST_F(FlatButtonTest, DefaultsShowTheirOnColoursWhilePressedAndTheirOffColoursAfter)
{
    EXPECT_EQ(button->cornerRadius(), 4);
    EXPECT_EQ(button->borderWidth(), 1);
    QImage shape(16, 16, QImage::Format_ARGB32_Premultiplied);
    // The image only lends its shape: it is black throughout, yet is drawn gray once the button is
    // off, so the button supplies the colour.
    shape.fill(Qt::black);
    button->setImage(shape);
    button->setImagePosition(FlatButton::ImagePosition::ImageLeft);
    // Until a state change, nothing is applied: no background.
    EXPECT_EQ(button->grab().toImage().pixelColor(10, 15), window.palette().color(QPalette::Window));

    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::mousePress(handle(), Qt::LeftButton, {}, inButton(10, 15));
    EXPECT_TRUE(button->isOn());
    QImage pressed = button->grab().toImage();
    EXPECT_EQ(pressed.pixelColor(10, 15), QColor(Qt::white));
    EXPECT_EQ(pressed.pixelColor(0, 15), QColor(Qt::white));
    // Kept for the check after the release, which samples the same spot.
    const QPointF icon = button->iconFrame().center();
    EXPECT_EQ(pressed.pixelColor(icon.toPoint()), QColor(Qt::black));
    EXPECT_EQ(clicks.count(), 0);

    QTest::mouseRelease(handle(), Qt::LeftButton, {}, inButton(10, 15));
    // The state flips at once on release; only the colours lag behind.
    EXPECT_FALSE(button->isOn());
    EXPECT_EQ(clicks.count(), 1);
    // Back to the off colours after the 0.1 s animation.
    EXPECT_TRUE(waitFor([&] { return border() == QColor(Qt::darkGray); }));
    const QImage released = button->grab().toImage();
    EXPECT_EQ(released.pixelColor(10, 15), QColor(Qt::white));
    EXPECT_EQ(released.pixelColor(icon.toPoint()), QColor(Qt::gray));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(FlatButtonTest, DraggingOutAbandonsThePress)
{
    button->setButtonColor(Qt::white);
    button->setActiveButtonColor(Qt::red);
    // Without an animation the colours can be read directly after the event.
    button->setOffAnimationDuration(0);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::mousePress(handle(), Qt::LeftButton, {}, inButton());
    EXPECT_EQ(face(), QColor(Qt::red));
    // The button covers x 20 to 119 and y 20 to 49, so (180, 90) is in the window but well outside
    // the button.
    QTest::mouseMove(handle(), QPoint(180, 90));
    EXPECT_EQ(face(), QColor(Qt::white));
    EXPECT_FALSE(button->isOn());
    QTest::mouseMove(handle(), inButton());
    EXPECT_EQ(face(), QColor(Qt::white)) << "re-entering does not take the press up again";
    // The release happens over the button, but the press was given up when the pointer left, so
    // there is no click.
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, inButton());
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(button->isOn());
}

TEST_F(FlatButtonTest, AToggleButtonSwitchesWithEachClick)
{
    button->setMomentary(false);
    button->setButtonColor(Qt::white);
    button->setActiveButtonColor(Qt::blue);
    button->setOffAnimationDuration(0);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::mouseClick(handle(), Qt::LeftButton, {}, inButton());
    EXPECT_TRUE(button->isOn());
    EXPECT_EQ(face(), QColor(Qt::blue));
    QTest::mouseClick(handle(), Qt::LeftButton, {}, inButton());
    EXPECT_FALSE(button->isOn());
    EXPECT_EQ(face(), QColor(Qt::white));
    EXPECT_EQ(clicks.count(), 2);
    button->setOn(true);
    EXPECT_EQ(face(), QColor(Qt::blue));
    // Setting the state from code repaints the button but emits no clicked().
    EXPECT_EQ(clicks.count(), 2);
    // Clicks from code switch it the same way.
    button->click();
    EXPECT_FALSE(button->isOn());
    EXPECT_EQ(face(), QColor(Qt::white));
    EXPECT_EQ(clicks.count(), 3);
    // setChecked() drives the same state and colours as setOn().
    button->setChecked(true);
    EXPECT_EQ(face(), QColor(Qt::blue));

    // A momentary button clicked from code fires and stays off.
    button->setChecked(false);
    button->setMomentary(true);
    button->click();
    EXPECT_FALSE(button->isOn());
    EXPECT_EQ(face(), QColor(Qt::white));
    EXPECT_EQ(clicks.count(), 4);
}

TEST_F(FlatButtonTest, ADisabledButtonLetsTheClickThrough)
{
    button->setButtonColor(Qt::red);
    // The border gets the face's red, so that the whole button has one colour to blend.
    button->setBorderColor(Qt::red);
    button->setOffAnimationDuration(0);
    button->setEnabled(false);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::mouseClick(handle(), Qt::LeftButton, {}, inButton());
    // The press reaches the window behind the button.
    EXPECT_EQ(window.presses, 1);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(button->isOn());
    // Half opacity over the window's background.
    const QColor backdrop = window.palette().color(QPalette::Window);
    const QColor shown = face();
    // Halfway between red and the background: with a background of 240 in red and green, about 247
    // red and 120 green. The tolerance of 2 absorbs rounding in the blend.
    EXPECT_NEAR(shown.red(), (255 + backdrop.red()) / 2, 2);
    EXPECT_NEAR(shown.green(), backdrop.green() / 2, 2);

    button->setEnabled(true);
    QTest::mouseClick(handle(), Qt::LeftButton, {}, inButton());
    // Still 1, because the enabled button takes the press itself.
    EXPECT_EQ(window.presses, 1);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(FlatButtonTest, AlternateImageAndGlowFollowTheState)
{
    QImage left(16, 16, QImage::Format_ARGB32_Premultiplied);
    left.fill(Qt::transparent);
    // Only the left 8 of 16 columns are opaque, and the mirrored copy has the right 8. Which half
    // is coloured therefore tells which image was drawn.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            left.setPixelColor(x, y, Qt::black);
    QImage right = left.mirrored(true, false);
    button->setImage(left);
    button->setAlternateImage(right);
    button->setImagePosition(FlatButton::ImagePosition::ImageLeft);
    button->setIconColor(Qt::green);
    button->setActiveIconColor(Qt::blue);
    button->setOnAnimationDuration(0);
    button->setOffAnimationDuration(0);
    const QRect icon = button->iconFrame().toRect();
    QImage off = button->grab().toImage();
    // Column 2 lies in the left half and right() - 2, column 13, in the right one. The transparent
    // half lets the white face show through.
    EXPECT_EQ(off.pixelColor(icon.left() + 2, icon.top() + 8), QColor(Qt::green));
    EXPECT_EQ(off.pixelColor(icon.right() - 2, icon.top() + 8), QColor(Qt::white));
    button->setOn(true);
    QImage on = button->grab().toImage();
    EXPECT_EQ(on.pixelColor(icon.left() + 2, icon.top() + 8), QColor(Qt::white));
    EXPECT_EQ(on.pixelColor(icon.right() - 2, icon.top() + 8), QColor(Qt::blue));

    // A glow needs both a radius and an opacity; it takes the active icon colour when on.
    const QPoint beside(icon.right() + 3, icon.top() + 8);
    button->setGlowRadius(6);
    // The opacity has not been set yet, so the radius alone draws nothing.
    EXPECT_EQ(button->grab().toImage().pixelColor(beside), QColor(Qt::white));
    button->setGlowOpacity(1);
    const QColor glowing = button->grab().toImage().pixelColor(beside);
    // Blue light over white lowers red and leaves blue high. The check asks for a clear
    // difference, not an exact colour, since the strength at this point depends on the blur.
    EXPECT_GT(glowing.blue(), glowing.red() + 10);
    // Off, the left image is back; its last opaque column, 7, is 11 columns away from the sampled
    // point, beyond the radius of 6.
    button->setOn(false);
    EXPECT_EQ(button->grab().toImage().pixelColor(beside), QColor(Qt::white));
}

TEST_F(FlatButtonTest, TitleAndIconArePlacedByTheImagePosition)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    button->setText(QStringLiteral("Save"));
    button->setImage(image);
    // Measured with the button's own font, so the expected frames hold whatever font the platform
    // supplies.
    const QSizeF title = QFontMetricsF(button->font()).size(Qt::TextSingleLine, button->text());
    const double tw = title.width();
    const double th = title.height();
    struct Case {
        FlatButton::ImagePosition position;
        QPointF icon;
        QPointF title;
    };
    // Along the axis of placement the free space is split in three, and the icon sits one third
    // from its edge. With a title 30 wide that is (100 - 46) / 3 = 18, so the icon is at x 18 on
    // the left or 100 - 16 - 18 = 66 on the right. The title keeps a fixed distance from the
    // opposite edge instead, 6 or 2. Across the axis both are centred: (30 - 16) / 2 = 7 and (100
    // - 16) / 2 = 42 for the icon.
    const Case cases[] = {
        {FlatButton::ImagePosition::ImageLeft, {std::round((100 - (tw + 16)) / 3), 7}, {100 - tw - 6, std::round((30 - th) / 2)}},
        {FlatButton::ImagePosition::ImageRight, {100 - 16 - std::round((100 - (tw + 16)) / 3), 7}, {2, std::round((30 - th) / 2)}},
        {FlatButton::ImagePosition::ImageAbove, {42, std::round((30 - (th + 16)) / 3)}, {std::round((100 - tw) / 2), 30 - th - 2}},
        {FlatButton::ImagePosition::ImageBelow, {42, 30 - std::round((30 - (th + 16)) / 3) - 16}, {std::round((100 - tw) / 2), 2}},
    };
    for (const Case& c : cases) {
        button->setImagePosition(c.position);
        EXPECT_EQ(button->iconFrame(), QRectF(c.icon, QSizeF(16, 16))) << int(c.position);
        EXPECT_EQ(button->titleFrame(), QRectF(c.title, title)) << int(c.position);
    }
}

} // namespace
