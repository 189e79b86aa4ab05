#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Notification.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Delivers notifications to the observers registered for them.
//
// An observer gives a name (empty: any name), an object (nullptr: any sender; otherwise only
// notifications whose object is that same pointer), an optional delivery queue, a callback and an
// optional owner (any pointer, usually `this`, so removeObservers(owner) can drop all of them).
//
// post() delivers synchronously on the posting thread to observers without a queue, in the order of
// registration, and asynchronously through their queue to the others. postOnMain() does the same
// from the main queue: at once when called on the main thread, otherwise later on the main thread.
// The system's cross-subsystem "NOTIFICATION_" signals go through postOnMain().
//
// Removal: once removeObserver()/removeObservers() has returned, the observer is not called again,
// including for notifications posted earlier and still on their way through a queue, and for the
// rest of a delivery that is in progress on the same thread (an observer removed by another observer's
// callback is skipped). A call that has already begun on another thread runs to its end.
//
// Callbacks run without any lock held: they may post, add and remove observers.
// Thread-safe: every member may be called from any thread.
class NotificationCenter {
public:
    using Token = std::uint64_t;  // 0 is never a valid token
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();

    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre of the application.
    static NotificationCenter& defaultCenter();

    Token addObserver(const void* owner, const QString& name, const void* object, Callback callback,
                      std::optional<DispatchQueue> queue = std::nullopt);

    void removeObserver(Token token);
    // Removes every observer registered with this owner (nullptr removes nothing).
    void removeObservers(const void* owner);

    void post(const Notification& notification);
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = QVariantMap());

    void postOnMain(const Notification& notification);
    void postOnMain(const QString& name, const void* object = nullptr,
                    const QVariantMap& userInfo = QVariantMap());

private:
    struct Observer;
    struct State;

    // Shared with deliveries still on their way to the main queue, so a centre may go away first.
    std::shared_ptr<State> m_state;
};
