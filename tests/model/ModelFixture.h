#pragma once

#include "model/QBCoreData.h"

#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogHandler.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace modeltest {

// A library stack over a store in a temporary folder.
struct ModelFixture {
    QTemporaryDir dir;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<ManagedObjectContext> moc;

    QString storePath() const { return dir.filePath(QStringLiteral("library/database.sqlite")); }

    void open()
    {
        moc.reset();
        stack = std::make_unique<QBCoreData>(storePath());
        moc = stack->moc();
        ASSERT_NE(moc, nullptr);
        moc->setNotificationCenter(nullptr);
    }
};

// Collects the messages of the shared logger, all levels included, for the scope of a test.
class LogCapture : public VelLogHandler {
public:
    void logLevel(VelLogLevel level, const char*, const char*, unsigned, const QString&, const QString& message) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(QStringLiteral("%1 %2").arg(static_cast<int>(level)).arg(message));
    }
    QStringList messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }
    bool contains(const QString& part) const
    {
        for (const QString& m : messages())
            if (m.contains(part))
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_messages;
};

struct ScopedLogCapture {
    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    VelLogLevel previous = VelLog::sharedObject()->minimumLevel();

    ScopedLogCapture()
    {
        VelLog::sharedObject()->setMinimumLevel(VelLogLevel::Verbose);
        VelLog::sharedObject()->addLogHandler(capture);
    }
    ~ScopedLogCapture()
    {
        VelLog::sharedObject()->removeLogHandler(capture);
        VelLog::sharedObject()->setMinimumLevel(previous);
    }
    LogCapture* operator->() const { return capture.get(); }
};

}  // namespace modeltest
