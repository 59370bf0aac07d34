#include <gtest/gtest.h>

#include <QCoreApplication>

// The notifier's replies come through the event loop: the tests run it themselves.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
