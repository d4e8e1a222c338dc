// Runs the window tests inside a QApplication on Qt's offscreen platform: real widgets, painted
// into memory, with no display and no person.
#include "device/sdk/library_trial.h"
#include "support/quit_request_clearer.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <optional>

// Read by the leak checker of the sanitizer build only. fontconfig keeps a cache of its own that
// it never frees; it lies outside the project and is the one leak report ignored here.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    // The window loads the device SDK on trial by the running program (this one).
    if (const std::optional<int> trial = sdk::library_trial::run(argc, argv))
        return *trial;
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt 5.15's offscreen platform forgets its screen when the application object goes, which the
    // sanitizer build reports as a leak; the application lives until the process ends instead.
    static QApplication* app = new QApplication(argc, argv);
    Q_UNUSED(app);
    test_support::quit_request_clearer::install();
    return RUN_ALL_TESTS();
}
