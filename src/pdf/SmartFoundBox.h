#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

// A rectangle of found content: x from the left edge, y from the top edge downwards, in the
// units of its page's `size` (SmartFoundPage). Every field may be absent.
struct SmartFoundBox {
    std::optional<double> x = std::nullopt;
    std::optional<double> y = std::nullopt;
    std::optional<double> w = std::nullopt;
    std::optional<double> h = std::nullopt;

    // A box from a rectangle: x, width and height taken over; with `flipped`, y is counted from
    // the top of `size` (size height − rect y − rect height, an absent size counting as height
    // 0), else it is the rectangle's y.
    static SmartFoundBox from(const QRectF& rect, bool flipped, std::optional<QSizeF> size = std::nullopt);

    // The rectangle when all four values are present.
    std::optional<QRectF> rect() const;
};
