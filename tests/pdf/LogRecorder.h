#pragma once

// Collects what the code under test logs, at every level, for as long as it lives.

#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogHandler.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <mutex>
#include <vector>

class LogRecorder {
public:
    LogRecorder() : m_previous(VelLog::sharedObject()), m_handler(std::make_shared<Handler>())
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

    void clear()
    {
        std::lock_guard lock(m_handler->mutex);
        m_handler->entries.clear();
    }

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
    std::shared_ptr<Handler> m_handler;
};
