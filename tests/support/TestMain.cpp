// Test entry point: a Qt application object exists for the whole run, so the main queue (the Qt
// event loop of this thread) can be used by the code under test.
#include "platform/foundation/Files.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vanteo-tests"));
    // Logs, support, cache and temporary folders of the test run stay out of the user's home.
    QTemporaryDir privateRoot;
    setPrivateFolderRoot(privateRoot.path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
