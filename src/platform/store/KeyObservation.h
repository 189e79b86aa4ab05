#pragma once

#include <cstdint>
#include <memory>

struct KeyObserverRegistry;

// The handle of one observation of an object's key (ManagedObjectContext::observeKey()). Move-only;
// destroying it or reset() stops the observation. Used on its context's queue (the main thread
// for the main context). A handle that outlives its context is inactive and harmless.
class KeyObservation {
public:
    KeyObservation() = default;
    KeyObservation(KeyObservation&& other) noexcept;
    KeyObservation& operator=(KeyObservation&& other) noexcept;
    KeyObservation(const KeyObservation&) = delete;
    KeyObservation& operator=(const KeyObservation&) = delete;
    ~KeyObservation();

    void reset();
    bool isActive() const;

private:
    friend class ManagedObjectContext;
    KeyObservation(std::weak_ptr<KeyObserverRegistry> registry, std::uint64_t token);

    std::weak_ptr<KeyObserverRegistry> m_registry;
    std::uint64_t m_token = 0;
};
