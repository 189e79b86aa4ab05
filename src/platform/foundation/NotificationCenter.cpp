/*
 * Keeps a list of observers and delivers each notification to those whose name and sender match. A
 * post copies the matching observers under the mutex, releases it, and then calls them directly or
 * through their queues. Removal takes an observer off the list and also sets its flag, which
 * reaches deliveries that already hold a copy. Posts waiting for the main queue hold the state
 * weakly and lapse once it is gone.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/VelQueue.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

// Apart from the flag, the fields are set before the observer enters the list and stay unchanged,
// so deliveries can read them without the lock.
struct NotificationCenter::Observer {
    Token token = 0;
    const void* owner = nullptr;
    QString name;
    const void* object = nullptr;
    std::optional<DispatchQueue> queue;
    Callback callback;
    // Atomic because removal sets it under the mutex while deliveries read it without.
    std::atomic<bool> removed{false};

    bool matches(const Notification& notification) const
    {
        return (name.isEmpty() || name == notification.name) && (!object || object == notification.object);
    }
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;  // in registration order
    Token nextToken = 1;

    void post(const Notification& notification)
    {
        std::vector<std::shared_ptr<Observer>> matching;
        {
            // The lock must end with this block: the mutex is not recursive, so a callback that
            // adds or removes an observer would otherwise deadlock. An observer added during
            // delivery misses this notification.
            std::lock_guard lock(mutex);
            for (const auto& observer : observers) {
                if (observer->matches(notification))
                    matching.push_back(observer);
            }
        }
        for (const auto& observer : matching) {
            // Tested again right before each call: an earlier callback may have removed this observer.
            if (observer->removed.load() || !observer->callback)
                continue;
            if (!observer->queue) {
                observer->callback(notification);
                continue;
            }
            // The task owns copies of both, since the caller's notification may be gone when it
            // runs. The sender inside remains a bare pointer and is not kept alive.
            observer->queue->async([observer, notification] {
                if (!observer->removed.load())
                    observer->callback(notification);
            });
        }
    }
};

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter()
{
    std::lock_guard lock(m_state->mutex);
    // Deliveries already queued still hold their observers; the flag is what stops them.
    for (const auto& observer : m_state->observers)
        observer->removed.store(true);
    m_state->observers.clear();
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* const center = new NotificationCenter;  // lives for the whole process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* owner, const QString& name, const void* object,
                                                          Callback callback, std::optional<DispatchQueue> queue)
{
    auto observer = std::make_shared<Observer>();
    observer->owner = owner;
    observer->name = name;
    observer->object = object;
    observer->queue = std::move(queue);
    observer->callback = std::move(callback);
    // Drawing the token and appending under one lock keeps tokens in registration order.
    std::lock_guard lock(m_state->mutex);
    observer->token = m_state->nextToken++;
    m_state->observers.push_back(observer);
    return observer->token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_state->mutex);
    auto& observers = m_state->observers;
    const auto it = std::find_if(observers.begin(), observers.end(),
                                 [token](const std::shared_ptr<Observer>& observer) { return observer->token == token; });
    // An unknown token, or one removed before, changes nothing.
    if (it == observers.end())
        return;
    (*it)->removed.store(true);
    observers.erase(it);
}

void NotificationCenter::removeObservers(const void* owner)
{
    if (!owner)
        return;
    std::lock_guard lock(m_state->mutex);
    auto& observers = m_state->observers;
    // The survivors keep their relative order, on which the order of delivery depends.
    const auto it = std::remove_if(observers.begin(), observers.end(), [owner](const std::shared_ptr<Observer>& observer) {
        if (observer->owner != owner)
            return false;
        observer->removed.store(true);
        return true;
    });
    observers.erase(it, observers.end());
}

void NotificationCenter::post(const Notification& notification)
{
    m_state->post(notification);
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::postOnMain(const Notification& notification)
{
    if (VelQueue::isMain()) {
        m_state->post(notification);
        return;
    }
    // Observers are matched when this task runs, not when it is queued, so one added in between is
    // still called.
    DispatchQueue::main().async([weakState = std::weak_ptr<State>(m_state), notification] {
        if (const auto state = weakState.lock())
            state->post(notification);
    });
}

void NotificationCenter::postOnMain(const QString& name, const void* object, const QVariantMap& userInfo)
{
    postOnMain(Notification{name, object, userInfo});
}
