/*
 * Writes rectangles and ranges as brace texts and reads them back. The readers check in two steps:
 * a regular expression anchored at both ends settles the shape, then the captured parts are
 * converted, and a failure in either step gives nothing. Both expressions are compiled once, on
 * first use.
 */
#include "import/analyze/GeometryStrings.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

QString stringFromRect(const QRectF& rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

QString stringFromRange(const TextRange& range)
{
    return QStringLiteral("{%1, %2}").arg(range.location).arg(range.length);
}

std::optional<QRectF> rectFromString(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*\{\s*([^,{}\s]+)\s*,\s*([^,{}\s]+)\s*\}\s*,\s*\{\s*([^,{}\s]+)\s*,\s*([^,{}\s]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // The expression lets through anything but commas, braces and blanks, so "{{a, 1}, {2,
        // 3}}" has the right shape and is refused only here.
        values[i] = match.captured(i + 1).toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

std::optional<TextRange> rangeFromString(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(R"(^\s*\{\s*(\d+)\s*,\s*(\d+)\s*\}\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Only digits get this far, so a conversion fails only when the number is too large for 64
    // bits.
    bool locationOk = false;
    bool lengthOk = false;
    const qsizetype location = match.captured(1).toLongLong(&locationOk);
    const qsizetype length = match.captured(2).toLongLong(&lengthOk);
    if (!locationOk || !lengthOk)
        return std::nullopt;
    return TextRange{location, length};
}
