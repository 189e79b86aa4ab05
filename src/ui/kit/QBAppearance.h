#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QTextDocumentFragment>

class QColor;
class QWidget;

// Whether the widget's window shows dark colours (its palette's window colour is darker than its
// text); the application's palette without a widget.
bool isDarkMode(const QWidget* widget = nullptr);

// A text with attributes: HTML when the text looks like markup, else the plain text.
QTextDocumentFragment attributedString(const QString& text);

// A copy of the image in one colour, keeping its shape (alpha).
QImage imageOnColor(const QImage& image, const QColor& color);
// A copy scaled to the size; proportionally, it keeps its aspect ratio and fits into the size.
QImage imageByScalingToSize(const QImage& image, QSize size, bool proportionally);
