#pragma once

// A value that start-up code installs and any thread reads: a lookup, a factory, a service.
// Readers get a copy taken under the lock, so a call through it never holds the lock (a lookup
// may well install something itself, or wait on the main queue).

#include <mutex>
#include <utility>

template <class T>
class Installed {
public:
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};
