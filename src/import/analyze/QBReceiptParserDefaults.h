#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The user defaults the classic receipt parser reads: "recoPages" (pages to read; 0 or less
// means 3), "recoCurrency" (take the best amount's currency when the default currency is not
// printed), "recoPlainNumbers" (amounts without decimals count too) and "DateFormatMDY" (read
// an ambiguous slash date month first).
//
// The flags are read through QBModelDefaults, the integer through the lookup the application
// installs at start-up; without one it reads 0.
struct QBReceiptParserDefaults {
    std::int64_t recoPages = 0;
    bool recoCurrency = false;
    bool recoPlainNumbers = false;
    bool dateFormatMDY = false;

    std::int64_t pagesToRead() const { return recoPages < 1 ? 3 : recoPages; }

    // The values now in the defaults store.
    static QBReceiptParserDefaults current();

    using IntegerLookup = std::function<std::int64_t(const QString& key)>;
    static void setIntegerLookup(IntegerLookup lookup);
};
