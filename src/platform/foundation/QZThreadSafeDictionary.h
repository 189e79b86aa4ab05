#pragma once

#include "platform/foundation/DispatchQueue.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// A text-keyed dictionary whose every access is serialised on its own serial queue
// ("com.qbbillvane.threadSafeDictionary"), one queue per instance.
//
// read() waits for the writes submitted before it (from any thread) and copies the value out; write()
// returns at once and takes effect in submission order; writing none removes the key. readOrWrite()
// reads and, when the key is absent, stores a value, in one step: of many threads racing for one key,
// exactly one sees none (and its value is stored), the others see that value.
//
// Called from a block already running on the dictionary's queue, every operation works inline, so
// there is no deadlock and a read right after a write sees it.
template <typename T>
class QZThreadSafeDictionary {
public:
    QZThreadSafeDictionary()
        : m_queue(QStringLiteral("com.qbbillvane.threadSafeDictionary")),
          m_dictionary(std::make_shared<QHash<QString, T>>())
    {
    }

    QZThreadSafeDictionary(const QZThreadSafeDictionary&) = delete;
    QZThreadSafeDictionary& operator=(const QZThreadSafeDictionary&) = delete;

    std::optional<T> read(const QString& key) const
    {
        std::optional<T> result;
        m_queue.sync([&] { result = lookup(*m_dictionary, key); });
        return result;
    }

    void write(const QString& key, std::optional<T> value)
    {
        if (m_queue.isCurrent()) {
            store(*m_dictionary, key, std::move(value));
            return;
        }
        // The block shares the storage, so a write still queued when the dictionary goes away is harmless.
        m_queue.async([dictionary = m_dictionary, key, value = std::move(value)]() mutable {
            store(*dictionary, key, std::move(value));
        });
    }

    // Answers the value stored under `key` before the call; when there was none, `value` is stored.
    std::optional<T> readOrWrite(const QString& key, T value)
    {
        std::optional<T> previous;
        m_queue.sync([&] {
            previous = lookup(*m_dictionary, key);
            if (!previous)
                m_dictionary->insert(key, std::move(value));
        });
        return previous;
    }

private:
    static std::optional<T> lookup(const QHash<QString, T>& dictionary, const QString& key)
    {
        const auto it = dictionary.constFind(key);
        if (it == dictionary.constEnd())
            return std::nullopt;
        return *it;
    }

    static void store(QHash<QString, T>& dictionary, const QString& key, std::optional<T> value)
    {
        if (value)
            dictionary.insert(key, std::move(*value));
        else
            dictionary.remove(key);
    }

    DispatchQueue m_queue;
    std::shared_ptr<QHash<QString, T>> m_dictionary;  // touched only on m_queue
};
