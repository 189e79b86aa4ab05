// Entry point of the dashboard's page tests: the web engine needs its set-up before the
// application object exists, and the page's widgets a QApplication.
#include "platform/foundation/Files.h"
#include "platform/web/WebEngineSetup.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Test discovery starts the program without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngine();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vanteo-tests"));
    QTemporaryDir privateRoot;
    setPrivateFolderRoot(privateRoot.path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
