/*
 * Supplies fixed opaque colours, each held in a function-local static. C++ initialises such a
 * static once even when threads race, and the returned references stay valid until the process
 * exits.
 */
#include "ui/kit/QBColors.h"

namespace {

// Components run from 0 to 1; alpha is fixed at 1.
QColor rgb(float red, float green, float blue)
{
    return QColor::fromRgbF(red, green, blue, 1.0f);
}

}  // namespace

const QColor& QBColors::ibanColor()
{
    static const QColor color = rgb(1.0f, 0.0f, 1.0f);
    return color;
}

const QColor& QBColors::taxColor()
{
    static const QColor color = rgb(0.5f, 0.0f, 0.5f);
    return color;
}

const QColor& QBColors::dateColor()
{
    static const QColor color = rgb(0.0f, 1.0f, 0.0f);
    return color;
}

const QColor& QBColors::amountColor()
{
    static const QColor color = rgb(1.0f, 0.5f, 0.0f);
    return color;
}

const QColor& QBColors::billvaneCreditColor()
{
    static const QColor color = rgb(0.4223f, 0.8185f, 0.0f);
    return color;
}

const QColor& QBColors::billvaneDebitColor()
{
    static const QColor color = rgb(0.7743f, 0.0f, 0.0529f);
    return color;
}
