/*
 * Paints a button by hand and runs its own mouse handling on top of QAbstractButton's checked
 * state. A change of state emits toggled(), which leads to applyStateColors; that picks the off or
 * on colours and hands them to animate, which stores the end value in m_colors and lets an
 * animation move the shown value that paintEvent reads. The icon and title rectangles are computed
 * ahead by layoutTitleAndIcon and cached together with the text they were measured for, so a
 * changed title is noticed when painting or when a frame is asked for.
 */
#include "ui/kit/FlatButton.h"

#include "ui/kit/QBImageDrawing.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Rounds halves away from zero.
double roundHalfAway(double value)
{
    return std::round(value);
}

// A blurred copy of an image's alpha in `color`: two box passes each way approach the soft
// shadow of a layer with that radius.
QImage glowImage(const QImage& source, const QColor& color, double radius)
{
    // The box reaches r pixels to each side of its centre: half the radius, rounded up, and at
    // least 1. A radius of 5 gives r = 3 and a box of 7 pixels.
    const int r = std::max(1, int(std::ceil(radius / 2)));
    // In premultiplied form the four channels can be averaged independently, since a transparent
    // pixel carries no colour that could bleed into its neighbours. The format also has four bytes
    // per pixel, which the QRgb casts below rely on.
    QImage image = imageWithColor(source, color).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    QImage scratch(image.size(), image.format());
    auto pass = [&](const QImage& from, QImage& to, bool horizontal) {
        for (int y = 0; y < h; ++y) {
            auto* out = reinterpret_cast<QRgb*>(to.scanLine(y));
            for (int x = 0; x < w; ++x) {
                int a = 0, red = 0, green = 0, blue = 0, n = 0;
                for (int k = -r; k <= r; ++k) {
                    const int sx = horizontal ? x + k : x;
                    const int sy = horizontal ? y : y + k;
                    // Samples beyond the edge count as transparent: they raise n but add nothing.
                    // So n ends at 2r + 1 for every pixel and the glow fades towards the image's
                    // border.
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
                        ++n;
                        continue;
                    }
                    const QRgb p = reinterpret_cast<const QRgb*>(from.constScanLine(sy))[sx];
                    a += qAlpha(p), red += qRed(p), green += qGreen(p), blue += qBlue(p), ++n;
                }
                out[x] = qRgba(red / n, green / n, blue / n, a / n);
            }
        }
    };
    // Each round blurs along the rows into scratch and along the columns back into image, so no
    // pass reads the buffer it is writing and the result ends up in image.
    for (int i = 0; i < 2; ++i) {
        pass(image, scratch, true);
        pass(scratch, image, false);
    }
    return image;
}

} // namespace

FlatButton::FlatButton(QWidget* parent)
    : QAbstractButton(parent)
{
    // setChecked() has no effect on a button that is not checkable, and the on state is the
    // checked state. A momentary button needs this too, because it is on while held.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    // With tracking, moves arrive even when no mouse button is held, so m_inside follows the
    // pointer between presses as well.
    setMouseTracking(true);
    // What the layers show until the first colour is applied.
    m_colors[Key::Background] = {QColor(Qt::transparent), QColor(Qt::transparent), {}};
    m_colors[Key::Border] = {QColor(Qt::black), QColor(Qt::black), {}};
    m_colors[Key::Icon] = {QColor(Qt::transparent), QColor(Qt::transparent), {}};
    m_colors[Key::AlternateIcon] = {QColor(Qt::transparent), QColor(Qt::transparent), {}};
    m_colors[Key::Shadow] = {QColor(Qt::transparent), QColor(Qt::transparent), {}};
    m_titleColor = Qt::white;
    // Every change of state, by the mouse, setOn() or code checking the button, shows its colours.
    connect(this, &QAbstractButton::toggled, this, &FlatButton::applyStateColors);
    updateTitleLayer();
    updateIconMasks();
}

FlatButton::~FlatButton()
{
    // The animations are children that the QObject base would delete only after m_colors is gone.
    // Their callbacks write into that map, so they are ended while it still exists.
    removeLayerAnimations();
}

void FlatButton::setMomentary(bool momentary)
{
    m_momentary = momentary;
    applyStateColors(isOn());
}

void FlatButton::setGlowRadius(double radius)
{
    m_glowRadius = radius;
    // The shadow's colour is updated only while radius and opacity are both above zero. Whichever
    // of the two is set last has to apply the colours again, or a button that is already on would
    // get no glow.
    applyStateColors(isOn());
}

void FlatButton::setGlowOpacity(double opacity)
{
    m_glowOpacity = opacity;
    applyStateColors(isOn());
}

void FlatButton::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void FlatButton::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

// Generates one setter per colour. An invalid colour is stored as transparent, and the colours of
// the current state are applied at once, so a new colour for that state fades in over its
// duration, except the title's, which switches directly.
#define FLAT_BUTTON_COLOR_SETTER(setter, field) \
    void FlatButton::setter(const QColor& color) \
    { \
        field = color.isValid() ? color : QColor(Qt::transparent); \
        applyStateColors(isOn()); \
    }
FLAT_BUTTON_COLOR_SETTER(setBorderColor, m_borderColor)
FLAT_BUTTON_COLOR_SETTER(setActiveBorderColor, m_activeBorderColor)
FLAT_BUTTON_COLOR_SETTER(setButtonColor, m_buttonColor)
FLAT_BUTTON_COLOR_SETTER(setActiveButtonColor, m_activeButtonColor)
FLAT_BUTTON_COLOR_SETTER(setIconColor, m_iconColor)
FLAT_BUTTON_COLOR_SETTER(setActiveIconColor, m_activeIconColor)
FLAT_BUTTON_COLOR_SETTER(setTextColor, m_textColor)
FLAT_BUTTON_COLOR_SETTER(setActiveTextColor, m_activeTextColor)
#undef FLAT_BUTTON_COLOR_SETTER

void FlatButton::setImage(const QImage& image)
{
    m_image = image;
    updateIconMasks();
}

void FlatButton::setAlternateImage(const QImage& image)
{
    m_alternateImage = image;
    updateIconMasks();
}

void FlatButton::setImagePosition(ImagePosition position)
{
    m_imagePosition = position;
    layoutTitleAndIcon();
}

void FlatButton::setOn(bool on)
{
    if (isOn() != on)
        setChecked(on);
}

QSize FlatButton::sizeHint() const
{
    // The widths of title and icon add up, while the taller of the two sets the height. A title of
    // 40 by 16 with an icon of 16 by 16 gives 40 + 16 + 24 = 80 by 16 + 8 = 24.
    const QSizeF title = QFontMetricsF(font()).size(Qt::TextSingleLine, text());
    const QSizeF icon = m_image.isNull() ? QSizeF() : m_image.deviceIndependentSize();
    return QSize(int(std::ceil(title.width() + icon.width())) + 24, std::max(24, int(std::ceil(std::max(title.height(), icon.height()))) + 8));
}

void FlatButton::updateTitleLayer()
{
    layoutTitleAndIcon();
}

void FlatButton::updateIconMasks()
{
    if (m_image.isNull()) {
        layoutTitleAndIcon();
        return;
    }
    const QSizeF size = m_image.deviceIndependentSize();
    // layoutTitleAndIcon takes the icon's size from this frame, so it has to be set before the
    // call.
    m_iconFrame = QRectF(QPointF(0, 0), size);
    layoutTitleAndIcon();
}

void FlatButton::layoutTitleAndIcon()
{
    const double W = width();
    const double H = height();
    const QSizeF title = text().isEmpty() ? QSizeF(0, 0) : QFontMetricsF(font()).size(Qt::TextSingleLine, text());
    const double tw = title.width();
    const double th = title.height();
    const double iw = m_iconFrame.width();
    const double ih = m_iconFrame.height();
    QPointF icon = m_iconFrame.topLeft();
    QPointF titleOrigin;
    // hs and vs are a third of the space left over across and down. The icon stands one such gap
    // from its edge, while the title keeps a fixed margin at the opposite edge. With a width of
    // 100, a title of 40 and an icon of 15 at the left, hs is 45 / 3 = 15: the icon starts at 15
    // and the title at 100 - 40 - 6 = 54.
    const double hs = roundHalfAway((W - (tw + iw)) / 3);
    const double vs = roundHalfAway((H - (th + ih)) / 3);
    switch (m_imagePosition) {
    case ImagePosition::ImageLeft:
        icon = {hs, roundHalfAway((H - ih) / 2)};
        titleOrigin = {W - tw - 6, roundHalfAway((H - th) / 2)};
        break;
    case ImagePosition::ImageRight:
        icon = {W - iw - hs, roundHalfAway((H - ih) / 2)};
        titleOrigin = {2, roundHalfAway((H - th) / 2)};
        break;
    case ImagePosition::ImageBelow:
        icon = {roundHalfAway((W - iw) / 2), H - vs - ih};
        titleOrigin = {roundHalfAway((W - tw) / 2), 2};
        break;
    case ImagePosition::ImageAbove:
        icon = {roundHalfAway((W - iw) / 2), vs};
        titleOrigin = {roundHalfAway((W - tw) / 2), H - th - 2};
        break;
    default:
        titleOrigin = {roundHalfAway((W - tw) / 2), roundHalfAway((H - th) / 2)};
        break;
    }
    m_iconFrame = QRectF(icon, QSizeF(iw, ih));
    m_titleFrame = QRectF(titleOrigin, QSizeF(tw, th));
    m_laidOutText = text();
    update();
}

void FlatButton::removeLayerAnimations()
{
    for (AnimatedColor& color : m_colors) {
        if (color.animation) {
            color.animation->stop();
            // The QPointer becomes null with the delete, which leaves the entry ready for a new
            // animation.
            delete color.animation;
        }
        // Without its animation a layer shows its model value.
        color.shown = color.model;
    }
}

void FlatButton::applyStateColors(bool on)
{
    // Running fades are cut short first, which puts each layer at its end colour. A new fade
    // therefore starts from the full colour of the previous state, not from one reached halfway.
    removeLayerAnimations();
    const double seconds = on ? m_onAnimationDuration : m_offAnimationDuration;
    const QColor button = on ? m_activeButtonColor : m_buttonColor;
    const QColor text = on ? m_activeTextColor : m_textColor;
    const QColor icon = on ? m_activeIconColor : m_iconColor;
    const QColor border = on ? m_activeBorderColor : m_borderColor;
    animate(Key::Background, button, seconds);
    animate(Key::Border, border, seconds);
    m_titleColor = text;
    // In this branch the first image gets the off colour or transparent and the alternate one the
    // on colour or transparent, so one fades out while the other fades in.
    if (!m_alternateImage.isNull()) {
        animate(Key::Icon, on ? QColor(Qt::transparent) : m_iconColor, seconds);
        animate(Key::AlternateIcon, on ? m_activeIconColor : QColor(Qt::transparent), seconds);
    } else {
        animate(Key::Icon, icon, seconds);
    }
    // The glow takes the active icon colour when on and fades to nothing when off. If either value
    // is zero the shadow keeps its last colour, and paintEvent leaves it undrawn by the same test.
    if (m_glowRadius > 0 && m_glowOpacity > 0)
        animate(Key::Shadow, on ? m_activeIconColor : QColor(Qt::transparent), seconds);
    update();
}

void FlatButton::animate(Key key, const QColor& color, double seconds)
{
    AnimatedColor& value = m_colors[key];
    // When the off and on colours are equal, a change of state starts no animation for that layer.
    if (value.model == color)
        return;
    const QColor from = value.model;
    value.model = color;
    // A duration of zero, the default for switching on, shows the colour immediately and creates
    // no animation. The default of 0.1 seconds for switching off becomes 100 milliseconds below.
    if (seconds <= 0) {
        value.shown = color;
        return;
    }
    value.shown = from;
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(color);
    animation->setDuration(int(std::lround(seconds * 1000)));
    connect(animation, &QVariantAnimation::valueChanged, this, [this, key](const QVariant& shownValue) {
        m_colors[key].shown = shownValue.value<QColor>();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, key, color] {
        m_colors[key].shown = color;
        update();
    });
    value.animation = animation;
    animation->start();
}

void FlatButton::flipState()
{
    // The mouse handlers flip through setChecked() directly, because nextCheckState() leaves a
    // momentary button unchanged.
    setChecked(!isOn());
}

void FlatButton::nextCheckState()
{
    // A click from code (click(), animateClick()) switches a toggle button; a momentary one only
    // fires.
    if (!m_momentary)
        QAbstractButton::nextCheckState();
}

void FlatButton::paintEvent(QPaintEvent*)
{
    // A new title has no change event: place it before drawing.
    if (m_laidOutText != text())
        layoutTitleAndIcon();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);

    // Background and border, the border inside the bounds as a layer draws it.
    const QRectF bounds = rect();
    QPainterPath outline;
    outline.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    painter.fillPath(outline, shown(Key::Background));
    if (m_borderWidth > 0 && shown(Key::Border).alpha() > 0) {
        // A pen is centred on its path, so the path moves in by half the width to keep the whole
        // stroke inside. A width of 1 with a corner radius of 4 gives an inset of 0.5 and a radius
        // of 3.5.
        const double inset = m_borderWidth / 2;
        const double radius = std::max(0.0, m_cornerRadius - inset);
        QPainterPath border;
        border.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
        painter.setPen(QPen(shown(Key::Border), m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border);
    }

    // The container's content: icons, then the title.
    const qreal ratio = devicePixelRatioF();
    // Icons and title go into an image of their own because the glow is made from their combined
    // alpha. It is sized in device pixels, and its pixel ratio lets the drawing below use widget
    // coordinates.
    QImage content(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(ratio);
    content.fill(Qt::transparent);
    {
        // The inner block ends this painter before content is read as an image.
        QPainter layer(&content);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_image.isNull() && shown(Key::Icon).alpha() > 0)
            layer.drawImage(m_iconFrame, imageWithColor(m_image, shown(Key::Icon)));
        if (!m_alternateImage.isNull() && shown(Key::AlternateIcon).alpha() > 0)
            layer.drawImage(m_iconFrame, imageWithColor(m_alternateImage, shown(Key::AlternateIcon)));
        if (!text().isEmpty()) {
            layer.setFont(font());
            layer.setPen(m_titleColor);
            layer.drawText(m_titleFrame, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
        }
    }
    const QColor shadow = shown(Key::Shadow);
    if (m_glowRadius > 0 && m_glowOpacity > 0 && shadow.alpha() > 0) {
        painter.save();
        // The glow is drawn before the content so that it lies behind it. Its opacity multiplies
        // the current one: a disabled button with a glow opacity of 0.8 shows it at 0.5 * 0.8 =
        // 0.4.
        painter.setOpacity(painter.opacity() * std::clamp(m_glowOpacity, 0.0, 1.0));
        painter.drawImage(QPointF(0, 0), glowImage(content, shadow, m_glowRadius * ratio));
        painter.restore();
    }
    painter.drawImage(QPointF(0, 0), content);
}

QRectF FlatButton::iconFrame() const
{
    // The frames are a cache, so a const getter may refresh them; doing so also schedules a
    // repaint.
    if (m_laidOutText != text())
        const_cast<FlatButton*>(this)->layoutTitleAndIcon();
    return m_iconFrame;
}

QRectF FlatButton::titleFrame() const
{
    if (m_laidOutText != text())
        const_cast<FlatButton*>(this)->layoutTitleAndIcon();
    return m_titleFrame;
}

bool FlatButton::hitButton(const QPoint& pos) const
{
    // The whole rectangle counts as the button, including the areas outside the rounded corners.
    return rect().contains(pos);
}

void FlatButton::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        // Ignoring the event lets Qt offer it to the parent widget.
        event->ignore();
        return;
    }
    m_mouseDown = true;
    m_inside = true;
    // The state flips on the press itself. None of the mouse handlers calls the base class, so
    // pressed() and released() are not emitted here and clicked() comes only from
    // mouseReleaseEvent.
    flipState();
    event->accept();
}

void FlatButton::mouseMoveEvent(QMouseEvent* event)
{
    const bool inside = rect().contains(event->position().toPoint());
    // Only crossing the edge matters. A press sets m_inside to true, so the first crossing during
    // a press leads outwards; it flips the state back and ends the press.
    if (inside == m_inside)
        return;
    m_inside = inside;
    if (!m_mouseDown)
        return;
    flipState();
    // Leaving abandons the press: re-entering or releasing fires nothing.
    if (!inside)
        m_mouseDown = false;
}

void FlatButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_mouseDown)
        return;
    m_mouseDown = false;
    // A momentary button flips back before the signal, so one that was off before the press
    // reports false. A toggle button reports its new state.
    if (m_momentary)
        flipState();
    emit clicked(isChecked());
}

void FlatButton::keyPressEvent(QKeyEvent* event)
{
    // The button is driven by the mouse only.
    QWidget::keyPressEvent(event);
}

void FlatButton::keyReleaseEvent(QKeyEvent* event)
{
    // This passes over QAbstractButton, whose own handler would turn the space key into a click.
    QWidget::keyReleaseEvent(event);
}

void FlatButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    layoutTitleAndIcon();
}

void FlatButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
        // A disabled button lets clicks through to what lies behind it.
        setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
        update();
        break;
    case QEvent::FontChange:
        updateTitleLayer();
        break;
    default:
        break;
    }
}
