/*
 * Gives each test its own temporary tree: the private folder root is pointed into it and a library
 * folder is created before the test body, and the setting is cleared afterwards. GoogleTest builds
 * a new fixture object per test, so no file carries over, and the tree goes away with that object.
 */
#pragma once

// A private folder root and an empty library folder for each test.

#include "platform/foundation/Files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class SyncFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure during set-up keeps GoogleTest from running the test body.
        ASSERT_TRUE(m_root.isValid());
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        m_library = m_root.filePath(QStringLiteral("Tax.billvane"));
        ASSERT_TRUE(QDir().mkpath(m_library));
    }
    void TearDown() override { setPrivateFolderRoot(QString()); }

    QString root() const { return m_root.path(); }
    QString library() const { return m_library; }
    QString path(const QString& relative) const { return m_root.filePath(relative); }

    static QByteArray readAll(const QString& file) { return testsupport::readFile(file); }
    static bool writeAll(const QString& file, const QByteArray& bytes) { return testsupport::writeFile(file, bytes); }

private:
    QTemporaryDir m_root;
    QString m_library;
};
