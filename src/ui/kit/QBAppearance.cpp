/*
 * Tells whether a palette is dark and makes rich text, one-colour images and scaled images; the
 * functions share no state.
 */
#include "ui/kit/QBAppearance.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QWidget>

bool isDarkMode(const QWidget* widget)
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QTextDocumentFragment attributedString(const QString& text)
{
    if (Qt::mightBeRichText(text))
        return QTextDocumentFragment::fromHtml(text);
    return QTextDocumentFragment::fromPlainText(text);
}

QImage imageOnColor(const QImage& image, const QColor& color)
{
    if (image.isNull())
        return image;
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // SourceIn keeps the fill colour only as far as the existing pixel is opaque, so a half
    // transparent pixel ends as the new colour at half strength.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return tinted;
}

QImage imageByScalingToSize(const QImage& image, QSize size, bool proportionally)
{
    if (image.isNull() || size.isEmpty())
        return QImage();
    // A 200 by 100 image asked for at 50 by 50 becomes 50 by 25 proportionally, else 50 by 50.
    return image.scaled(size, proportionally ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
