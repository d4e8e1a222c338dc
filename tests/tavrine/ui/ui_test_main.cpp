// Runs the GoogleTest suite inside a QApplication on the offscreen platform, so that widgets,
// menus and toolbars are real and found as the program makes them.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
