#pragma once

// The JSON form of found content, shared by every record of the family.
//
// Encoding: each present field becomes a member named as the field, absent fields are left
// out; texts, flags, numbers, records and arrays in their JSON kinds. A number that is not
// finite cannot be written and fails the whole encoding.
//
// Decoding: the value must be an object; every member is optional, and a missing member or a
// null leaves its field absent; members of other names are ignored. A value of the wrong kind
// anywhere fails the whole decoding (the error names where: "pages[0].size.h"). Numbers take
// JSON integers and fractions alike.

#include "platform/foundation/Json.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "pdf/SmartFoundDocument.h"
#include "pdf/SmartFoundExtraction.h"

#include <QByteArray>

#include <optional>

namespace found_coding {

Value encode(const SmartFoundBox& box);
Value encode(const SmartFoundSize& size);
Value encode(const SmartFoundFont& font);
Value encode(const SmartFoundItem& item);
Value encode(const SmartFoundPage& page);
Value encode(const SmartFoundDocument& document);
Value encode(const SmartFoundFeature& feature);
Value encode(const SmartFoundExtraction& extraction);

template <typename T>
Result<T> decode(const Value& value);

template <>
Result<SmartFoundBox> decode(const Value& value);
template <>
Result<SmartFoundSize> decode(const Value& value);
template <>
Result<SmartFoundFont> decode(const Value& value);
template <>
Result<SmartFoundItem> decode(const Value& value);
template <>
Result<SmartFoundPage> decode(const Value& value);
template <>
Result<SmartFoundDocument> decode(const Value& value);
template <>
Result<SmartFoundFeature> decode(const Value& value);
template <>
Result<SmartFoundExtraction> decode(const Value& value);

// JSON bytes of an encoded record (see SmartFoundPage::toData()).
Result<QByteArray> write(const Value& value, bool pretty);
// The same for a page or a document, written directly when compact (the text of a long
// document is handed on this way).
Result<QByteArray> write(const SmartFoundPage& page, bool pretty);
Result<QByteArray> write(const SmartFoundDocument& document, bool pretty);
// The record of JSON bytes.
template <typename T>
Result<T> read(const QByteArray& jsonData)
{
    Result<Value> parsed = parseJson(jsonData);
    if (!parsed)
        return parsed.error();
    return decode<T>(parsed.value());
}

}  // namespace found_coding
