/*
 * Gives each model test its own database in a temporary folder, opened on request and removed with
 * the fixture.
 */
#pragma once

#include "model/QBCoreData.h"

#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogHandler.h"
#include "support/LogRecorder.h"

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
    // Members are destroyed in reverse order: the context goes first, then the stack, then the
    // folder holding its database.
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

}  // namespace modeltest
