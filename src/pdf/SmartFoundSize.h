#pragma once

#include <QSizeF>

#include <optional>

// The extent of a found page's coordinate space (height before width, as the records keep it).
struct SmartFoundSize {
    std::optional<double> h = std::nullopt;
    std::optional<double> w = std::nullopt;

    static SmartFoundSize from(const QSizeF& size) { return SmartFoundSize{size.height(), size.width()}; }

    // The size when both values are present.
    std::optional<QSizeF> size() const
    {
        if (!h || !w)
            return std::nullopt;
        return QSizeF(*w, *h);
    }
};
