/*
 * Attaches a handler to the shared logger and lowers its minimum level to Verbose, then undoes
 * both on destruction, so tests can count what was logged in between. Nested captures must end in
 * reverse order, because each restores the level it found.
 */
#pragma once

#include "platform/foundation/VelLog.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <utility>

// Collects the entries of the shared logger, of every level, while it exists.
class LogCapture {
public:
    LogCapture() : m_log(VelLog::sharedObject()), m_savedLevel(m_log->minimumLevel())
    {
        m_log->setMinimumLevel(VelLogLevel::Verbose);
        m_log->addLogHandler(m_handler);
    }
    ~LogCapture()
    {
        m_log->removeLogHandler(m_handler);
        m_log->setMinimumLevel(m_savedLevel);
    }
    // A copy would remove the same handler and restore the level a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many entries of the level contain `part`.
    int count(VelLogLevel level, const QString& part) const
    {
        std::lock_guard lock(m_handler->mutex);
        int found = 0;
        // The comparison adds 0 or 1, so an entry counts once however often it contains the text.
        for (const auto& [entryLevel, message] : m_handler->entries)
            found += entryLevel == level && message.contains(part);
        return found;
    }

private:
    struct Handler : VelLogHandler {
        void logLevel(VelLogLevel level, const char*, const char*, unsigned, const QString&,
                      const QString& message) override
        {
            std::lock_guard lock(mutex);
            entries.append({level, message});
        }
        std::mutex mutex;
        QList<std::pair<VelLogLevel, QString>> entries;
    };

    // Must stay declared before m_savedLevel, whose initializer reads it.
    std::shared_ptr<VelLog> m_log;
    VelLogLevel m_savedLevel;
    std::shared_ptr<Handler> m_handler = std::make_shared<Handler>();
};
