// Runs the GoogleTest suite inside a QGuiApplication on a headless platform, for the parts of
// scripting that load images. "minimal" rather than "offscreen": Qt 5.15's offscreen platform
// leaks its screen at exit, which the sanitizer build reports.
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
