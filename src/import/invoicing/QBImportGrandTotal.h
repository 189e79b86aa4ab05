#pragma once

// Invoice records of the GrandTotal invoicing application.
//
// The application itself is reached through the desktop's scripting bridge of another platform
// and is never found here: canGetInvoices() answers false with the "not found" alert, and the
// command's import therefore never starts. Records reach a library the other ways: an opened
// file of the import type (a property-list array of records) together with the invoice files
// the user handed over with it, or a pasted record list.
//
// One record becomes one document: the record's uid (in its text form) is the document's uid,
// so importing the same records again updates the documents instead of adding new ones. A
// record's "url" is read only when it names one of the files handed over with the records; any
// other local path or network address is refused and the record creates no document.

#include "platform/foundation/Value.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

class QBImportController;

namespace QBImportGrandTotal {

inline const QString bundleIdentifier = QStringLiteral("com.mediaatelier.GrandTotal3");
inline const QString tagTitle = QStringLiteral("GrandTotal");
inline const QString pdfAssetName = QStringLiteral("grandtotal.pdf");
inline const QString xmlAssetName = QStringLiteral("grandtotal.xml");
inline constexpr qint64 duplicateStatusCode = 333;

QString minimumVersionRequired();
const QStringList& validStatuses();

// Always false here, after the alert "Cannot import from GrandTotal, because the app was not
// found".
bool canGetInvoices();
// An empty array after an alert: "Error: Status not valid" for a status outside
// validStatuses(), else the application's "not found" alert.
Value::Array invoicesWithStatus(const QString& status);

// The records of a property list; nothing when the data is no property list or holds no array.
// Elements that are no dictionary are dropped.
std::optional<Value::Array> recordsFromPropertyList(QByteArrayView data);

// A record's uid as the text documents store: a text as it is, a whole number in decimal, any
// other number in its decimal digits; nothing for a missing, empty or other value.
std::optional<QString> uidText(const Value& uid);

// The tag titles of a record: "GrandTotal" followed by the trimmed non-empty comma-separated
// pieces of customFields.tags, white space folded, without repeating "GrandTotal".
QStringList tagTitles(const Value::Dictionary& record);

// The local file a record's url names when it is one of `handedOverFiles` (compared by their
// canonical paths); nothing for any other path, for network addresses and for files that do
// not exist.
std::optional<QString> handedOverFile(const QString& url, const QStringList& handedOverFiles);

// Queues one operation per record on the controller's import queue and returns at once; main
// thread. Shows the recent imports.
void importFromGrandTotal(QBImportController& controller, const Value::Array& records,
                          const QStringList& handedOverFiles);

// Opened files: every property-list file among `paths` gives records, the other paths are the
// files handed over with them. False when no path held records.
bool importOpenedFiles(QBImportController& controller, const QStringList& paths);

}  // namespace QBImportGrandTotal
