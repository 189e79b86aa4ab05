#pragma once

#include <QString>

#include <functional>

// The user defaults the model reads ("PaymentDateSignificant", "showPayment", "DateFormatMDY").
// The application installs the reading of its defaults store when it starts; without it every
// flag reads as off.
class QBModelDefaults {
public:
    QBModelDefaults() = delete;

    using BoolLookup = std::function<bool(const QString& key)>;
    static void setBoolLookup(BoolLookup lookup);
    static bool boolForKey(const QString& key);
};
