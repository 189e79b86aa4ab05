/*
 * Builds a fresh snapshot of the parser's settings on each call: three flags come from the
 * defaults store, the page count from a process-wide lookup function, which has to be installed
 * beforehand to take part.
 */
#include "import/analyze/QBReceiptParserDefaults.h"

#include "model/QBModelDefaults.h"

#include "platform/foundation/Installed.h"

namespace {

Installed<QBReceiptParserDefaults::IntegerLookup>& integerLookup()
{
    static Installed<QBReceiptParserDefaults::IntegerLookup> lookup;
    return lookup;
}

}  // namespace

void QBReceiptParserDefaults::setIntegerLookup(IntegerLookup lookup)
{
    integerLookup().set(std::move(lookup));
}

QBReceiptParserDefaults QBReceiptParserDefaults::current()
{
    QBReceiptParserDefaults defaults;
    // The lookup is fetched once into a local, so the test and the call use the same function.
    if (const IntegerLookup lookup = integerLookup().get())
        defaults.recoPages = lookup(QStringLiteral("recoPages"));
    defaults.recoCurrency = QBModelDefaults::boolForKey(QStringLiteral("recoCurrency"));
    defaults.recoPlainNumbers = QBModelDefaults::boolForKey(QStringLiteral("recoPlainNumbers"));
    defaults.dateFormatMDY = QBModelDefaults::boolForKey(QStringLiteral("DateFormatMDY"));
    return defaults;
}
