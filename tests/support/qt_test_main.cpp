// Runs the GoogleTest suite inside a QCoreApplication so that Qt objects, timers and queued
// signals behave as they do in the tool; started for a library's trial, does that as the tool does.
#include "quit_request_clearer.h"

#include "device/sdk/library_trial.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <optional>

int main(int argc, char** argv)
{
    // The tool's code loads device libraries on trial by the running program (this one).
    if (const std::optional<int> trial = sdk::library_trial::run(argc, argv))
        return *trial;
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    test_support::quit_request_clearer::install();
    return RUN_ALL_TESTS();
}
