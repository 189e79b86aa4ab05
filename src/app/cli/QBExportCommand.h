#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Exports the open library's documents (or its categories, contacts or tags) as an XML property
// list, JSON or extended JSON, wrapped in the context's envelope, optionally also written to a
// file. The arguments are keyed as a script would give them:
//   ""          the entity name: "DocumentEntity" (when absent), "CategoryEntity", "SenderEntity"
//               or "TagEntity"
//   "paid", "confirmed", "mark"   documents only: keep those paid, confirmed, marked
//   "dateType"  documents only: the date attribute "from" and "to" compare ("date" when absent)
//   "from", "to"  documents only: dates; both bounds inclusive
//   "format"    "json", "ejson", anything else a property list
//   "file"      a path: the result is also written there, atomically
// Archived documents are left out; categories, contacts and tags are exported with their
// archived ones. Runs on the main thread, on the first library the shared controller has open.
class QBExportCommand {
public:
    explicit QBExportCommand(Value::Dictionary evaluatedArguments) : m_arguments(std::move(evaluatedArguments)) {}

    const Value::Dictionary& evaluatedArguments() const { return m_arguments; }

    // The exported text as UTF-8, or why there is none (no open library, an unknown entity or
    // date attribute, a file that could not be written).
    Result<QByteArray> performDefaultImplementation() const;

    // The entity names that can be exported.
    static QStringList entityNames();
    // The document date attributes "dateType" may name.
    static QStringList dateTypes();

private:
    Value::Dictionary m_arguments;
};
