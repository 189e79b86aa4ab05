#pragma once

#include <QHash>

#include <cstddef>
#include <list>
#include <mutex>
#include <utility>

// A thread-safe map of at most `capacity` entries that drops the least recently used entry
// when a new one does not fit. Values are handed out by copy (use shared pointers), so a
// dropped entry lives on with those that still hold it.
template <typename Key, typename Value>
class BoundedCache {
public:
    explicit BoundedCache(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}

    // The value under `key`, or nothing (a default Value).
    Value find(const Key& key)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_index.find(key);
        if (it == m_index.end())
            return Value();
        m_order.splice(m_order.begin(), m_order, it.value());
        return it.value()->second;
    }

    // Stores `value` under `key` unless the key is there already; answers the value the cache
    // then holds, so two threads that made a value for the same key at once agree on one.
    Value insert(const Key& key, Value value)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            m_order.splice(m_order.begin(), m_order, it.value());
            return it.value()->second;
        }
        m_order.emplace_front(key, std::move(value));
        m_index.insert(key, m_order.begin());
        if (m_order.size() > m_capacity) {
            m_index.remove(m_order.back().first);
            m_order.pop_back();
        }
        return m_order.front().second;
    }

    std::size_t size()
    {
        std::lock_guard lock(m_mutex);
        return m_order.size();
    }

private:
    using Entries = std::list<std::pair<Key, Value>>;

    std::mutex m_mutex;
    const std::size_t m_capacity;
    Entries m_order;  // most recently used first
    QHash<Key, typename Entries::iterator> m_index;
};
