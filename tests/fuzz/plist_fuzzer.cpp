// Property lists from any bytes. Reading must never crash or run away; whatever reads must
// write in the binary form, read back, and write the very same bytes again, and the same for
// the XML form whenever XML can carry the value.
#include "platform/foundation/Plist.h"

#include <cstdint>
#include <cstdlib>

namespace {

// True when the value holds fewer than `budget` values (shared ones counted each time), found
// without walking more than that.
bool isSmall(const Value& value, int& budget)
{
    if (--budget < 0)
        return false;
    if (value.isArray()) {
        for (const Value& element : value.arrayValue())
            if (!isSmall(element, budget))
                return false;
    } else if (value.isDictionary()) {
        for (const Value& element : value.dictionaryValue())
            if (!isSmall(element, budget))
                return false;
    }
    return true;
}

void checkStable(const Value& value, PlistFormat format, bool mustWrite)
{
    Result<QByteArray> first = writePlist(value, {format});
    if (!first) {
        if (mustWrite)
            std::abort();
        return;
    }
    Result<Value> again = readPlist(*first);
    if (!again)
        std::abort();
    Result<QByteArray> second = writePlist(*again, {format});
    if (!second || *second != *first)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Result<Value> value = readPlist(input);
    if (!value)
        return 0;
    checkStable(*value, PlistFormat::Binary, true);
    // XML refuses some texts (control characters) and far dates. It cannot share, so a small
    // list full of shared references stands for a large text: those are left to the binary check,
    // which keeps the fuzzer fast.
    int budget = 100'000;
    if (isSmall(*value, budget))
        checkStable(*value, PlistFormat::Xml, false);
    return 0;
}
