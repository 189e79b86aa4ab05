/*
 * Carries margins as plain values in points, with factories that convert from millimetres and
 * inches by scaling and then share the same two constructors of the value. The fields run left,
 * top, bottom, right while the factories take top, right, bottom, left, so brace initialisation
 * and factory calls need different orders.
 */
#pragma once

// The four margins of a page or cell, in points.
struct ZPPrintMargins {
    double left = 0;
    double top = 0;
    double bottom = 0;
    double right = 0;

    // A point is 1/72 inch and an inch is 25.4 mm, so 10 mm come to about 28.35 points.
    static constexpr double mmFactor = 72.0 / 25.4;
    static constexpr double inchesFactor = 72.0;

    static ZPPrintMargins margins(double v) { return {v, v, v, v}; }
    static ZPPrintMargins marginsWithTop(double top, double right, double bottom, double left)
    {
        return {left, top, bottom, right};
    }
    static ZPPrintMargins marginsInMillimeters(double v) { return margins(v * mmFactor); }
    static ZPPrintMargins marginsInMillimetersWithTop(double top, double right, double bottom, double left)
    {
        return marginsWithTop(top * mmFactor, right * mmFactor, bottom * mmFactor, left * mmFactor);
    }
    static ZPPrintMargins marginsInInches(double v) { return margins(v * inchesFactor); }
    static ZPPrintMargins marginsInInchesWithTop(double top, double right, double bottom, double left)
    {
        return marginsWithTop(top * inchesFactor, right * inchesFactor, bottom * inchesFactor, left * inchesFactor);
    }

    bool operator==(const ZPPrintMargins&) const = default;
};
