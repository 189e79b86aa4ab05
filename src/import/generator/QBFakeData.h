#pragma once

// Generated sample libraries, for trying the program out and for benchmarks.
//
// generateFakeData() writes a new library folder: its info file, settings (EUR, VAT rates 19 and
// 7), empty client folders and one transaction file holding the change records that the script
// "dump03" invents, plus "fake.json", the script's whole answer. The records use the value forms
// of transaction files: amounts as exact number tokens, dates as day numbers. A folder that
// already holds a library (or anything else) is never written into.
//
// "fake.json" is only a filler. When the library is opened, createFakePDFFiles() queues one
// rendering per request of its "pdf" entry behind the library's first sync (which brings the
// generated documents into the store); each renders its document's invoice with the e-invoice
// script and stores it as the document's PDF, unless the document has a PDF already. Once every
// rendering has run the file is removed; when they were stopped (the library closed early) it
// stays, and the next opening fills in what is still missing.

#include "import/JavascriptApi.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QBImportController;
class QBLibraryAccess;
class ManagedObjectContext;

// The script bridge on "dump03".
class JavascriptFakeAPI : public JavascriptApi {
public:
    JavascriptFakeAPI();
    // The same function from a stand-in script read by `loader`.
    JavascriptFakeAPI(const QString& name, ScriptLoader loader);

    QString methodName() const { return m_methodName; }

    // The script's answer for `count` documents in the user's language: {"items": change
    // records, "pdf": rendering requests}; nothing when the script fails.
    std::optional<Value::Dictionary> generateFakeDataWithCount(qint64 count);

private:
    QString m_methodName = QStringLiteral("swiftSyncCreateFakeContent");
};

// The number of documents a generated library holds.
inline constexpr qint64 fakeDocumentCount = 250;
inline const QString fakeFileName = QStringLiteral("fake.json");

// A change record in the forms transaction files carry: amounts (decimal texts or numbers) as
// Decimal, so they are written as exact number tokens; dates of day fields given as ISO texts
// ("2024-03-14") as day numbers. Other fields stay as they are.
Value normalizedFakeRecord(const Value& record);

// Writes a new library into `folder` (made with its parents). Refused, without writing, when
// the folder exists and is not empty. Without a script answer, or without "items" in it, the
// folder is an empty library (no transaction file, no "fake.json"). `api` stands in for the
// script bridge (tests); nothing means a new JavascriptFakeAPI.
Result<void> generateFakeData(const QString& folder, JavascriptFakeAPI* api = nullptr);

// Opens the library folder as the current library through the library controller; the
// completion (optional) hears whether it opened. Main thread.
void openLibraryInApp(const QString& folder, std::function<void(bool opened)> completion = {});

// Turns the requests of the library's "fake.json" into renderings on the controller's import
// queue (see above). Nothing happens without the file, or when it is unreadable or malformed
// (the file then stays). Main thread.
void createFakePDFFiles(QBImportController& controller, const QString& libraryPath);

// One rendering of a request of "fake.json".
class FakePdfOperation : public Operation {
public:
    // The PDF bytes rendered from a request; nothing when it cannot be rendered. The default
    // asks the e-invoice script.
    using Renderer = std::function<std::optional<QByteArray>(const Value::Dictionary& request)>;

    FakePdfOperation(std::weak_ptr<QBLibraryAccess> library, std::shared_ptr<ManagedObjectContext> moc,
                     Value::Dictionary pdfInfo);

    const Value::Dictionary& pdfInfo() const { return m_pdfInfo; }
    // Whether the rendering stored a PDF.
    bool didStore() const { return m_stored; }

    // Tests install a faster renderer; an empty function restores the script.
    static void setRenderer(Renderer renderer);

protected:
    void main() override;

private:
    std::weak_ptr<QBLibraryAccess> m_library;
    std::shared_ptr<ManagedObjectContext> m_moc;
    Value::Dictionary m_pdfInfo;
    bool m_stored = false;
};
