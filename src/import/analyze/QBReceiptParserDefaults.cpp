#include "import/analyze/QBReceiptParserDefaults.h"

#include "model/QBModelDefaults.h"

#include <mutex>

namespace {

std::mutex lookupMutex;
QBReceiptParserDefaults::IntegerLookup& integerLookup()
{
    static QBReceiptParserDefaults::IntegerLookup lookup;
    return lookup;
}

}  // namespace

void QBReceiptParserDefaults::setIntegerLookup(IntegerLookup lookup)
{
    std::lock_guard lock(lookupMutex);
    integerLookup() = std::move(lookup);
}

QBReceiptParserDefaults QBReceiptParserDefaults::current()
{
    QBReceiptParserDefaults defaults;
    {
        std::lock_guard lock(lookupMutex);
        if (integerLookup())
            defaults.recoPages = integerLookup()(QStringLiteral("recoPages"));
    }
    defaults.recoCurrency = QBModelDefaults::boolForKey(QStringLiteral("recoCurrency"));
    defaults.recoPlainNumbers = QBModelDefaults::boolForKey(QStringLiteral("recoPlainNumbers"));
    defaults.dateFormatMDY = QBModelDefaults::boolForKey(QStringLiteral("DateFormatMDY"));
    return defaults;
}
