// Runs the GoogleTest suite inside a QApplication on the offscreen platform, so that widgets,
// menus and toolbars are real and found as the program makes them.
#include <QApplication>
#include <gtest/gtest.h>

// The leak checker of sanitizer builds reads this before main: the offscreen platform's own
// leak at exit is left out (offscreen_leaks.supp). Unused in other builds.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" TAVRINE_OFFSCREEN_LEAKS;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
