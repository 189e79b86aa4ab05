#pragma once

#include "platform/foundation/Error.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QBBillvaneLibrary;
class QBLibrary;

// Keeps exactly one library open: every request to open one first closes the open library
// (which saves without asking) and then opens the new one; a request that arrives while another
// opening is still running is logged and dropped. Runs on the main thread.
//
// The application makes one controller at start-up and installs it as the shared one; while it
// is installed it answers the model's question for the open libraries, the default currency of
// a context's library and the user defaults.
class QBLibraryController {
public:
    QBLibraryController();
    ~QBLibraryController();

    QBLibraryController(const QBLibraryController&) = delete;
    QBLibraryController& operator=(const QBLibraryController&) = delete;

    // The document (nothing on failure), whether it was open already, and the error.
    using Completion = std::function<void(std::shared_ptr<QBBillvaneLibrary> document, bool alreadyOpen,
                                          std::optional<Error> error)>;

    // Opens the library folder at the URL, closing every open document first. The opening itself
    // runs from the main queue once the closing is done; a failure reaches the completion and is
    // presented. Dropped (no completion) while another opening runs.
    void openDocumentWithContentsOfURL(const QUrl& url, bool display, Completion completion);
    // Untitled libraries do not exist: always the error of code 1.
    std::optional<Error> openUntitledDocumentAndDisplay(bool display);
    // Shows the error through the window interface, except the untitled refusal; true when shown.
    bool presentError(const Error& error);

    bool isCurrentlyOpening() const { return m_isCurrentlyOpening; }
    void setIsCurrentlyOpening(bool opening) { m_isCurrentlyOpening = opening; }

    QList<std::shared_ptr<QBBillvaneLibrary>> documents() const
    {
        std::lock_guard lock(m_documentsMutex);
        return m_documents;
    }
    // A document that closed leaves the list.
    void removeDocument(const QBLibrary* document);
    // Closes every open document (each saves first), then runs the continuation.
    void closeAllDocuments(const std::function<void()>& continuation);

    static QBLibraryController* shared();
    // Installs the controller as the shared one (nullptr removes it) and the model's lookups.
    static void setShared(QBLibraryController* controller);

private:
    std::shared_ptr<QBBillvaneLibrary> openNow(const QUrl& url, bool display, std::optional<Error>& error);

    bool m_isCurrentlyOpening = false;
    // Read from any thread by the model's lookups.
    mutable std::mutex m_documentsMutex;
    QList<std::shared_ptr<QBBillvaneLibrary>> m_documents;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
