// Runs the GoogleTest suite inside a QCoreApplication so that Qt objects, timers and queued
// signals behave as they do in the tool.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
