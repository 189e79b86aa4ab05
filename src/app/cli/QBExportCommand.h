#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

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
class ManagedObjectContext;
class Predicate;

class QBExportCommand {
public:
    // What an export reads, settled on the main thread: the rest can run on any thread, on any
    // context of the library's store.
    struct Plan {
        QString entityName;
        std::shared_ptr<const Predicate> predicate;
        QString format;
        Value::Dictionary envelope;
        // The library's settings the items show: its default currency and the pattern of the
        // documents' export file names.
        QString defaultCurrency;
        QByteArray exportPattern;
        // Where the command itself writes the result (a path; nothing for none).
        QString file;
    };

    explicit QBExportCommand(Value::Dictionary evaluatedArguments) : m_arguments(std::move(evaluatedArguments)) {}

    const Value::Dictionary& evaluatedArguments() const { return m_arguments; }

    // The exported text as UTF-8, or why there is none (no open library, an unknown entity or
    // date attribute, a file that could not be written).
    Result<QByteArray> performDefaultImplementation() const;

    // The plan for the first open library (main thread), or why there is none.
    Result<Plan> plan() const;
    // Fetches and serialises on `context`, on the thread that context belongs to. Writes no file.
    static Result<QByteArray> serialise(const Plan& plan, ManagedObjectContext& context);

    // The entity names that can be exported.
    static QStringList entityNames();
    // The document date attributes "dateType" may name.
    static QStringList dateTypes();
    // The program's own key constant that `dateType` names, or nothing for any other text.
    static const QString* dateKey(const QString& dateType);

private:
    Value::Dictionary m_arguments;
};
