/*
 * Paints the whole button itself, without the style's button drawing, from two colours that swap
 * roles when the pressed look shows. One rounded path serves as the clip for the face and content
 * and as the outline of the border. Title and image are centred as one group, and the style is
 * asked only for the focus frame on top.
 */
#include "ui/kit/QBTintButton.h"

#include "ui/kit/QBImageDrawing.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

constexpr double faceRadius = 3;

} // namespace

QBTintButton::QBTintButton(QWidget* parent)
    : QPushButton(parent)
{
    setUp();
}

QBTintButton::QBTintButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setUp();
}

void QBTintButton::setUp()
{
    setFlat(true);
    setAttribute(Qt::WA_Hover);
}

QColor QBTintButton::tintColor() const
{
    // Names the Active group outright, so the tint stays the same when the window is inactive or
    // the button disabled.
    return palette().color(QPalette::Active, QPalette::Highlight);
}

bool QBTintButton::displayHighlighted() const
{
    // An inverted subclass shows the pressed look at rest and loses it while held down.
    return isInverted() ? !isDown() : isDown();
}

QRectF QBTintButton::faceRect(const QSizeF& size)
{
    QRectF face(0, 0, size.width(), size.height());
    // A 100 by 30 button gives x 2, y 2, 96 by 26 here; the two steps below make it y 1 and height
    // 27, so the face ends at 28.
    face.adjust(2, 2, -2, -2);
    // One pixel further up, one taller: the face sits 1 pixel below the top edge.
    face.translate(0, -1);
    face.setHeight(face.height() + 1);
    return face;
}

void QBTintButton::paintEvent(QPaintEvent*)
{
    const bool pressed = displayHighlighted();
    const QColor tint = tintColor();
    // A fixed white face: the look of this button does not follow the palette's base.
    const QColor face = pressed ? tint : QColor(Qt::white);
    const QColor content = pressed ? QColor(Qt::white) : tint;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF faceRectangle = faceRect(size());
    QPainterPath shape;
    shape.addRoundedRect(faceRectangle, faceRadius, faceRadius);

    // Saved so that the clip, pen and font set for the content do not reach the border.
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(rect(), face);

    // Title and image, one pixel up.
    QRect interior = rect().translated(0, -1);
    const QString title = text();
    const QFontMetrics metrics(font());
    const int titleWidth = title.isEmpty() ? 0 : metrics.horizontalAdvance(title);
    QImage image;
    if (!icon().isNull()) {
        // Asks for pixels to match the screen's density; the layout below still counts in
        // iconSize(), in logical pixels.
        const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatio());
        image = imageWithColor(pixmap.toImage(), content);
    }
    // The gap exists only between an image and a title; either one alone is centred without it.
    const int spacing = (!image.isNull() && titleWidth > 0) ? 4 : 0;
    const int imageWidth = image.isNull() ? 0 : iconSize().width();
    const int total = imageWidth + spacing + titleWidth;
    // In a width of 100, a 16-pixel image and a 40-pixel title total 60 with the gap, so the image
    // starts at 20 and the title at 40.
    int x = interior.x() + (interior.width() - total) / 2;
    if (!image.isNull()) {
        const QRect imageRect(x, interior.y() + (interior.height() - iconSize().height()) / 2, iconSize().width(),
                              iconSize().height());
        drawProportionalInRect(painter, image, imageRect, false);
        x += imageWidth + spacing;
    }
    if (titleWidth > 0) {
        painter.setPen(content);
        painter.setFont(font());
        painter.drawText(QRect(x, interior.y(), titleWidth + 1, interior.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, title);
    }
    painter.restore();

    // Border: a 2-pixel stroke clipped to the face, so 1 pixel shows inside it.
    painter.setClipPath(shape);
    // The disabled state changes only the border; face and content keep their colours.
    const QColor border = isEnabled() ? tint : palette().color(QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(QPen(border, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);

    if (hasFocus()) {
        // The focus frame is drawn by the style and must not be cut by the rounded clip.
        painter.setClipping(false);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = faceRectangle.toAlignedRect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
