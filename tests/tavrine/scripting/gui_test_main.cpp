// Runs the GoogleTest suite inside a QApplication on a headless platform, for the parts of
// scripting that load images and fill toolbars. "minimal" rather than "offscreen": Qt 5.15's
// offscreen platform leaks its screen at exit, which the sanitizer build reports.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
