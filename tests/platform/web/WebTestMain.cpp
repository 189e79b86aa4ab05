// Entry point of the web tests: the web engine renders only in a GUI application, and needs
// its set-up before the application object exists.
#include "platform/foundation/Files.h"
#include "platform/web/WebEngineSetup.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Test discovery starts the program without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngine();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vanteo-tests"));
    QTemporaryDir privateRoot;
    setPrivateFolderRoot(privateRoot.path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
