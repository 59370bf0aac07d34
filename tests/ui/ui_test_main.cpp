#include <gtest/gtest.h>

#include <QApplication>

#include "ui/application_setup.h"

// Widget tests run on Qt's offscreen platform unless a display is chosen explicitly. A Start click
// reads the list the tests write beside the program only while the user running them has no list of
// their own, so their configuration directory is one that does not exist.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("XDG_CONFIG_HOME", QUORVEL_TEST_OUTPUT "/tests/no-user-config");
    QApplication app(argc, argv);
    quorvel::ApplyDesktopConventions();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
