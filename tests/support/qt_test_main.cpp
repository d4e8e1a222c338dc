// Runs the GoogleTest suite inside a QCoreApplication so that Qt objects, timers and queued
// signals behave as they do in the tool.
#include "quit_request_clearer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    test_support::quit_request_clearer::install();
    return RUN_ALL_TESTS();
}
