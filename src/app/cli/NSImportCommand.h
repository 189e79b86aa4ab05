#pragma once

#include "import/QBHeadlessImport.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QBBillvaneLibrary;

// Imports items into an open library as the command line hands them over, and reports the run's
// own accounting over every batch it started. The arguments are keyed as a script would give
// them:
//   ""      the items: a text or an array of texts
//   "type"  how the items are read (absent: "auto"):
//           "auto"  a text with a URL scheme (http, https, file) is a URL, anything else a path
//           "path"  files and folders (folders are imported with their visible files)
//           "url"   web pages (http, https) and file URLs
//           "json"  JSON document records (an object or an array of objects) as text; "-" reads
//                   them from the standard input
//           "mail", "html"  an e-mail message or an HTML page, from a file or ("-") the standard
//                   input
// An item that cannot be read at all (a missing file, a URL that does not parse, JSON that does
// not parse) is counted as failed with its reason and the other items are still imported.
class NSImportCommand {
public:
    using Completion = std::function<void(const QBHeadlessImportSummary& summary)>;

    NSImportCommand(Value::Dictionary evaluatedArguments, std::function<QByteArray()> readStandardInput = {})
        : m_arguments(std::move(evaluatedArguments)), m_readStandardInput(std::move(readStandardInput))
    {
    }

    const Value::Dictionary& evaluatedArguments() const { return m_arguments; }

    // Queues the items on the library's import queue and calls `completion` on the main thread
    // once every batch has finished. `progress` may be empty.
    void performDefaultImplementation(const std::shared_ptr<QBBillvaneLibrary>& library,
                                      QBHeadlessImport::ProgressHandler progress, Completion completion) const;

    // The request for the items, and the items refused before anything was queued.
    struct Prepared {
        QBHeadlessImportRequest request;
        QList<QBHeadlessImportFailure> refused;
    };
    Prepared prepare() const;

    static QStringList types();

private:
    QStringList items() const;

    Value::Dictionary m_arguments;
    std::function<QByteArray()> m_readStandardInput;
};
