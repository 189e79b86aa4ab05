#pragma once

// Collects what the code under test logs through the shared logger, at every level, for as long
// as it lives: the shared logger is replaced by one that writes no file and prints nothing, and
// the previous one comes back at the end.

#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogHandler.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class LogRecorder {
public:
    LogRecorder() : m_previous(VelLog::sharedObject())
    {
        auto log = std::make_shared<VelLog>(QString());
        log->setEchoToStandardError(false);
        log->setMinimumLevel(VelLogLevel::Verbose);
        log->addLogHandler(m_handler);
        VelLog::setSharedObject(log);
    }
    ~LogRecorder() { VelLog::setSharedObject(m_previous); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // The messages logged at this level (all levels when none is given), in order.
    QStringList messages(std::optional<VelLogLevel> level = std::nullopt) const
    {
        std::lock_guard lock(m_handler->mutex);
        QStringList out;
        for (const auto& [entryLevel, message] : m_handler->entries)
            if (!level || entryLevel == *level)
                out.append(message);
        return out;
    }

    // Whether a message at the level starts with `prefix`.
    bool contains(VelLogLevel level, const QString& prefix) const
    {
        for (const QString& message : messages(level))
            if (message.startsWith(prefix))
                return true;
        return false;
    }

    // Whether an entry, written as its level number, a space and its message ("2 Error reading
    // file: …"), contains `part`.
    bool contains(const QString& part) const
    {
        std::lock_guard lock(m_handler->mutex);
        for (const auto& [entryLevel, message] : m_handler->entries)
            if (QStringLiteral("%1 %2").arg(static_cast<int>(entryLevel)).arg(message).contains(part))
                return true;
        return false;
    }

    // How many messages at the level contain `part`.
    int count(VelLogLevel level, const QString& part) const
    {
        int found = 0;
        for (const QString& message : messages(level))
            found += message.contains(part) ? 1 : 0;
        return found;
    }

    void clear()
    {
        std::lock_guard lock(m_handler->mutex);
        m_handler->entries.clear();
    }

    // For call sites that hold the recorder like a pointer (log->contains(…)).
    const LogRecorder* operator->() const { return this; }
    LogRecorder* operator->() { return this; }

private:
    struct Handler : VelLogHandler {
        void logLevel(VelLogLevel level, const char*, const char*, unsigned, const QString&,
                      const QString& message) override
        {
            std::lock_guard lock(mutex);
            entries.emplace_back(level, message);
        }
        mutable std::mutex mutex;
        std::vector<std::pair<VelLogLevel, QString>> entries;
    };

    std::shared_ptr<VelLog> m_previous;
    std::shared_ptr<Handler> m_handler = std::make_shared<Handler>();
};
