#pragma once

#include <QColor>
#include <QString>

// The highlight colours of recognised values, each made once (any thread may ask).
class QBColors {
public:
    QBColors() = delete;
    static const QColor& ibanColor();
    static const QColor& taxColor();
    static const QColor& dateColor();
    static const QColor& amountColor();
    static const QColor& billvaneCreditColor();
    static const QColor& billvaneDebitColor();
};
