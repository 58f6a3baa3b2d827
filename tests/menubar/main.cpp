// main.cpp: the launcher tests run inside one QApplication on the offscreen platform.
#include "tests/menubar/private_network.h"

#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char* argv[])
{
    // No display is needed: widgets and icons are drawn offscreen, also when ctest lists the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before Qt starts any thread: unshare(2) refuses a process that already has several.
    trovefold::menubar::testing::enterPrivateNetwork();
    QApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
