// Entry point of the interface tests: widgets need a QApplication. The offscreen platform is the
// default, so the tests run without a display; xvfb-run sets another for the x11 tests.
#include "platform/foundation/Files.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Test discovery starts the program without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The x11 tests ask for X; without a display they skip instead of stopping the program.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vanteo-tests"));
    QTemporaryDir privateRoot;
    setPrivateFolderRoot(privateRoot.path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
