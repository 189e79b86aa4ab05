#pragma once

#include "model/QBLibraryAccess.h"

#include <memory>

// The base of the helpers an open library owns (exchange rates, import, tracked folders, export,
// report, source-list tree): a weak link to the library and a fixed way to start and stop
// listening. Observers are registered when a library is set and removed before it changes or
// goes away.
//
// A helper must be detached (setLibrary(nullptr)) before it is released. One released while still
// attached is reported; a subclass that registers observers calls detachBeforeRelease() in its
// own destructor, so that its removeObservers() still runs then.
class QBBillvaneUtil {
public:
    QBBillvaneUtil() = default;
    virtual ~QBBillvaneUtil();

    QBBillvaneUtil(const QBBillvaneUtil&) = delete;
    QBBillvaneUtil& operator=(const QBBillvaneUtil&) = delete;

    // The library, or nothing once it is released or detached.
    std::shared_ptr<QBLibraryAccess> library() const { return m_library.lock(); }
    // Removes the observers of the present library (when there is one), keeps the new one weakly
    // and registers the observers when it is not nothing.
    void setLibrary(const std::shared_ptr<QBLibraryAccess>& library);

protected:
    // Register the notification observers that need the library.
    virtual void addObservers() {}
    // Remove everything addObservers() registered.
    virtual void removeObservers() {}

    // Reports a helper released while attached and detaches it.
    void detachBeforeRelease();

private:
    std::weak_ptr<QBLibraryAccess> m_library;
};
